// Interaction models, stepwise selection of main and interaction effects.
#ifndef QUORVANTEL_INTERACTION_STEPWISE_H
#define QUORVANTEL_INTERACTION_STEPWISE_H

#include "common.h"
#include "interaction_design.h"
#include "interaction_error.h"
#include "interaction_fit.h"

#include <ostream>
#include <vector>

namespace qv {

// Stepwise selection: a model is its two flag vectors.
struct EffectFlags {
  VectorXi main, inter;
};
// Not empty, not visited, and every interaction's main effects present.
bool admissible(const VectorXi& main_index, const VectorXi& inter_index,
                const MatrixXi& inter_mat, const std::vector<EffectFlags>& history);
struct StepChange {
  bool stop = false;
  bool main = false;  // flip a main flag (else an interaction flag)
  Index index = 0;
};
// Candidate errors, the sentinel for candidates not scored; ties go to the interaction change.
StepChange choose_change(const VectorXd& main_errors, const VectorXd& inter_errors);
// Returns the flags of the last improving model (empty vectors when there is none).
EffectFlags stepwise_selection(const InteractionData& prep, const InteractionGrid& grid,
                               const PenaltyInverses& y_penalty_inv,
                               const ResponseSettings& y_settings, int max_comp,
                               double stop_ratio, std::ostream& out);


// The stepwise fit of checked arguments (`max_comp` already capped): every main effect starts in
// the model and every interaction is a candidate; the step reports go to `out`.
struct StepwiseFit {
  EffectFlags best;
  MatrixXi inter_mat;
};
StepwiseFit fit_stepwise(const CallData& data, const InteractionGrid& grid,
                         const ResponseInput& response, int max_comp, double stop_ratio,
                         std::ostream& out);

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_STEPWISE_H
