// Nonlinear function-on-function fit on caller-stacked predictor coefficients: the blockwise
// transforms, the product routine and the cross-validated fit.
#ifndef QUORVANTEL_NONLINEAR_FIT_H
#define QUORVANTEL_NONLINEAR_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "design.h"

#include <vector>

// The product of two matrices (the registered routine c_prod).
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat);

namespace qv {

// Blockwise transforms of a stacked matrix of n_blocks blocks of height cols(block_mat): block k
// of the result is A S_k (cal_R_inv) or A^T S_k (cal_R_trans_inv); rows past the blocks are 0.
MatrixXd cal_R_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks);
MatrixXd cal_R_trans_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat,
                         int n_blocks);

// The fit's results; when nothing is accepted min_error is the sentinel, opt_K 0, the chosen
// values NaN and the factors 0 x 0.
struct NonlinearFit {
  double min_error = kErrorSentinel;
  int opt_K = 0;
  double opt_lambda, opt_tau, opt_kappa;
  MatrixXd opt_T, opt_z;
};
// The fit of checked arguments (`max_comp` already capped): x_mat holds d stacked blocks of the
// size of P0.
NonlinearFit fit_nonlinear(const MatrixXd& x_mat, const MatrixXd& y_mat, int d, const MatrixXd& p0,
                           const MatrixXd& p1, const VectorXd& lambda, const VectorXd& tau,
                           const ResponseSmoothing& ys, std::vector<FoldSplit> splits,
                           int max_comp, double stop_ratio);

}  // namespace qv

#endif  // QUORVANTEL_NONLINEAR_FIT_H
