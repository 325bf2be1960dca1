// Sparse wavelet-based function-on-function fit: level-weighted predictor components, shrunk
// wavelet responses, cross-validation over both sides' combinations, the refit and the fit.
#include "wavelet_sparse_fit.h"

#include "cv_search.h"
#include "cv_select.h"
#include "design.h"

#include <algorithm>
#include <cmath>

namespace qv {

// ---------------------------------------------------------------------------------------------
// The sparse function-on-function fit: level-weighted predictor components, shrunk wavelet
// responses, cross-validation over both sides' (level, alpha, tau, lambda) combinations.
// ---------------------------------------------------------------------------------------------
MatrixXd param_index_set(int levels, const ConstVecRef& alpha, const ConstVecRef& tau,
                         const ConstVecRef& lambda) {
  // A negative level count gives an empty table, as does an empty alpha, tau or lambda grid.
  const Index count = std::max(levels, 0) * alpha.size() * tau.size() * lambda.size();
  MatrixXd out(count, 4);
  Index r = 0;
  for (int i = 1; i <= levels; ++i) {
    for (Index a = 0; a < alpha.size(); ++a) {
      for (Index t = 0; t < tau.size(); ++t) {
        for (Index l = 0; l < lambda.size(); ++l) {
          // Row order matters to spike_predictor_scores, which reuses its stacked design while the
          // level stays the same. With 2 levels, 2 alphas, 1 tau and 3 lambdas there are 12 rows:
          // 0 to 5 hold level 1, and level 2 with the second alpha and third lambda lands in row
          // 11.
          out.row(r++) << static_cast<double>(i), alpha(a), tau(t), lambda(l);
        }
      }
    }
  }
  return out;
}

VectorXd spike_weights(const VectorXi& labels, int cutoff, double alpha, double tau,
                       double lambda) {
  VectorXd w(labels.size());
  for (Index r = 0; r < labels.size(); ++r) {
    const double level = labels(r);
    // Label 2 at cutoff 3 with alpha 0.5, tau 0 and lambda 1 gives 4^(-1/2) = 0.5. With positive
    // alpha and tau, finer levels get smaller weights and so contribute less to a component.
    // Lambda has to be positive for the weight to be finite.
    w(r) = std::pow(std::exp((level - cutoff) * tau) * lambda * std::pow(2.0, 2.0 * alpha * level),
                    -0.5);
  }
  return w;
}

VectorXd spike_shrinkage(const VectorXi& labels, int cutoff, double alpha, double tau,
                         double lambda) {
  VectorXd d(labels.size());
  for (Index k = 0; k < labels.size(); ++k) {
    const double level = labels(k);
    // The same product as in spike_weights, plus one and without the root: label 2 with alpha 0.5,
    // tau 0 and lambda 1 gives a divisor of 5. Lambda 0 gives a divisor of 1, which leaves the
    // coefficient as it is.
    d(k) = std::pow(2.0, 2.0 * alpha * level) * std::exp((level - cutoff) * tau) * lambda + 1.0;
  }
  return d;
}

MatrixXd spike_stacked_design(const std::vector<MatrixXd>& designs, Index count) {
  const Index n = designs.empty() ? 0 : designs.front().cols();
  MatrixXd out(static_cast<Index>(designs.size()) * count, n);
  for (std::size_t j = 0; j < designs.size(); ++j) {
    // Predictor j fills rows j * count to (j + 1) * count - 1. spike_final_fit cuts its
    // coefficients back into predictors by this same layout. Every design needs at least `count`
    // rows and the same number of columns.
    out.middleRows(static_cast<Index>(j) * count, count) = designs[j].topRows(count);
  }
  return out;
}

VectorXi spike_stacked_labels(const VectorXi& labels, Index count, Index n_blocks) {
  VectorXi out(n_blocks * count);
  // One label block serves all predictors because they share a single basis.
  for (Index j = 0; j < n_blocks; ++j) out.segment(j * count, count) = labels.head(count);
  return out;
}

SpikeScores spike_predictor_scores(const std::vector<MatrixXd>& designs, const VectorXi& labels,
                                   const VectorXi& bounds, const ConstMatRef& param_x,
                                   const ResponseGram& gram,
                                   const std::vector<ResponseGram>& fold_grams,
                                   const std::vector<FoldSplit>& folds, int max_comp,
                                   double stop_ratio) {
  const Index combos = param_x.rows();
  const Index n_folds = static_cast<Index>(folds.size());
  SpikeScores out;
  out.ncomp.assign(static_cast<std::size_t>(combos), 0);
  out.offset.assign(static_cast<std::size_t>(combos), 0);
  // The stores hold exactly the rows the folds need, however many folds there are.
  Index train_rows = 0;
  Index test_rows = 0;
  for (const FoldSplit& fold : folds) {
    // The start is recorded before the fold's size is added, so training sizes 8 and 7 give starts
    // 0 and 8.
    out.train_row.push_back(train_rows);
    out.test_row.push_back(test_rows);
    train_rows += static_cast<Index>(fold.train.size());
    test_rows += static_cast<Index>(fold.test.size());
  }
  // The width is an upper bound, since a combination may stop before max_comp components. Columns
  // are packed from the left and the unused ones at the right end stay zero.
  out.train = MatrixXd::Zero(train_rows, max_comp * combos);
  out.test = MatrixXd::Zero(test_rows, max_comp * combos);

  // The stacked design and its fold parts depend on the level cutoff only, and the
  // combinations of one cutoff are consecutive rows.
  int level = -1;
  MatrixXd stacked;
  VectorXi stacked_labels;
  std::vector<FoldDesign> parts;
  for (Index c = 0; c < combos; ++c) {
    poll_interrupt();
    const int cutoff = static_cast<int>(param_x(c, 0));
    // The initial level of -1 matches no cutoff, so the first combination builds the stacked
    // design and its parts.
    if (cutoff != level) {
      level = cutoff;
      const Index count = bounds(cutoff);
      stacked = spike_stacked_design(designs, count);
      stacked_labels =
          spike_stacked_labels(labels, count, static_cast<Index>(designs.size()));
      parts.clear();
      for (const FoldSplit& fold : folds) parts.push_back(split_fold_design(stacked, fold));
    }
    // The weights depend on labels and parameters, not on observations, so the same vector serves
    // the full design and the parts of every fold.
    const VectorXd w = spike_weights(stacked_labels, cutoff, param_x(c, 1), param_x(c, 2),
                                     param_x(c, 3));
    const MatrixXd weighted = w.asDiagonal() * stacked;
    // The component count is settled here on all observations. The folds below are then asked for
    // exactly that many, so that one column range fits every fold and errors can be summed by
    // component.
    const int ncomp =
        static_cast<int>(extract_components(gram, 1.0, weighted, max_comp, stop_ratio).beta.cols());
    out.ncomp[static_cast<std::size_t>(c)] = ncomp;
    const Index col = out.offset[static_cast<std::size_t>(c)];
    const Index q = stacked.rows();
    for (Index f = 0; f < n_folds; ++f) {
      poll_interrupt();
      const FoldDesign& part = parts[static_cast<std::size_t>(f)];
      const Index n_tr = part.train.cols();
      const MatrixXd fold_weighted = w.asDiagonal() * part.train;
      const MatrixXd beta =
          extract_fixed_components(fold_grams[static_cast<std::size_t>(f)], 1.0, fold_weighted,
                                   ncomp)
              .beta;
      MatrixXd score_train = beta.topRows(n_tr);
      // The components were extracted from weighted rows, while part.test is unweighted.
      // Multiplying the coefficients by w once more lets them act on the unweighted rows: (w *
      // test)' b equals test' (w * b).
      const MatrixXd coef = w.asDiagonal() * beta.bottomRows(q);
      MatrixXd score_test = part.test.transpose() * coef;
      // Training and test scores are rescaled together, before they are stored, because
      // spike_cv_errors uses plain projections on the training scores as regression coefficients.
      normalise_scores(score_train, score_test);
      out.train.block(out.train_row[static_cast<std::size_t>(f)], col, n_tr, ncomp) = score_train;
      out.test.block(out.test_row[static_cast<std::size_t>(f)], col, score_test.rows(), ncomp) =
          score_test;
    }
    // Running start of the packed columns: component counts 3, 2, 4 give offsets 0, 3, 5.
    if (c + 1 < combos) out.offset[static_cast<std::size_t>(c + 1)] = col + ncomp;
  }
  return out;
}

MatrixXd spike_smoothed_response(const ConstMatRef& theta, const ConstMatRef& basis,
                                 const VectorXi& labels, const VectorXi& bounds, int cutoff,
                                 double alpha, double tau, double lambda) {
  const Index count = bounds(cutoff);
  const VectorXd d = spike_shrinkage(labels.head(count), cutoff, alpha, tau, lambda);
  // A copy, because theta is shared by all response combinations and must stay unshrunk.
  MatrixXd shrunk = theta.leftCols(count);
  for (Index k = 0; k < count; ++k) shrunk.col(k) /= d(k);
  // Back from coefficients to curves: (n x count) times (count x T).
  MatrixXd out = shrunk * basis.topRows(count);
  return out;
}

MatrixXd spike_cv_errors(const ConstMatRef& y_smooth, const std::vector<FoldSplit>& folds,
                         const std::vector<MatrixXd>& y_test, const SpikeScores& scores,
                         int max_comp) {
  const Index combos = static_cast<Index>(scores.ncomp.size());
  // End of the packed columns. The empty case is handled first because back() on an empty vector
  // is undefined.
  const Index used = combos == 0 ? 0 : scores.offset.back() + scores.ncomp.back();
  MatrixXd error = MatrixXd::Constant(max_comp, combos, 1e30);
  for (std::size_t f = 0; f < folds.size(); ++f) {
    poll_interrupt();
    const FoldSplit& fold = folds[f];
    const Index n_tr = static_cast<Index>(fold.train.size());
    const Index n_te = static_cast<Index>(fold.test.size());
    const MatrixXd y_train = select_rows(y_smooth, fold.train);
    // Each fold uses the mean of its own training curves, so the held-out rows do not enter the
    // prediction.
    const Eigen::RowVectorXd mean = y_train.colwise().mean();
    // Column k: the smoothed training curves projected on training score column k.
    const MatrixXd proj =
        y_train.transpose() * scores.train.block(scores.train_row[f], 0, n_tr, used);
    const auto test = scores.test.block(scores.test_row[f], 0, n_te, used);
    for (Index c = 0; c < combos; ++c) {
      const Index col = scores.offset[static_cast<std::size_t>(c)];
      const Index k = scores.ncomp[static_cast<std::size_t>(c)];
      // The residual after each component, one response column at a time (no copy of the
      // test responses per combination).
      const MatrixXd e = smoothed_errors(test.middleCols(col, k), y_test[f],
                                         {proj.middleCols(col, k).transpose()}, {mean});
      // The first fold overwrites the 1e30 placeholder. Adding to it would lose the error in
      // rounding, as 1e30 + 0.5 is still 1e30. Row g holds the error with components 0 to g, and e
      // has a single row because one smoothed response is passed.
      for (Index g = 0; g < k; ++g) error(g, c) = f == 0 ? e(0, g) : error(g, c) + e(0, g);
    }
  }
  return error;
}

SpikeFinal spike_final_fit(const std::vector<MatrixXd>& designs,
                           const std::vector<VectorXd>& grids,
                           const std::vector<VectorXd>& x_means, const WaveletSettings& basis,
                           const Eigen::RowVectorXd& combo, const ResponseGram& gram,
                           const MatrixXd& y_smooth, int n_comp) {
  const Index n = y_smooth.rows();
  const Index p = static_cast<Index>(designs.size());
  const int cutoff = static_cast<int>(combo(0));
  const Index count = basis.boundaries(cutoff);
  const MatrixXd stacked = spike_stacked_design(designs, count);
  // Weights, extraction and normalisation follow the steps of spike_predictor_scores, so the refit
  // is the model that was cross-validated, now on all n observations.
  const VectorXd w = spike_weights(spike_stacked_labels(basis.labels, count, p), cutoff, combo(1),
                                   combo(2), combo(3));
  const MatrixXd weighted = w.asDiagonal() * stacked;
  const MatrixXd beta = extract_fixed_components(gram, 1.0, weighted, n_comp).beta;
  MatrixXd scores = beta.topRows(n);
  MatrixXd coef = w.asDiagonal() * beta.bottomRows(p * count);
  // The coefficients take the same rescaling as the scores, so they still map the unweighted
  // stacked design to the normalised scores.
  normalise_scores(scores, coef);
  // One row per component, one column per response point: the regression coefficients of the
  // smoothed curves on the normalised scores.
  const MatrixXd gamma = scores.transpose() * y_smooth;

  SpikeFinal out;
  out.mu = y_smooth.colwise().mean().transpose();
  const double root_n = std::sqrt(static_cast<double>(n));
  for (Index j = 0; j < p; ++j) {
    // The basis of level `cutoff`: the first `count` functions of the design's basis.
    const MatrixXd psi =
        wavelet_basis_matrix(basis.tables, cutoff, grids[static_cast<std::size_t>(j)]);
    // Shapes are (T_j x count)(count x n_comp)(n_comp x T), giving predictor grid by response
    // grid. Dividing by sqrt(n) accounts for the scale of the centred designs, so the surface
    // applies to curves in their own units.
    MatrixXd surface = psi.transpose() * coef.middleRows(j * count, count) * gamma / root_n;
    const VectorXd& x_mean = x_means[static_cast<std::size_t>(j)];
    // The designs were centred, so the effect of each mean curve is taken out of the intercept.
    // The integral is a Riemann sum with weight 1/T_j, and it must be formed before the surface is
    // moved away.
    out.mu -= surface.transpose() * x_mean / static_cast<double>(x_mean.size());
    out.beta.push_back(std::move(surface));
  }
  return out;
}

SpikeResult fit_ff_spike(SpikeInput in) {
  const Index p = static_cast<Index>(in.curves.size());
  const std::vector<VectorXd>& grids = in.grids;
  std::vector<MatrixXd>& curves = in.curves;
  const MatrixXd& y_mat = in.y;
  const VectorXd& t_y = in.t_y;
  const WaveletSide& xs = in.x;
  const WaveletSide& ys = in.y_side;
  const std::vector<FoldSplit>& folds = in.folds;
  const int max_comp = in.max_comp;
  const double stop_ratio = in.stop_ratio;

  // Predictor designs: Riemann sums against the basis, centred and scaled.
  const WaveletSettings& bx = xs.basis;
  const WaveletSettings& by = ys.basis;
  std::vector<MatrixXd> designs;
  std::vector<VectorXd> x_means;
  for (Index j = 0; j < p; ++j) {
    // Held transposed (functions x observations), the layout the stacked design uses.
    MatrixXd coef =
        wavelet_design(bx.tables, bx.max_level, grids[j], curves[j], false).transpose();
    centre_and_scale(coef);
    designs.push_back(std::move(coef));
    // Means of the raw curves, kept for the intercept because the curves are released after this
    // loop.
    x_means.push_back(curves[j].colwise().mean().transpose());
  }
  // The input was taken by value, so this frees the function's own matrices; from here on only
  // designs and x_means describe the predictors.
  curves.clear();

  // Response coefficients, the Gram matrices of all rows and of every fold's training rows.
  const MatrixXd basis_y = wavelet_basis_matrix(by.tables, by.max_level, t_y);
  // Computed once at the maximal level; a smaller cutoff reads the leading columns.
  const MatrixXd theta = wavelet_design(by.tables, by.max_level, t_y, y_mat, false);
  // The Gram matrices come from the observed responses, not the smoothed ones. Predictor
  // components therefore do not depend on the response combination and are extracted once, ahead
  // of the search.
  const ResponseGram gram = response_gram(y_mat);
  std::vector<ResponseGram> fold_grams;
  std::vector<MatrixXd> y_test;
  for (const FoldSplit& fold : folds) {
    fold_grams.push_back(response_gram_in_place(select_rows(y_mat, fold.train)));
    // Held-out responses stay unsmoothed, so all response combinations are judged against the same
    // observed curves.
    y_test.push_back(select_rows(y_mat, fold.test));
  }
  const MatrixXd param_x = param_index_set(bx.max_level, xs.alpha, xs.tau, xs.lambda);
  const MatrixXd param_y = param_index_set(by.max_level, ys.alpha, ys.tau, ys.lambda);

  const SpikeScores scores = spike_predictor_scores(designs, bx.labels, bx.boundaries, param_x,
                                                    gram, fold_grams, folds, max_comp, stop_ratio);

  RunningMin best;
  MatrixXd min_cv_mat(0, 0);
  Index opt_i_x = -1;
  Index opt_i_y = -1;
  int opt_comp = 0;
  for (Index cy = 0; cy < param_y.rows(); ++cy) {
    poll_interrupt();
    const MatrixXd y_smooth = spike_smoothed_response(
        theta, basis_y, by.labels, by.boundaries, static_cast<int>(param_y(cy, 0)), param_y(cy, 1),
        param_y(cy, 2), param_y(cy, 3));
    MatrixXd error = spike_cv_errors(y_smooth, folds, y_test, scores, max_comp);
    // Entries past a combination's component count hold 1e30 and are never candidates.
    const MatrixMin m = first_min(error, scores.ncomp);
    // A tie does not replace the current best, so the earlier response combination is kept.
    if (best.offer(m.value)) {
      opt_i_x = m.col;
      opt_i_y = cy;
      // The row is 0-based: row 2 means three components.
      opt_comp = static_cast<int>(m.row) + 1;
      min_cv_mat = std::move(error);
    }
  }
  // Must come before the rows are looked up, since both indices are still -1 when nothing was
  // accepted, for example with an empty parameter grid.
  require(best.found(),
          "c_cv_ff_spike: no parameter combination gave a finite cross-validation error");

  const Eigen::RowVectorXd combo_x = param_x.row(opt_i_x);
  const Eigen::RowVectorXd combo_y = param_y.row(opt_i_y);
  // Smoothed again because the search keeps the winning error matrix but not its curves.
  const MatrixXd y_smooth =
      spike_smoothed_response(theta, basis_y, by.labels, by.boundaries,
                              static_cast<int>(combo_y(0)), combo_y(1), combo_y(2), combo_y(3));
  const SpikeFinal fit =
      spike_final_fit(designs, grids, x_means, bx, combo_x, gram, y_smooth, opt_comp);

  SpikeResult out;
  out.min_cv_mat = std::move(min_cv_mat);
  out.fit = fit;
  out.opt_comp = opt_comp;
  out.combo_x = combo_x;
  out.combo_y = combo_y;
  out.param_x = param_x;
  out.param_y = param_y;
  out.opt_i_x = opt_i_x;
  out.opt_i_y = opt_i_y;
  return out;
}

}  // namespace qv
