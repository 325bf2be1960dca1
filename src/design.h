// Design preparation shared by the fits: basis coefficients by Riemann sums, centring, response
// smoothers, Cholesky whitening and blockwise transforms.
#ifndef QUORVANTEL_DESIGN_H
#define QUORVANTEL_DESIGN_H

#include "common.h"

#include <vector>

namespace qv {

// Basis coefficients by Riemann sums: basis (q x T) times curves^T (T x n) divided by T.
MatrixXd basis_coefficients(const ConstMatRef& basis, const ConstMatRef& curves);
// Subtracts the row means (returned) from `coef` and divides it by sqrt(n).
VectorXd centre_and_scale(MatrixXd& coef);

// Smoothed responses, one per kappa: S_l = Y Phi^T (J0 + kappa_l J2)^-1 Phi / T (T = columns
// of Y), the system solved by a pivoted LDL^T factorization. They are kept as the factors
// Y Phi^T (n x q_y, shared) and (J0 + kappa_l J2)^-1 Phi / T (q_y x T), so that products with
// the smoothed responses cost q_y instead of T per observation. The LDL^T pivots must be
// positive (require_positive_pivots); `penalty` names J0 + kappa J2 in messages
// ("argument 'y_param_list'[[7]]: J0 + kappa J2").
struct SmootherFactors {
  MatrixXd y_phi;
  std::vector<MatrixXd> right;
};
SmootherFactors response_smoother_factors(const ConstMatRef& y, const ConstMatRef& phi,
                                          const ConstMatRef& j0, const ConstMatRef& j2,
                                          const ConstVecRef& kappa, const std::string& penalty);

// Cholesky whitening against J0 + tau J2: returns Rinv = (L^T)^-1 (upper triangular). A matrix
// that is not positive definite is an error; `penalty` names it and `param` tau in messages.
MatrixXd whitening_inverse(const ConstMatRef& j0, const ConstMatRef& j2, double tau,
                           const std::string& penalty, const char* param = "tau");
// Applies Rinv^T (or Rinv) to each of the first `n_blocks` row blocks of height q.
MatrixXd apply_blockwise(const ConstMatRef& stacked, const ConstMatRef& block, Index n_blocks,
                         bool transpose);

// Predictor side of the function-on-function fits: the centred, sqrt(n)-scaled basis
// coefficients stacked by predictor, (q p) x n, with the penalty pair and the grids.
struct FunctionalDesign {
  MatrixXd design;
  std::vector<VectorXd> means;  // row means of each predictor's coefficients
  Index q = 0;
  Index p = 0;
  MatrixXd j0, j2;
  VectorXd lambda, tau;
};
// Builds the design of p predictors from their curves (n x T_i) and bases (q x T_i), all
// checked by the caller; the other members are taken over as given.
FunctionalDesign functional_design(const std::vector<ConstMapMat>& curves,
                                   const std::vector<MatrixXd>& bases, MatrixXd j0, MatrixXd j2,
                                   VectorXd lambda, VectorXd tau, Index n);
// Response side: kappa grid, basis Phi (q_y x T_y) and penalty pair.
struct ResponseSmoothing {
  VectorXd kappa;
  MatrixXd phi, j0, j2;
};

}  // namespace qv

#endif  // QUORVANTEL_DESIGN_H
