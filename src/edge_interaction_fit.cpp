// R edge of the interaction models: the five routines read and check their host lists, call the
// fits, the selection, the coefficients or the prediction, and build their result lists.
#include "edge_host.h"
#include "edge_routines.h"
#include "interaction_coef.h"
#include "interaction_design.h"
#include "interaction_fit.h"
#include "interaction_stepwise.h"

#include <cmath>
#include <cstring>

namespace {

using namespace qv;

// Host-list elements are numbered as R numbers them ([[1]] is the first) in messages.
std::vector<MatrixXd> read_matrices(const Rcpp::List& list, int pos, int count, const char* arg,
                                    const char* what) {
  // The element goes through list_list, so an atomic vector is coerced to a list while a call or
  // symbol is refused.
  const Rcpp::List inner = list_list(list, pos, element_name(arg, pos));
  // Longer lists pass, and only their first `count` matrices are converted. The count is tested
  // first so that a short list is described by its content instead of failing as a plain index
  // error.
  require(inner.size() >= count, "%s (%s): expected %i matrices, got %i", element_name(arg, pos),
          what, count, static_cast<int>(inner.size()));
  return list_mats(inner, count);
}

// Once the entries are known to be 0 or 1, the callers can use the sum of a flag vector as the
// number of selected effects. A missing value is neither and is refused.
void check_flags(const VectorXi& flags, Index expected, const char* arg) {
  require(flags.size() == expected, "argument '%s': expected %i flags, got %i", arg, expected,
          flags.size());
  for (Index j = 0; j < flags.size(); ++j) {
    require(flags(j) == 0 || flags(j) == 1, "argument '%s': entry %i is %s, flags must be 0 or 1",
            arg, j + 1, int_text(flags(j)));
  }
}

// Gathers the predictors, their two sets of bases, the folds and the response, and checks that
// rows and grids agree. How many rows a basis has is left to check_model, since that matters only
// for the effects in use.
CallData read_data(const Rcpp::List& x_list, MatrixXd y_mat, const Rcpp::List& x_param_list,
                   const Rcpp::List& fold_list) {
  CallData data;
  // An empty response is refused first, because its row count is the reference for the curves and
  // the folds.
  require(y_mat.rows() >= 1 && y_mat.cols() >= 1,
          "argument 'y_mat': expected at least one row and one column, got %i x %i", y_mat.rows(),
          y_mat.cols());
  const Index n = y_mat.rows();
  const int p = static_cast<int>(x_list.size());
  require(p >= 1, "argument 'x_list': expected at least one predictor matrix");
  data.x = list_mats(x_list);
  // Positions 3 and 6 are R's x_param_list[[4]] and [[7]], each holding one basis matrix per
  // predictor.
  data.main_bases = read_matrices(x_param_list, 3, p, "x_param_list", "main-effect bases");
  data.inter_bases = read_matrices(x_param_list, 6, p, "x_param_list", "interaction bases");
  // Bases are stored as functions by grid points, so their columns must match those of the curves:
  // curves of 50 x 101 need both bases to have 101 columns.
  for (int i = 0; i < p; ++i) {
    const MatrixXd& x = data.x[static_cast<std::size_t>(i)];
    require_rows(element_name("x_list", i), x.rows(), n, "the rows of 'y_mat'");
    const std::string grid = "the grid of " + position_text("x_list", i);
    require_cols(element_name("x_param_list", 3, i),
                 data.main_bases[static_cast<std::size_t>(i)].cols(), x.cols(), grid.c_str());
    require_cols(element_name("x_param_list", 6, i),
                 data.inter_bases[static_cast<std::size_t>(i)].cols(), x.cols(), grid.c_str());
  }
  data.folds = folds_from_list(fold_list, n);
  // The response is moved last, after its dimensions have been used for the checks.
  data.y = std::move(y_mat);
  return data;
}

// d and D_I, the first two entries of [[6]], truncated to integers.
void read_block_sizes(const Rcpp::List& xp, const char* arg, Index& d, Index& d_inter) {
  // The sizes are read as doubles, so both integer and double vectors from R are accepted; entries
  // beyond the second are ignored.
  const VectorXd sizes = list_vec(xp, 5);
  const std::string what = element_name(arg, 5);
  require(sizes.size() >= 2, "%s: expected the two block sizes (d, D_I), got %i values", what,
          sizes.size());
  for (Index e = 0; e < 2; ++e) {
    // The upper limit keeps the casts below within the range of an int, and isfinite rejects NA,
    // NaN and infinities, whose conversion would be undefined. For example 25.7 passes and becomes
    // 25, and 0 passes as well.
    require(std::isfinite(sizes(e)) && sizes(e) >= 0 && sizes(e) < 1e9,
            "%s: block size %i must be a non-negative number, got %s", what, e + 1, sizes(e));
  }
  d = static_cast<int>(sizes(0));
  d_inter = static_cast<int>(sizes(1));
}

// The settings of one cross-validation: p, n, the lambda and tau grids, block sizes and
// penalty parts.
InteractionGrid read_grid(const Rcpp::List& xp, const char* arg) {
  // Only reads the settings and checks the list lengths and block sizes. Whether they suit the
  // data is decided by check_model, which has to run before the grid is given to a fit.
  InteractionGrid g;
  // A missing p or n stays R's missing integer here and then fails the comparison with the data in
  // check_model.
  g.p = Rcpp::as<int>(list_elt(xp, 0));
  g.lambda = list_vec(xp, 1);
  g.n = Rcpp::as<int>(list_elt(xp, 2));
  read_block_sizes(xp, arg, g.penalty.d, g.penalty.D_I);
  // The name of the list travels with its penalties. The callers in this file pass string
  // literals, which outlive the grid.
  g.penalty.arg = arg;
  // Both main-effect penalties have to be present even when no main effect is selected; their
  // dimensions are compared with d only if one is.
  const std::vector<MatrixXd> p = read_matrices(xp, 4, 2, arg, "main-effect penalties");
  g.penalty.P0 = p[0];
  g.penalty.P1 = p[1];
  // The four interaction penalties are kept in list order and share the size D_I.
  g.penalty.Q = read_matrices(xp, 7, 4, arg, "interaction penalties");
  g.tau = list_vec(xp, 8);
  return g;
}

// Checks that a grid fits the data and the selected effects.
// `role` says why an effect is checked ("is selected", "is a candidate").
void check_model(const InteractionGrid& g, const CallData& data, const VectorXi& main_index,
                 const VectorXi& inter_index, const char* arg, const char* role = "is selected") {
  // Compares one grid with the data and the flags. The counts p and n come first, then the flags,
  // then the bases and penalties of the selected effects, because the later steps index by what
  // the earlier ones have verified.
  const int p = static_cast<int>(data.x.size());
  require(g.p == p, "%s (p): expected %i (the length of 'x_list'), got %s", element_name(arg, 0),
          p, int_text(g.p));
  require(g.n == data.y.rows(), "%s (n): expected %i (the rows of 'y_mat'), got %s",
          element_name(arg, 2), data.y.rows(), int_text(g.n));
  // Row r of this table holds the two predictors that entry r of inter_index refers to, so the
  // flags must have as many entries as the table has rows.
  const MatrixXi pairs = pair_table(p);
  check_flags(main_index, p, "main_index");
  check_flags(inter_index, pairs.rows(), "inter_index");
  // The sums are counts only because check_flags has already refused values other than 0 and 1.
  const Index s_m = main_index.sum();
  const Index s_i = inter_index.sum();
  require(s_m + s_i >= 1, "arguments 'main_index' and 'inter_index': no effect is selected");
  const InteractionPenalty& pen = g.penalty;
  for (int i = 0; i < p; ++i) {
    // An unselected effect is skipped, so its basis may have a row count other than d.
    if (main_index(i) != 1) continue;
    const Index rows = data.main_bases[static_cast<std::size_t>(i)].rows();
    // The basis is named by x_param_list even when `arg` is another list, because read_data takes
    // the bases from there; d is named by the list that the grid came from.
    require(rows == pen.d, "%s: main effect %i %s, its basis has %i rows but %s gives d = %i",
            element_name("x_param_list", 3, i), i + 1, role, rows, position_text(arg, 5), pen.d);
  }
  for (Index r = 0; r < pairs.rows(); ++r) {
    if (inter_index(r) != 1) continue;
    const int j = pairs(r, 0);
    const int k = pairs(r, 1);
    // An interaction has one coefficient row per pair of basis functions, so the row counts
    // multiply: bases with 5 and 5 rows need D_I = 25, while 4 and 6 would give 24 and be refused.
    // The selected interactions therefore share one product size.
    const Index size = data.inter_bases[static_cast<std::size_t>(j)].rows() *
                       data.inter_bases[static_cast<std::size_t>(k)].rows();
    require(size == pen.D_I,
            "%s: interaction (%i,%i) %s, its bases give %i rows but %s gives D_I = %i",
            element_name("x_param_list", 6), j + 1, k + 1, role, size, position_text(arg, 5),
            pen.D_I);
  }
  // Penalties are checked only for the kind of effect that is present, so a model without main
  // effects may carry P0 and P1 of other dimensions.
  if (s_m > 0) {
    for (int e = 0; e < 2; ++e) {
      const MatrixXd& m = e == 0 ? pen.P0 : pen.P1;
      require_dims(element_name(arg, 4, e), m.rows(), m.cols(), pen.d, pen.d);
    }
  }
  // The same holds for the four interaction penalties, whose side is D_I.
  if (s_i > 0) {
    for (int e = 0; e < 4; ++e) {
      const MatrixXd& m = pen.Q[static_cast<std::size_t>(e)];
      require_dims(element_name(arg, 7, e), m.rows(), m.cols(), pen.D_I, pen.D_I);
    }
  }
}

// Reads the response settings and takes q from the rows of H; the other matrices are then measured
// against it. With an H of 12 x 80 the response needs 80 columns, B must be 12 x 80, and both
// penalties 12 x 12.
ResponseInput read_response(const Rcpp::List& yp, Index m_y) {
  ResponseInput r;
  // Positions 1, 3, 5 and 6 are R's y_param_list[[2]], [[4]], [[6]] and [[7]].
  r.settings.kappa = list_vec(yp, 1);
  r.settings.basis = list_mat(yp, 3);
  r.settings.projection = list_mat(yp, 5);
  const std::vector<MatrixXd> m = read_matrices(yp, 6, 2, "y_param_list", "response penalties");
  r.m0 = m[0];
  r.m1 = m[1];
  const Index q = r.settings.projection.rows();
  require_cols(element_name("y_param_list", 5) + " (H)", r.settings.projection.cols(), m_y);
  require(r.settings.basis.rows() == q && r.settings.basis.cols() == m_y,
          "%s (B): expected a %i x %i matrix like H, got %i x %i", element_name("y_param_list", 3),
          q, m_y, r.settings.basis.rows(), r.settings.basis.cols());
  for (int e = 0; e < 2; ++e) {
    const MatrixXd& mat = e == 0 ? r.m0 : r.m1;
    require_dims(element_name("y_param_list", 6, e), mat.rows(), mat.cols(), q, q);
  }
  return r;
}

Rcpp::List vectors_to_list(const std::vector<VectorXd>& v) {
  Rcpp::List out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = Rcpp::wrap(v[i]);
  return out;
}

// The nesting is kept: the outer position is the kappa index and the inner one the component slot,
// which is the shape that read_fitted expects in its y_penalty_inv argument.
Rcpp::List inverses_to_list(const PenaltyInverses& inv) {
  Rcpp::List out(inv.size());
  for (std::size_t l = 0; l < inv.size(); ++l) out[l] = mats_to_list(inv[l]);
  return out;
}

// Values and indices of a fit that found no setting are NA in R.
SEXP na_or(int index) { return Rcpp::wrap(index < 0 ? NA_INTEGER : index); }
// An ordinary NaN is turned into R's NA, so a missing setting looks the same whether it is a value
// or an index.
SEXP na_or(double value) { return Rcpp::wrap(std::isnan(value) ? NA_REAL : value); }

// These names are a contract with read_fitted, which looks up the flags, inter_mat, opt_z, opt_T,
// opt_kappa_index and the mean lists by name. Indices are handed to R without adding 1, and
// read_fitted uses them as zero-based again.
Rcpp::List fit_to_list(const InteractionFit& f) {
  using Rcpp::Named;
  return Rcpp::List::create(
      Named("inter_mat") = f.inter_mat, Named("main_index") = f.main_index,
      Named("inter_index") = f.inter_index, Named("min_error") = f.min_error,
      Named("opt_K") = f.opt_K, Named("opt_lambda") = na_or(f.opt_lambda),
      Named("opt_lambda_index") = na_or(f.opt_lambda_index), Named("opt_tau") = na_or(f.opt_tau),
      Named("opt_tau_index") = na_or(f.opt_tau_index), Named("opt_kappa") = na_or(f.opt_kappa),
      Named("opt_kappa_index") = na_or(f.opt_kappa_index), Named("opt_T") = f.opt_T,
      Named("opt_z") = f.opt_z, Named("opt_max_value") = f.opt_max_value,
      Named("G_mean_main_list") = vectors_to_list(f.G_mean_main_list),
      Named("G_mean_inter_list") = vectors_to_list(f.G_mean_inter_list));
}

// Both fixed-effects routines return this pair, so later calls can take the fit and the inverses
// from either.
Rcpp::List fixed_effects_result(const InteractionFit& fit, const PenaltyInverses& inv) {
  return Rcpp::List::create(Rcpp::Named("fit_cv_fix_effects") = fit_to_list(fit),
                            Rcpp::Named("y_penalty_inv") = inverses_to_list(inv));
}

}  // namespace

// Runs one cross-validation for a given set of effects. The data and settings are read and checked
// in full before fit_fix_effects starts, so a fault in an argument costs no fitting time.
Rcpp::List C_cv_fix_effects(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                            Eigen::VectorXi main_index, Eigen::VectorXi inter_index,
                            Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                            int max_comp, double stop_ratio) {
  (void)spare_list;
  // y_mat is moved into data, so the lines below take its dimensions from data.y.
  const CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid = read_grid(x_param_list, "x_param_list");
  // This is where the flags are validated; the fit must not be given them earlier.
  check_model(grid, data, main_index, inter_index, "x_param_list");
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());

  const FixedEffectsFit fit = fit_fix_effects(data, grid, response, main_index, inter_index,
                                              max_comp, stop_ratio, Rcpp::Rcout);
  return fixed_effects_result(fit.fit, fit.y_penalty_inv);
}

// Runs the two-stage fit on one set of data with two grids. The bases come from x_param_list
// alone, while the stage-one list supplies its own tuning grids, block sizes and penalties.
Rcpp::List C_cv_fix_effects_adaptive(Rcpp::List spare_list, Rcpp::List x_list,
                                     Eigen::MatrixXd y_mat, Eigen::VectorXi main_index,
                                     Eigen::VectorXi inter_index, Rcpp::List x_param_list_stage1,
                                     Rcpp::List x_param_list, Rcpp::List y_param_list,
                                     Rcpp::List fold_list, int max_comp, double stop_ratio) {
  (void)spare_list;
  // Not const, unlike in the other routines, because the data are moved into the fit at the end.
  CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid1 = read_grid(x_param_list_stage1, "x_param_list_stage1");
  // The stage-one grid is checked against the same bases and flags, so its d and D_I must fit them
  // just as those of the second grid do.
  check_model(grid1, data, main_index, inter_index, "x_param_list_stage1");
  const InteractionGrid grid2 = read_grid(x_param_list, "x_param_list");
  check_model(grid2, data, main_index, inter_index, "x_param_list");
  // No main effect with one interaction is accepted, and so is one main effect with several
  // interactions; no main effect with two or more interactions is refused.
  require(!(main_index.sum() == 0 && inter_index.sum() >= 2),
          "arguments 'main_index' and 'inter_index': adaptive weights are relative to the first "
          "main effect, so at least one main effect must be selected with several interactions");
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());
  // R's y_param_list[[5]], which only this routine reads.
  const MatrixXd size_mat = list_mat(y_param_list, 4);
  const Index q = response.settings.projection.rows();
  // A matrix without entries passes whatever its other dimension, since only the number of
  // elements is tested; otherwise it must be q x q.
  require(size_mat.size() == 0 || (size_mat.rows() == q && size_mat.cols() == q),
          "%s: expected an empty or a %i x %i matrix, got %i x %i",
          element_name("y_param_list", 4), q, q, size_mat.rows(), size_mat.cols());

  // After this call data is moved from, which is why its row and column counts were used above.
  const FixedEffectsFit fit =
      fit_fix_effects_adaptive(std::move(data), grid1, grid2, response, size_mat, main_index,
                               inter_index, max_comp, stop_ratio, Rcpp::Rcout);
  return fixed_effects_result(fit.fit, fit.y_penalty_inv);
}

namespace {

// Read by name, with the host binding's messages for a list without names or a missing name.
SEXP named_elt(const Rcpp::List& list, const char* name) {
  // Names are compared in full, unlike the partial matching of R's `$`, and the first match wins
  // when a name occurs twice.
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) throw Rcpp::index_out_of_bounds("Object was created without names.");
  for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
}

// The curves a fitted model is applied to: p matrices with a common number of rows (`rows`,
// or that of the first when negative), on the grids of the bases of the effects they enter.
std::vector<MatrixXd> read_curves(const Rcpp::List& curves, const FittedInteraction& fit,
                                  Index rows, const char* arg) {
  // p is the number of main-effect bases that read_fitted loaded, one per predictor, so the curve
  // list must have the same length even if some predictors are in no effect.
  const int p = static_cast<int>(fit.main_bases.size());
  require(curves.size() == p, "argument '%s': expected %i predictor matrices, got %i", arg, p,
          static_cast<int>(curves.size()));
  std::vector<MatrixXd> x = list_mats(curves);
  // Reading x[0] relies on p being at least 1, which read_fitted has ensured.
  if (rows < 0) rows = x[0].rows();
  // The value -1 marks a predictor that no selected effect uses; its number of columns is then
  // left unchecked.
  std::vector<Index> grid(static_cast<std::size_t>(p), -1);  // columns the model needs
  for (Index j = 0; j < fit.sel_m.size(); ++j) {
    const int i = fit.sel_m(j);
    grid[static_cast<std::size_t>(i)] = fit.main_bases[static_cast<std::size_t>(i)].cols();
  }
  // Each selected interaction contributes the grids of both its predictors. A predictor paired
  // with itself is simply visited twice with the same result.
  for (Index k = 0; k < fit.sel_i.size(); ++k) {
    for (int e = 0; e < 2; ++e) {
      const int i = fit.inter_mat(fit.sel_i(k), e);
      const Index cols = fit.inter_bases[static_cast<std::size_t>(i)].cols();
      Index& g = grid[static_cast<std::size_t>(i)];
      // Both bases of a predictor are applied to the same curves.
      require(g < 0 || g == cols,
              "%s: expected %i columns (as %s, the training grid of predictor %i), got %i",
              element_name("x_param_list", 6, i), g, position_text("x_param_list", 3, i),
              i + 1, cols);
      // Stored so that a later interaction with the same predictor is compared with it. If the
      // main basis has 101 columns, an interaction basis with 101 passes and one with 51 has
      // already been refused.
      g = cols;
    }
  }
  // The row count is compared for each predictor, used or not, but the grid only where an effect
  // needs it.
  for (int i = 0; i < p; ++i) {
    const MatrixXd& m = x[static_cast<std::size_t>(i)];
    require_rows(element_name(arg, i), m.rows(), rows);
    const Index cols = grid[static_cast<std::size_t>(i)];
    if (cols >= 0) {
      require_cols(element_name(arg, i), m.cols(), cols,
                   format("the training grid of predictor %i", i + 1).c_str());
    }
  }
  return x;
}

// A fit list of the fixed-effects routines with the settings of its effects, checked against
// each other and against the training response (n rows; H with q rows).
FittedInteraction read_fitted(const Rcpp::List& fit, const Rcpp::List& xp,
                              const Rcpp::List& y_penalty_inv, Index n, Index q, bool prediction) {
  // Rebuilds a fitted model from R lists that may have been altered since the fit, so each size is
  // checked again before it is used as an index or in a product. With `prediction` the coefficient
  // means are loaded, without it the output bases; the rest is common to both.
  FittedInteraction f;
  const int p = Rcpp::as<int>(list_elt(xp, 0));
  // p decides how many bases are read and bounds the predictor indices below, so it is checked
  // before anything else.
  require(p >= 1 && p != NA_INTEGER, "%s (p): expected at least 1, got %s",
          element_name("x_param_list", 0), int_text(p));
  f.n_x = Rcpp::as<int>(list_elt(xp, 2));
  require(f.n_x == n, "%s (n): expected %i (the rows of 'y_mat'), got %s",
          element_name("x_param_list", 2), n, int_text(f.n_x));
  f.main_bases = read_matrices(xp, 3, p, "x_param_list", "main-effect bases");
  read_block_sizes(xp, "x_param_list", f.d, f.D_I);
  f.inter_bases = read_matrices(xp, 6, p, "x_param_list", "interaction bases");
  (void)list_vec(xp, 8);
  // The output bases are needed only for coefficients, so a prediction works with a list that does
  // not have [[11]] and [[12]].
  if (!prediction) {
    f.main_out = read_matrices(xp, 10, p, "x_param_list", "main-effect output bases");
    f.inter_out = read_matrices(xp, 11, p, "x_param_list", "interaction output bases");
  }

  f.inter_mat = Rcpp::as<MatrixXi>(named_elt(fit, "inter_mat"));
  require(f.inter_mat.cols() == 2, "argument 'fit', 'inter_mat': expected 2 columns, got %i",
          f.inter_mat.cols());
  for (Index r = 0; r < f.inter_mat.rows(); ++r) {
    for (int e = 0; e < 2; ++e) {
      const int i = f.inter_mat(r, e);
      // These entries later index the vectors of bases without a bounds check, so one value
      // outside 0..p-1 would read beyond their end.
      require(i >= 0 && i < p,
              "argument 'fit', 'inter_mat': row %i names predictor %s, not one of 0..%i", r + 1,
              int_text(i), p - 1);
    }
  }
  const VectorXi main_index = Rcpp::as<VectorXi>(named_elt(fit, "main_index"));
  const VectorXi inter_index = Rcpp::as<VectorXi>(named_elt(fit, "inter_index"));
  // The flags are checked against p and against the rows of the fit's own pair table, not against
  // a table built anew.
  check_flags(main_index, p, "fit$main_index");
  check_flags(inter_index, f.inter_mat.rows(), "fit$inter_index");
  // The flags become lists of zero-based positions: for three predictors with flags 1, 0, 1 the
  // selected ones are 0 and 2.
  f.sel_m = extract(index_range(p), main_index);
  f.sel_i = extract(index_range(f.inter_mat.rows()), inter_index);
  f.opt_z = Rcpp::as<MatrixXd>(named_elt(fit, "opt_z"));
  f.opt_T = Rcpp::as<MatrixXd>(named_elt(fit, "opt_T"));
  const int kappa_index = Rcpp::as<int>(named_elt(fit, "opt_kappa_index"));

  // opt_z stacks the blocks of the selected effects. Two main effects with d = 5 and one
  // interaction with D_I = 25 need 2 * 5 + 25 = 35 rows.
  const Index rows = f.sel_m.size() * f.d + f.sel_i.size() * f.D_I;
  require(f.opt_z.rows() == rows,
          "argument 'fit', 'opt_z': the selected effects need %i rows, got %i", rows,
          f.opt_z.rows());
  // opt_T has one row per training observation, so a y_mat other than the training response is
  // noticed here if its length differs.
  require(f.opt_T.rows() == n,
          "argument 'fit', 'opt_T': expected %i rows (the rows of 'y_mat'), got %i", n,
          f.opt_T.rows());
  // Both matrices have one column per component, and this common count determines the number of
  // inverses below.
  require(f.opt_T.cols() == f.opt_z.cols(),
          "argument 'fit': 'opt_T' has %i columns but 'opt_z' has %i", f.opt_T.cols(),
          f.opt_z.cols());
  // Only the selected main effects are measured against d, as in check_model.
  for (Index j = 0; j < f.sel_m.size(); ++j) {
    const std::size_t i = static_cast<std::size_t>(f.sel_m(j));
    const int pos = static_cast<int>(i);
    require(f.main_bases[i].rows() == f.d,
            "%s: main effect %i is in the fit, its basis has %i rows but %s gives d = %i",
            element_name("x_param_list", 3, pos), i + 1, f.main_bases[i].rows(),
            position_text("x_param_list", 5), f.d);
    // The output basis describes the same functions on another grid, so its rows must agree while
    // its columns are free.
    if (!prediction) {
      require_rows(element_name("x_param_list", 10, pos), f.main_out[i].rows(), f.d, "d");
    }
  }
  for (Index k = 0; k < f.sel_i.size(); ++k) {
    const std::size_t a = static_cast<std::size_t>(f.inter_mat(f.sel_i(k), 0));
    const std::size_t b = static_cast<std::size_t>(f.inter_mat(f.sel_i(k), 1));
    // The product is taken before any output basis is looked at, because a wrong D_I would also
    // shift the blocks of opt_z.
    const Index size = f.inter_bases[a].rows() * f.inter_bases[b].rows();
    require(size == f.D_I,
            "%s: interaction (%i,%i) is in the fit, its bases give %i rows but %s gives D_I = %i",
            element_name("x_param_list", 6), a + 1, b + 1, size, position_text("x_param_list", 5),
            f.D_I);
    // Prediction needs no output bases, and they were not loaded in that case, so the loop below
    // would index an empty vector.
    if (prediction) continue;
    // Each factor is compared on its own, since equal products are not enough: factors of 4 and 6
    // rows and factors of 6 and 4 rows both give 24.
    for (const std::size_t i : {a, b}) {
      const int pos = static_cast<int>(i);
      require_rows(element_name("x_param_list", 11, pos), f.inter_out[i].rows(),
                   f.inter_bases[i].rows(),
                   ("as " + position_text("x_param_list", 6, pos)).c_str());
    }
  }

  // One matrix more than there are components is needed, so a fit with 3 components reads 4.
  const int slots = static_cast<int>(f.opt_T.cols()) + 1;
  // A fit that found no setting carries NA as its kappa index and stops here, before the index is
  // used on the list.
  require(kappa_index != NA_INTEGER && kappa_index >= 0 && kappa_index < y_penalty_inv.size(),
          "argument 'y_penalty_inv': has %i entries, the fit's kappa index %s is not among them",
          static_cast<int>(y_penalty_inv.size()), int_text(kappa_index));
  const Rcpp::List inverses = list_list(
      y_penalty_inv, kappa_index, element_name("y_penalty_inv", kappa_index));
  // Extra matrices are allowed, because the list may cover more components than the fit kept; only
  // the first `slots` are converted.
  require(inverses.size() >= slots, "%s: has %i matrices, the fit's %i components need %i",
          element_name("y_penalty_inv", kappa_index), static_cast<int>(inverses.size()),
          slots - 1, slots);
  f.inverses = list_mats(inverses, slots);
  // Each inverse must match the rows of H, which ties the penalty list to the response settings
  // given in this call.
  for (int t = 0; t < slots; ++t) {
    const MatrixXd& m = f.inverses[static_cast<std::size_t>(t)];
    require_dims(element_name("y_penalty_inv", kappa_index, t), m.rows(), m.cols(), q, q);
  }

  if (prediction) {
    // only the entries of the selected effects are read
    const Rcpp::List main_means = Rcpp::as<Rcpp::List>(
        host_list_arg(named_elt(fit, "G_mean_main_list"), "argument 'fit', 'G_mean_main_list'"));
    // The means are collected in the order of the selection, so main_means[j] belongs to predictor
    // sel_m(j) and not to predictor j. With predictors 0 and 2 selected, entry 1 is that of
    // predictor 2.
    for (Index j = 0; j < f.sel_m.size(); ++j) {
      f.main_means.push_back(list_vec(main_means, f.sel_m(j)));
      require(f.main_means.back().size() == f.d,
              "argument 'fit', %s: expected length %i (d), got %i",
              position_text("G_mean_main_list", f.sel_m(j)), f.d, f.main_means.back().size());
    }
    // The interaction means are looked up only if an interaction is selected, so a fit without one
    // may lack that element.
    if (f.sel_i.size() > 0) {
      const Rcpp::List inter_means = Rcpp::as<Rcpp::List>(host_list_arg(
          named_elt(fit, "G_mean_inter_list"), "argument 'fit', 'G_mean_inter_list'"));
      for (Index k = 0; k < f.sel_i.size(); ++k) {
        // The list is indexed by the row of inter_mat, while inter_means is again packed in
        // selection order.
        f.inter_means.push_back(list_vec(inter_means, f.sel_i(k)));
        require(f.inter_means.back().size() == f.D_I,
                "argument 'fit', %s: expected length %i (D_I), got %i",
                position_text("G_mean_inter_list", f.sel_i(k)), f.D_I,
                f.inter_means.back().size());
      }
    }
  }
  return f;
}

// H (q x m_y) and the output basis (q x m_out); element [[4]] must hold a matrix.
void read_output_response(const Rcpp::List& yp, Index m_y, MatrixXd& projection,
                          MatrixXd& out_basis) {
  (void)list_mat(yp, 3);
  // H is read from the same position as in read_response. Its columns must match the response and
  // its row count is the q that the output basis has to share; the output grid itself can have any
  // length.
  projection = list_mat(yp, 5);
  out_basis = list_mat(yp, 7);
  require_cols(element_name("y_param_list", 5) + " (H)", projection.cols(), m_y);
  require_rows(element_name("y_param_list", 7) + " (output basis)", out_basis.rows(),
               projection.rows());
}

}  // namespace

// Searches for the effects instead of taking flags from the caller, and returns the chosen flags
// without the fit itself.
Rcpp::List C_stepwise_adaptive(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                               Rcpp::List x_param_list, Rcpp::List spare_param_list,
                               Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                               double stop_ratio) {
  (void)spare_list;
  const CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid = read_grid(x_param_list, "x_param_list");
  // every main effect starts in the model and every interaction is a candidate
  const int p = static_cast<int>(data.x.size());
  // The search may try any effect, so each basis has to suit d and D_I in advance. For p = 3 this
  // checks 3 main effects and 6 interactions, the pairs of a predictor with itself included.
  check_model(grid, data, VectorXi::Ones(p), VectorXi::Ones(p * (p + 1) / 2), "x_param_list",
              "is a candidate");
  (void)list_vec(spare_param_list, 8);
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());

  const StepwiseFit fit =
      fit_stepwise(data, grid, response, max_comp, stop_ratio, Rcpp::Rcout);
  // inter_mat is returned with the flags because it tells which two predictors each entry of
  // opt_inter_index stands for.
  return Rcpp::List::create(Rcpp::Named("opt_main_index") = fit.best.main,
                            Rcpp::Named("opt_inter_index") = fit.best.inter,
                            Rcpp::Named("inter_mat") = fit.inter_mat);
}

// Turns a fit into coefficient functions on the output grids, using the same curves and response
// that the fit was made from.
Rcpp::List C_find_coef_ff_interaction(Rcpp::List fit, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                      Rcpp::List x_param_list, Rcpp::List y_param_list,
                                      Rcpp::List y_penalty_inv) {
  MatrixXd projection, out_basis;
  // This comes first because read_fitted needs the row count of H to check the inverses.
  read_output_response(y_param_list, y_mat.cols(), projection, out_basis);
  const FittedInteraction f =
      read_fitted(fit, x_param_list, y_penalty_inv, y_mat.rows(), projection.rows(), false);
  // The curves must have as many rows as y_mat, since they are the training observations.
  const std::vector<MatrixXd> x = read_curves(x_list, f, y_mat.rows(), "x_list");
  const InteractionCoefficients c = find_coef_ff_interaction(f, x, y_mat, projection, out_basis);
  // Only the selected pairs are reported, one row per entry of coef_inter and in the same order.
  // Like main_effects, they are zero-based.
  MatrixXi pairs(f.sel_i.size(), 2);
  for (Index k = 0; k < f.sel_i.size(); ++k) pairs.row(k) = f.inter_mat.row(f.sel_i(k));
  // Each interaction holds a list of matrices of its own, hence one list level more than
  // coef_main.
  Rcpp::List surfaces(c.coef_inter.size());
  for (std::size_t k = 0; k < c.coef_inter.size(); ++k) surfaces[k] = mats_to_list(c.coef_inter[k]);
  return Rcpp::List::create(
      Rcpp::Named("intercept") = c.intercept, Rcpp::Named("main_effects") = f.sel_m,
      Rcpp::Named("coef_main") = mats_to_list(c.coef_main), Rcpp::Named("inter_effects") = pairs,
      Rcpp::Named("coef_inter") = surfaces);
}

// Applies a fit to new curves. y_mat is still the training response, so its rows are compared with
// the fit and not with the new curves.
Eigen::MatrixXd C_pred_ff_inter(Rcpp::List fit, Eigen::MatrixXd y_mat, Rcpp::List x_list_new,
                                Rcpp::List x_param_list, Rcpp::List y_param_list,
                                Rcpp::List y_penalty_inv) {
  MatrixXd projection, out_basis;
  read_output_response(y_param_list, y_mat.cols(), projection, out_basis);
  const FittedInteraction f =
      read_fitted(fit, x_param_list, y_penalty_inv, y_mat.rows(), projection.rows(), true);
  // The -1 lets the first matrix set the number of new observations, which the other predictors
  // must then match. The grids still have to be those of training.
  const std::vector<MatrixXd> x_new = read_curves(x_list_new, f, -1, "x_list_new");
  return pred_ff_inter(f, x_new, y_mat, projection, out_basis);
}
