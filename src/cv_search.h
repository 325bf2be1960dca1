// The tuning search shared by the component fits, the fold scores it extracts and the fold
// errors of the function-on-function, multiple-output and nonlinear fits.
#ifndef QUORVANTEL_CV_SEARCH_H
#define QUORVANTEL_CV_SEARCH_H

#include "common.h"
#include "cv_folds.h"
#include "design.h"
#include "kernel.h"

#include <functional>
#include <memory>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Fold errors.
// ---------------------------------------------------------------------------------------------
// The arguments are read in place (views), so a fit's per-fold responses are never copied.
MatrixXd get_cv_error_ffsig(const ConstMatRef& score_train, const ConstMatRef& score_test,
                            const ConstMatRef& y_test,
                            const std::vector<MatrixXd>& y_smooth_list);
MatrixXd get_cv_error_nonlinear(const ConstMatRef& score_train, const ConstMatRef& score_test,
                                const ConstMatRef& y_test,
                                const std::vector<MatrixXd>& y_smooth_list);
VectorXd get_cv_error_mf(const ConstMatRef& score_train, const ConstMatRef& score_test,
                         const ConstMatRef& y_train, const ConstMatRef& y_test);
// get_cv_error_mf in two steps, for callers that score many settings on the same fold: the
// intercept's part (the training column means, as the error subtracts them) and the errors
// given it.
Eigen::RowVectorXd training_means(const ConstMatRef& y_train);
VectorXd fold_errors(const ConstMatRef& score_train, const ConstMatRef& score_test,
                     const ConstMatRef& y_train, const ConstMatRef& y_test,
                     const Eigen::RowVectorXd& means);
// The errors of several response settings l from their coefficients (K x T: training score
// column k against the responses) and their training means (one row E(l, .) per setting).
MatrixXd smoothed_errors(const ConstMatRef& score_test, const ConstMatRef& y_test,
                         const std::vector<MatrixXd>& coef,
                         const std::vector<Eigen::RowVectorXd>& means);
// The fold error of the high-dimensional scalar-on-function fit (the same arithmetic).
VectorXd get_cv_error_hd_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                            MatrixXd y_test);

// ---------------------------------------------------------------------------------------------
// Tuning search shared by the component fits (function-on-function, multiple-output,
// nonlinear): per block (a tau value, or a tau and delta pair) the whitened design, per lambda
// a full-data extraction that fixes the component count, per fold and lambda a fixed-count
// extraction on the training part scored by a fold error; the first strict minimum in loop
// order wins and its full-data factors are kept (no refit).
// ---------------------------------------------------------------------------------------------
// The folds of a search and the responses they split. A fold's data (its training Gram
// matrix, its response rows) are formed when its turn comes and released after it, so that
// memory holds one fold's at a time whatever the number of folds: leave-one-out kept n
// training sets at once (n^2 T values).
struct CvFolds {
  std::vector<FoldSplit> splits;
  std::shared_ptr<const MatrixXd> y;
  ResponseGram gram(std::size_t f) const;  // of fold f's training rows
};
CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits);

// Fold f's data of type T built by make(f) on the first request for f and kept until another
// fold is asked for: the search asks for the folds one after another, every lambda of a fold
// in a row, so each fold's data are formed once per block and only one fold's are held.
template <typename T>
class OneFoldCache {
 public:
  explicit OneFoldCache(std::function<T(std::size_t)> make) : make_(std::move(make)) {}
  const T& get(std::size_t f) {
    if (!held_ || f != fold_) {
      held_.reset();  // release the previous fold's data before forming the next
      held_ = std::make_unique<T>(make_(f));
      fold_ = f;
    }
    return *held_;
  }

 private:
  std::function<T(std::size_t)> make_;
  std::unique_ptr<T> held_;
  std::size_t fold_ = 0;
};

struct TuningBlock {
  MatrixXd design;  // whitened design Z, d x n
  // The design for lambda index b where it depends on lambda (else `design` serves all).
  std::function<MatrixXd(Index)> lambda_design;
  // Coefficient rows of full-data components (whitened scale, d x k) back on the scale of the
  // unwhitened design, before the lambda^(-1/2) factor.
  std::function<MatrixXd(Index, const MatrixXd&)> unwhiten;
};

// Error matrix of fold f from its normalised training and test scores: one row per
// response-side setting, one column per number of components.
using FoldErrorFn = std::function<MatrixXd(std::size_t, MatrixXd, MatrixXd)>;

struct TuningChoice {
  double min_error = kErrorSentinel;
  Index block = -1;   // index passed to make_block
  Index lambda = -1;  // index into the lambda grid
  Index row = -1;     // row of the fold error (response-side setting)
  int n_comp = 0;
  MatrixXd scores;  // n x n_comp full-data scores, not normalised
  MatrixXd coef;    // d x n_comp: lambda^(-1/2) unwhiten(V), maps design columns to scores
  VectorXd max_value;  // criterion values of the n_comp components
  bool found() const { return block >= 0; }
};

// Exactly `count` components of the training part of a fold: the training scores and the test
// scores (lambda^(-1/2) Z_te^T V), both divided by the training columns' norms.
struct FoldScores {
  MatrixXd train;  // n_tr x count
  MatrixXd test;   // n_te x count
};
FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda,
                       const DesignSpectrum& spectrum, int count);

TuningChoice tuning_search(const ResponseGram& gram, const CvFolds& folds, const VectorXd& lambda,
                           Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio);

// Fold error of the smoothed-response fits: test rows of `y` against the training rows of
// every smoother (get_cv_error_ffsig, through the smoother factors).
FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
                                const std::vector<FoldSplit>& splits);
// The whitening of a stacked design of n_blocks blocks by rinv (apply_blockwise); rows past
// the blocks are left for the caller.
TuningBlock whitened_block(const ConstMatRef& design, const MatrixXd& rinv, Index n_blocks);

}  // namespace qv

#endif  // QUORVANTEL_CV_SEARCH_H
