// The library's door to R: one entry wrapper per registered routine and the load hook.
// Every wrapper has the shape that Rcpp's export mechanism generates, from one macro: open the
// random-number scope, convert all arguments in order, call the implementation, wrap its
// result; BEGIN_RCPP/END_RCPP turn any exception into an R error carrying the exception's text.
#include <RcppEigen.h>

#include "edge_host.h"
#include "edge_routines.h"
#include "hd_msof_fit.h"
#include "nonlinear_fit.h"

#include <R_ext/Rdynload.h>

using Rcpp::traits::input_parameter;

// QV_EACH(m, a, b, ...) expands to m(a) m(b) ..., QV_LIST(m, a, b, ...) to m(a), m(b), ...
// (up to 11 items, the most arguments a routine takes).
#define QV_EXPAND(x) x
// The pair of macros is needed because ## pastes its operands before they are expanded. Going
// through QV_CAT_ lets QV_COUNT(...) become a number first, so the result is a name such as
// QV_EACH_3 and not QV_EACH_ glued to the text QV_COUNT.
#define QV_CAT(a, b) QV_CAT_(a, b)
#define QV_CAT_(a, b) a##b
// The items push the descending numbers to the right, so the number that lands on parameter n
// equals the item count. With three items, a1 to a3 take the items, a4 to a11 take 11 down to 4,
// and n is 3. The closing 0 leaves something for the "..." when there is a single item. With
// twelve items n would be the twelfth item itself and the pasted name would be invalid.
#define QV_COUNT(...) QV_EXPAND(QV_COUNT_(__VA_ARGS__, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))
#define QV_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, n, ...) n
// The count selects the numbered macro, which is then called with m and the items. The outer
// QV_EXPAND forces one more scan, which splits __VA_ARGS__ into separate arguments on
// preprocessors that otherwise hand it on as a single one.
#define QV_EACH(m, ...) QV_EXPAND(QV_CAT(QV_EACH_, QV_COUNT(__VA_ARGS__))(m, __VA_ARGS__))
#define QV_LIST(m, ...) QV_EXPAND(QV_CAT(QV_LIST_, QV_COUNT(__VA_ARGS__))(m, __VA_ARGS__))
// The steps are written out by hand because a macro is not expanded again inside its own
// expansion, so it cannot recurse. Each step applies m to its first item and hands the rest to the
// step one smaller. A routine with more arguments needs a new step here, another in QV_LIST_, and
// a longer QV_COUNT.
#define QV_EACH_1(m, x) m(x)
#define QV_EACH_2(m, x, ...) m(x) QV_EXPAND(QV_EACH_1(m, __VA_ARGS__))
#define QV_EACH_3(m, x, ...) m(x) QV_EXPAND(QV_EACH_2(m, __VA_ARGS__))
#define QV_EACH_4(m, x, ...) m(x) QV_EXPAND(QV_EACH_3(m, __VA_ARGS__))
#define QV_EACH_5(m, x, ...) m(x) QV_EXPAND(QV_EACH_4(m, __VA_ARGS__))
#define QV_EACH_6(m, x, ...) m(x) QV_EXPAND(QV_EACH_5(m, __VA_ARGS__))
#define QV_EACH_7(m, x, ...) m(x) QV_EXPAND(QV_EACH_6(m, __VA_ARGS__))
#define QV_EACH_8(m, x, ...) m(x) QV_EXPAND(QV_EACH_7(m, __VA_ARGS__))
#define QV_EACH_9(m, x, ...) m(x) QV_EXPAND(QV_EACH_8(m, __VA_ARGS__))
#define QV_EACH_10(m, x, ...) m(x) QV_EXPAND(QV_EACH_9(m, __VA_ARGS__))
#define QV_EACH_11(m, x, ...) m(x) QV_EXPAND(QV_EACH_10(m, __VA_ARGS__))
// Same chain as QV_EACH_, but with a comma after every item except the last, so the result can
// stand directly as a parameter list or as the arguments of a call.
#define QV_LIST_1(m, x) m(x)
#define QV_LIST_2(m, x, ...) m(x), QV_EXPAND(QV_LIST_1(m, __VA_ARGS__))
#define QV_LIST_3(m, x, ...) m(x), QV_EXPAND(QV_LIST_2(m, __VA_ARGS__))
#define QV_LIST_4(m, x, ...) m(x), QV_EXPAND(QV_LIST_3(m, __VA_ARGS__))
#define QV_LIST_5(m, x, ...) m(x), QV_EXPAND(QV_LIST_4(m, __VA_ARGS__))
#define QV_LIST_6(m, x, ...) m(x), QV_EXPAND(QV_LIST_5(m, __VA_ARGS__))
#define QV_LIST_7(m, x, ...) m(x), QV_EXPAND(QV_LIST_6(m, __VA_ARGS__))
#define QV_LIST_8(m, x, ...) m(x), QV_EXPAND(QV_LIST_7(m, __VA_ARGS__))
#define QV_LIST_9(m, x, ...) m(x), QV_EXPAND(QV_LIST_8(m, __VA_ARGS__))
#define QV_LIST_10(m, x, ...) m(x), QV_EXPAND(QV_LIST_9(m, __VA_ARGS__))
#define QV_LIST_11(m, x, ...) m(x), QV_EXPAND(QV_LIST_10(m, __VA_ARGS__))

// One argument is a (type, name) pair.
#define QV_SEXP(arg) QV_SEXP_ arg
// For the pair (int, max_comp) this gives "SEXP max_compSEXP". The pair's own parentheses serve as
// the argument list once QV_SEXP puts the macro name in front of them.
#define QV_SEXP_(arg_type, arg_name) SEXP arg_name##SEXP
#define QV_CONVERT(arg) QV_CONVERT_ arg
// For (int, max_comp) this declares a local max_comp built from max_compSEXP, and #arg_name passes
// "max_comp" along as text. Separate statements fix the order of conversion, which the arguments
// of one function call would not. A type with a comma outside parentheses would be split into
// extra macro arguments, so such a type needs an alias.
#define QV_CONVERT_(arg_type, arg_name) \
  input_parameter<arg_type>::type arg_name(qv::wrapper_arg<arg_type>(arg_name##SEXP, #arg_name));
// Gives the bare name, which inside the wrapper is the converted local and not the SEXP parameter.
#define QV_NAME(arg) QV_NAME_ arg
#define QV_NAME_(arg_type, arg_name) arg_name

// The entry wrapper _Quorvantel_<routine> of the implementation <routine>.
#define QV_ROUTINE(routine, ...)                                                   \
  RcppExport SEXP _Quorvantel_##routine(QV_LIST(QV_SEXP, __VA_ARGS__)) {            \
    BEGIN_RCPP                                                                     \
    Rcpp::RObject rcpp_result_gen;                                                 \
    Rcpp::RNGScope rcpp_rngScope_gen;                                              \
    QV_EACH(QV_CONVERT, __VA_ARGS__)                                               \
    rcpp_result_gen = Rcpp::wrap(routine(QV_LIST(QV_NAME, __VA_ARGS__)));          \
    return rcpp_result_gen;                                                        \
    END_RCPP                                                                       \
  }

// Each use expands to a whole function definition, so no semicolon follows. The order of the pairs
// is the positional order in which the arguments arrive from R and are passed to the
// implementation. Their number has to agree with the count in the routine's row of CallEntries.
// This routine uses all eleven places the macros offer.
QV_ROUTINE(C_cv_fix_effects_adaptive, (Rcpp::List, spare_list), (Rcpp::List, x_list),
           (Eigen::MatrixXd, y_mat), (Eigen::VectorXi, main_index), (Eigen::VectorXi, inter_index),
           (Rcpp::List, x_param_list_stage1), (Rcpp::List, x_param_list),
           (Rcpp::List, y_param_list), (Rcpp::List, fold_list), (int, max_comp),
           (double, stop_ratio))
QV_ROUTINE(C_cv_fix_effects, (Rcpp::List, spare_list), (Rcpp::List, x_list),
           (Eigen::MatrixXd, y_mat), (Eigen::VectorXi, main_index), (Eigen::VectorXi, inter_index),
           (Rcpp::List, x_param_list), (Rcpp::List, y_param_list), (Rcpp::List, fold_list),
           (int, max_comp), (double, stop_ratio))
QV_ROUTINE(C_pred_ff_inter, (Rcpp::List, fit), (Eigen::MatrixXd, y_mat), (Rcpp::List, x_list_new),
           (Rcpp::List, x_param_list), (Rcpp::List, y_param_list), (Rcpp::List, y_penalty_inv))
QV_ROUTINE(C_stepwise_adaptive, (Rcpp::List, spare_list), (Rcpp::List, x_list),
           (Eigen::MatrixXd, y_mat), (Rcpp::List, x_param_list), (Rcpp::List, spare_param_list),
           (Rcpp::List, y_param_list), (Rcpp::List, fold_list), (int, max_comp),
           (double, stop_ratio))
QV_ROUTINE(C_find_coef_ff_interaction, (Rcpp::List, fit), (Rcpp::List, x_list),
           (Eigen::MatrixXd, y_mat), (Rcpp::List, x_param_list), (Rcpp::List, y_param_list),
           (Rcpp::List, y_penalty_inv))
QV_ROUTINE(c_cv_ff_spike, (Rcpp::List, t_x_list), (Rcpp::List, x_list), (Eigen::MatrixXd, y_mat),
           (Rcpp::List, x_param_list), (Rcpp::List, y_param_list), (Eigen::MatrixXi, fold_mat),
           (int, max_comp), (double, stop_ratio))
QV_ROUTINE(max_eig, (Eigen::MatrixXd, sym_mat))
QV_ROUTINE(max_H, (Eigen::VectorXd, a_vec), (Eigen::MatrixXd, m_mat), (Eigen::VectorXd, t_start),
           (int, k_tail), (double, rho), (double, alpha))
QV_ROUTINE(cv_hd_msof, (Rcpp::List, x_list), (Eigen::MatrixXd, y_mat), (Rcpp::List, basis_list),
           (Rcpp::List, param_list), (Rcpp::List, fold_list), (int, max_comp), (double, thresh))
QV_ROUTINE(get_pred_msof, (Rcpp::List, x_new_list), (double, x_scale), (Eigen::MatrixXd, xb_train),
           (Eigen::MatrixXd, beta_mat), (Eigen::MatrixXd, norm_trans_inv), (Rcpp::List, mu_x_list),
           (Rcpp::List, basis_list), (Eigen::MatrixXd, y_train), (int, n_new), (int, n_basis),
           (int, n_pred))
QV_ROUTINE(c_prod, (Eigen::MatrixXd, a_mat), (Eigen::MatrixXd, b_mat))
QV_ROUTINE(c_cv_spiky_scalar_on_function, (Rcpp::List, t_x_list), (Rcpp::List, x_list),
           (Eigen::VectorXd, y_vec), (Rcpp::List, x_param_list), (Rcpp::List, fold_list))
QV_ROUTINE(basic_max, (Eigen::VectorXd, v), (double, alpha))
QV_ROUTINE(find_orth_basis, (Eigen::MatrixXd, row_mat))
QV_ROUTINE(C_cv_ff_sig, (Rcpp::List, t_x_list), (Rcpp::List, x_list),
           (const qv::HostMatrix&, y_mat),
           (Rcpp::List, x_param_list), (Rcpp::List, y_param_list), (Rcpp::List, fold_list),
           (int, max_comp), (double, stop_ratio))
QV_ROUTINE(C_cv_ff_sig_with_scalar, (Rcpp::List, t_x_list), (Rcpp::List, x_list),
           (const qv::HostMatrix&, y_mat), (Eigen::MatrixXd, z_mat), (Rcpp::List, x_param_list),
           (Rcpp::List, y_param_list), (Rcpp::List, fold_list), (int, max_comp),
           (double, stop_ratio))
QV_ROUTINE(C_cv_mof, (Rcpp::List, t_x_list), (Rcpp::List, x_list),
           (const qv::HostMatrix&, y_mat),
           (Rcpp::List, param_list), (Rcpp::List, fold_list), (int, max_comp),
           (double, stop_ratio))
QV_ROUTINE(C_cv_nonlinear_ff, (Eigen::MatrixXd, x_mat), (Eigen::MatrixXd, y_mat),
           (Rcpp::List, x_param_list), (Rcpp::List, y_param_list), (Eigen::MatrixXi, fold_mat),
           (int, max_comp), (double, stop_ratio))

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

// R calls this function when it loads the shared library and finds it by its name, R_init_
// followed by the library's name. Renaming the library therefore means renaming this function, or
// nothing gets registered.
RcppExport void R_init_Quorvantel(DllInfo* dll) {
  // Only the .Call table is given; the NULLs stand for the .C, .Fortran and .External tables. R
  // reads CallEntries up to the row of NULLs, so that row has to stay last. It checks the number
  // of arguments in a .Call against the count in the row.
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  // With FALSE, R looks up names only among the registered routines and does not search the
  // library's exported symbols. A new QV_ROUTINE therefore cannot be called by name until it also
  // has a row in CallEntries.
  R_useDynamicSymbols(dll, FALSE);
}
