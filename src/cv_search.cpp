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
VectorXd get_cv_error_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                         MatrixXd y_test) {
  const Index n_tr = score_train.rows();
  const Index n_comp = score_train.cols();
  const double c = 1.0 / std::sqrt(static_cast<double>(n_tr));
  const double n_cols = static_cast<double>(y_test.cols());
  MatrixXd residual = std::move(y_test);
  // Intercept: (c 1_te) (c 1_tr)^T y_train, the training column means on every test row.
  const Eigen::RowVectorXd intercept = (VectorXd::Constant(n_tr, c).transpose() * y_train);
  residual.rowwise() -= c * intercept;
  VectorXd error(n_comp);
  for (Index k = 0; k < n_comp; ++k) {
    const Eigen::RowVectorXd coef = score_train.col(k).transpose() * y_train;
    residual.noalias() -= score_test.col(k) * coef;
    error(k) = residual.squaredNorm() / n_cols;
  }
  return error;
}

MatrixXd get_cv_error_ffsig(MatrixXd score_train, MatrixXd score_test, MatrixXd y_test,
                            const std::vector<MatrixXd>& y_smooth_list) {
  MatrixXd error(static_cast<Index>(y_smooth_list.size()), score_train.cols());
  for (std::size_t l = 0; l < y_smooth_list.size(); ++l) {
    error.row(static_cast<Index>(l)) =
        get_cv_error_mf(score_train, score_test, y_smooth_list[l], y_test).transpose();
  }
  return error;
}

// The same arithmetic as the function-on-function fold error.
MatrixXd get_cv_error_nonlinear(MatrixXd score_train, MatrixXd score_test, MatrixXd y_test,
                                const std::vector<MatrixXd>& y_smooth_list) {
  return get_cv_error_ffsig(std::move(score_train), std::move(score_test), std::move(y_test),
                            y_smooth_list);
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

FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda,
                       const DesignSpectrum& spectrum, int count) {
  const Components comp =
      extract_fixed_components(gram, std::sqrt(lambda), part.train, spectrum, count);
  const Index n_tr = part.train.cols();
  FoldScores out{comp.beta.topRows(n_tr),
                 (part.test.transpose() * comp.beta.bottomRows(part.train.rows())) /
                     std::sqrt(lambda)};
  normalise_scores(out.train, out.test);
  return out;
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
    MatrixXd scratch;
    auto design_at = [&](Index b) -> const MatrixXd& {
      if (!block.lambda_design) return block.design;
      scratch = block.lambda_design(b);
      return scratch;
    };

    // Full-data fits: the stopping rule fixes each lambda's component count.
    std::vector<MatrixXd> scores(static_cast<std::size_t>(n_lambda));
    std::vector<MatrixXd> coef_part(static_cast<std::size_t>(n_lambda));
    std::vector<int> count(static_cast<std::size_t>(n_lambda));
    std::vector<VectorXd> values(static_cast<std::size_t>(n_lambda));
    // A lambda-free design is decomposed once and serves the whole lambda grid.
    const DesignSpectrum shared_spectrum =
        block.lambda_design ? DesignSpectrum{} : design_spectrum(block.design);
    for (Index b = 0; b < n_lambda; ++b) {
      poll_interrupt();
      const MatrixXd& design = design_at(b);
      const Components comp = extract_components(
          gram, std::sqrt(lambda(b)), design,
          block.lambda_design ? design_spectrum(design) : shared_spectrum, max_comp, stop_ratio);
      const auto sb = static_cast<std::size_t>(b);
      scores[sb] = comp.beta.topRows(n);
      coef_part[sb] = comp.beta.bottomRows(d);
      count[sb] = static_cast<int>(comp.beta.cols());
      values[sb] = comp.max_value;
    }

    // Folds: the same counts on every fold, errors summed over folds.
    std::vector<MatrixXd> cv(static_cast<std::size_t>(n_lambda));
    for (std::size_t f = 0; f < splits.size(); ++f) {
      poll_interrupt();
      const FoldSplit& split = splits[f];
      const ResponseGram fold_gram = folds.gram(f);
      FoldDesign parts;
      DesignSpectrum spectrum;
      if (!block.lambda_design) {
        parts = split_fold_design(block.design, split);
        spectrum = design_spectrum(parts.train);
      }
      for (Index b = 0; b < n_lambda; ++b) {
        poll_interrupt();
        const auto sb = static_cast<std::size_t>(b);
        if (block.lambda_design) {
          parts = split_fold_design(design_at(b), split);
          spectrum = design_spectrum(parts.train);
        }
        FoldScores scores_f = fold_scores(fold_gram, parts, lambda(b), spectrum, count[sb]);
        MatrixXd error = fold_error(f, std::move(scores_f.train), std::move(scores_f.test));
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
      const auto sb = static_cast<std::size_t>(local_lambda);
      best.min_error = overall.value;
      best.block = a;
      best.lambda = local_lambda;
      best.row = local_min.row;
      best.n_comp = static_cast<int>(local_min.col + 1);
      best.scores = scores[sb].leftCols(best.n_comp);
      best.max_value = values[sb].head(best.n_comp);
      best.coef = block.unwhiten(local_lambda, coef_part[sb].leftCols(best.n_comp)) /
                  std::sqrt(lambda(local_lambda));
    }
  }
  return best;
}

FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const std::vector<MatrixXd>& smoothers,
                                const std::vector<FoldSplit>& splits) {
  struct Fold {
    MatrixXd y_test;
    std::vector<MatrixXd> smooth_train;
  };
  auto y_all = std::make_shared<const MatrixXd>(y);
  auto smooth_all = std::make_shared<const std::vector<MatrixXd>>(smoothers);
  // The splits outlive the search that calls this error (both belong to the fit's scope).
  const std::vector<FoldSplit>* split_list = &splits;
  auto cache = std::make_shared<OneFoldCache<Fold>>([=](std::size_t f) {
    const FoldSplit& fold = (*split_list)[f];
    Fold out{select_rows(*y_all, fold.test), {}};
    out.smooth_train.reserve(smooth_all->size());
    for (const MatrixXd& s : *smooth_all) out.smooth_train.push_back(select_rows(s, fold.train));
    return out;
  });
  return [cache](std::size_t f, MatrixXd train, MatrixXd test) {
    const Fold& fold = cache->get(f);
    return get_cv_error_ffsig(std::move(train), std::move(test), fold.y_test, fold.smooth_train);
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
