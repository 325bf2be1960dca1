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
// Damped Newton search for a stationary point t of
// H(t) = rho/2 ||w1||^2 + 1/2 d(w2)^2, w = a + M t (w2 its last k_tail entries, d the dual of
// the sparse norm); x is w(t) normalized to unit norm. Escapes draw from `uniform`.
struct NewtonMax {
  VectorXd x;
  VectorXd t;
};
NewtonMax max_h_search(const ConstVecRef& a, const ConstMatRef& m, VectorXd t_start, int k_tail,
                       double rho, double alpha, const std::function<double()>& uniform);

// ---------------------------------------------------------------------------------------------
// Group-sparse components (high-dimensional scalar-on-function fit). A vector is a free head of
// n_head entries followed by n_group groups of group_len entries; the norm is
// ||head||^2 + rho ((1 - alpha) ||a||_2^2 + alpha ||a||_1^2), a the group norms.
// ---------------------------------------------------------------------------------------------
struct GroupMax {
  VectorXd x;           // maximizer of v^T x on the unit ball
  VectorXd a;           // group norms of v
  VectorXd u;           // sparse weights of the group norms
  double normc = 0.0;   // (rho ||v_head||^2 + d^2)^(1/2)
  VectorXi id_nonzero;  // active groups, increasing
};
GroupMax maxLinearH(const ConstVecRef& v, int n_head, int group_len, int n_group, double rho,
                    double alpha);
// Maximizes y^T x on the unit ball subject to M x = 0 (M with orthonormal rows), by Newton on
// the multipliers; gram_head and gram_list hold M_h M_h^T and M_K M_K^T per group.
struct OrthMax {
  VectorXd x;
  VectorXd t;
  int count1 = 0;
  double h = 0.0;
};
OrthMax constOptOrth_H(const ConstVecRef& y, const ConstMatRef& gram_head, const ConstMatRef& m,
                       const ConstVecRef& t_start, const std::vector<MatrixXd>& gram_list,
                       int n_head, int group_len, int n_group, double rho, double alpha,
                       double tol);
struct GroupComponents {
  MatrixXd beta;     // p x upp_comp weights
  int upp_comp = 0;
  VectorXd obj_val;  // w^T S w per component
};
// Weights on the columns of x (n x p) with mutually orthogonal scores x w, maximizing the
// covariance with the centred responses yt (q x n); random starts come from `uniform`.
GroupComponents get_comp(const ConstMatRef& x, const ConstMatRef& yt, int n_comp, int max_comp,
                         int group_len, int n_group, double rho, double alpha, double thresh,
                         double tol, const std::function<double()>& uniform);
VectorXd get_cv_error_hd_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                            MatrixXd y_test);

}  // namespace qv

// ---------------------------------------------------------------------------------------------
// Registered routines (argument order and types as the binding table gives them).
// ---------------------------------------------------------------------------------------------
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat);
Rcpp::List basic_max(Eigen::VectorXd v, double alpha);
double max_eig(Eigen::MatrixXd sym_mat);
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat);
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat);
Rcpp::List max_H(Eigen::VectorXd a_vec, Eigen::MatrixXd m_mat, Eigen::VectorXd t_start,
                 int k_tail, double rho, double alpha);
Rcpp::List cv_hd_msof(Rcpp::List x_list, Eigen::MatrixXd y_mat, Rcpp::List basis_list,
                      Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double thresh);
Eigen::MatrixXd get_pred_msof(Rcpp::List x_new_list, double x_scale, Eigen::MatrixXd xb_train,
                              Eigen::MatrixXd beta_mat, Eigen::MatrixXd norm_trans_inv,
                              Rcpp::List mu_x_list, Rcpp::List basis_list,
                              Eigen::MatrixXd y_train, int n_new, int n_basis, int n_pred);

#endif  // QUORVANTEL_COMMON_H
