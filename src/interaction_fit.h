// Interaction models, cross-validation over tau, lambda, kappa and the number of components, and
// the fixed-effects fits (plain and adaptive) and the stepwise fit built on it.
#ifndef QUORVANTEL_INTERACTION_FIT_H
#define QUORVANTEL_INTERACTION_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "interaction_design.h"
#include "interaction_error.h"
#include "interaction_result.h"
#include "interaction_whiten.h"

#include <ostream>
#include <vector>

namespace qv {

struct InteractionGrid {
  int p = 0;
  Index n = 0;
  VectorXd lambda, tau;
  InteractionPenalty penalty;
};
InteractionFit cv_over_tau(const InteractionData& prep, const InteractionWeights& weight_list,
                           const InteractionGrid& grid, const PenaltyInverses& y_penalty_inv,
                           const ResponseSettings& y_settings, const VectorXi& main_index,
                           const VectorXi& inter_index, int max_comp, double stop_ratio);
// The cross-validation error of the given flags at the fit's tau, lambda, kappa index and
// number of components.
double cv_with_fixed_params(const InteractionData& prep, const InteractionFit& fit,
                            const InteractionWeights& weight_list, const InteractionGrid& grid,
                            const PenaltyInverses& y_penalty_inv,
                            const ResponseSettings& y_settings, const VectorXi& main_index,
                            const VectorXi& inter_index);

// The data of a call: curves, response, effect bases and folds, all shapes checked.
struct CallData {
  std::vector<MatrixXd> x;
  MatrixXd y;
  std::vector<MatrixXd> main_bases;   // A_i, x_param_list[[4]]
  std::vector<MatrixXd> inter_bases;  // C_i, x_param_list[[7]]
  std::vector<FoldSplit> folds;
};

// Response side of the fixed-effects fits: kappa grid, B, H and the penalty parts M0, M1.
struct ResponseInput {
  ResponseSettings settings;
  MatrixXd m0, m1;
};

// Adds y_min + (y_max - y_min) t_c^2 to column c, t_c = c / (m_y - 1) (1 for a single column),
// so that the adaptive sizes of the response curves are taken away from zero.
void shift_response(MatrixXd& y);

// A fixed-effects fit and the response-penalty inverses it used.
struct FixedEffectsFit {
  InteractionFit fit;
  PenaltyInverses y_penalty_inv;
};
// The fits of checked arguments (`max_comp` already capped); progress lines go to `out`.
FixedEffectsFit fit_fix_effects(const CallData& data, const InteractionGrid& grid,
                                const ResponseInput& response, const VectorXi& main_index,
                                const VectorXi& inter_index, int max_comp, double stop_ratio,
                                std::ostream& out);
FixedEffectsFit fit_fix_effects_adaptive(CallData data, const InteractionGrid& grid1,
                                         const InteractionGrid& grid2,
                                         const ResponseInput& response, const MatrixXd& size_mat,
                                         const VectorXi& main_index, const VectorXi& inter_index,
                                         int max_comp, double stop_ratio, std::ostream& out);

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_FIT_H
