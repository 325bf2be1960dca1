# The only file that calls the native routines. One small function per registered routine
# (named native_<routine>, without the routines' C_/c_ prefix), taking the routine's
# arguments in its own order, plus the builders of the positional settings lists that the
# routines read. Every value reaching these functions has been checked by the R layer;
# the routines' own checks stay as the last line of defence.

# Evaluates a native call and keeps whatever it printed on the console, so that a fit can
# store the lines and show them only when asked (verbose = TRUE).
with_trace <- function(expr) {
  value <- NULL
  trace <- utils::capture.output(value <- expr)
  list(value = value, trace = trace)
}

native_cv_fix_effects_adaptive <- function(spare_list, x_list, y_mat, main_index, inter_index,
                                           x_param_list_stage1, x_param_list, y_param_list,
                                           fold_list, max_comp, stop_ratio) {
  .Call("_Quorvantel_C_cv_fix_effects_adaptive", spare_list, x_list, y_mat, main_index,
        inter_index, x_param_list_stage1, x_param_list, y_param_list, fold_list,
        as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_cv_fix_effects <- function(spare_list, x_list, y_mat, main_index, inter_index,
                                  x_param_list, y_param_list, fold_list, max_comp,
                                  stop_ratio) {
  .Call("_Quorvantel_C_cv_fix_effects", spare_list, x_list, y_mat, main_index, inter_index,
        x_param_list, y_param_list, fold_list, as.integer(max_comp), as.double(stop_ratio),
        PACKAGE = "Quorvantel")
}

native_pred_ff_inter <- function(fit, y_mat, x_list_new, x_param_list, y_param_list,
                                 y_penalty_inv) {
  .Call("_Quorvantel_C_pred_ff_inter", fit, y_mat, x_list_new, x_param_list, y_param_list,
        y_penalty_inv, PACKAGE = "Quorvantel")
}

native_stepwise_adaptive <- function(spare_list, x_list, y_mat, x_param_list,
                                     spare_param_list, y_param_list, fold_list, max_comp,
                                     stop_ratio) {
  .Call("_Quorvantel_C_stepwise_adaptive", spare_list, x_list, y_mat, x_param_list,
        spare_param_list, y_param_list, fold_list, as.integer(max_comp),
        as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_find_coef_ff_interaction <- function(fit, x_list, y_mat, x_param_list, y_param_list,
                                            y_penalty_inv) {
  .Call("_Quorvantel_C_find_coef_ff_interaction", fit, x_list, y_mat, x_param_list,
        y_param_list, y_penalty_inv, PACKAGE = "Quorvantel")
}

native_cv_ff_spike <- function(t_x_list, x_list, y_mat, x_param_list, y_param_list,
                               fold_mat, max_comp, stop_ratio) {
  .Call("_Quorvantel_c_cv_ff_spike", t_x_list, x_list, y_mat, x_param_list, y_param_list,
        fold_mat, as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_max_eig <- function(sym_mat) {
  .Call("_Quorvantel_max_eig", sym_mat, PACKAGE = "Quorvantel")
}

native_max_H <- function(a_vec, m_mat, t_start, k_tail, rho, alpha) {
  .Call("_Quorvantel_max_H", a_vec, m_mat, t_start, as.integer(k_tail), as.double(rho),
        as.double(alpha), PACKAGE = "Quorvantel")
}

native_cv_hd_msof <- function(x_list, y_mat, basis_list, param_list, fold_list, max_comp,
                              thresh) {
  .Call("_Quorvantel_cv_hd_msof", x_list, y_mat, basis_list, param_list, fold_list,
        as.integer(max_comp), as.double(thresh), PACKAGE = "Quorvantel")
}

native_get_pred_msof <- function(x_new_list, x_scale, xb_train, beta_mat, norm_trans_inv,
                                 mu_x_list, basis_list, y_train, n_new, n_basis, n_pred) {
  .Call("_Quorvantel_get_pred_msof", x_new_list, as.double(x_scale), xb_train, beta_mat,
        norm_trans_inv, mu_x_list, basis_list, y_train, as.integer(n_new),
        as.integer(n_basis), as.integer(n_pred), PACKAGE = "Quorvantel")
}

native_cv_mof <- function(t_x_list, x_list, y_mat, param_list, fold_list, max_comp,
                          stop_ratio) {
  .Call("_Quorvantel_C_cv_mof", t_x_list, x_list, y_mat, param_list, fold_list,
        as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_prod <- function(a_mat, b_mat) {
  .Call("_Quorvantel_c_prod", a_mat, b_mat, PACKAGE = "Quorvantel")
}

native_cv_nonlinear_ff <- function(x_mat, y_mat, x_param_list, y_param_list, fold_mat,
                                   max_comp, stop_ratio) {
  .Call("_Quorvantel_C_cv_nonlinear_ff", x_mat, y_mat, x_param_list, y_param_list,
        fold_mat, as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_cv_spiky_scalar_on_function <- function(t_x_list, x_list, y_vec, x_param_list,
                                               fold_list) {
  .Call("_Quorvantel_c_cv_spiky_scalar_on_function", t_x_list, x_list, y_vec, x_param_list,
        fold_list, PACKAGE = "Quorvantel")
}

native_basic_max <- function(v, alpha) {
  .Call("_Quorvantel_basic_max", v, as.double(alpha), PACKAGE = "Quorvantel")
}

native_find_orth_basis <- function(row_mat) {
  .Call("_Quorvantel_find_orth_basis", row_mat, PACKAGE = "Quorvantel")
}

native_cv_ff_sig <- function(t_x_list, x_list, y_mat, x_param_list, y_param_list, fold_list,
                             max_comp, stop_ratio) {
  .Call("_Quorvantel_C_cv_ff_sig", t_x_list, x_list, y_mat, x_param_list, y_param_list,
        fold_list, as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel")
}

native_cv_ff_sig_with_scalar <- function(t_x_list, x_list, y_mat, z_mat, x_param_list,
                                         y_param_list, fold_list, max_comp, stop_ratio) {
  .Call("_Quorvantel_C_cv_ff_sig_with_scalar", t_x_list, x_list, y_mat, z_mat, x_param_list,
        y_param_list, fold_list, as.integer(max_comp), as.double(stop_ratio),
        PACKAGE = "Quorvantel")
}

# ---- Positional settings lists -------------------------------------------------------------
# The function-on-function routines read the predictor settings at positions 2 (lambda grid),
# 4 (one basis matrix per predictor), 5 (the penalty pair), 6 (tau grid) and 9 (delta grid,
# covariate fit only); unread positions are NULL.
ff_x_param_list <- function(lambda, bases, penalty, tau, delta = NULL) {
  out <- list(NULL, as.double(lambda), NULL, unname(bases), unname(penalty), as.double(tau))
  if (!is.null(delta)) out[7:9] <- list(NULL, NULL, as.double(delta))
  out
}

# Response settings: kappa grid at position 2, response basis at 4, penalty pair at 7.
ff_y_param_list <- function(kappa, basis, penalty) {
  list(NULL, as.double(kappa), NULL, basis, NULL, NULL, unname(penalty))
}

# The nonlinear fit reads d at position 1, the penalty pair at 2 and 3, lambda at 5, tau at 6.
nonlinear_x_param_list <- function(n_blocks, penalty, lambda, tau) {
  list(as.integer(n_blocks), penalty[[1]], penalty[[2]], NULL, as.double(lambda),
       as.double(tau))
}

# The routines need only the number of predictors from this list; the grids go along for
# readability of the call.
grid_list <- function(x) unname(lapply(x, function(cv) cv$grid))

# ---- Interaction models --------------------------------------------------------------------
# fit_ff_interaction() keeps its settings as named pieces; these two builders are the only
# place that knows their positions.
# design: lambda, tau (grids); n; d, d_inter (block sizes); main_bases, inter_bases (one matrix
#   per predictor, quadrature weights folded in); main_penalty (P0, P1); inter_penalty
#   (Q0..Q3); main_out, inter_out (plain basis values on the predictors' grids).
interaction_x_param_list <- function(design) {
  list(length(design$main_bases), as.double(design$lambda), design$n,
       unname(design$main_bases), unname(design$main_penalty),
       c(design$d, design$d_inter), unname(design$inter_bases),
       unname(design$inter_penalty), as.double(design$tau), NULL, unname(design$main_out),
       unname(design$inter_out))
}

# response: kappa (grid); basis (plain values, q x T_y); size (q x q, for the adaptive
#   response multipliers); projection (q x T_y, quadrature weights folded in); penalty
#   (M0, M1); out (plain values on the output grid).
interaction_y_param_list <- function(response) {
  list(NULL, as.double(response$kappa), NULL, response$basis, response$size,
       response$projection, unname(response$penalty), response$out)
}

# ---- Settings lists of the wavelet and scalar-on-function routines --------------------------
# One side of the sparse wavelet fit (and the spiky fit's predictor side) from a resolved
# wavelet basis (wavelet_settings()): position 1 the response grid (unread for predictors),
# then the alpha grid, the tau grid (the spiky fit: the lambda grid), J, the phi/psi table, N,
# the level boundaries and the lambda grid (the spiky fit: the lower-bound grid).
wavelet_param_list <- function(wave, grid2, grid3, grid8, response_grid = NULL) {
  list(response_grid, as.double(grid2), as.double(grid3), as.integer(wave$levels),
       wave$table, as.integer(wave$support), as.integer(wave$boundaries), as.double(grid8))
}

# The group-sparse fit's settings: the eta grid at 2, the penalty pair at 3 and 4, the basis
# size at 5 and the (tau, lambda) pairs, one a row, at 7.
hd_msof_param_list <- function(eta, penalty, pairs) {
  list(NULL, as.double(eta), penalty[[1]], penalty[[2]], as.double(nrow(penalty[[1]])), NULL,
       pairs)
}
