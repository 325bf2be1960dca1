// Interaction models, blockwise whitening: every effect block against its own weighted penalty.
#ifndef QUORVANTEL_INTERACTION_WHITEN_H
#define QUORVANTEL_INTERACTION_WHITEN_H

#include "common.h"

#include <vector>

namespace qv {

struct InteractionPenalty {
  MatrixXd P0, P1;           // d x d
  std::vector<MatrixXd> Q;   // four D_I x D_I
  Index d = 0, D_I = 0;
};
struct InteractionWeights {
  MatrixXd main;   // s_m x 2
  MatrixXd inter;  // s_i x 4
};
InteractionWeights unit_weights(Index s_m, Index s_i);
// Block b of the result: L_b^-1 G_b (trans_inv) or L_b^-T B_b (inv), L_b L_b^T the block's
// weighted penalty at level tau.
MatrixXd cal_R_trans_inv(const ConstMatRef& G, const InteractionWeights& weight_list,
                         const InteractionPenalty& penalty, Index s_m, Index s_i, double tau);
MatrixXd cal_R_inv(MatrixXd B, const InteractionWeights& weight_list,
                   const InteractionPenalty& penalty, Index s_m, Index s_i, double tau);

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_WHITEN_H
