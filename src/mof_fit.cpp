// Multiple-output function-on-function fit: the fold error shared by every fit whose
// prediction is a least-squares regression on unit-norm training scores with an intercept.
#include "common.h"

#include <cmath>
#include <memory>

namespace qv {

VectorXd get_cv_error_mf(const ConstMatRef& score_train, const ConstMatRef& score_test,
                         const ConstMatRef& y_train, const ConstMatRef& y_test) {
  return fold_errors(score_train, score_test, y_train, y_test, training_means(y_train));
}

Eigen::RowVectorXd training_means(const ConstMatRef& y_train) {
  const Index n_tr = y_train.rows();
  const double c = 1.0 / std::sqrt(static_cast<double>(n_tr));
  // (c 1_tr)^T y_train scaled by c: the intercept's coefficients on the test rows.
  const Eigen::RowVectorXd intercept = VectorXd::Constant(n_tr, c).transpose() * y_train;
  return c * intercept;
}

VectorXd fold_errors(const ConstMatRef& score_train, const ConstMatRef& score_test,
                     const ConstMatRef& y_train, const ConstMatRef& y_test,
                     const Eigen::RowVectorXd& means) {
  // Every component's regression coefficients in one pass over the training responses.
  const MatrixXd coef = tall_cross(y_train, score_train).transpose();
  return smoothed_errors(score_test, y_test, {coef}, {means}).row(0).transpose();
}

MatrixXd smoothed_errors(const ConstMatRef& score_test, const ConstMatRef& y_test,
                         const std::vector<MatrixXd>& coef,
                         const std::vector<Eigen::RowVectorXd>& means) {
  const Index n_comp = score_test.cols();
  const Index n_te = y_test.rows();
  const auto n_set = static_cast<Index>(coef.size());
  // The residual of one response column at a time, updated component by component: the test
  // responses are read once for every setting and no residual matrix is kept.
  MatrixXd error = MatrixXd::Zero(n_set, n_comp);
  VectorXd residual(n_te);
  for (Index t = 0; t < y_test.cols(); ++t) {
    for (Index l = 0; l < n_set; ++l) {
      const auto sl = static_cast<std::size_t>(l);
      residual = y_test.col(t).array() - means[sl](t);
      for (Index k = 0; k < n_comp; ++k) {
        residual.noalias() -= coef[sl](k, t) * score_test.col(k);
        error(l, k) += residual.squaredNorm();
      }
    }
  }
  return error / static_cast<double>(y_test.cols());
}

}  // namespace qv

namespace qv {
namespace {

// Fold error of the multiple-output fit: the raw training rows predict the test rows.
FoldErrorFn plain_fold_error(const ConstMatRef& y, const std::vector<FoldSplit>& splits) {
  struct Data {
    std::vector<MatrixXd> y_train, y_test;
    std::vector<Eigen::RowVectorXd> means;  // of each fold's training rows, for every lambda
  };
  auto data = std::make_shared<Data>();
  for (const FoldSplit& fold : splits) {
    data->y_train.push_back(select_rows(y, fold.train));
    data->y_test.push_back(select_rows(y, fold.test));
    data->means.push_back(training_means(data->y_train.back()));
  }
  return [data](std::size_t f, MatrixXd train, MatrixXd test) {
    const VectorXd e =
        fold_errors(train, test, data->y_train[f], data->y_test[f], data->means[f]);
    return MatrixXd(e.transpose());
  };
}

}  // namespace
}  // namespace qv

Rcpp::List C_cv_mof(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                    Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double stop_ratio) {
  using namespace qv;
  const Index n = y_mat.rows();
  const FunctionalDesign x = functional_design(t_x_list, x_list, param_list, n, "param_list");
  max_comp = capped_max_comp(max_comp, n);
  const CvFolds folds = cv_folds(y_mat, folds_from_list(fold_list, n));

  const ResponseGram gram = response_gram(y_mat);
  const FoldErrorFn fold_error = plain_fold_error(y_mat, folds.splits);
  auto make_block = [&](Index t) {
    return whitened_block(x.design, whitening_inverse(x.j0, x.j2, x.tau(t)), x.p);
  };
  const TuningChoice c = tuning_search(gram, folds.splits, folds.grams, x.lambda, x.tau.size(), make_block,
                                       fold_error, max_comp, stop_ratio);
  if (!c.found()) fail_no_finite_error();

  // Final coefficients from the kept full-data factors; the raw responses are regressed on the
  // unit-norm scores.
  MatrixXd u = c.scores;
  MatrixXd coef = c.coef;
  normalise_scores(u, coef);
  VectorXd mu = y_mat.colwise().mean().transpose();
  const MatrixXd h = u.transpose() * y_mat;
  const double sqrt_n = std::sqrt(static_cast<double>(n));
  std::vector<MatrixXd> beta;
  for (Index j = 0; j < x.p; ++j) {
    MatrixXd b = (coef.middleRows(j * x.q, x.q) / sqrt_n) * h;
    mu -= b.transpose() * x.means[static_cast<std::size_t>(j)];
    beta.push_back(std::move(b));
  }
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(mu),
      Rcpp::Named("beta.expan.coef") = mats_to_list(beta),
      Rcpp::Named("min_error") = c.min_error, Rcpp::Named("opt_K") = c.n_comp,
      Rcpp::Named("opt_lambda") = x.lambda(c.lambda), Rcpp::Named("opt_tau") = x.tau(c.block));
}
