// Multiple-output function-on-function fit on the shared tuning search: the raw training rows
// predict the test rows, and the raw responses are regressed on the chosen components.
#include "mof_fit.h"

#include "cv_select.h"

#include <cmath>
#include <memory>

namespace qv {
namespace {

// Fold error of the multiple-output fit: the raw training rows predict the test rows.
FoldErrorFn plain_fold_error(const ConstMatRef& y, const std::vector<FoldSplit>& splits) {
  struct Fold {
    MatrixXd y_train, y_test;
    Eigen::RowVectorXd means;  // of the fold's training rows, shared by every lambda
  };
  // The responses and the splits outlive the search that calls this error (they belong to the
  // fit's scope), so they are read in place.
  const ConstView y_all(y.data(), y.rows(), y.cols(), Eigen::OuterStride<>(y.outerStride()));
  const std::vector<FoldSplit>* split_list = &splits;
  auto cache = std::make_shared<OneFoldCache<Fold>>([=](std::size_t f) {
    const FoldSplit& fold = (*split_list)[f];
    Fold out{select_rows(y_all, fold.train), select_rows(y_all, fold.test), {}};
    out.means = training_means(out.y_train);
    return out;
  });
  return [cache](std::size_t f, MatrixXd train, MatrixXd test) {
    const Fold& fold = cache->get(f);
    const VectorXd e = fold_errors(train, test, fold.y_train, fold.y_test, fold.means);
    return MatrixXd(e.transpose());
  };
}

}  // namespace

MofFit fit_mof(const FunctionalDesign& x, const ConstMatRef& y_mat, const CvFolds& folds,
               int max_comp, double stop_ratio) {
  const Index n = y_mat.rows();
  MofFit fit;
  const FoldErrorFn fold_error = plain_fold_error(y_mat, folds.splits);
  auto make_block = [&](Index t) {
    return whitened_block(x.design, whitening_inverse(x.j0, x.j2, x.tau(t),
                                                         "argument 'param_list'[[5]]: K0 + tau K1"), x.p);
  };
  fit.choice = tuning_search(folds, x.lambda, x.tau.size(), make_block,
                                       fold_error, max_comp, stop_ratio);
  if (!fit.choice.found()) fail_no_finite_error();
  const TuningChoice& c = fit.choice;

  // Final coefficients from the kept full-data factors; the raw responses are regressed on the
  // unit-norm scores.
  MatrixXd u = c.scores;
  MatrixXd coef = c.coef;
  normalise_scores(u, coef);
  VectorXd& mu = fit.mu;
  mu = y_mat.colwise().mean().transpose();
  const MatrixXd h = u.transpose() * y_mat;
  const double sqrt_n = std::sqrt(static_cast<double>(n));
  std::vector<MatrixXd>& beta = fit.beta;
  for (Index j = 0; j < x.p; ++j) {
    MatrixXd b = (coef.middleRows(j * x.q, x.q) / sqrt_n) * h;
    mu -= b.transpose() * x.means[static_cast<std::size_t>(j)];
    beta.push_back(std::move(b));
  }
  fit.opt_lambda = x.lambda(c.lambda);
  fit.opt_tau = x.tau(c.block);
  return fit;
}

}  // namespace qv
