// The library's door to R: one entry wrapper per registered routine and the load hook.
// Every wrapper has the same shape: open the random-number scope, convert all arguments,
// call the implementation, wrap its result; BEGIN_RCPP/END_RCPP turn any exception into an
// R error carrying the exception's text.
#include "common.h"

#include <R_ext/Rdynload.h>

using Rcpp::traits::input_parameter;

void qv::poll_interrupt() { Rcpp::checkUserInterrupt(); }

RcppExport SEXP _Quorvantel_C_cv_fix_effects_adaptive(
    SEXP spare_listSEXP, SEXP x_listSEXP, SEXP y_matSEXP, SEXP main_indexSEXP,
    SEXP inter_indexSEXP, SEXP x_param_list_stage1SEXP, SEXP x_param_listSEXP,
    SEXP y_param_listSEXP, SEXP fold_listSEXP, SEXP max_compSEXP, SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type spare_list(
      qv::host_list_arg(spare_listSEXP, "argument 'spare_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Eigen::VectorXi>::type main_index(main_indexSEXP);
  input_parameter<Eigen::VectorXi>::type inter_index(inter_indexSEXP);
  input_parameter<Rcpp::List>::type x_param_list_stage1(
      qv::host_list_arg(x_param_list_stage1SEXP, "argument 'x_param_list_stage1'"));
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_cv_fix_effects_adaptive(
      spare_list, x_list, y_mat, main_index, inter_index, x_param_list_stage1, x_param_list,
      y_param_list, fold_list, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_cv_fix_effects(SEXP spare_listSEXP, SEXP x_listSEXP,
                                             SEXP y_matSEXP, SEXP main_indexSEXP,
                                             SEXP inter_indexSEXP, SEXP x_param_listSEXP,
                                             SEXP y_param_listSEXP, SEXP fold_listSEXP,
                                             SEXP max_compSEXP, SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type spare_list(
      qv::host_list_arg(spare_listSEXP, "argument 'spare_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Eigen::VectorXi>::type main_index(main_indexSEXP);
  input_parameter<Eigen::VectorXi>::type inter_index(inter_indexSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_cv_fix_effects(spare_list, x_list, y_mat, main_index,
                                                inter_index, x_param_list, y_param_list,
                                                fold_list, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_pred_ff_inter(SEXP fitSEXP, SEXP y_matSEXP, SEXP x_list_newSEXP,
                                            SEXP x_param_listSEXP, SEXP y_param_listSEXP,
                                            SEXP y_penalty_invSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type fit(qv::host_list_arg(fitSEXP, "argument 'fit'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_list_new(
      qv::host_list_arg(x_list_newSEXP, "argument 'x_list_new'"));
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type y_penalty_inv(
      qv::host_list_arg(y_penalty_invSEXP, "argument 'y_penalty_inv'"));
  rcpp_result_gen = Rcpp::wrap(
      C_pred_ff_inter(fit, y_mat, x_list_new, x_param_list, y_param_list, y_penalty_inv));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_stepwise_adaptive(SEXP spare_listSEXP, SEXP x_listSEXP,
                                                SEXP y_matSEXP, SEXP x_param_listSEXP,
                                                SEXP spare_param_listSEXP, SEXP y_param_listSEXP,
                                                SEXP fold_listSEXP, SEXP max_compSEXP,
                                                SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type spare_list(
      qv::host_list_arg(spare_listSEXP, "argument 'spare_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type spare_param_list(
      qv::host_list_arg(spare_param_listSEXP, "argument 'spare_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_stepwise_adaptive(spare_list, x_list, y_mat, x_param_list,
                                                   spare_param_list, y_param_list, fold_list,
                                                   max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_find_coef_ff_interaction(SEXP fitSEXP, SEXP x_listSEXP,
                                                       SEXP y_matSEXP, SEXP x_param_listSEXP,
                                                       SEXP y_param_listSEXP,
                                                       SEXP y_penalty_invSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type fit(qv::host_list_arg(fitSEXP, "argument 'fit'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type y_penalty_inv(
      qv::host_list_arg(y_penalty_invSEXP, "argument 'y_penalty_inv'"));
  rcpp_result_gen = Rcpp::wrap(C_find_coef_ff_interaction(fit, x_list, y_mat, x_param_list,
                                                          y_param_list, y_penalty_inv));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_c_cv_ff_spike(SEXP t_x_listSEXP, SEXP x_listSEXP, SEXP y_matSEXP,
                                           SEXP x_param_listSEXP, SEXP y_param_listSEXP,
                                           SEXP fold_matSEXP, SEXP max_compSEXP,
                                           SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type t_x_list(
      qv::host_list_arg(t_x_listSEXP, "argument 't_x_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Eigen::MatrixXi>::type fold_mat(fold_matSEXP);
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(c_cv_ff_spike(t_x_list, x_list, y_mat, x_param_list, y_param_list,
                                             fold_mat, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_max_eig(SEXP sym_matSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::MatrixXd>::type sym_mat(sym_matSEXP);
  rcpp_result_gen = Rcpp::wrap(max_eig(sym_mat));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_max_H(SEXP a_vecSEXP, SEXP m_matSEXP, SEXP t_startSEXP,
                                  SEXP k_tailSEXP, SEXP rhoSEXP, SEXP alphaSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::VectorXd>::type a_vec(a_vecSEXP);
  input_parameter<Eigen::MatrixXd>::type m_mat(m_matSEXP);
  input_parameter<Eigen::VectorXd>::type t_start(t_startSEXP);
  input_parameter<int>::type k_tail(k_tailSEXP);
  input_parameter<double>::type rho(rhoSEXP);
  input_parameter<double>::type alpha(alphaSEXP);
  rcpp_result_gen = Rcpp::wrap(max_H(a_vec, m_mat, t_start, k_tail, rho, alpha));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_cv_hd_msof(SEXP x_listSEXP, SEXP y_matSEXP, SEXP basis_listSEXP,
                                       SEXP param_listSEXP, SEXP fold_listSEXP,
                                       SEXP max_compSEXP, SEXP threshSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type basis_list(
      qv::host_list_arg(basis_listSEXP, "argument 'basis_list'"));
  input_parameter<Rcpp::List>::type param_list(
      qv::host_list_arg(param_listSEXP, "argument 'param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type thresh(threshSEXP);
  rcpp_result_gen =
      Rcpp::wrap(cv_hd_msof(x_list, y_mat, basis_list, param_list, fold_list, max_comp, thresh));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_get_pred_msof(SEXP x_new_listSEXP, SEXP x_scaleSEXP,
                                          SEXP xb_trainSEXP, SEXP beta_matSEXP,
                                          SEXP norm_trans_invSEXP, SEXP mu_x_listSEXP,
                                          SEXP basis_listSEXP, SEXP y_trainSEXP, SEXP n_newSEXP,
                                          SEXP n_basisSEXP, SEXP n_predSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type x_new_list(
      qv::host_list_arg(x_new_listSEXP, "argument 'x_new_list'"));
  input_parameter<double>::type x_scale(x_scaleSEXP);
  input_parameter<Eigen::MatrixXd>::type xb_train(xb_trainSEXP);
  input_parameter<Eigen::MatrixXd>::type beta_mat(beta_matSEXP);
  input_parameter<Eigen::MatrixXd>::type norm_trans_inv(norm_trans_invSEXP);
  input_parameter<Rcpp::List>::type mu_x_list(
      qv::host_list_arg(mu_x_listSEXP, "argument 'mu_x_list'"));
  input_parameter<Rcpp::List>::type basis_list(
      qv::host_list_arg(basis_listSEXP, "argument 'basis_list'"));
  input_parameter<Eigen::MatrixXd>::type y_train(y_trainSEXP);
  input_parameter<int>::type n_new(n_newSEXP);
  input_parameter<int>::type n_basis(n_basisSEXP);
  input_parameter<int>::type n_pred(n_predSEXP);
  rcpp_result_gen = Rcpp::wrap(get_pred_msof(x_new_list, x_scale, xb_train, beta_mat,
                                             norm_trans_inv, mu_x_list, basis_list, y_train,
                                             n_new, n_basis, n_pred));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_c_prod(SEXP a_matSEXP, SEXP b_matSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::MatrixXd>::type a_mat(a_matSEXP);
  input_parameter<Eigen::MatrixXd>::type b_mat(b_matSEXP);
  rcpp_result_gen = Rcpp::wrap(c_prod(a_mat, b_mat));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_c_cv_spiky_scalar_on_function(SEXP t_x_listSEXP, SEXP x_listSEXP,
                                                          SEXP y_vecSEXP, SEXP x_param_listSEXP,
                                                          SEXP fold_listSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type t_x_list(
      qv::host_list_arg(t_x_listSEXP, "argument 't_x_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::VectorXd>::type y_vec(y_vecSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  rcpp_result_gen =
      Rcpp::wrap(c_cv_spiky_scalar_on_function(t_x_list, x_list, y_vec, x_param_list, fold_list));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_basic_max(SEXP vSEXP, SEXP alphaSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::VectorXd>::type v(vSEXP);
  input_parameter<double>::type alpha(alphaSEXP);
  rcpp_result_gen = Rcpp::wrap(basic_max(v, alpha));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_find_orth_basis(SEXP row_matSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::MatrixXd>::type row_mat(row_matSEXP);
  rcpp_result_gen = Rcpp::wrap(find_orth_basis(row_mat));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_cv_ff_sig(SEXP t_x_listSEXP, SEXP x_listSEXP, SEXP y_matSEXP,
                                        SEXP x_param_listSEXP, SEXP y_param_listSEXP,
                                        SEXP fold_listSEXP, SEXP max_compSEXP,
                                        SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type t_x_list(
      qv::host_list_arg(t_x_listSEXP, "argument 't_x_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_cv_ff_sig(t_x_list, x_list, y_mat, x_param_list, y_param_list,
                                           fold_list, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_cv_ff_sig_with_scalar(SEXP t_x_listSEXP, SEXP x_listSEXP,
                                                    SEXP y_matSEXP, SEXP z_matSEXP,
                                                    SEXP x_param_listSEXP, SEXP y_param_listSEXP,
                                                    SEXP fold_listSEXP, SEXP max_compSEXP,
                                                    SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type t_x_list(
      qv::host_list_arg(t_x_listSEXP, "argument 't_x_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Eigen::MatrixXd>::type z_mat(z_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_cv_ff_sig_with_scalar(t_x_list, x_list, y_mat, z_mat,
                                                       x_param_list, y_param_list, fold_list,
                                                       max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_cv_mof(SEXP t_x_listSEXP, SEXP x_listSEXP, SEXP y_matSEXP,
                                     SEXP param_listSEXP, SEXP fold_listSEXP, SEXP max_compSEXP,
                                     SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type t_x_list(
      qv::host_list_arg(t_x_listSEXP, "argument 't_x_list'"));
  input_parameter<Rcpp::List>::type x_list(qv::host_list_arg(x_listSEXP, "argument 'x_list'"));
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type param_list(
      qv::host_list_arg(param_listSEXP, "argument 'param_list'"));
  input_parameter<Rcpp::List>::type fold_list(
      qv::host_list_arg(fold_listSEXP, "argument 'fold_list'"));
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(
      C_cv_mof(t_x_list, x_list, y_mat, param_list, fold_list, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _Quorvantel_C_cv_nonlinear_ff(SEXP x_matSEXP, SEXP y_matSEXP,
                                              SEXP x_param_listSEXP, SEXP y_param_listSEXP,
                                              SEXP fold_matSEXP, SEXP max_compSEXP,
                                              SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Eigen::MatrixXd>::type x_mat(x_matSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(
      qv::host_list_arg(x_param_listSEXP, "argument 'x_param_list'"));
  input_parameter<Rcpp::List>::type y_param_list(
      qv::host_list_arg(y_param_listSEXP, "argument 'y_param_list'"));
  input_parameter<Eigen::MatrixXi>::type fold_mat(fold_matSEXP);
  input_parameter<int>::type max_comp(max_compSEXP);
  input_parameter<double>::type stop_ratio(stop_ratioSEXP);
  rcpp_result_gen = Rcpp::wrap(C_cv_nonlinear_ff(x_mat, y_mat, x_param_list, y_param_list,
                                                 fold_mat, max_comp, stop_ratio));
  return rcpp_result_gen;
  END_RCPP
}

// Registration table, in its fixed order.
static const R_CallMethodDef CallEntries[] = {
    {"_Quorvantel_C_cv_fix_effects_adaptive", (DL_FUNC)&_Quorvantel_C_cv_fix_effects_adaptive, 11},
    {"_Quorvantel_C_cv_fix_effects", (DL_FUNC)&_Quorvantel_C_cv_fix_effects, 10},
    {"_Quorvantel_C_pred_ff_inter", (DL_FUNC)&_Quorvantel_C_pred_ff_inter, 6},
    {"_Quorvantel_C_stepwise_adaptive", (DL_FUNC)&_Quorvantel_C_stepwise_adaptive, 9},
    {"_Quorvantel_C_find_coef_ff_interaction", (DL_FUNC)&_Quorvantel_C_find_coef_ff_interaction, 6},
    {"_Quorvantel_c_cv_ff_spike", (DL_FUNC)&_Quorvantel_c_cv_ff_spike, 8},
    {"_Quorvantel_max_eig", (DL_FUNC)&_Quorvantel_max_eig, 1},
    {"_Quorvantel_max_H", (DL_FUNC)&_Quorvantel_max_H, 6},
    {"_Quorvantel_C_cv_ff_sig", (DL_FUNC)&_Quorvantel_C_cv_ff_sig, 8},
    {"_Quorvantel_C_cv_ff_sig_with_scalar", (DL_FUNC)&_Quorvantel_C_cv_ff_sig_with_scalar, 9},
    {"_Quorvantel_cv_hd_msof", (DL_FUNC)&_Quorvantel_cv_hd_msof, 7},
    {"_Quorvantel_get_pred_msof", (DL_FUNC)&_Quorvantel_get_pred_msof, 11},
    {"_Quorvantel_C_cv_mof", (DL_FUNC)&_Quorvantel_C_cv_mof, 7},
    {"_Quorvantel_c_prod", (DL_FUNC)&_Quorvantel_c_prod, 2},
    {"_Quorvantel_C_cv_nonlinear_ff", (DL_FUNC)&_Quorvantel_C_cv_nonlinear_ff, 7},
    {"_Quorvantel_c_cv_spiky_scalar_on_function", (DL_FUNC)&_Quorvantel_c_cv_spiky_scalar_on_function, 5},
    {"_Quorvantel_basic_max", (DL_FUNC)&_Quorvantel_basic_max, 2},
    {"_Quorvantel_find_orth_basis", (DL_FUNC)&_Quorvantel_find_orth_basis, 1},
    {NULL, NULL, 0}};

RcppExport void R_init_Quorvantel(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
