// Sparse wavelet-based function-on-function fit: level-weighted predictor components, shrunk
// wavelet responses, cross-validation over both sides' combinations and the refit.
#ifndef QUORVANTEL_WAVELET_SPARSE_FIT_H
#define QUORVANTEL_WAVELET_SPARSE_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "kernel.h"
#include "wavelet_basis.h"

#include <vector>

namespace qv {

// Sparse wavelet-based function-on-function fit: the stages after the basis is built.
// ---------------------------------------------------------------------------------------------
// One row (level, alpha, tau, lambda) per combination: level 1..levels outermost, lambda
// innermost.
MatrixXd param_index_set(int levels, const ConstVecRef& alpha, const ConstVecRef& tau,
                         const ConstVecRef& lambda);
// Row weights of the stacked predictor coefficients for labels L at a cutoff:
// (exp((L - cutoff) tau) lambda 2^(2 alpha L))^(-1/2).
VectorXd spike_weights(const VectorXi& labels, int cutoff, double alpha, double tau,
                       double lambda);
// Response shrinkage divisors 2^(2 alpha L) exp((L - cutoff) tau) lambda + 1.
VectorXd spike_shrinkage(const VectorXi& labels, int cutoff, double alpha, double tau,
                         double lambda);
// The first `count` rows of every design (d x n each), stacked, and their labels.
MatrixXd spike_stacked_design(const std::vector<MatrixXd>& designs, Index count);
VectorXi spike_stacked_labels(const VectorXi& labels, Index count, Index n_blocks);

// Normalised fold scores of every predictor combination: the training rows of all folds one
// after another in `train`, their validation rows in `test`; combination c owns the columns
// offset[c] .. offset[c] + ncomp[c] - 1.
struct SpikeScores {
  MatrixXd train;
  MatrixXd test;
  std::vector<int> ncomp;
  std::vector<Index> offset;
  std::vector<Index> train_row;  // first row of fold f in `train`
  std::vector<Index> test_row;   // first row of fold f in `test`
};
// designs: the centred, scaled coefficient matrices (d x n, d = bounds[levels]) of each
// predictor; labels: level label of each of their rows.
SpikeScores spike_predictor_scores(const std::vector<MatrixXd>& designs, const VectorXi& labels,
                                   const VectorXi& bounds, const ConstMatRef& param_x,
                                   const ResponseGram& gram,
                                   const std::vector<ResponseGram>& fold_grams,
                                   const std::vector<FoldSplit>& folds, int max_comp,
                                   double stop_ratio);
// Smoothed responses (n x T) from coefficients theta (n x d) and basis rows (d x T), keeping
// the first bounds[cutoff] functions, each divided by its shrinkage divisor.
MatrixXd spike_smoothed_response(const ConstMatRef& theta, const ConstMatRef& basis,
                                 const VectorXi& labels, const VectorXi& bounds, int cutoff,
                                 double alpha, double tau, double lambda);
// Cross-validation errors (max_comp x combinations) of every predictor combination and
// component count for one smoothed response, summed over folds; unused entries hold 1e30.
MatrixXd spike_cv_errors(const ConstMatRef& y_smooth, const std::vector<FoldSplit>& folds,
                         const std::vector<MatrixXd>& y_test, const SpikeScores& scores,
                         int max_comp);

// The settings of one side of the fit: its alpha, tau and lambda grids and its wavelet basis.
struct WaveletSide {
  VectorXd alpha;
  VectorXd tau;
  VectorXd lambda;
  WaveletSettings basis;
};

struct SpikeFinal {
  VectorXd mu;
  std::vector<MatrixXd> beta;
};
// Refit of the chosen predictor combination on all observations, and the coefficient
// surfaces and intercept curve it implies for the chosen smoothed response.
SpikeFinal spike_final_fit(const std::vector<MatrixXd>& designs,
                           const std::vector<VectorXd>& grids,
                           const std::vector<VectorXd>& x_means, const WaveletSettings& basis,
                           const Eigen::RowVectorXd& combo, const ResponseGram& gram,
                           const MatrixXd& y_smooth, int n_comp);

// The checked arguments of a call.
struct SpikeInput {
  std::vector<VectorXd> grids;   // p predictor grids
  std::vector<MatrixXd> curves;  // p matrices n x T_i
  MatrixXd y;                    // n x m_y
  VectorXd t_y;                  // response grid
  WaveletSide x, y_side;
  std::vector<FoldSplit> folds;
  int max_comp = 0;
  double stop_ratio = 0.0;
};
struct SpikeResult {
  MatrixXd min_cv_mat;
  SpikeFinal fit;
  int opt_comp = 0;
  Eigen::RowVectorXd combo_x, combo_y;  // chosen rows of the combination tables
  MatrixXd param_x, param_y;            // the combination tables
  Index opt_i_x = -1, opt_i_y = -1;
};
SpikeResult fit_ff_spike(SpikeInput in);

}  // namespace qv

#endif  // QUORVANTEL_WAVELET_SPARSE_FIT_H
