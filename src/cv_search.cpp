// The tuning search of the component fits, the fold scores it extracts and the fold errors.
#include "cv_search.h"

#include "cv_select.h"
#include "design.h"

#include <algorithm>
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

namespace {
// The members of a CentredTest whose `centred` holds the test responses as given.
void centre_test(CentredTest& out) {
  out.mean = out.centred.rows() > 0 ? Eigen::RowVectorXd(out.centred.colwise().mean())
                                    : Eigen::RowVectorXd::Zero(out.centred.cols());
  out.centred.rowwise() -= out.mean;
  out.sums = out.centred.colwise().sum();
  out.sum_squares = out.centred.squaredNorm();
}
}  // namespace

CentredTest centred_test(const ConstMatRef& y_test) {
  CentredTest out;
  out.centred = y_test;
  centre_test(out);
  return out;
}

void centred_test(const ConstMatRef& y, const std::vector<Index>& rows, CentredTest& out) {
  select_rows(y, rows, out.centred);
  centre_test(out);
}

MatrixXd smoothed_errors_expanded(const ConstMatRef& score_test, const CentredTest& test,
                                  const std::vector<MatrixXd>& coef,
                                  const std::vector<Eigen::RowVectorXd>& means) {
  const Index n_comp = score_test.cols();
  const Index n_te = score_test.rows();
  const auto n_set = static_cast<Index>(coef.size());
  // The one pass over the test responses: S^T Yc (K x T); then S^T S and S^T 1 (small).
  const MatrixXd cross = tall_cross(test.centred, score_test).transpose();
  const MatrixXd gram = score_test.transpose() * score_test;
  const VectorXd sums = score_test.colwise().sum().transpose();
  MatrixXd error(n_set, n_comp);
  for (Index l = 0; l < n_set; ++l) {
    const auto sl = static_cast<std::size_t>(l);
    const MatrixXd& c = coef[sl];  // K x T
    const Eigen::RowVectorXd dm = test.mean - means[sl];
    // S^T (Y_te - 1 means) row by row, and C C^T for the quadratic term.
    MatrixXd target = cross;
    target.noalias() += sums * dm;
    const MatrixXd cct = c * c.transpose();
    double value = test.sum_squares + 2.0 * dm.dot(test.sums) +
                   static_cast<double>(n_te) * dm.squaredNorm();
    for (Index k = 0; k < n_comp; ++k) {
      // Component k's terms: -2 c_k . target_k, and its row and column of the quadratic form.
      value -= 2.0 * c.row(k).dot(target.row(k));
      double quad = gram(k, k) * cct(k, k);
      for (Index i = 0; i < k; ++i) quad += 2.0 * gram(i, k) * cct(i, k);
      value += quad;
      error(l, k) = std::max(value, 0.0);
    }
  }
  return error / static_cast<double>(test.centred.cols());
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
namespace {
ConstView view_of(const ConstMatRef& y) {
  return ConstView(y.data(), y.rows(), y.cols(), Eigen::OuterStride<>(y.outerStride()));
}
CvFolds folds_reading(const ConstMatRef& y, std::vector<FoldSplit> splits,
                      std::shared_ptr<const MatrixXd> owned) {
  CvFolds out{std::move(splits), std::move(owned)};
  out.data = y.data();
  out.n_rows = y.rows();
  out.n_cols = y.cols();
  out.stride = y.outerStride();
  return out;
}
}  // namespace

CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits) {
  auto copy = std::make_shared<const MatrixXd>(y);
  const MatrixXd& held = *copy;
  return folds_reading(held, std::move(splits), std::move(copy));
}

CvFolds cv_folds_in_place(const ConstMatRef& y, std::vector<FoldSplit> splits) {
  return folds_reading(y, std::move(splits), nullptr);
}

ConstView CvFolds::responses() const {
  return ConstView(data, n_rows, n_cols, Eigen::OuterStride<>(stride));
}

ResponseGram CvFolds::gram(std::size_t f) const {
  return response_gram_of_rows(responses(), splits[f].train);
}

void CvFolds::gram(std::size_t f, ResponseGram& out) const {
  response_gram_of_rows(responses(), splits[f].train, out);
}

namespace {

// Training and test scores of a fold's components, both divided by the training columns'
// norms.
// Components given by their coordinates alone (the last d rows) get their leading parts formed.
// `leading`: the training scores (the components' leading parts) where the caller formed them.
FoldScores scores_of(const Components& comp, const FoldDesign& part, double lambda,
                     MatrixXd leading = MatrixXd()) {
  const Index n_tr = part.train.cols();
  const double c = std::sqrt(lambda);
  const auto coords = comp.beta.bottomRows(part.train.rows());
  if (leading.size() == 0 && comp.beta.cols() > 0) {
    leading = comp.beta.rows() == part.train.rows() ? complement_leading(part.train, coords, c)
                                                    : MatrixXd(comp.beta.topRows(n_tr));
  }
  leading.resize(n_tr, comp.beta.cols());  // no-op but for no components
  FoldScores out{std::move(leading), (part.test.transpose() * coords) / c};
  normalise_scores(out.train, out.test);
  return out;
}

VectorXd roots(const VectorXd& lambda) { return lambda.array().sqrt().matrix(); }

// The full-data components of every lambda of a block, held through their coordinates where
// the kernel allows (d <= n), so that a search keeps them all at the size of the design's rows.
// A design that does not depend on lambda is decomposed once and its extractions run together.
std::vector<Components> full_data_components(const ResponseGram& gram, const TuningBlock& block,
                                             const VectorXd& lambda, int max_comp,
                                             double stop_ratio) {
  if (!block.lambda_design) {
    return component_coordinates_batch(gram, roots(lambda), block.design,
                                       design_spectrum(block.design), max_comp, stop_ratio);
  }
  std::vector<Components> out;
  for (Index b = 0; b < lambda.size(); ++b) {
    const MatrixXd design = block.lambda_design(b);
    out.push_back(std::move(
        component_coordinates_batch(gram, VectorXd::Constant(1, std::sqrt(lambda(b))), design,
                                    design_spectrum(design), max_comp, stop_ratio)
            .front()));
  }
  return out;
}

// Columns of training scores formed in one pass over a fold's design (a few levels' worth).
constexpr Index kLeadingColumns = 16;

// One fold's components for every lambda of a block, with the full-data counts, batched like
// the full-data fits. Where the kernel allows (d <= n) they are held through their
// coordinates, and the training scores are formed a few levels at a time, when the first of
// them is scored (one pass over the design for up to kLeadingColumns columns), so that the
// scores of all levels are never held together.
class FoldLevels {
 public:
  // `parts` holds the fold's design parts (its storage reused from fold to fold).
  FoldLevels(const ResponseGram& fold_gram, const TuningBlock& block, const FoldSplit& split,
             const VectorXd& lambda, const std::vector<int>& counts, FoldDesign& parts)
      : fold_gram_(fold_gram),
        block_(block),
        split_(split),
        lambda_(lambda),
        counts_(counts),
        parts_(parts) {
    if (block.lambda_design) return;
    split_fold_design(block.design, split, parts_);
    comps_ = extract_fixed_components_batch(fold_gram, roots(lambda), parts_.train,
                                            design_spectrum(parts_.train), counts, false);
    leading_.resize(comps_.size());
  }

  // The normalised scores of level b; its components are released.
  FoldScores scores(Index b) {
    const auto sb = static_cast<std::size_t>(b);
    if (block_.lambda_design) {
      const FoldDesign parts = split_fold_design(block_.lambda_design(b), split_);
      return fold_scores(fold_gram_, parts, lambda_(b), design_spectrum(parts.train),
                         counts_[sb]);
    }
    Components& comp = comps_[sb];
    if (comp.beta.rows() == parts_.train.rows() && leading_[sb].size() == 0) form_leading(sb);
    FoldScores out = scores_of(comp, parts_, lambda_(b), std::move(leading_[sb]));
    comp.beta = MatrixXd();
    leading_[sb] = MatrixXd();
    return out;
  }

 private:
  const ResponseGram& fold_gram_;
  const TuningBlock& block_;
  const FoldSplit& split_;
  const VectorXd& lambda_;
  const std::vector<int>& counts_;
  FoldDesign& parts_;
  std::vector<Components> comps_;
  std::vector<MatrixXd> leading_;  // training scores formed ahead of their level's turn

  // The leading parts of level b and of the levels after it that fit the column budget. A
  // column's sums do not depend on the columns sharing the pass, so each level's scores are
  // those it gets alone.
  void form_leading(std::size_t b) {
    const Index d = parts_.train.rows();
    std::size_t end = b;
    Index cols = 0;
    while (end < comps_.size() &&
           (end == b || cols + comps_[end].beta.cols() <= kLeadingColumns)) {
      cols += comps_[end].beta.cols();
      ++end;
    }
    if (cols == 0) return;
    MatrixXd coords(d, cols);
    VectorXd c(cols);
    Index at = 0;
    for (std::size_t l = b; l < end; ++l) {
      const Index k = comps_[l].beta.cols();
      coords.middleCols(at, k) = comps_[l].beta;
      c.segment(at, k).setConstant(std::sqrt(lambda_(static_cast<Index>(l))));
      at += k;
    }
    const MatrixXd all = complement_leading(parts_.train, coords, c);
    at = 0;
    for (std::size_t l = b; l < end; ++l) {
      const Index k = comps_[l].beta.cols();
      leading_[l] = all.middleCols(at, k);
      at += k;
    }
  }
};

}  // namespace

FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda,
                       const DesignSpectrum& spectrum, int count) {
  return scores_of(
      extract_fixed_components(gram, std::sqrt(lambda), part.train, spectrum, count), part,
      lambda);
}

namespace {

// Doubles of whitened designs (and their copies in the blocks' functions) a search keeps
// rather than forming every block again per fold: 64 MB.
constexpr Index kKeptBlockDoubles = Index(1) << 23;

// The search of both overloads; `given` is the caller's criterion, or null for one formed from
// the folds' responses when needed.
TuningChoice search(const ResponseGram* given, const CvFolds& folds, const VectorXd& lambda,
                    Index n_blocks, const std::function<TuningBlock(Index)>& make_block,
                    const FoldErrorFn& fold_error, int max_comp, double stop_ratio) {
  std::unique_ptr<ResponseGram> own;
  auto full_gram = [&]() -> const ResponseGram& {
    if (given != nullptr) return *given;
    if (!own) own = std::make_unique<ResponseGram>(response_gram(folds.responses()));
    return *own;
  };
  const std::vector<FoldSplit>& splits = folds.splits;
  const Index n_lambda = lambda.size();
  const auto blocks = static_cast<std::size_t>(std::max<Index>(n_blocks, 0));

  // The blocks are formed again for every fold, unless all of them fit in a small budget
  // (small n) or there is only one (it is held anyway): then they are kept, so that a costly
  // whitening is not repeated.
  std::vector<TuningBlock> kept;
  bool keep = false;
  TuningBlock made;
  auto block_of = [&](std::size_t a) -> const TuningBlock& {
    if (keep) return kept[a];
    made = make_block(static_cast<Index>(a));
    return made;
  };

  // Full-data fits: the stopping rule fixes each (block, lambda)'s component count. The
  // components are kept through their coordinates (small), so that the chosen one needs no
  // second extraction, nor the criterion of all the responses again.
  std::vector<std::vector<Components>> full(blocks);
  std::vector<std::vector<int>> count(blocks);
  for (std::size_t a = 0; a < blocks; ++a) {
    poll_interrupt();
    TuningBlock block = make_block(static_cast<Index>(a));
    full[a] = full_data_components(full_gram(), block, lambda, max_comp, stop_ratio);
    for (const Components& comp : full[a]) count[a].push_back(static_cast<int>(comp.beta.cols()));
    if (a == 0) {
      keep = blocks == 1 ||
             2 * block.design.size() * static_cast<Index>(blocks) <= kKeptBlockDoubles;
    }
    if (keep) kept.push_back(std::move(block));
  }
  own.reset();

  // Folds: the same counts on every fold, errors summed over folds in fold order.
  std::vector<std::vector<MatrixXd>> cv(blocks,
                                        std::vector<MatrixXd>(static_cast<std::size_t>(n_lambda)));
  // One fold's data at a time, in storage reused from fold to fold.
  ResponseGram fold_gram;
  FoldDesign parts;
  for (std::size_t f = 0; f < splits.size(); ++f) {
    poll_interrupt();
    folds.gram(f, fold_gram);
    for (std::size_t a = 0; a < blocks; ++a) {
      poll_interrupt();
      const TuningBlock& block = block_of(a);
      FoldLevels levels(fold_gram, block, splits[f], lambda, count[a], parts);
      for (Index b = 0; b < n_lambda; ++b) {
        poll_interrupt();
        const auto sb = static_cast<std::size_t>(b);
        FoldScores scores = levels.scores(b);
        MatrixXd error = fold_error(f, std::move(scores.train), std::move(scores.test));
        if (f == 0) {
          cv[a][sb] = std::move(error);
        } else {
          cv[a][sb] += error;
        }
      }
    }
  }

  // Selection: first strict minimum over lambda within a block, then over blocks.
  TuningChoice best;
  RunningMin overall;
  Index best_lambda = -1;
  for (std::size_t a = 0; a < blocks; ++a) {
    RunningMin local;
    Index local_lambda = -1;
    MatrixMin local_min;
    for (Index b = 0; b < n_lambda; ++b) {
      const MatrixMin m = first_min(cv[a][static_cast<std::size_t>(b)]);
      if (local.offer(m.value)) {
        local_lambda = b;
        local_min = m;
      }
    }
    if (overall.offer(local.value)) {
      best.min_error = overall.value;
      best.block = static_cast<Index>(a);
      best_lambda = local_lambda;
      best.row = local_min.row;
      best.n_comp = static_cast<int>(local_min.col + 1);
    }
  }
  if (!best.found()) return best;

  // The chosen setting's full-data components. Held through coordinates, they are what the
  // chosen lambda alone gives (a member's iterations do not depend on its batch there), and
  // their leading parts are formed here for the chosen count only. Otherwise (d > n: few
  // observations) the chosen lambda is extracted again alone, as before: there a lone member's
  // products over the observations take another path than a batch's, so its last digits may
  // differ from the batch's.
  best.lambda = best_lambda;
  const TuningBlock& block = block_of(static_cast<std::size_t>(best.block));
  const Index d = block.design.rows();
  const double root = std::sqrt(lambda(best.lambda));
  const MatrixXd lambda_specific =
      block.lambda_design ? block.lambda_design(best.lambda) : MatrixXd();
  const MatrixXd& design = block.lambda_design ? lambda_specific : block.design;
  Components& kept_comp =
      full[static_cast<std::size_t>(best.block)][static_cast<std::size_t>(best.lambda)];
  const Components comp =
      kept_comp.beta.rows() == d
          ? std::move(kept_comp)
          : extract_components(full_gram(), root, design, design_spectrum(design), max_comp,
                               stop_ratio);
  const auto coords = comp.beta.bottomRows(d).leftCols(best.n_comp);
  best.scores = comp.beta.rows() == d
                    ? complement_leading(design, coords, root)
                    : MatrixXd(comp.beta.topRows(comp.beta.rows() - d).leftCols(best.n_comp));
  best.max_value = comp.max_value.head(best.n_comp);
  best.coef = block.unwhiten(best.lambda, coords) / root;
  return best;
}

}  // namespace

TuningChoice tuning_search(const ResponseGram& gram, const CvFolds& folds, const VectorXd& lambda,
                           Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio) {
  return search(&gram, folds, lambda, n_blocks, make_block, fold_error, max_comp, stop_ratio);
}

TuningChoice tuning_search(const CvFolds& folds, const VectorXd& lambda, Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio) {
  return search(nullptr, folds, lambda, n_blocks, make_block, fold_error, max_comp, stop_ratio);
}

FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
                                const std::vector<FoldSplit>& splits) {
  // get_cv_error_ffsig through the smoother factors: with S_l = A R_l (A = Y Phi^T on the
  // training rows), U^T S_l = (U^T A) R_l and the training means of S_l are those of A times
  // R_l, so no fold ever forms its n_tr x T smoothed responses; the test responses are read
  // once for all kappas (smoothed_errors_expanded). A fold's data are built when its turn
  // comes (one fold at a time).
  struct Fold {
    CentredTest y_test;
    MatrixXd y_phi_train;
    std::vector<Eigen::RowVectorXd> means;  // per kappa
  };
  // The responses, the smoothers and the splits outlive the search that calls this error (they
  // belong to the fit's scope), so they are read in place.
  const ConstView y_all = view_of(y);
  const MatrixXd* y_phi = &smoothers.y_phi;
  const std::vector<MatrixXd>* right = &smoothers.right;
  const std::vector<FoldSplit>* split_list = &splits;
  auto cache = std::make_shared<OneFoldCache<Fold>>(
      OneFoldCache<Fold>::refilled([=](std::size_t f, Fold& out) {
        const FoldSplit& fold = (*split_list)[f];
        centred_test(y_all, fold.test, out.y_test);
        select_rows(*y_phi, fold.train, out.y_phi_train);
        const Eigen::RowVectorXd mean_a = training_means(out.y_phi_train);
        out.means.clear();
        for (const MatrixXd& r : *right) out.means.push_back(mean_a * r);
      }));
  return [cache, right](std::size_t f, MatrixXd train, MatrixXd test) {
    const Fold& fold = cache->get(f);
    const MatrixXd ua = tall_cross(fold.y_phi_train, train);  // q_y x K
    std::vector<MatrixXd> coef;
    coef.reserve(right->size());
    for (const MatrixXd& r : *right) coef.push_back(ua.transpose() * r);  // K x T
    return smoothed_errors_expanded(test, fold.y_test, coef, fold.means);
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
