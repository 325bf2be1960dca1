// Spiky scalar-on-function fit: rank-revealing QR factorizations, level weights, the level
// cross-validation and the fit of the chosen setting.
#ifndef QUORVANTEL_SPIKY_SOF_FIT_H
#define QUORVANTEL_SPIKY_SOF_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "wavelet_basis.h"

#include <vector>

namespace qv {

// Spiky scalar-on-function fit: rank-revealing Householder QR with column pivoting (columns of
// R in input order, so R^T R = A^T A) and the level-weighted ridge cross-validation.
// ---------------------------------------------------------------------------------------------
MatrixXd QR_house(const ConstMatRef& a);
struct QrFactors {
  MatrixXd R;  // r x n
  MatrixXd Q;  // m x r, orthonormal columns
};
QrFactors QR_full(const ConstMatRef& a);
// w_q = (2^(2 alpha (g_q - exp(-(g_q - shift) / alpha))) + lower_bound)^(-1/2).
VectorXd level_weights(const VectorXi& levels, double alpha, double shift, double lower_bound);
// Summed squared validation errors, alpha values by rows and lambda values by columns.
MatrixXd cv_fix_level(const ConstMatRef& design_mat, const ConstVecRef& y_vec,
                      const ConstVecRef& alpha_grid, const ConstVecRef& lambda_grid,
                      const VectorXi& level_vec, const std::vector<FoldSplit>& folds,
                      double shift, double lower_bound);
// The search over (lower bound, level, shift): a deeper level at the same lower bound, or a
// smaller lower bound than the best's, must beat 0.95 times the best error.
struct LevelSearch {
  double best = kErrorSentinel;
  bool found = false;
  int level = 0;
  double lower_bound = 0.0;
  bool offer(double error, int candidate_level, double candidate_bound);
};

// The checked arguments of a call.
struct SpikyInput {
  std::vector<VectorXd> grids;   // p predictor grids
  std::vector<MatrixXd> curves;  // p matrices n x T_i
  VectorXd y_vec;
  VectorXd alpha_grid, lambda_grid, bound_grid;
  WaveletSettings basis;
  std::vector<FoldSplit> folds;
};
struct SpikyResult {
  MatrixXd error_mat;  // of the chosen (lower bound, level, shift)
  double min_cv_error = 0.0;
  int opt_level = 0;
  double opt_shift = 0.0, opt_lower_bound = 0.0;
  VectorXi opt_level_vec;
  double opt_alpha = 0.0, opt_lambda = 0.0;
  std::vector<VectorXd> coef;  // one coefficient function per predictor, on its grid
  double mu = 0.0;
};
SpikyResult fit_spiky_sof(const SpikyInput& in);

}  // namespace qv

#endif  // QUORVANTEL_SPIKY_SOF_FIT_H
