// Shared declarations of the Quorvantel native library: host-list access, argument checks,
// the component kernel, the fold machinery every cross-validated fit uses, and the routines
// the binding unit registers.
#ifndef QUORVANTEL_COMMON_H
#define QUORVANTEL_COMMON_H

#include <RcppEigen.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::MatrixXi;
using Eigen::VectorXd;
using Eigen::VectorXi;
using ConstMatRef = Eigen::Ref<const MatrixXd>;
using ConstVecRef = Eigen::Ref<const VectorXd>;
using ConstMapMat = Eigen::Map<const MatrixXd>;

// ---------------------------------------------------------------------------------------------
// Errors. Every caller-controlled index, size or shape is checked before it reaches memory;
// a failed check throws input_error, which the binding turns into an R error with this text.
// ---------------------------------------------------------------------------------------------
class input_error : public std::invalid_argument {
 public:
  explicit input_error(const std::string& what) : std::invalid_argument(what) {}
};

template <typename... Args>
[[noreturn]] void fail(const char* fmt, Args&&... args) {
  throw input_error(tfm::format(fmt, std::forward<Args>(args)...));
}

template <typename... Args>
void require(bool ok, const char* fmt, Args&&... args) {
  if (!ok) fail(fmt, std::forward<Args>(args)...);
}

// Shape checks with messages that read alike everywhere, e.g.
// "argument 'y_mat': expected 40 rows, got 39".
void require_rows(const char* what, Index got, Index expected);
void require_cols(const char* what, Index got, Index expected);
void require_square(const char* what, Index rows, Index cols);
void require_nonempty(const char* what, Index size);
void require_at_least(const char* what, double value, double bound);

// ---------------------------------------------------------------------------------------------
// Host lists (binding edge). Rcpp's operator[] on a list does not check the position, so every
// element is read through list_elt.
// ---------------------------------------------------------------------------------------------
SEXP list_elt(const Rcpp::List& list, int pos);
// An element that is itself a host list, coerced with as.list like a host-list argument.
Rcpp::List list_list(const Rcpp::List& list, int pos);
MatrixXd list_mat(const Rcpp::List& list, int pos);
VectorXd list_vec(const Rcpp::List& list, int pos);
VectorXi list_ivec(const Rcpp::List& list, int pos);
// All elements of a host list as matrices.
std::vector<MatrixXd> list_mats(const Rcpp::List& list);
// The first `count` elements of a host list as matrices (bounds-checked).
std::vector<MatrixXd> list_mats(const Rcpp::List& list, int count);
Rcpp::List mats_to_list(const std::vector<MatrixXd>& mats);

// ---------------------------------------------------------------------------------------------
// Component kernel: projected power iteration and sequential extraction of penalized components.
// ---------------------------------------------------------------------------------------------
struct Components {
  MatrixXd beta;       // m x k, column j is component j (unit norm)
  VectorXd max_value;  // length max_comp; criterion values, 0 past the last component
};

void power_eig_0(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                 const ConstMatRef& proj_inv, double& crit_value,
                 Eigen::Ref<VectorXd> comp_vec);
void power_eig(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
               const ConstMatRef& proj_inv, MatrixXd prev_comp, double& crit_value,
               Eigen::Ref<VectorXd> comp_vec);
Components cal_comp_without_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                                int max_comp, double stop_ratio);
Components cal_comp_with_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                             int max_comp);

// The criterion every function-on-function fit hands the kernel: the response Gram matrix
// (Yc Yc^T / n) / T of a set of response rows, Yc the rows less their column means.
// It is held through the centred rows, so callers never need to keep n x n matrices.
struct ResponseGram {
  MatrixXd centred;  // Yc, n x T
  MatrixXd dense() const;  // the symmetrized n x n Gram matrix
  Index size() const { return centred.rows(); }
};
ResponseGram response_gram(const ConstMatRef& y);

// Components of the augmented problem with criterion `gram` and constraint [c I ; -Z]
// (Z: d x n). extract_components chooses the count by the stopping rule
// (cal_comp_without_max); extract_fixed_components extracts exactly `count`
// (cal_comp_with_max).
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count);
// The augmented constraint matrix [c I ; -Z].
MatrixXd augmented_constraint(double c, const ConstMatRef& design);

// ---------------------------------------------------------------------------------------------
// Fold errors.
// ---------------------------------------------------------------------------------------------
MatrixXd get_cv_error_ffsig(MatrixXd score_train, MatrixXd score_test, MatrixXd y_test,
                            const std::vector<MatrixXd>& y_smooth_list);
MatrixXd get_cv_error_nonlinear(MatrixXd score_train, MatrixXd score_test, MatrixXd y_test,
                                const std::vector<MatrixXd>& y_smooth_list);
VectorXd get_cv_error_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                         MatrixXd y_test);

// ---------------------------------------------------------------------------------------------
// Fold machinery shared by the cross-validated fits.
// ---------------------------------------------------------------------------------------------
struct FoldSplit {
  std::vector<Index> test;   // 0-based, in the order given
  std::vector<Index> train;  // 0-based, increasing
};
// From a host list of 1-based test-row vectors; rows must lie in 1..n, be distinct within a
// fold, and every fold must leave at least one training row.
std::vector<FoldSplit> folds_from_list(const Rcpp::List& fold_list, Index n,
                                       const char* arg = "fold_list");
// From an n x F 0/1 indicator matrix (column f marks the test rows of fold f).
std::vector<FoldSplit> folds_from_indicator(const MatrixXi& fold_mat, Index n,
                                            const char* arg = "fold_mat");
std::vector<FoldSplit> folds_from_rows(const std::vector<std::vector<Index>>& test_rows, Index n,
                                       const char* arg);

MatrixXd select_rows(const ConstMatRef& m, const std::vector<Index>& rows);
MatrixXd select_cols(const ConstMatRef& m, const std::vector<Index>& cols);

// Basis coefficients by Riemann sums: basis (q x T) times curves^T (T x n) divided by T.
MatrixXd basis_coefficients(const ConstMatRef& basis, const ConstMatRef& curves);
// Subtracts the row means (returned) from `coef` and divides it by sqrt(n).
VectorXd centre_and_scale(MatrixXd& coef);

// Smoothed responses, one per kappa: Y Phi^T (J0 + kappa J2)^-1 Phi / T (T = columns of Y),
// the system solved by a pivoted LDL^T factorization.
std::vector<MatrixXd> response_smoothers(const ConstMatRef& y, const ConstMatRef& phi,
                                         const ConstMatRef& j0, const ConstMatRef& j2,
                                         const ConstVecRef& kappa);

// Cholesky whitening against J0 + tau J2: returns Rinv = (L^T)^-1 (upper triangular).
MatrixXd whitening_inverse(const ConstMatRef& j0, const ConstMatRef& j2, double tau);
// Applies Rinv^T (or Rinv) to each of the first `n_blocks` row blocks of height q.
MatrixXd apply_blockwise(const ConstMatRef& stacked, const ConstMatRef& block, Index n_blocks,
                         bool transpose);
// Blockwise transforms of a stacked matrix of n_blocks blocks of height cols(block_mat): block k
// of the result is A S_k (cal_R_inv) or A^T S_k (cal_R_trans_inv); rows past the blocks are 0.
MatrixXd cal_R_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks);
MatrixXd cal_R_trans_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat,
                         int n_blocks);

// A fold's design parts, recentred with the training column means and rescaled by
// sqrt(n) / sqrt(n_tr).
struct FoldDesign {
  MatrixXd train;  // d x n_tr
  MatrixXd test;   // d x n_te
};
FoldDesign split_fold_design(const ConstMatRef& design, const FoldSplit& fold);

// Divides every column of `train` and of `test` by the Euclidean norm of the train column.
void normalise_scores(Eigen::Ref<MatrixXd> train, Eigen::Ref<MatrixXd> test);

// Running minimum: starts at 1e20 and only strictly smaller values replace it, so ties keep
// the earliest candidate and non-finite values never win.
struct RunningMin {
  double value = 1e20;
  bool offer(double candidate) {
    if (candidate < value) {
      value = candidate;
      return true;
    }
    return false;
  }
  bool found() const { return value < 1e20; }
};
// First strict minimum of a matrix scanned column by column, rows in order within a column.
struct MatrixMin {
  double value = 1e20;
  Index row = -1;
  Index col = -1;
};
MatrixMin first_min(const ConstMatRef& m);

// ---------------------------------------------------------------------------------------------
// Tuning search shared by the component fits (function-on-function, multiple-output,
// nonlinear): per block (a tau value, or a tau and delta pair) the whitened design, per lambda
// a full-data extraction that fixes the component count, per fold and lambda a fixed-count
// extraction on the training part scored by a fold error; the first strict minimum in loop
// order wins and its full-data factors are kept (no refit).
// ---------------------------------------------------------------------------------------------
struct CvFolds {
  std::vector<FoldSplit> splits;
  std::vector<ResponseGram> grams;  // response Gram of each fold's training rows
};
CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits);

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
  double min_error = 1e20;
  Index block = -1;   // index passed to make_block
  Index lambda = -1;  // index into the lambda grid
  Index row = -1;     // row of the fold error (response-side setting)
  int n_comp = 0;
  MatrixXd scores;  // n x n_comp full-data scores, not normalised
  MatrixXd coef;    // d x n_comp: lambda^(-1/2) unwhiten(V), maps design columns to scores
  bool found() const { return block >= 0; }
};

TuningChoice tuning_search(const ResponseGram& gram, const CvFolds& folds,
                           const VectorXd& lambda, Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio);

// Fold error of the smoothed-response fits: test rows of `y` against the training rows of
// every smoother (get_cv_error_ffsig).
FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const std::vector<MatrixXd>& smoothers,
                                const std::vector<FoldSplit>& splits);
// The whitening of a stacked design of n_blocks blocks by rinv (apply_blockwise); rows past
// the blocks are left for the caller.
TuningBlock whitened_block(const ConstMatRef& design, const MatrixXd& rinv, Index n_blocks);
[[noreturn]] void fail_no_finite_error();

// Predictor side of the function-on-function fits, read from a settings list at positions
// 1 (lambda grid), 3 (bases M_i, q x T_i), 4 (penalty pair) and 5 (tau grid): the centred,
// sqrt(n)-scaled basis coefficients stacked by predictor, (q p) x n.
struct FunctionalDesign {
  MatrixXd design;
  std::vector<VectorXd> means;  // row means of each predictor's coefficients
  Index q = 0;
  Index p = 0;
  MatrixXd j0, j2;
  VectorXd lambda, tau;
};
FunctionalDesign functional_design(const Rcpp::List& t_x_list, const Rcpp::List& x_list,
                                   const Rcpp::List& param_list, Index n, const char* param_arg);
// Response side, read at positions 1 (kappa grid), 3 (basis Phi, q_y x T_y), 6 (penalty pair).
struct ResponseSmoothing {
  VectorXd kappa;
  MatrixXd phi, j0, j2;
};
ResponseSmoothing response_smoothing(const Rcpp::List& y_param_list, Index n_grid);

// ---------------------------------------------------------------------------------------------
// Sparse maximization (closed form): maximize v^T u subject to
// (1 - alpha) ||u||_2^2 + alpha ||u||_1^2 <= 1.
// ---------------------------------------------------------------------------------------------
struct SparseMax {
  VectorXd x;
  int m = 0;
  double norm = 0.0;
  VectorXi id_nonzero;
  VectorXi id_zero;
};
SparseMax sparse_linear_max(const ConstVecRef& v, double alpha);

// One draw from R's uniform generator strictly inside (0, 1); valid only inside the
// random-number scope that every entry wrapper opens.
double host_uniform();
// Largest eigenvalue of a symmetric positive semi-definite matrix by power iteration from a
// random start drawn with `uniform`.
double largest_eigenvalue(const ConstMatRef& a, const std::function<double()>& uniform);

}  // namespace qv

// ---------------------------------------------------------------------------------------------
// Registered routines (argument order and types as the binding table gives them).
// ---------------------------------------------------------------------------------------------
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat);
Rcpp::List basic_max(Eigen::VectorXd v, double alpha);
double max_eig(Eigen::MatrixXd sym_mat);
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat);
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat);
Rcpp::List C_cv_ff_sig(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                       Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                       int max_comp, double stop_ratio);
Rcpp::List C_cv_ff_sig_with_scalar(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                   Eigen::MatrixXd z_mat, Rcpp::List x_param_list,
                                   Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                                   double stop_ratio);
Rcpp::List C_cv_mof(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                    Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double stop_ratio);
Rcpp::List C_cv_nonlinear_ff(Eigen::MatrixXd x_mat, Eigen::MatrixXd y_mat,
                             Rcpp::List x_param_list, Rcpp::List y_param_list,
                             Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio);

#endif  // QUORVANTEL_COMMON_H
