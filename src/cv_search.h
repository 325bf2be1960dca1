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
// smoothed_errors in one pass over the test responses for all settings, from the expansion
// ||Yc + 1 dm_l - S C_l||^2 = ||Yc||^2 + 2 dm_l . (1^T Yc) + n_te ||dm_l||^2
// - 2 tr(C_l^T (S^T Yc + (S^T 1) dm_l)) + tr(C_l^T S^T S C_l), with Yc the test responses less
// their column means (centred_test) and dm_l = those means less means[l]: S^T Yc, S^T S and
// S^T 1 are formed once, so a setting costs O(K T + K^2 T) instead of a pass over the n_te x T
// responses. Centring keeps a common offset of the responses out of the terms that cancel (the
// column sums of Yc, zero but for rounding, are kept, so the mean's own rounding cancels): the
// error of an entry is about (n_te + K) u (||Yc||_F + sqrt(n_te) ||dm_l|| + ||S C_l||_F)^2 / T
// (u the unit roundoff), against the residual form's about (K + 1) u ||R||_F (||Yc||_F +
// ||S C_l||_F) / T: the same in relative terms unless the residual R is far smaller than the
// centred responses. A result below 0 (possible only at that rounding level) is 0.
struct CentredTest {
  MatrixXd centred;             // Y_te less its column means, n_te x T
  Eigen::RowVectorXd mean;      // the column means (0 for no rows)
  Eigen::RowVectorXd sums;      // 1^T centred, as rounded
  double sum_squares = 0.0;     // ||centred||_F^2
};
CentredTest centred_test(const ConstMatRef& y_test);
// The same of the listed rows of y, into `out` (its storage reused where the shapes agree).
void centred_test(const ConstMatRef& y, const std::vector<Index>& rows, CentredTest& out);
MatrixXd smoothed_errors_expanded(const ConstMatRef& score_test, const CentredTest& test,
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
// order wins and its full-data factors are returned (no refit on other data).
// The search runs fold by fold (every block of a fold in a row), so that each fold's data are
// formed once; the full-data components of every block are kept through their coordinates
// (d x count each, where the kernel holds them so), and the chosen one's leading parts are
// formed at the end: no second extraction, and they are the ones its count came from.
// ---------------------------------------------------------------------------------------------
// The folds of a search and the responses they split. A fold's data (its training Gram
// matrix, its response rows) are formed when its turn comes and released after it, so that
// memory holds one fold's at a time whatever the number of folds: leave-one-out kept n
// training sets at once (n^2 T values).
using ConstView = Eigen::Map<const MatrixXd, 0, Eigen::OuterStride<>>;
struct CvFolds {
  std::vector<FoldSplit> splits;
  std::shared_ptr<const MatrixXd> y;  // the folds' own copy of the responses (cv_folds)
  ResponseGram gram(std::size_t f) const;  // of fold f's training rows
  void gram(std::size_t f, ResponseGram& out) const;  // the same, out's storage reused
  ConstView responses() const;  // the responses the folds read: *y, or the caller's
  // Where the responses lie (a view is not assignable, the folds are).
  const double* data = nullptr;
  Index n_rows = 0, n_cols = 0, stride = 0;
};
// With a copy of the responses, for callers whose responses may not outlive the folds.
CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits);
// Reading the caller's responses in place (no n x T copy): they must outlive the folds.
CvFolds cv_folds_in_place(const ConstMatRef& y, std::vector<FoldSplit> splits);

// Fold f's data of type T built by make(f) on the first request for f and kept until another
// fold is asked for: the search asks for the folds one after another, every block and lambda
// of a fold in a row, so each fold's data are formed once per search and only one fold's are
// held.
template <typename T>
class OneFoldCache {
 public:
  explicit OneFoldCache(std::function<T(std::size_t)> make) : make_(std::move(make)) {}
  // Data refilled in place by refill(f, held) instead of formed anew, so that folds of one
  // size reuse the previous fold's storage.
  static OneFoldCache refilled(std::function<void(std::size_t, T&)> refill) {
    OneFoldCache out(nullptr);
    out.refill_ = std::move(refill);
    return out;
  }
  const T& get(std::size_t f) {
    if (!held_ || f != fold_) {
      if (refill_) {
        if (!held_) held_ = std::make_unique<T>();
        refill_(f, *held_);
      } else {
        held_.reset();  // release the previous fold's data before forming the next
        held_ = std::make_unique<T>(make_(f));
      }
      fold_ = f;
    }
    return *held_;
  }

 private:
  std::function<T(std::size_t)> make_;
  std::function<void(std::size_t, T&)> refill_;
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
// The same with the criterion of all the folds' responses, response_gram(folds.responses()),
// formed by the search for the full-data fits and released before the folds run (at large n
// it is the largest matrix after the components); it is formed again only where the chosen
// components are extracted again (d > n, small).
TuningChoice tuning_search(const CvFolds& folds, const VectorXd& lambda, Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio);

// Fold error of the smoothed-response fits: test rows of `y` against the training rows of
// every smoother (get_cv_error_ffsig, through the smoother factors). `y`, `smoothers` and
// `splits` are read in place: they must outlive the returned function.
FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
                                const std::vector<FoldSplit>& splits);
FoldErrorFn smoothed_fold_error(const ConstMatRef& y, SmootherFactors&& smoothers,
                                const std::vector<FoldSplit>& splits) = delete;
// The whitening of a stacked design of n_blocks blocks by rinv (apply_blockwise); rows past
// the blocks are left for the caller.
TuningBlock whitened_block(const ConstMatRef& design, const MatrixXd& rinv, Index n_blocks);

}  // namespace qv

#endif  // QUORVANTEL_CV_SEARCH_H
