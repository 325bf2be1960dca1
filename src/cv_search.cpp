// The tuning search of the component fits, the fold scores it extracts and the fold errors.
#include "cv_search.h"

#include "cv_select.h"
#include "design.h"

#include <cmath>
#include <memory>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Fold errors
// ---------------------------------------------------------------------------------------------
// The error shared by every fit whose prediction is a least-squares regression on unit-norm
// training scores with an intercept.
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

MatrixXd get_cv_error_ffsig(const ConstMatRef& score_train, const ConstMatRef& score_test,
                            const ConstMatRef& y_test,
                            const std::vector<MatrixXd>& y_smooth_list) {
  MatrixXd error(static_cast<Index>(y_smooth_list.size()), score_train.cols());
  for (std::size_t l = 0; l < y_smooth_list.size(); ++l) {
    error.row(static_cast<Index>(l)) =
        get_cv_error_mf(score_train, score_test, y_smooth_list[l], y_test).transpose();
  }
  return error;
}

// The same arithmetic as the function-on-function fold error.
MatrixXd get_cv_error_nonlinear(const ConstMatRef& score_train, const ConstMatRef& score_test,
                                const ConstMatRef& y_test,
                                const std::vector<MatrixXd>& y_smooth_list) {
  return get_cv_error_ffsig(score_train, score_test, y_test, y_smooth_list);
}

VectorXd get_cv_error_hd_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                            MatrixXd y_test) {
  return get_cv_error_mf(std::move(score_train), std::move(score_test), std::move(y_train),
                         std::move(y_test));
}

// ---------------------------------------------------------------------------------------------
// Tuning search
// ---------------------------------------------------------------------------------------------
CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits) {
  return CvFolds{std::move(splits), std::make_shared<const MatrixXd>(y)};
}

ResponseGram CvFolds::gram(std::size_t f) const {
  return response_gram(select_rows(*y, splits[f].train));
}

namespace {

// Training and test scores of a fold's components, both divided by the training columns'
// norms.
FoldScores scores_of(const Components& comp, const FoldDesign& part, double lambda) {
  const Index n_tr = part.train.cols();
  FoldScores out{comp.beta.topRows(n_tr),
                 (part.test.transpose() * comp.beta.bottomRows(part.train.rows())) /
                     std::sqrt(lambda)};
  normalise_scores(out.train, out.test);
  return out;
}

VectorXd roots(const VectorXd& lambda) { return lambda.array().sqrt().matrix(); }

// Full-data components of every lambda of a block. A design that does not depend on lambda is
// decomposed once and its extractions run together, one pass over the data for all lambdas.
std::vector<Components> full_data_components(const ResponseGram& gram, const TuningBlock& block,
                                             const VectorXd& lambda, int max_comp,
                                             double stop_ratio) {
  if (!block.lambda_design) {
    return extract_components_batch(gram, roots(lambda), block.design,
                                    design_spectrum(block.design), max_comp, stop_ratio);
  }
  std::vector<Components> out;
  for (Index b = 0; b < lambda.size(); ++b) {
    const MatrixXd design = block.lambda_design(b);
    out.push_back(extract_components(gram, std::sqrt(lambda(b)), design,
                                     design_spectrum(design), max_comp, stop_ratio));
  }
  return out;
}

// Normalised scores of one fold for every lambda, with the full-data counts; batched like the
// full-data fits.
std::vector<FoldScores> fold_scores_over_lambda(const ResponseGram& fold_gram,
                                                const TuningBlock& block, const FoldSplit& split,
                                                const VectorXd& lambda,
                                                const std::vector<int>& counts) {
  std::vector<FoldScores> out;
  if (!block.lambda_design) {
    const FoldDesign parts = split_fold_design(block.design, split);
    const std::vector<Components> comps = extract_fixed_components_batch(
        fold_gram, roots(lambda), parts.train, design_spectrum(parts.train), counts);
    for (Index b = 0; b < lambda.size(); ++b)
      out.push_back(scores_of(comps[static_cast<std::size_t>(b)], parts, lambda(b)));
    return out;
  }
  for (Index b = 0; b < lambda.size(); ++b) {
    const FoldDesign parts = split_fold_design(block.lambda_design(b), split);
    out.push_back(fold_scores(fold_gram, parts, lambda(b), design_spectrum(parts.train),
                              counts[static_cast<std::size_t>(b)]));
  }
  return out;
}

}  // namespace

FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda,
                       const DesignSpectrum& spectrum, int count) {
  return scores_of(
      extract_fixed_components(gram, std::sqrt(lambda), part.train, spectrum, count), part,
      lambda);
}

TuningChoice tuning_search(const ResponseGram& gram, const CvFolds& folds, const VectorXd& lambda,
                           Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio) {
  const std::vector<FoldSplit>& splits = folds.splits;
  const Index n = gram.size();
  const Index n_lambda = lambda.size();
  TuningChoice best;
  RunningMin overall;
  for (Index a = 0; a < n_blocks; ++a) {
    poll_interrupt();
    const TuningBlock block = make_block(a);
    const Index d = block.design.rows();

    // Full-data fits: the stopping rule fixes each lambda's component count.
    const std::vector<Components> full =
        full_data_components(gram, block, lambda, max_comp, stop_ratio);
    std::vector<int> count;
    for (const Components& comp : full) count.push_back(static_cast<int>(comp.beta.cols()));

    // Folds: the same counts on every fold, errors summed over folds.
    std::vector<MatrixXd> cv(static_cast<std::size_t>(n_lambda));
    for (std::size_t f = 0; f < splits.size(); ++f) {
      poll_interrupt();
      std::vector<FoldScores> scores_f =
          fold_scores_over_lambda(folds.gram(f), block, splits[f], lambda, count);
      for (Index b = 0; b < n_lambda; ++b) {
        poll_interrupt();
        const auto sb = static_cast<std::size_t>(b);
        MatrixXd error =
            fold_error(f, std::move(scores_f[sb].train), std::move(scores_f[sb].test));
        if (f == 0) {
          cv[sb] = std::move(error);
        } else {
          cv[sb] += error;
        }
      }
    }

    // Selection: first strict minimum over lambda, then over blocks.
    RunningMin local;
    Index local_lambda = -1;
    MatrixMin local_min;
    for (Index b = 0; b < n_lambda; ++b) {
      const MatrixMin m = first_min(cv[static_cast<std::size_t>(b)]);
      if (local.offer(m.value)) {
        local_lambda = b;
        local_min = m;
      }
    }
    if (overall.offer(local.value)) {
      const Components& comp = full[static_cast<std::size_t>(local_lambda)];
      best.min_error = overall.value;
      best.block = a;
      best.lambda = local_lambda;
      best.row = local_min.row;
      best.n_comp = static_cast<int>(local_min.col + 1);
      best.scores = comp.beta.topRows(n).leftCols(best.n_comp);
      best.max_value = comp.max_value.head(best.n_comp);
      best.coef = block.unwhiten(local_lambda, comp.beta.bottomRows(d).leftCols(best.n_comp)) /
                  std::sqrt(lambda(local_lambda));
    }
  }
  return best;
}

FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
                                const std::vector<FoldSplit>& splits) {
  // get_cv_error_ffsig through the smoother factors: with S_l = A R_l (A = Y Phi^T on the
  // training rows), U^T S_l = (U^T A) R_l and the training means of S_l are those of A times
  // R_l, so no fold ever forms its n_tr x T smoothed responses; the test responses are read
  // once for every kappa. A fold's data are built when its turn comes (one fold at a time).
  struct Fold {
    MatrixXd y_test;
    MatrixXd y_phi_train;
    std::vector<Eigen::RowVectorXd> means;  // per kappa
  };
  auto y_all = std::make_shared<const MatrixXd>(y);
  auto y_phi = std::make_shared<const MatrixXd>(smoothers.y_phi);
  auto right = std::make_shared<const std::vector<MatrixXd>>(smoothers.right);
  // The splits outlive the search that calls this error (both belong to the fit's scope).
  const std::vector<FoldSplit>* split_list = &splits;
  auto cache = std::make_shared<OneFoldCache<Fold>>([=](std::size_t f) {
    const FoldSplit& fold = (*split_list)[f];
    Fold out{select_rows(*y_all, fold.test), select_rows(*y_phi, fold.train), {}};
    const Eigen::RowVectorXd mean_a = training_means(out.y_phi_train);
    out.means.reserve(right->size());
    for (const MatrixXd& r : *right) out.means.push_back(mean_a * r);
    return out;
  });
  return [cache, right](std::size_t f, MatrixXd train, MatrixXd test) {
    const Fold& fold = cache->get(f);
    const MatrixXd ua = tall_cross(fold.y_phi_train, train);  // q_y x K
    std::vector<MatrixXd> coef;
    coef.reserve(right->size());
    for (const MatrixXd& r : *right) coef.push_back(ua.transpose() * r);  // K x T
    return smoothed_errors(test, fold.y_test, coef, fold.means);
  };
}

TuningBlock whitened_block(const ConstMatRef& design, const MatrixXd& rinv, Index n_blocks) {
  TuningBlock block;
  block.design = apply_blockwise(design, rinv, n_blocks, true);
  block.unwhiten = [rinv, n_blocks](Index, const MatrixXd& v) {
    return apply_blockwise(v, rinv, n_blocks, false);
  };
  return block;
}

}  // namespace qv
