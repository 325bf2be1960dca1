
# ---------------------------------------------------------------------------------------------
# Wavelet and scalar-on-function routines: the positional settings lists they read.
# ---------------------------------------------------------------------------------------------

# One side of the sparse wavelet fit: list(J, table, N, boundaries) from wavelet_settings() and
# its alpha, tau and lambda grids. Position 1 holds the response grid (NULL for predictors).
wavelet_side_list <- function(wave, alpha, tau, lambda, grid = NULL) {
  list(grid, as.double(alpha), as.double(tau), as.integer(wave$levels), wave$table,
       as.integer(wave$support), as.integer(wave$boundaries), as.double(lambda))
}

native_c_cv_ff_spike <- function(t_x_list, x_list, y_mat, t_y, wave_x, alpha_x, tau_x,
                                 lambda_x, wave_y, alpha_y, tau_y, lambda_y, fold_mat,
                                 max_comp, stop_ratio) {
  .Call(`_Quorvantel_c_cv_ff_spike`, t_x_list, x_list, y_mat,
        wavelet_side_list(wave_x, alpha_x, tau_x, lambda_x),
        wavelet_side_list(wave_y, alpha_y, tau_y, lambda_y, grid = as.double(t_y)),
        fold_mat, as.integer(max_comp), as.double(stop_ratio))
}

native_c_cv_spiky_scalar_on_function <- function(t_x_list, x_list, y_vec, wave, alpha, lambda,
                                                 lower_bound, fold_list) {
  x_param_list <- list(NULL, as.double(alpha), as.double(lambda), as.integer(wave$levels),
                       wave$table, as.integer(wave$support), as.integer(wave$boundaries),
                       as.double(lower_bound))
  .Call(`_Quorvantel_c_cv_spiky_scalar_on_function`, t_x_list, x_list, as.double(y_vec),
        x_param_list, fold_list)
}

# pairs: a two-column matrix of (tau, lambda) rows.
native_cv_hd_msof <- function(x_list, y_mat, basis_list, eta, k0, k1, pairs, fold_list,
                              max_comp, thresh) {
  param_list <- list(NULL, as.double(eta), k0, k1, as.double(ncol(k0)), NULL, pairs)
  .Call(`_Quorvantel_cv_hd_msof`, x_list, y_mat, basis_list, param_list, fold_list,
        as.integer(max_comp), as.double(thresh))
}

native_get_pred_msof <- function(x_new_list, x_scale, xb_train, beta_mat, norm_trans_inv,
                                 mu_x_list, basis_list, y_train) {
  .Call(`_Quorvantel_get_pred_msof`, x_new_list, as.double(x_scale), xb_train, beta_mat,
        norm_trans_inv, mu_x_list, basis_list, y_train, as.integer(nrow(x_new_list[[1]])),
        as.integer(ncol(norm_trans_inv)), as.integer(length(x_new_list)))
}
