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
// The small-system route of cv_fix_level for designs with many more observations than columns.
// A ridge fit is invariant to rotations of the observations, so each fold is reduced once, by
// Householder QR of its centred training rows and of its centred test rows, to P x P
// triangular factors that serve every alpha, shift, lower bound and lambda. The design's
// columns come in an order in which the design of every level cutoff is a leading block, so one
// reduction per fold serves every level. Each setting then repeats the QR route's own steps on
// the small factors: a column-pivoted QR of the weighted training factor (whose columns stand
// for the training observations), the same rank rule, and the graded ridge system of its
// triangular factor, solved by a pivoted LDL^T for every lambda.
struct FoldSystem {
  MatrixXd r_train;  // m_tr x P, m_tr = min(n_tr, P): upper trapezoidal, Q^T X_tr = [r_train; 0]
  VectorXd g_train;  // the first m_tr entries of Q^T y_tr (rows centred with training means)
  MatrixXd r_test;   // the same for the test rows (centred with the training means), m x P
  VectorXd g_test;
  VectorXd tail;     // tail(j), j = 0..m: squared norm of the entries of Q^T y_te from j on
};
struct SmallSystems {
  std::vector<FoldSystem> folds;
  VectorXd column_max;  // largest absolute entry of each design column
};
SmallSystems fold_systems(const ConstMatRef& design, const ConstVecRef& y_vec,
                          const std::vector<FoldSplit>& folds);
// Work space of one design width, reused for every setting of a level.
struct SmallSystemWork {
  explicit SmallSystemWork(Index width);
  MatrixXd weighted, upper, gram, system;
  VectorXd rhs, permuted, theta, resid;
  Eigen::ColPivHouseholderQR<MatrixXd> qr;
  Eigen::LDLT<MatrixXd> ldlt;
};
// cv_fix_level on the leading `width` columns of the reduced design (`level_vec` holds their
// labels). Rows whose weighted design is not finite are not-a-number, as in cv_fix_level; rows
// whose weighted factors overflow although the weighted design is finite are left to the QR
// route and listed in `unsettled`.
MatrixXd cv_fix_level_small(const SmallSystems& systems, Index width,
                            const ConstVecRef& alpha_grid, const ConstVecRef& lambda_grid,
                            const VectorXi& level_vec, double shift, double lower_bound,
                            SmallSystemWork& work, std::vector<Index>& unsettled);
// True when the small systems give the QR route's errors to rounding: every lambda positive
// and every fold with at least twice as many training rows as design columns. With few
// training rows the ridge solution lies in the span of the training observations, which the
// QR route keeps exactly (its rank decisions drop the rest), while the Gram matrix carries
// rounding outside that span that 1 / lambda magnifies on the test rows; without a ridge term
// the same holds for the structural rank deficiency of the wavelet designs.
bool small_systems_apply(const std::vector<FoldSplit>& folds, Index width,
                         const ConstVecRef& lambda_grid);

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
