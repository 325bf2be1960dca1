// Interaction models, cross-validation over tau, lambda, kappa and the number of components, and
// the fixed-effects fits, plain and adaptive.
#include "interaction_fit.h"

#include "cv_search.h"
#include "interaction_adaptive.h"

#include <cmath>

namespace qv {

// Fits the response on the flagged main and interaction effects and picks the tuning by
// cross-validation. cv_over_tau whitens the stacked design for a given tau and leaves the search
// over folds and lambda to tuning_search, while cv_with_fixed_params scores other flags at a
// tuning already found. The plain fit runs one search with unit weights; the adaptive fit runs
// two, the first supplying the weights and response multipliers of the second. Weight rows follow
// the selected effects, so weights and flags must always be built for the same model.
InteractionFit cv_over_tau(const InteractionData& prep, const InteractionWeights& weight_list,
                           const InteractionGrid& grid, const PenaltyInverses& y_penalty_inv,
                           const ResponseSettings& y_settings, const VectorXi& main_index,
                           const VectorXi& inter_index, int max_comp, double stop_ratio) {
  // Flags become lists of positions: (1, 0, 1) selects 0 and 2. The list lengths give the block
  // counts, which weight_list must match row for row.
  const VectorXi sel_m = extract(index_range(grid.p), main_index);
  const VectorXi sel_i = extract(index_range(prep.inter_mat.rows()), inter_index);
  const Index s_m = sel_m.size();
  const Index s_i = sel_i.size();
  const InteractionPenalty& pen = grid.penalty;
  const MatrixXd design = stacked_design(prep, sel_m, sel_i, pen.d, pen.D_I);

  InteractionFit fit;
  fit.inter_mat = prep.inter_mat;
  fit.main_index = main_index;
  fit.inter_index = inter_index;
  fit.G_mean_main_list = prep.G_mean_main_list;
  fit.G_mean_inter_list = prep.G_mean_inter_list;
  // Zero columns but the right number of rows, so a fit without a chosen setting still has
  // consistent shapes.
  fit.opt_T.resize(design.cols(), 0);
  fit.opt_z.resize(design.rows(), 0);
  fit.opt_max_value.resize(0);

  // The whitening depends on tau but not on lambda or kappa, so one whitened design serves a whole
  // tau level.
  auto make_block = [&](Index a) {
    const double tau = grid.tau(a);
    TuningBlock block;
    block.design = cal_R_trans_inv(design, weight_list, pen, s_m, s_i, tau);
    // tau is copied because it is local to make_block and this function is used after that call
    // has returned; the other captures refer to variables that live as long as cv_over_tau.
    block.unwhiten = [&, tau](Index, const MatrixXd& v) {
      return cal_R_inv(v, weight_list, pen, s_m, s_i, tau);
    };
    return block;
  };
  // The returned matrix has one row per kappa and one column per number of components, which is
  // why c.row below is a kappa index.
  auto fold_error = [&](std::size_t f, MatrixXd train, MatrixXd valid) {
    return get_cv_error_ff_interaction(train, valid, prep.Y_train_list[f], prep.Y_valid_list[f],
                                       y_settings, y_penalty_inv);
  };
  const TuningChoice c = tuning_search(prep.Pi, prep.folds, prep.Pi_train_list, grid.lambda,
                                       grid.tau.size(), make_block, fold_error, max_comp,
                                       stop_ratio);
  // Leaves the defaults in place: opt_K 0, indices -1, tunings NaN and min_error at the sentinel.
  // Callers have to check for this before using the indices.
  if (!c.found()) return fit;
  fit.min_error = c.min_error;
  fit.opt_K = c.n_comp;
  fit.opt_lambda_index = static_cast<int>(c.lambda);
  fit.opt_lambda = grid.lambda(c.lambda);
  fit.opt_tau_index = static_cast<int>(c.block);
  fit.opt_tau = grid.tau(c.block);
  fit.opt_kappa_index = static_cast<int>(c.row);
  fit.opt_kappa = y_settings.kappa(c.row);
  fit.opt_T = c.scores;
  fit.opt_z = c.coef;
  fit.opt_max_value = c.max_value;
  return fit;
}

// Needs a fit with opt_K of at least 1, since its indices and k - 1 are used directly. The flags
// may differ from those of the fit; weight_list must belong to the flags passed here. No search is
// run, which keeps scoring many candidate models cheap.
double cv_with_fixed_params(const InteractionData& prep, const InteractionFit& fit,
                            const InteractionWeights& weight_list, const InteractionGrid& grid,
                            const PenaltyInverses& y_penalty_inv,
                            const ResponseSettings& y_settings, const VectorXi& main_index,
                            const VectorXi& inter_index) {
  const VectorXi sel_m = extract(index_range(grid.p), main_index);
  const VectorXi sel_i = extract(index_range(prep.inter_mat.rows()), inter_index);
  const InteractionPenalty& pen = grid.penalty;
  const MatrixXd design = stacked_design(prep, sel_m, sel_i, pen.d, pen.D_I);
  const double tau = grid.tau(fit.opt_tau_index);
  const double lambda = fit.opt_lambda;
  const std::vector<MatrixXd>& inverses =
      y_penalty_inv[static_cast<std::size_t>(fit.opt_kappa_index)];
  const int k = fit.opt_K;
  const MatrixXd whitened =
      cal_R_trans_inv(design, weight_list, pen, sel_m.size(), sel_i.size(), tau);
  double total = 0.0;
  for (std::size_t f = 0; f < prep.folds.size(); ++f) {
    const FoldDesign part = split_fold_design(whitened, prep.folds[f]);
    // The components are derived again from each fold's training part, because the design differs
    // from the one the fit was tuned on; only the tuning is carried over.
    const FoldScores s =
        fold_scores(prep.Pi_train_list[f], part, lambda, design_spectrum(part.train), k);
    const Index n_tr = s.train.rows();
    const MatrixXd cross =
        response_cross(y_settings.projection, prep.Y_train_list[f], with_intercept(s.train, n_tr));
    // Uses the leading inverses, one per column of cross, so slots beyond the chosen number of
    // components are ignored.
    const MatrixXd coef = coefficient_rows(y_settings.basis, inverses, cross);
    // The vector holds the errors for 1 to k components, so entry k - 1 is the full model. Folds
    // are summed, not averaged.
    total += prediction_errors(with_intercept(s.test, n_tr), prep.Y_valid_list[f], coef)(k - 1);
  }
  return total;
}

void shift_response(MatrixXd& y) {
  const Index m_y = y.cols();
  // Both extremes are read before the loop, which changes y as it goes. With a minimum of 2, a
  // maximum of 6 and three columns, t is 0, 0.5 and 1, and the columns gain 2, 3 and 6.
  const double y_min = y.minCoeff();
  const double y_max = y.maxCoeff();
  for (Index c = 0; c < m_y; ++c) {
    // A single column would otherwise divide zero by zero.
    const double t = m_y == 1 ? 1.0 : static_cast<double>(c) / static_cast<double>(m_y - 1);
    y.col(c).array() += y_min + (y_max - y_min) * t * t;
  }
}

namespace {

// Rejects NaN as well as infinities. A matrix without rows passes, as needed for a model that has
// no interactions.
template <typename M>
bool all_finite(const M& m) {
  return m.array().isFinite().all();
}

void announce_first_stage(std::ostream& out) {
  out << "**CV procedure for nonadaptive fitting**" << std::endl;
  out << "**(used to determine the adaptive constants)**" << std::endl;
}

}  // namespace

FixedEffectsFit fit_fix_effects(const CallData& data, const InteractionGrid& grid,
                                const ResponseInput& response, const VectorXi& main_index,
                                const VectorXi& inter_index, int max_comp, double stop_ratio,
                                std::ostream& out) {
  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  const InteractionWeights weights = unit_weights(main_index.sum(), inter_index.sum());
  // One multiplier for the intercept slot and one per component; with all of them 1, kappa alone
  // sets the strength of the penalty.
  const PenaltyInverses inv = response_penalty_inverses(
      response.m0, response.m1, response.settings.kappa, VectorXd::Ones(max_comp + 1));
  announce_first_stage(out);
  const InteractionFit fit = cv_over_tau(prep, weights, grid, inv, response.settings, main_index,
                                         inter_index, max_comp, stop_ratio);
  return FixedEffectsFit{fit, inv};
}

// Takes data by value because the response is shifted in place, so the caller's copy keeps its
// values.
FixedEffectsFit fit_fix_effects_adaptive(CallData data, const InteractionGrid& grid1,
                                         const InteractionGrid& grid2,
                                         const ResponseInput& response, const MatrixXd& size_mat,
                                         const VectorXi& main_index, const VectorXi& inter_index,
                                         int max_comp, double stop_ratio, std::ostream& out) {
  const Index s_m = main_index.sum();
  const Index s_i = inter_index.sum();
  // Has to come before calculate_G_and_Y, so that the fold responses are built from the shifted
  // values that response_multipliers also receives.
  shift_response(data.y);
  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  InteractionWeights weights = unit_weights(s_m, s_i);
  PenaltyInverses inv = response_penalty_inverses(response.m0, response.m1, response.settings.kappa,
                                                  VectorXd::Ones(max_comp + 1));
  announce_first_stage(out);
  const InteractionFit fit1 = cv_over_tau(prep, weights, grid1, inv, response.settings, main_index,
                                          inter_index, max_comp, stop_ratio);
  // Without a component there are no scores or coefficients to derive the second stage from.
  require(fit1.opt_K >= 1,
          "adaptive fit: the first-stage cross-validation found no error below 1e20, so the "
          "adaptive constants cannot be derived");

  // Reads the first-stage inverses, so it has to run before inv is replaced.
  const VectorXd multipliers =
      response_multipliers(fit1, data.y, response.settings.projection, size_mat, inv, max_comp);
  require(all_finite(multipliers),
          "adaptive fit: the response multipliers are not finite ('y_param_list'[[5]] must give "
          "every fitted coefficient curve a positive size)");
  // Each slot now scales kappa by its own multiplier: kappa 0.5 with multiplier 4 puts weight 2 on
  // m1.
  inv = response_penalty_inverses(response.m0, response.m1, response.settings.kappa, multipliers);
  // Built with the penalty of grid2, because the second search whitens with that one.
  weights = effect_weights(fit1, grid2.penalty, s_m, s_i);
  require(all_finite(weights.main) && all_finite(weights.inter),
          "adaptive fit: the effect weights derived from the first-stage fit are not finite");

  out << "**CV procedure for adaptive fitting**" << std::endl;
  // Uses the same prep as the first stage, so both searches share their folds and the shifted
  // response.
  const InteractionFit fit2 = cv_over_tau(prep, weights, grid2, inv, response.settings, main_index,
                                          inter_index, max_comp, stop_ratio);
  // Returns the second-stage inverses, the ones fit2 was tuned with.
  return FixedEffectsFit{fit2, inv};
}

}  // namespace qv
