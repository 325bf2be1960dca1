// The registered routines that take or return host lists, in the argument order and types of
// the registration table (c_prod and find_orth_basis take only matrices and live in the core).
#ifndef QUORVANTEL_EDGE_ROUTINES_H
#define QUORVANTEL_EDGE_ROUTINES_H

#include <RcppEigen.h>

#include "edge_host.h"

// Declares the entry points through which R passes its lists and matrices to the fits. Fold
// assignments come in two forms that are not interchangeable: an integer matrix named fold_mat
// here and in C_cv_nonlinear_ff, and a list named fold_list in the other routines that take folds.
// Where max_comp is taken, it is followed by one closing double. An Eigen matrix taken by value is
// the routine's own copy, while a const qv::HostMatrix& refers to an object the caller keeps
// alive.
Rcpp::List c_cv_ff_spike(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                         Rcpp::List x_param_list, Rcpp::List y_param_list,
                         Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio);
Rcpp::List basic_max(Eigen::VectorXd v, double alpha);
double max_eig(Eigen::MatrixXd sym_mat);
// The response is a vector here, and there is neither a component limit nor a stopping ratio to
// pass.
Rcpp::List c_cv_spiky_scalar_on_function(Rcpp::List t_x_list, Rcpp::List x_list,
                                         Eigen::VectorXd y_vec, Rcpp::List x_param_list,
                                         Rcpp::List fold_list);
Rcpp::List max_H(Eigen::VectorXd a_vec, Eigen::MatrixXd m_mat, Eigen::VectorXd t_start,
                 int k_tail, double rho, double alpha);
Rcpp::List cv_hd_msof(Rcpp::List x_list, Eigen::MatrixXd y_mat, Rcpp::List basis_list,
                      Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double thresh);
// The training results arrive as separate arguments, not as one fit list. The three closing counts
// share a type, so the compiler will not notice if two of them are swapped.
Eigen::MatrixXd get_pred_msof(Rcpp::List x_new_list, double x_scale, Eigen::MatrixXd xb_train,
                              Eigen::MatrixXd beta_mat, Eigen::MatrixXd norm_trans_inv,
                              Rcpp::List mu_x_list, Rcpp::List basis_list,
                              Eigen::MatrixXd y_train, int n_new, int n_basis, int n_pred);
Rcpp::List C_cv_ff_sig(Rcpp::List t_x_list, Rcpp::List x_list, const qv::HostMatrix& y_mat,
                       Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                       int max_comp, double stop_ratio);
// Same order as C_cv_ff_sig except that z_mat is inserted after y_mat, which shifts every later
// argument by one place.
Rcpp::List C_cv_ff_sig_with_scalar(Rcpp::List t_x_list, Rcpp::List x_list,
                                   const qv::HostMatrix& y_mat, Eigen::MatrixXd z_mat,
                                   Rcpp::List x_param_list, Rcpp::List y_param_list,
                                   Rcpp::List fold_list, int max_comp, double stop_ratio);
// One settings list serves both the curves and the penalties, so there is no y_param_list.
Rcpp::List C_cv_mof(Rcpp::List t_x_list, Rcpp::List x_list, const qv::HostMatrix& y_mat,
                    Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double stop_ratio);
Rcpp::List C_cv_nonlinear_ff(Eigen::MatrixXd x_mat, Eigen::MatrixXd y_mat,
                             Rcpp::List x_param_list, Rcpp::List y_param_list,
                             Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio);

// main_index and inter_index have the same type and stand side by side, so swapping them still
// compiles.
Rcpp::List C_cv_fix_effects(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                            Eigen::VectorXi main_index, Eigen::VectorXi inter_index,
                            Rcpp::List x_param_list, Rcpp::List y_param_list,
                            Rcpp::List fold_list, int max_comp, double stop_ratio);
// Takes two predictor settings lists, with the stage 1 list ahead of the other.
Rcpp::List C_cv_fix_effects_adaptive(Rcpp::List spare_list, Rcpp::List x_list,
                                     Eigen::MatrixXd y_mat, Eigen::VectorXi main_index,
                                     Eigen::VectorXi inter_index, Rcpp::List x_param_list_stage1,
                                     Rcpp::List x_param_list, Rcpp::List y_param_list,
                                     Rcpp::List fold_list, int max_comp, double stop_ratio);

// Takes no index vectors, and its second settings list follows x_param_list instead of preceding
// it.
Rcpp::List C_stepwise_adaptive(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                               Rcpp::List x_param_list, Rcpp::List spare_param_list,
                               Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                               double stop_ratio);
Rcpp::List C_find_coef_ff_interaction(Rcpp::List fit, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                      Rcpp::List x_param_list, Rcpp::List y_param_list,
                                      Rcpp::List y_penalty_inv);
// y_mat comes before the curve list here, the reverse of C_find_coef_ff_interaction, and the
// result is a plain matrix.
Eigen::MatrixXd C_pred_ff_inter(Rcpp::List fit, Eigen::MatrixXd y_mat, Rcpp::List x_list_new,
                                Rcpp::List x_param_list, Rcpp::List y_param_list,
                                Rcpp::List y_penalty_inv);


#endif  // QUORVANTEL_EDGE_ROUTINES_H
