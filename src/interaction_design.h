// Interaction models, design blocks: main effects and pairwise interactions (face-splitting
// products) of the basis coefficients, the per-fold responses and the stacked design.
#ifndef QUORVANTEL_INTERACTION_DESIGN_H
#define QUORVANTEL_INTERACTION_DESIGN_H

#include "common.h"
#include "cv_folds.h"
#include "kernel.h"

#include <vector>

namespace qv {

// Per-effect design blocks and per-fold responses, built once per call.
struct InteractionData {
  MatrixXi inter_mat;                       // P x 2 predictor pairs (j <= k), 0-based
  std::vector<VectorXd> G_mean_main_list;   // p row means, length d
  std::vector<VectorXd> G_mean_inter_list;  // P row means, length L_j L_k
  std::vector<MatrixXd> G_main_list;        // p blocks d x n, centred and divided by sqrt(n)
  std::vector<MatrixXd> G_inter_list;       // P blocks (L_j L_k) x n
  ResponseGram Pi;
  std::vector<ResponseGram> Pi_train_list;  // one per fold, of its training rows
  std::vector<MatrixXd> Y_train_list;       // raw training rows, increasing order
  std::vector<MatrixXd> Y_valid_list;       // raw validation rows, in the fold's order
  std::vector<FoldSplit> folds;
};
MatrixXi pair_table(int p);
// Row a * rows(u_k) + b, column c: u_j(a, c) * u_k(b, c).
MatrixXd face_splitting(const ConstMatRef& u_j, const ConstMatRef& u_k);
InteractionData calculate_G_and_Y(const std::vector<MatrixXd>& x_list, const ConstMatRef& y_mat,
                                  const std::vector<MatrixXd>& main_bases,
                                  const std::vector<MatrixXd>& inter_bases,
                                  std::vector<FoldSplit> folds);

VectorXi extract(const VectorXi& values, const VectorXi& flags);
VectorXi index_range(Index count);  // 0 .. count-1
MatrixXd stacked_design(const InteractionData& prep, const VectorXi& sel_m,
                        const VectorXi& sel_i, Index d, Index D_I);

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_DESIGN_H
