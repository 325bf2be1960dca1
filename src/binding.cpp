// The library's door to R: one entry wrapper per registered routine and the load hook.
// Every wrapper has the same shape: open the random-number scope, convert all arguments,
// call the implementation, wrap its result; BEGIN_RCPP/END_RCPP turn any exception into an
// R error carrying the exception's text.
#include "common.h"

#include <R_ext/Rdynload.h>

using Rcpp::traits::input_parameter;

RcppExport SEXP _Quorvantel_C_cv_fix_effects_adaptive(
    SEXP spare_listSEXP, SEXP x_listSEXP, SEXP y_matSEXP, SEXP main_indexSEXP,
    SEXP inter_indexSEXP, SEXP x_param_list_stage1SEXP, SEXP x_param_listSEXP,
    SEXP y_param_listSEXP, SEXP fold_listSEXP, SEXP max_compSEXP, SEXP stop_ratioSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  input_parameter<Rcpp::List>::type spare_list(spare_listSEXP);
  input_parameter<Rcpp::List>::type x_list(x_listSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Eigen::VectorXi>::type main_index(main_indexSEXP);
  input_parameter<Eigen::VectorXi>::type inter_index(inter_indexSEXP);
  input_parameter<Rcpp::List>::type x_param_list_stage1(x_param_list_stage1SEXP);
  input_parameter<Rcpp::List>::type x_param_list(x_param_listSEXP);
  input_parameter<Rcpp::List>::type y_param_list(y_param_listSEXP);
  input_parameter<Rcpp::List>::type fold_list(fold_listSEXP);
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
  input_parameter<Rcpp::List>::type spare_list(spare_listSEXP);
  input_parameter<Rcpp::List>::type x_list(x_listSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Eigen::VectorXi>::type main_index(main_indexSEXP);
  input_parameter<Eigen::VectorXi>::type inter_index(inter_indexSEXP);
  input_parameter<Rcpp::List>::type x_param_list(x_param_listSEXP);
  input_parameter<Rcpp::List>::type y_param_list(y_param_listSEXP);
  input_parameter<Rcpp::List>::type fold_list(fold_listSEXP);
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
  input_parameter<Rcpp::List>::type fit(fitSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_list_new(x_list_newSEXP);
  input_parameter<Rcpp::List>::type x_param_list(x_param_listSEXP);
  input_parameter<Rcpp::List>::type y_param_list(y_param_listSEXP);
  input_parameter<Rcpp::List>::type y_penalty_inv(y_penalty_invSEXP);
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
  input_parameter<Rcpp::List>::type spare_list(spare_listSEXP);
  input_parameter<Rcpp::List>::type x_list(x_listSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(x_param_listSEXP);
  input_parameter<Rcpp::List>::type spare_param_list(spare_param_listSEXP);
  input_parameter<Rcpp::List>::type y_param_list(y_param_listSEXP);
  input_parameter<Rcpp::List>::type fold_list(fold_listSEXP);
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
  input_parameter<Rcpp::List>::type fit(fitSEXP);
  input_parameter<Rcpp::List>::type x_list(x_listSEXP);
  input_parameter<Eigen::MatrixXd>::type y_mat(y_matSEXP);
  input_parameter<Rcpp::List>::type x_param_list(x_param_listSEXP);
  input_parameter<Rcpp::List>::type y_param_list(y_param_listSEXP);
  input_parameter<Rcpp::List>::type y_penalty_inv(y_penalty_invSEXP);
  rcpp_result_gen = Rcpp::wrap(C_find_coef_ff_interaction(fit, x_list, y_mat, x_param_list,
                                                          y_param_list, y_penalty_inv));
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

// Registration table, in its fixed order.
static const R_CallMethodDef CallEntries[] = {
    {"_Quorvantel_C_cv_fix_effects_adaptive", (DL_FUNC)&_Quorvantel_C_cv_fix_effects_adaptive, 11},
    {"_Quorvantel_C_cv_fix_effects", (DL_FUNC)&_Quorvantel_C_cv_fix_effects, 10},
    {"_Quorvantel_C_pred_ff_inter", (DL_FUNC)&_Quorvantel_C_pred_ff_inter, 6},
    {"_Quorvantel_C_stepwise_adaptive", (DL_FUNC)&_Quorvantel_C_stepwise_adaptive, 9},
    {"_Quorvantel_C_find_coef_ff_interaction", (DL_FUNC)&_Quorvantel_C_find_coef_ff_interaction, 6},
    {"_Quorvantel_max_eig", (DL_FUNC)&_Quorvantel_max_eig, 1},
    {"_Quorvantel_c_prod", (DL_FUNC)&_Quorvantel_c_prod, 2},
    {"_Quorvantel_basic_max", (DL_FUNC)&_Quorvantel_basic_max, 2},
    {"_Quorvantel_find_orth_basis", (DL_FUNC)&_Quorvantel_find_orth_basis, 1},
    {NULL, NULL, 0}};

RcppExport void R_init_Quorvantel(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
