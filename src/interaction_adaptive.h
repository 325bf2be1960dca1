// Interaction models, adaptive constants from a first-stage fit: response multipliers and effect
// weights.
#ifndef QUORVANTEL_INTERACTION_ADAPTIVE_H
#define QUORVANTEL_INTERACTION_ADAPTIVE_H

#include "common.h"
#include "interaction_error.h"
#include "interaction_result.h"
#include "interaction_whiten.h"

namespace qv {

// Adaptive constants from a first-stage fit: response multipliers (length max_comp + 1) and
// effect weights relative to the first main effect.
VectorXd response_multipliers(const InteractionFit& fit, const ConstMatRef& y_mat,
                              const ConstMatRef& projection, const ConstMatRef& size_mat,
                              const PenaltyInverses& y_penalty_inv, int max_comp);
InteractionWeights effect_weights(const InteractionFit& fit, const InteractionPenalty& penalty,
                                  Index s_m, Index s_i);

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_ADAPTIVE_H
