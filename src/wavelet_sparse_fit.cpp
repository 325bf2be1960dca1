// Wavelet bases evaluated from caller tables: interpolation in the phi/psi tables, the fixed
// enumeration of a basis with its level labels, and designs of Riemann sums against it.
#include "common.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace qv {

VectorXd eval_wave_basis(VectorXd x, VectorXd vals, VectorXd grid, int N) {
  const Index c = vals.size();
  // The index rule below reads vals[j + 1] and grid[j + 1] for j <= c - 2.
  require(c >= 2 && grid.size() == c && N >= 1,
          "wavelet table: expected at least 2 values, as many grid points and N >= 1 "
          "(got %i values, %i grid points, N = %i)",
          c, grid.size(), N);
  const Index d = c / N;
  const double f = static_cast<double>(d);
  VectorXd out(x.size());
  for (Index i = 0; i < x.size(); ++i) {
    const double xi = x(i);
    if (xi > 0.0 && xi < static_cast<double>(N)) {
      const Index g = static_cast<Index>(xi * f);
      const Index j = g < c - 1 ? g : c - 2;
      out(i) = ((xi - grid(j)) * vals(j + 1) + (grid(j + 1) - xi) * vals(j)) * f;
    } else {
      out(i) = 0.0;
    }
  }
  return out;
}

int pow_int(int a, int n) {
  int out = 1;
  for (int i = 0; i < n; ++i) out *= a;
  return out;
}

WaveletTables wavelet_tables(const ConstMatRef& table, int support, const char* arg) {
  require(table.rows() >= 2 && table.cols() == 2,
          "%s: the wavelet table must have at least 2 rows and 2 columns (phi, psi), got %i x %i",
          arg, table.rows(), table.cols());
  require(support >= 1, "%s: the support length N must be at least 1, got %i", arg, support);
  WaveletTables out;
  out.phi = table.col(0);
  out.psi = table.col(1);
  const Index c = table.rows();
  out.grid.resize(c);
  for (Index i = 0; i < c; ++i) {
    out.grid(i) = static_cast<double>(support) * static_cast<double>(i) / static_cast<double>(c - 1);
  }
  out.support = support;
  return out;
}

std::vector<WaveletFunction> wavelet_functions(int max_level, int support) {
  std::vector<WaveletFunction> out;
  for (int k = 1 - support; k <= 0; ++k) out.push_back({true, 0, k});
  for (int l = 0; l <= max_level; ++l) {
    const int last = pow_int(2, l) - 1;
    for (int k = 1 - support; k <= last; ++k) out.push_back({false, l, k});
  }
  return out;
}

VectorXi wavelet_boundaries(int max_level, int support, const char* arg) {
  VectorXi out(max_level + 1);
  long long count = 2LL * support;
  for (int level = 0; level <= max_level; ++level) {
    if (level > 0) count += (1LL << level) + support - 1;
    require(count <= INT_MAX, "%s: a wavelet basis of level %i with support %i is too large",
            arg, max_level, support);
    out(level) = static_cast<int>(count);
  }
  return out;
}

VectorXi wavelet_level_labels(const VectorXi& boundaries) {
  const Index levels = boundaries.size();
  const Index count = levels > 0 ? std::max(0, boundaries(levels - 1)) : 0;
  VectorXi out(count);
  Index level = 0;
  for (Index k = 0; k < count; ++k) {
    while (level < levels - 1 && k >= boundaries(level)) ++level;
    out(k) = static_cast<int>(level);
  }
  return out;
}

VectorXd eval_wavelet_function(const WaveletTables& tables, const WaveletFunction& fn,
                               const ConstVecRef& t) {
  if (fn.scaling) {
    return eval_wave_basis((t.array() - fn.shift).matrix(), tables.phi, tables.grid, tables.support);
  }
  const int dilation = pow_int(2, fn.level);
  const VectorXd x = (static_cast<double>(dilation) * t.array() - fn.shift).matrix();
  return std::sqrt(static_cast<double>(dilation)) *
         eval_wave_basis(x, tables.psi, tables.grid, tables.support);
}

GridWindow wavelet_window(const WaveletFunction& fn, int support, Index m) {
  GridWindow out{0, m - 1};
  if (fn.scaling) return out;
  // Integer quotients truncate toward zero, also for negative shifts.
  const long long dilation = pow_int(2, fn.level);
  const long long q1 = (static_cast<long long>(m - 1) * fn.shift) / dilation;
  const long long q2 = (static_cast<long long>(m - 1) * (fn.shift + support)) / dilation;
  out.lo = static_cast<Index>(std::max(0LL, q1 - 1));
  out.hi = static_cast<Index>(std::min(static_cast<long long>(m - 1), q2 + 1));
  return out;
}

MatrixXd wavelet_basis_matrix(const WaveletTables& tables, int max_level, const ConstVecRef& t) {
  const std::vector<WaveletFunction> fns = wavelet_functions(max_level, tables.support);
  MatrixXd out(static_cast<Index>(fns.size()), t.size());
  for (std::size_t s = 0; s < fns.size(); ++s) {
    out.row(static_cast<Index>(s)) = eval_wavelet_function(tables, fns[s], t).transpose();
  }
  return out;
}

MatrixXd wavelet_design(const WaveletTables& tables, int max_level, const ConstVecRef& t,
                        const ConstMatRef& curves, bool windowed) {
  require(curves.cols() == t.size(),
          "wavelet design: the curves have %i columns but their grid has %i points",
          curves.cols(), t.size());
  const std::vector<WaveletFunction> fns = wavelet_functions(max_level, tables.support);
  const Index m = t.size();
  const double m_points = static_cast<double>(m);
  MatrixXd out = zero_matrix(curves.rows(), static_cast<Index>(fns.size()),
                             "wavelet design (observations x basis functions)");
  for (std::size_t s = 0; s < fns.size(); ++s) {
    if (s % 64 == 0) poll_interrupt();  // a column costs little; deep levels have many
    const Index col = static_cast<Index>(s);
    if (windowed && !fns[s].scaling) {
      const GridWindow w = wavelet_window(fns[s], tables.support, m);
      const Index len = w.hi - w.lo + 1;
      if (len <= 0) continue;
      const VectorXd u = eval_wavelet_function(tables, fns[s], t.segment(w.lo, len));
      out.col(col) = curves.middleCols(w.lo, len) * u / m_points;
    } else {
      const VectorXd u = eval_wavelet_function(tables, fns[s], t);
      out.col(col) = curves * u / m_points;
    }
  }
  return out;
}

WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level, Index grid_points) {
  WaveletSettings out;
  out.max_level = Rcpp::as<int>(list_elt(param_list, 3));
  require(out.max_level != NA_INTEGER && out.max_level >= min_level,
          "argument '%s[[4]]' (J): must be at least %i, got %s", arg, min_level,
          int_text(out.max_level));
  // Checked before anything is sized by J (the boundaries, the basis, the designs).
  require(out.max_level < 62 && (Index{1} << out.max_level) <= grid_points,
          "argument '%s[[4]]' (J): level %i has 2^%i finest wavelets, more than the %i points "
          "of the grid it is evaluated on (the basis would need about 2^%i functions per curve)",
          arg, out.max_level, out.max_level, grid_points,
          static_cast<long long>(out.max_level) + 1);
  const MatrixXd table = list_mat(param_list, 4);
  const int support = Rcpp::as<int>(list_elt(param_list, 5));
  require(support != NA_INTEGER && support >= 1,
          "argument '%s[[6]]' (N): must be at least 1, got %s", arg,
          int_text(support));
  const std::string table_arg = std::string("argument '") + arg + "[[5]]'";
  out.tables = wavelet_tables(table, support, table_arg.c_str());
  out.boundaries = list_ivec(param_list, 6);
  require(out.boundaries.size() == static_cast<Index>(out.max_level) + 1,
          "argument '%s[[7]]' (level boundaries): expected J + 1 = %i entries, got %i", arg,
          static_cast<Index>(out.max_level) + 1, out.boundaries.size());
  const std::string b_arg = std::string("argument '") + arg + "[[7]]' (level boundaries)";
  const VectorXi expected = wavelet_boundaries(out.max_level, support, b_arg.c_str());
  for (Index L = 0; L < expected.size(); ++L) {
    require(out.boundaries(L) == expected(L),
            "%s: entry %i is %s, but a basis with J = %i and N = %i needs %i", b_arg, L + 1,
            int_text(out.boundaries(L)),
            out.max_level, support, expected(L));
  }
  out.labels = wavelet_level_labels(out.boundaries);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The sparse function-on-function fit: level-weighted predictor components, shrunk wavelet
// responses, cross-validation over both sides' (level, alpha, tau, lambda) combinations.
// ---------------------------------------------------------------------------------------------
MatrixXd param_index_set(int levels, const ConstVecRef& alpha, const ConstVecRef& tau,
                         const ConstVecRef& lambda) {
  const Index count = std::max(levels, 0) * alpha.size() * tau.size() * lambda.size();
  MatrixXd out(count, 4);
  Index r = 0;
  for (int i = 1; i <= levels; ++i) {
    for (Index a = 0; a < alpha.size(); ++a) {
      for (Index t = 0; t < tau.size(); ++t) {
        for (Index l = 0; l < lambda.size(); ++l) {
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
    d(k) = std::pow(2.0, 2.0 * alpha * level) * std::exp((level - cutoff) * tau) * lambda + 1.0;
  }
  return d;
}

MatrixXd spike_stacked_design(const std::vector<MatrixXd>& designs, Index count) {
  const Index n = designs.empty() ? 0 : designs.front().cols();
  MatrixXd out(static_cast<Index>(designs.size()) * count, n);
  for (std::size_t j = 0; j < designs.size(); ++j) {
    out.middleRows(static_cast<Index>(j) * count, count) = designs[j].topRows(count);
  }
  return out;
}

VectorXi spike_stacked_labels(const VectorXi& labels, Index count, Index n_blocks) {
  VectorXi out(n_blocks * count);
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
    out.train_row.push_back(train_rows);
    out.test_row.push_back(test_rows);
    train_rows += static_cast<Index>(fold.train.size());
    test_rows += static_cast<Index>(fold.test.size());
  }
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
    if (cutoff != level) {
      level = cutoff;
      const Index count = bounds(cutoff);
      stacked = spike_stacked_design(designs, count);
      stacked_labels =
          spike_stacked_labels(labels, count, static_cast<Index>(designs.size()));
      parts.clear();
      for (const FoldSplit& fold : folds) parts.push_back(split_fold_design(stacked, fold));
    }
    const VectorXd w = spike_weights(stacked_labels, cutoff, param_x(c, 1), param_x(c, 2),
                                     param_x(c, 3));
    const MatrixXd weighted = w.asDiagonal() * stacked;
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
      const MatrixXd coef = w.asDiagonal() * beta.bottomRows(q);
      MatrixXd score_test = part.test.transpose() * coef;
      normalise_scores(score_train, score_test);
      out.train.block(out.train_row[static_cast<std::size_t>(f)], col, n_tr, ncomp) = score_train;
      out.test.block(out.test_row[static_cast<std::size_t>(f)], col, score_test.rows(), ncomp) =
          score_test;
    }
    if (c + 1 < combos) out.offset[static_cast<std::size_t>(c + 1)] = col + ncomp;
  }
  return out;
}

MatrixXd spike_smoothed_response(const ConstMatRef& theta, const ConstMatRef& basis,
                                 const VectorXi& labels, const VectorXi& bounds, int cutoff,
                                 double alpha, double tau, double lambda) {
  const Index count = bounds(cutoff);
  const VectorXd d = spike_shrinkage(labels.head(count), cutoff, alpha, tau, lambda);
  MatrixXd shrunk = theta.leftCols(count);
  for (Index k = 0; k < count; ++k) shrunk.col(k) /= d(k);
  MatrixXd out = shrunk * basis.topRows(count);
  return out;
}

MatrixXd spike_cv_errors(const ConstMatRef& y_smooth, const std::vector<FoldSplit>& folds,
                         const std::vector<MatrixXd>& y_test, const SpikeScores& scores,
                         int max_comp) {
  const Index combos = static_cast<Index>(scores.ncomp.size());
  const Index used = combos == 0 ? 0 : scores.offset.back() + scores.ncomp.back();
  const double n_cols = static_cast<double>(y_smooth.cols());
  MatrixXd error = MatrixXd::Constant(max_comp, combos, 1e30);
  for (std::size_t f = 0; f < folds.size(); ++f) {
    poll_interrupt();
    const FoldSplit& fold = folds[f];
    const Index n_tr = static_cast<Index>(fold.train.size());
    const Index n_te = static_cast<Index>(fold.test.size());
    const MatrixXd y_train = select_rows(y_smooth, fold.train);
    MatrixXd start = y_test[f];
    start.rowwise() -= y_train.colwise().mean();
    // Column k: the smoothed training curves projected on training score column k.
    const MatrixXd proj =
        y_train.transpose() * scores.train.block(scores.train_row[f], 0, n_tr, used);
    const auto test = scores.test.block(scores.test_row[f], 0, n_te, used);
    for (Index c = 0; c < combos; ++c) {
      const Index col = scores.offset[static_cast<std::size_t>(c)];
      MatrixXd residual = start;
      for (int g = 0; g < scores.ncomp[static_cast<std::size_t>(c)]; ++g) {
        residual.noalias() -= test.col(col + g) * proj.col(col + g).transpose();
        const double e = residual.squaredNorm() / n_cols;
        error(g, c) = f == 0 ? e : error(g, c) + e;
      }
    }
  }
  return error;
}

}  // namespace qv

namespace {

using namespace qv;

// The settings of one side of the fit, read from its parameter list by position.
struct WaveletSide {
  VectorXd alpha;
  VectorXd tau;
  VectorXd lambda;
  WaveletSettings basis;
};

WaveletSide read_wavelet_side(const Rcpp::List& list, const char* arg, Index grid_points) {
  WaveletSide side;
  side.alpha = list_vec(list, 1);
  side.tau = list_vec(list, 2);
  side.lambda = list_vec(list, 7);
  require(side.alpha.size() > 0, "argument '%s[[2]]' (alpha grid): must not be empty", arg);
  require(side.tau.size() > 0, "argument '%s[[3]]' (tau grid): must not be empty", arg);
  require(side.lambda.size() > 0, "argument '%s[[8]]' (lambda grid): must not be empty", arg);
  side.basis = read_wavelet_settings(list, arg, 1, grid_points);
  return side;
}

struct SpikeFinal {
  VectorXd mu;
  std::vector<MatrixXd> beta;
};

// Refit of the chosen predictor combination on all observations, and the coefficient
// surfaces and intercept curve it implies for the chosen smoothed response.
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
  const VectorXd w = spike_weights(spike_stacked_labels(basis.labels, count, p), cutoff, combo(1),
                                   combo(2), combo(3));
  const MatrixXd weighted = w.asDiagonal() * stacked;
  const MatrixXd beta = extract_fixed_components(gram, 1.0, weighted, n_comp).beta;
  MatrixXd scores = beta.topRows(n);
  MatrixXd coef = w.asDiagonal() * beta.bottomRows(p * count);
  normalise_scores(scores, coef);
  const MatrixXd gamma = scores.transpose() * y_smooth;

  SpikeFinal out;
  out.mu = y_smooth.colwise().mean().transpose();
  const double root_n = std::sqrt(static_cast<double>(n));
  for (Index j = 0; j < p; ++j) {
    // The basis of level `cutoff`: the first `count` functions of the design's basis.
    const MatrixXd psi =
        wavelet_basis_matrix(basis.tables, cutoff, grids[static_cast<std::size_t>(j)]);
    MatrixXd surface = psi.transpose() * coef.middleRows(j * count, count) * gamma / root_n;
    const VectorXd& x_mean = x_means[static_cast<std::size_t>(j)];
    out.mu -= surface.transpose() * x_mean / static_cast<double>(x_mean.size());
    out.beta.push_back(std::move(surface));
  }
  return out;
}

}  // namespace

Rcpp::List c_cv_ff_spike(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                         Rcpp::List x_param_list, Rcpp::List y_param_list,
                         Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio) {
  using namespace qv;
  // Every argument is checked before any basis is evaluated.
  const Index n = y_mat.rows();
  const Index m_y = y_mat.cols();
  const Index p = x_list.size();
  require(p > 0, "argument 'x_list': must hold at least one predictor");
  require(t_x_list.size() == p,
          "argument 't_x_list': expected %i grids (one per element of 'x_list'), got %i", p,
          t_x_list.size());
  std::vector<VectorXd> grids;
  std::vector<MatrixXd> curves;
  for (int j = 0; j < p; ++j) {
    grids.push_back(list_vec(t_x_list, j));
    curves.push_back(list_mat(x_list, j));
    require(grids.back().size() > 0, "argument 't_x_list', grid %i: must not be empty", j + 1);
    require(curves.back().rows() == n,
            "argument 'x_list', predictor %i: expected %i rows (one per row of 'y_mat'), got %i",
            j + 1, n, curves.back().rows());
    require(curves.back().cols() == grids.back().size(),
            "argument 'x_list', predictor %i: expected %i columns (one per point of its grid in "
            "'t_x_list'), got %i",
            j + 1, grids.back().size(), curves.back().cols());
  }
  Index x_points = 0;
  for (const VectorXd& g : grids) x_points = std::max(x_points, g.size());
  const WaveletSide xs = read_wavelet_side(x_param_list, "x_param_list", x_points);
  for (Index l = 0; l < xs.lambda.size(); ++l) {
    require(xs.lambda(l) > 0.0,
            "argument 'x_param_list[[8]]' (lambda grid): values must be positive, entry %i is %s",
            l + 1, xs.lambda(l));
  }
  const VectorXd t_y = list_vec(y_param_list, 0);
  require(t_y.size() > 0, "argument 'y_param_list[[1]]' (response grid): must not be empty");
  require(t_y.size() == m_y,
          "argument 'y_param_list[[1]]' (response grid): expected %i points (one per column of "
          "'y_mat'), got %i",
          m_y, t_y.size());
  const WaveletSide ys = read_wavelet_side(y_param_list, "y_param_list", t_y.size());
  const std::vector<FoldSplit> folds = folds_from_indicator(fold_mat, n);
  max_comp = capped_max_comp(max_comp, n);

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
    x_means.push_back(curves[j].colwise().mean().transpose());
  }
  curves.clear();

  // Response coefficients, the Gram matrices of all rows and of every fold's training rows.
  const MatrixXd basis_y = wavelet_basis_matrix(by.tables, by.max_level, t_y);
  const MatrixXd theta = wavelet_design(by.tables, by.max_level, t_y, y_mat, false);
  const ResponseGram gram = response_gram(y_mat);
  std::vector<ResponseGram> fold_grams;
  std::vector<MatrixXd> y_test;
  for (const FoldSplit& fold : folds) {
    fold_grams.push_back(response_gram(select_rows(y_mat, fold.train)));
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
    if (best.offer(m.value)) {
      opt_i_x = m.col;
      opt_i_y = cy;
      opt_comp = static_cast<int>(m.row) + 1;
      min_cv_mat = std::move(error);
    }
  }
  require(best.found(),
          "c_cv_ff_spike: no parameter combination gave a finite cross-validation error");

  const Eigen::RowVectorXd combo_x = param_x.row(opt_i_x);
  const Eigen::RowVectorXd combo_y = param_y.row(opt_i_y);
  const MatrixXd y_smooth =
      spike_smoothed_response(theta, basis_y, by.labels, by.boundaries,
                              static_cast<int>(combo_y(0)), combo_y(1), combo_y(2), combo_y(3));
  const SpikeFinal fit =
      spike_final_fit(designs, grids, x_means, bx, combo_x, gram, y_smooth, opt_comp);

  return Rcpp::List::create(
      Rcpp::Named("min_cv_mat") = min_cv_mat, Rcpp::Named("mu") = fit.mu,
      Rcpp::Named("Beta_list") = mats_to_list(fit.beta), Rcpp::Named("opt_comp") = opt_comp,
      Rcpp::Named("opt_i_level_x") = static_cast<int>(combo_x(0)),
      Rcpp::Named("opt_alpha_x") = combo_x(1), Rcpp::Named("opt_tau_x") = combo_x(2),
      Rcpp::Named("opt_lambda_x") = combo_x(3),
      Rcpp::Named("opt_i_level_y") = static_cast<int>(combo_y(0)),
      Rcpp::Named("opt_alpha_y") = combo_y(1), Rcpp::Named("opt_tau_y") = combo_y(2),
      Rcpp::Named("opt_lambda_y") = combo_y(3), Rcpp::Named("param_index_set_x") = param_x,
      Rcpp::Named("param_index_set_y") = param_y,
      Rcpp::Named("opt_i_x") = static_cast<int>(opt_i_x),
      Rcpp::Named("opt_i_y") = static_cast<int>(opt_i_y));
}
