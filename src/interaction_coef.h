// Interaction models, coefficient functions and prediction of a fitted model.
#ifndef QUORVANTEL_INTERACTION_COEF_H
#define QUORVANTEL_INTERACTION_COEF_H

#include "common.h"

#include <vector>

namespace qv {

// A fitted model as the coefficient and prediction routines use it: the selected effects, the
// fit's weights and scores, the inverses of its kappa index and the bases of its effects.
struct FittedInteraction {
  MatrixXi inter_mat;
  VectorXi sel_m, sel_i;
  MatrixXd opt_z, opt_T;
  std::vector<MatrixXd> inverses;  // slots 0 .. K of the fit's kappa index
  Index d = 0, D_I = 0, n_x = 0;
  std::vector<MatrixXd> main_bases, inter_bases;  // A_i, C_i (training grids), all p
  std::vector<MatrixXd> main_out, inter_out;      // E_i, F_i (output grids), all p
  std::vector<VectorXd> main_means, inter_means;  // of the selected effects, in order
};
struct InteractionCoefficients {
  VectorXd intercept;
  std::vector<MatrixXd> coef_main;
  std::vector<std::vector<MatrixXd>> coef_inter;
};
InteractionCoefficients find_coef_ff_interaction(const FittedInteraction& fit,
                                                 const std::vector<MatrixXd>& x_list,
                                                 const ConstMatRef& y_mat,
                                                 const ConstMatRef& projection,
                                                 const ConstMatRef& out_basis);
MatrixXd pred_ff_inter(const FittedInteraction& fit, const std::vector<MatrixXd>& x_new,
                       const ConstMatRef& y_mat, const ConstMatRef& projection,
                       const ConstMatRef& out_basis);


}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_COEF_H
