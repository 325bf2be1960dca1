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
// Best (lambda index, kappa index, number of components) of one tau's summed error matrices.
struct GridChoice {
  double value = 1e20;
  int lambda_index = -1, kappa_index = -1, n_comp = 0;
};
GridChoice choose_setting(const std::vector<MatrixXd>& errors);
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
Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat);
Rcpp::List basic_max(Eigen::VectorXd v, double alpha);
double max_eig(Eigen::MatrixXd sym_mat);
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat);
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat);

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
