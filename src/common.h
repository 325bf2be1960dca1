// Shared declarations of the Quorvantel native library: host-list access, argument checks,
// the component kernel, the fold machinery every cross-validated fit uses, and the routines
// the binding unit registers.
#ifndef QUORVANTEL_COMMON_H
#define QUORVANTEL_COMMON_H

#include <RcppEigen.h>

#include <functional>
#include <limits>
#include <ostream>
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
// The same for an R integer, which may be NA (shown as "NA").
void require_int_at_least(const char* what, int value, int bound);
// An R integer as messages show it: "NA" for the missing value.
std::string int_text(int value);

// The most components an extraction that chooses its own count can return. Components have
// mutually orthogonal score vectors over the n observations in play, so there are never more
// than n of them; a larger max_comp is capped here, so that a huge value costs neither memory
// nor time. Results for max_comp <= n are unchanged.
int component_cap(int max_comp, Index n_obs);
// A fit's `max_comp` argument: at least 1 (else an error naming it), then capped at the n
// observations of the call, before anything is sized or looped by it.
int capped_max_comp(int max_comp, Index n_obs);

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
  VectorXd max_value;  // length max_comp (capped by component_cap); criterion values, 0 past
                       // the last component
  int iterations = 0;  // power iterations run over all components (for the benchmarks)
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
// (cal_comp_with_max). Both give the components of the dense routines up to rounding without
// forming any n x n matrix.
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count);

// The part of the augmented problem that does not depend on c: the eigen-decomposition of
// Z Z^T (d <= n) or of Z^T Z (d > n). Fits compute it once per design (per tau and per fold)
// and pass it to every extraction over the lambda grid.
struct DesignSpectrum {
  MatrixXd vectors;
  VectorXd values;
  bool of_outer = true;  // decomposes Z Z^T
};
DesignSpectrum design_spectrum(const ConstMatRef& design);
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, const DesignSpectrum& spectrum,
                                    int count);
// The same for several ridge levels c(l) of one design at once: element l is what the single
// call with c(l) returns (up to rounding), but every iteration passes once over the responses
// and the design for all levels. `counts` gives each level's count.
std::vector<Components> extract_components_batch(const ResponseGram& gram, const VectorXd& c,
                                                 const ConstMatRef& design,
                                                 const DesignSpectrum& spectrum, int max_comp,
                                                 double stop_ratio);
std::vector<Components> extract_fixed_components_batch(const ResponseGram& gram,
                                                       const VectorXd& c,
                                                       const ConstMatRef& design,
                                                       const DesignSpectrum& spectrum,
                                                       const std::vector<int>& counts);

// Which form extract_components uses. Builds with QUORVANTEL_REFERENCE_KERNEL defined run the
// fits on the dense routines; they exist to compare and benchmark the two forms.
enum class KernelPath { structured, reference };
constexpr KernelPath kernel_path() {
#ifdef QUORVANTEL_REFERENCE_KERNEL
  return KernelPath::reference;
#else
  return KernelPath::structured;
#endif
}
// tall^T x for a long column-major `tall` (n x w) and a few columns x (n x k): one read of
// `tall` serves four columns of x, where a matrix product would first repack `tall`.
MatrixXd tall_cross(const ConstMatRef& tall, const ConstMatRef& x);
// The augmented constraint matrix [c I ; -Z].
MatrixXd augmented_constraint(double c, const ConstMatRef& design);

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

// Smoothed responses, one per kappa: S_l = Y Phi^T (J0 + kappa_l J2)^-1 Phi / T (T = columns
// of Y), the system solved by a pivoted LDL^T factorization. They are kept as the factors
// Y Phi^T (n x q_y, shared) and (J0 + kappa_l J2)^-1 Phi / T (q_y x T), so that products with
// the smoothed responses cost q_y instead of T per observation.
struct SmootherFactors {
  MatrixXd y_phi;
  std::vector<MatrixXd> right;
};
SmootherFactors response_smoother_factors(const ConstMatRef& y, const ConstMatRef& phi,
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

TuningChoice tuning_search(const ResponseGram& gram, const std::vector<FoldSplit>& splits,
                           const std::vector<ResponseGram>& fold_grams, const VectorXd& lambda,
                           Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio);

// Fold error of the smoothed-response fits: test rows of `y` against the training rows of
// every smoother (get_cv_error_ffsig).
FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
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

// ---------------------------------------------------------------------------------------------
// Wavelet bases from caller tables. phi and psi are tabulated on c equally spaced points of
// their common support [0, N]; copies are evaluated by linear interpolation. A basis of
// maximal level J on [0, 1] lists the N scaling functions phi(t - k), k = 1 - N .. 0, then
// for l = 0 .. J the wavelets 2^(l/2) psi(2^l t - k), k = 1 - N .. 2^l - 1: every function
// whose support meets [0, 1]. The level boundaries b[L] count the functions of label <= L.
// ---------------------------------------------------------------------------------------------
VectorXd eval_wave_basis(VectorXd x, VectorXd vals, VectorXd grid, int N);
int pow_int(int a, int n);

struct WaveletTables {
  VectorXd phi;
  VectorXd psi;
  VectorXd grid;  // c points from 0 to N inclusive
  int support = 0;  // N
};
// Splits a c x 2 table (column 0 phi, column 1 psi) of support N, c >= 2 and N >= 1.
WaveletTables wavelet_tables(const ConstMatRef& table, int support, const char* arg);

struct WaveletFunction {
  bool scaling = true;
  int level = 0;  // l of a wavelet (0 for scaling functions)
  int shift = 0;  // k
};
// The functions of the level-J basis, in basis order.
std::vector<WaveletFunction> wavelet_functions(int max_level, int support);
// Level boundaries of the level-J basis (J + 1 entries); fails when they would overflow int.
VectorXi wavelet_boundaries(int max_level, int support, const char* arg);
// Label of function k: 0 below b[0], L + 1 for b[L] <= k < b[L+1]; b[J] labels in all.
VectorXi wavelet_level_labels(const VectorXi& boundaries);

// Values of one basis function at the points t (no window).
VectorXd eval_wavelet_function(const WaveletTables& tables, const WaveletFunction& fn,
                               const ConstVecRef& t);
// Grid indices lo .. hi of an m-point grid on [0, 1] outside which a wavelet is not evaluated
// (the full range for scaling functions).
struct GridWindow {
  Index lo = 0;
  Index hi = -1;
};
GridWindow wavelet_window(const WaveletFunction& fn, int support, Index m);
// The level-J basis on t: one row per function, one column per point.
MatrixXd wavelet_basis_matrix(const WaveletTables& tables, int max_level, const ConstVecRef& t);
// Riemann sums of the curves (n x m, rows = observations) against the level-J basis on t:
// an n x b[J] design. With `windowed`, wavelet columns only sum over their grid window.
MatrixXd wavelet_design(const WaveletTables& tables, int max_level, const ConstVecRef& t,
                        const ConstMatRef& curves, bool windowed);

// The wavelet settings a fit reads from its parameter list: J at position 3, the table at 4,
// N at 5 and the level boundaries at 6 (0-based), checked against each other.
struct WaveletSettings {
  int max_level = 0;  // J
  WaveletTables tables;
  VectorXi boundaries;  // b, J + 1 entries
  VectorXi labels;      // b[J] entries
};
WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level);

// ---------------------------------------------------------------------------------------------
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
  double best = 1e20;
  bool found = false;
  int level = 0;
  double lower_bound = 0.0;
  bool offer(double error, int candidate_level, double candidate_bound);
};

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// Interaction models (interaction_fit.cpp): main effects and pairwise interactions stacked in
// one design, each block whitened against its own weighted penalty.
// ---------------------------------------------------------------------------------------------
// Per-effect design blocks and per-fold responses, built once per call.
struct InteractionData {
  MatrixXi inter_mat;                       // P x 2 predictor pairs (j <= k), 0-based
  std::vector<VectorXd> G_mean_main_list;   // p row means, length d
  std::vector<VectorXd> G_mean_inter_list;  // P row means, length L_j L_k
  std::vector<MatrixXd> G_main_list;        // p blocks d x n, centred and divided by sqrt(n)
  std::vector<MatrixXd> G_inter_list;       // P blocks (L_j L_k) x n
  ResponseGram Pi;
  std::vector<ResponseGram> Pi_train_list;  // one per fold, of its training rows
  std::vector<MatrixXd> Y_train_list;       // raw training rows, increasing order
  std::vector<MatrixXd> Y_valid_list;       // raw validation rows, in the fold's order
  std::vector<FoldSplit> folds;
};
MatrixXi pair_table(int p);
// Row a * rows(u_k) + b, column c: u_j(a, c) * u_k(b, c).
MatrixXd face_splitting(const ConstMatRef& u_j, const ConstMatRef& u_k);
InteractionData calculate_G_and_Y(const std::vector<MatrixXd>& x_list, const ConstMatRef& y_mat,
                                  const std::vector<MatrixXd>& main_bases,
                                  const std::vector<MatrixXd>& inter_bases,
                                  std::vector<FoldSplit> folds);

struct InteractionPenalty {
  MatrixXd P0, P1;           // d x d
  std::vector<MatrixXd> Q;   // four D_I x D_I
  Index d = 0, D_I = 0;
};
struct InteractionWeights {
  MatrixXd main;   // s_m x 2
  MatrixXd inter;  // s_i x 4
};
InteractionWeights unit_weights(Index s_m, Index s_i);
// Block b of the result: L_b^-1 G_b (trans_inv) or L_b^-T B_b (inv), L_b L_b^T the block's
// weighted penalty at level tau.
MatrixXd cal_R_trans_inv(const ConstMatRef& G, const InteractionWeights& weight_list,
                         const InteractionPenalty& penalty, Index s_m, Index s_i, double tau);
MatrixXd cal_R_inv(MatrixXd B, const InteractionWeights& weight_list,
                   const InteractionPenalty& penalty, Index s_m, Index s_i, double tau);
VectorXi extract(const VectorXi& values, const VectorXi& flags);
VectorXi index_range(Index count);  // 0 .. count-1
MatrixXd stacked_design(const InteractionData& prep, const VectorXi& sel_m,
                        const VectorXi& sel_i, Index d, Index D_I);

// Response side: kappa grid, response basis B and projection H (both q x m_y), and the
// inverted response penalties [kappa index][slot] (slot 0 intercept, slot t component t).
struct ResponseSettings {
  VectorXd kappa;
  MatrixXd basis;
  MatrixXd projection;
};
using PenaltyInverses = std::vector<std::vector<MatrixXd>>;
PenaltyInverses response_penalty_inverses(const ConstMatRef& m0, const ConstMatRef& m1,
                                          const ConstVecRef& kappa,
                                          const ConstVecRef& multipliers);
// H Y^T Z: the response rows projected on the basis, against augmented scores.
MatrixXd response_cross(const ConstMatRef& projection, const ConstMatRef& y,
                        const ConstMatRef& z);
// [h 1, scores] with h = 1 / sqrt(n_count).
MatrixXd with_intercept(const ConstMatRef& scores, Index n_count);
// Row t: (basis^T (inverses[t] cross(:, t)))^T, t = 0 .. cols(cross)-1.
MatrixXd coefficient_rows(const ConstMatRef& basis, const std::vector<MatrixXd>& inverses,
                          const ConstMatRef& cross);
MatrixXd get_cv_error_ff_interaction(const ConstMatRef& T_tr, const ConstMatRef& T_va,
                                     const ConstMatRef& Y_tr, const ConstMatRef& Y_va,
                                     const ResponseSettings& y_settings,
                                     const PenaltyInverses& y_penalty_inv);

struct InteractionGrid {
  int p = 0;
  Index n = 0;
  VectorXd lambda, tau;
  InteractionPenalty penalty;
};
struct InteractionFit {
  MatrixXi inter_mat;
  VectorXi main_index, inter_index;
  double min_error = 1e20;
  int opt_K = 0;  // 0 and the indices -1 when no setting beat 1e20
  double opt_lambda = std::numeric_limits<double>::quiet_NaN();
  double opt_tau = opt_lambda, opt_kappa = opt_lambda;
  int opt_lambda_index = -1, opt_tau_index = -1, opt_kappa_index = -1;
  MatrixXd opt_T, opt_z;
  VectorXd opt_max_value;
  std::vector<VectorXd> G_mean_main_list, G_mean_inter_list;
};
InteractionFit cv_over_tau(const InteractionData& prep, const InteractionWeights& weight_list,
                           const InteractionGrid& grid, const PenaltyInverses& y_penalty_inv,
                           const ResponseSettings& y_settings, const VectorXi& main_index,
                           const VectorXi& inter_index, int max_comp, double stop_ratio);
// The cross-validation error of the given flags at the fit's tau, lambda, kappa index and
// number of components.
double cv_with_fixed_params(const InteractionData& prep, const InteractionFit& fit,
                            const InteractionWeights& weight_list, const InteractionGrid& grid,
                            const PenaltyInverses& y_penalty_inv,
                            const ResponseSettings& y_settings, const VectorXi& main_index,
                            const VectorXi& inter_index);
// Stepwise selection: a model is its two flag vectors.
struct EffectFlags {
  VectorXi main, inter;
};
// Not empty, not visited, and every interaction's main effects present.
bool admissible(const VectorXi& main_index, const VectorXi& inter_index,
                const MatrixXi& inter_mat, const std::vector<EffectFlags>& history);
struct StepChange {
  bool stop = false;
  bool main = false;  // flip a main flag (else an interaction flag)
  Index index = 0;
};
// Candidate errors, 1e20 for candidates not scored; ties go to the interaction change.
StepChange choose_change(const VectorXd& main_errors, const VectorXd& inter_errors);
// Returns the flags of the last improving model (empty vectors when there is none).
EffectFlags stepwise_selection(const InteractionData& prep, const InteractionGrid& grid,
                               const PenaltyInverses& y_penalty_inv,
                               const ResponseSettings& y_settings, int max_comp,
                               double stop_ratio, std::ostream& out);

// A fitted model as the coefficient and prediction routines use it: the selected effects, the
// fit's weights and scores, the inverses of its kappa index and the bases of its effects.
struct FittedInteraction {
  MatrixXi inter_mat;
  VectorXi sel_m, sel_i;
  MatrixXd opt_z, opt_T;
  std::vector<MatrixXd> inverses;  // slots 0 .. K of the fit's kappa index
  Index d = 0, D_I = 0, n_x = 0;
  std::vector<MatrixXd> main_bases, inter_bases;  // A_i, C_i (training grids), all p
  std::vector<MatrixXd> main_out, inter_out;      // E_i, F_i (output grids), all p
  std::vector<VectorXd> main_means, inter_means;  // of the selected effects, in order
};
struct InteractionCoefficients {
  VectorXd intercept;
  std::vector<MatrixXd> coef_main;
  std::vector<std::vector<MatrixXd>> coef_inter;
};
InteractionCoefficients find_coef_ff_interaction(const FittedInteraction& fit,
                                                 const std::vector<MatrixXd>& x_list,
                                                 const ConstMatRef& y_mat,
                                                 const ConstMatRef& projection,
                                                 const ConstMatRef& out_basis);
MatrixXd pred_ff_inter(const FittedInteraction& fit, const std::vector<MatrixXd>& x_new,
                       const ConstMatRef& y_mat, const ConstMatRef& projection,
                       const ConstMatRef& out_basis);

// Adaptive constants from a first-stage fit: response multipliers (length max_comp + 1) and
// effect weights relative to the first main effect.
VectorXd response_multipliers(const InteractionFit& fit, const ConstMatRef& y_mat,
                              const ConstMatRef& projection, const ConstMatRef& size_mat,
                              const PenaltyInverses& y_penalty_inv, int max_comp);
InteractionWeights effect_weights(const InteractionFit& fit, const InteractionPenalty& penalty,
                                  Index s_m, Index s_i);

}  // namespace qv

// ---------------------------------------------------------------------------------------------
// Registered routines (argument order and types as the binding table gives them).
// ---------------------------------------------------------------------------------------------
Rcpp::List c_cv_ff_spike(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                         Rcpp::List x_param_list, Rcpp::List y_param_list,
                         Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio);
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat);
Rcpp::List basic_max(Eigen::VectorXd v, double alpha);
double max_eig(Eigen::MatrixXd sym_mat);
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat);
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat);
Rcpp::List c_cv_spiky_scalar_on_function(Rcpp::List t_x_list, Rcpp::List x_list,
                                         Eigen::VectorXd y_vec, Rcpp::List x_param_list,
                                         Rcpp::List fold_list);
Rcpp::List max_H(Eigen::VectorXd a_vec, Eigen::MatrixXd m_mat, Eigen::VectorXd t_start,
                 int k_tail, double rho, double alpha);
Rcpp::List cv_hd_msof(Rcpp::List x_list, Eigen::MatrixXd y_mat, Rcpp::List basis_list,
                      Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double thresh);
Eigen::MatrixXd get_pred_msof(Rcpp::List x_new_list, double x_scale, Eigen::MatrixXd xb_train,
                              Eigen::MatrixXd beta_mat, Eigen::MatrixXd norm_trans_inv,
                              Rcpp::List mu_x_list, Rcpp::List basis_list,
                              Eigen::MatrixXd y_train, int n_new, int n_basis, int n_pred);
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

Rcpp::List C_cv_fix_effects(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                            Eigen::VectorXi main_index, Eigen::VectorXi inter_index,
                            Rcpp::List x_param_list, Rcpp::List y_param_list,
                            Rcpp::List fold_list, int max_comp, double stop_ratio);
Rcpp::List C_cv_fix_effects_adaptive(Rcpp::List spare_list, Rcpp::List x_list,
                                     Eigen::MatrixXd y_mat, Eigen::VectorXi main_index,
                                     Eigen::VectorXi inter_index, Rcpp::List x_param_list_stage1,
                                     Rcpp::List x_param_list, Rcpp::List y_param_list,
                                     Rcpp::List fold_list, int max_comp, double stop_ratio);

Rcpp::List C_stepwise_adaptive(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                               Rcpp::List x_param_list, Rcpp::List spare_param_list,
                               Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                               double stop_ratio);
Rcpp::List C_find_coef_ff_interaction(Rcpp::List fit, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                      Rcpp::List x_param_list, Rcpp::List y_param_list,
                                      Rcpp::List y_penalty_inv);
Eigen::MatrixXd C_pred_ff_inter(Rcpp::List fit, Eigen::MatrixXd y_mat, Rcpp::List x_list_new,
                                Rcpp::List x_param_list, Rcpp::List y_param_list,
                                Rcpp::List y_penalty_inv);

#endif  // QUORVANTEL_COMMON_H
