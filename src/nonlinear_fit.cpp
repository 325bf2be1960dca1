// Nonlinear function-on-function fit on caller-stacked predictor coefficients: blockwise
// transforms and the cross-validated fit on the shared tuning search.
#include "nonlinear_fit.h"

#include "cv_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// The block height is read from the columns of block_mat and equals its row count only once the
// first check has passed, so both checks must precede apply_blockwise.
MatrixXd blockwise(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks,
                   bool transpose) {
  const Index p = block_mat.cols();
  require(block_mat.rows() == p,
          "blockwise transform: the block matrix must be square, got %i x %i", block_mat.rows(),
          p);
  // A negative count is treated as 0 here and in the call below, and the count is widened to Index
  // before multiplying so the product is not formed in int. Surplus rows are allowed: 3 blocks of
  // height 4 need at least 12 rows, and 14 also pass.
  require(static_cast<Index>(std::max(n_blocks, 0)) * p <= stacked_mat.rows(),
          "blockwise transform: %i blocks of %i rows exceed the %i rows of the stacked matrix",
          n_blocks, p, stacked_mat.rows());
  return apply_blockwise(stacked_mat, block_mat, std::max(n_blocks, 0), transpose);
}

}  // namespace

MatrixXd cal_R_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks) {
  return blockwise(stacked_mat, block_mat, n_blocks, false);
}

MatrixXd cal_R_trans_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat,
                         int n_blocks) {
  return blockwise(stacked_mat, block_mat, n_blocks, true);
}

namespace {

// A view rather than a copy, so m must outlive the returned map.
ConstMapMat map_of(const MatrixXd& m) { return ConstMapMat(m.data(), m.rows(), m.cols()); }

NonlinearFit nonlinear_result(double min_error, int opt_k, double opt_lambda, double opt_tau,
                              double opt_kappa, const MatrixXd& opt_t, const MatrixXd& opt_z) {
  return NonlinearFit{min_error, opt_k, opt_lambda, opt_tau, opt_kappa, opt_t, opt_z};
}

}  // namespace

NonlinearFit fit_nonlinear(const MatrixXd& x_mat, const MatrixXd& y_mat, int d, const MatrixXd& p0,
                           const MatrixXd& p1, const VectorXd& lambda, const VectorXd& tau,
                           const ResponseSmoothing& ys, std::vector<FoldSplit> splits,
                           int max_comp, double stop_ratio) {
  // Nothing is accepted: min_error stays the sentinel, the factors empty and the chosen values NaN.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const MatrixXd empty(0, 0);
  if (tau.size() == 0) return nonlinear_result(kErrorSentinel, 0, none, none, none, empty, empty);

  // These factors depend on neither tau nor lambda, so they are built once, ahead of the search.
  const SmootherFactors smoothers = response_smoother_factors(
      y_mat, ys.phi, ys.j0, ys.j2, ys.kappa, "argument 'y_param_list'[[7]]: Q0 + kappa Q1");
  // splits is moved from here, so later code has to read folds.splits.
  const CvFolds folds = cv_folds_in_place(y_mat, std::move(splits));
  const FoldErrorFn fold_error = smoothed_fold_error(y_mat, smoothers, folds.splits);
  auto make_block = [&](Index t) {
    const MatrixXd r =
        whitening_inverse(p0, p1, tau(t), "arguments 'x_param_list'[[2]], [[3]]: P0 + tau P1");
    TuningBlock block;
    block.design = cal_R_trans_inv(map_of(x_mat), map_of(r), d);
    // Maps coefficients back to the original basis: for a block X with design r^T X, (r^T X)^T v =
    // X^T (r v), so v becomes r v in each block. r is captured by value because it is local to
    // make_block, while the stored function outlives that call.
    block.unwhiten = [r, d](Index, const MatrixXd& v) {
      return cal_R_inv(map_of(v), map_of(r), d);
    };
    return block;
  };
  const TuningChoice c = tuning_search(folds, lambda, tau.size(), make_block, fold_error,
                                       max_comp, stop_ratio);
  // The positions held in c index lambda, tau and kappa below, so this test has to come before
  // those lookups.
  if (!c.found()) return nonlinear_result(kErrorSentinel, 0, none, none, none, empty, empty);
  return nonlinear_result(c.min_error, c.n_comp, lambda(c.lambda), tau(c.block), ys.kappa(c.row),
                          c.scores, c.coef);
}

}  // namespace qv

// The sizes are checked explicitly because Eigen's own test is an assertion that disappears under
// NDEBUG.
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat) {
  qv::require(a_mat.cols() == b_mat.rows(),
              "c_prod: the columns of 'a_mat' (%i) must equal the rows of 'b_mat' (%i)",
              a_mat.cols(), b_mat.rows());
  Eigen::MatrixXd out = a_mat * b_mat;
  return out;
}

