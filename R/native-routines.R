#' The native routines
#'
#' The package's native library registers eighteen `.Call` entry points. The fit functions
#' ([fit_ff()], [fit_sof_spiky()], [fit_ff_interaction()], ...) build their arguments and read
#' their results; this page is for users who call a routine directly, with bases, penalties,
#' tuning grids and folds of their own. Each routine is called as
#' `.Call("_Quorvantel_<routine>", ..., PACKAGE = "Quorvantel")`; dynamic symbol lookup is off,
#' so only these names can be called. Nothing is read from files and nothing persists between
#' calls; the only random numbers come from R's generator (`max_eig`).
#'
#' @section Conventions:
#' Arguments are converted with Rcpp's rules: a matrix argument without a `dim` attribute
#' fails with "Not a matrix.", a scalar of length other than 1 with "Expecting a single value:
#' \[extent=N\].", and a list argument that is not a list is coerced with `as.list`. Shapes,
#' fold rows and list positions that the caller controls are checked before they are used; a
#' bad one is an R error that names the argument (a missing list position gives "Index out of
#' bounds: \[index=i; extent=n\].").
#'
#' Settings lists are positional: the tables below say which positions a routine reads (1-based,
#' as in R); unread positions may hold anything, `NULL` included. Fold lists hold the 1-based
#' test rows of each fold; fold matrices are n x F 0/1 indicators of the test rows. Integrals
#' over a grid of T points are Riemann sums (each point weighs 1/T): a basis matrix with
#' quadrature weights folded in (as the fit functions build it) turns them into proper
#' integrals on uneven grids.
#'
#' The cross-validated fits choose the first strict minimum of the summed fold errors in their
#' loop order and return the full-data fit of the chosen setting; every finite error can be
#' chosen, however large, and non-finite errors never are. When no setting has a finite error
#' the component fits fail with "no tuning setting gave a finite cross-validation error ...",
#' except four routines that return a result marking that nothing was accepted: it keeps the
#' layout of a fit but has "opt_K" = 0L and "min_error" = `Inf` (`C_cv_nonlinear_ff`,
#' `C_cv_fix_effects`, `C_cv_fix_effects_adaptive`, in the latter two inside
#' "fit_cv_fix_effects", with `NA` or `NaN` for the chosen values), or flag vectors of length
#' 0 (`C_stepwise_adaptive`). A fit always has "opt_K" >= 1 and a finite "min_error"; the fit
#' functions turn these results into errors. Penalty and whitening matrices (J0 + tau J2,
#' J0 + kappa J2, ...) that are not positive definite for a value of their grid are errors
#' naming the argument and the value. Every fit can be interrupted (Ctrl-C) between folds,
#' tuning values and components, and holds one fold's data at a time.
#'
#' @section Primitives:
#' | routine | arguments | result |
#' |---|---|---|
#' | `max_eig` | `sym_mat`: a symmetric positive semi-definite matrix | the largest eigenvalue, by power iteration from a random start drawn from R's generator |
#' | `c_prod` | `a_mat`, `b_mat` | their matrix product |
#' | `basic_max` | `v` (vector), `alpha` in \[0, 1) | the maximiser of v'u under the sparse norm constraint: list "x", "m" (number of non-zero entries), "norm", "id_nonzero", "id_zero" (0-based positions) |
#' | `find_orth_basis` | `row_mat`: a k x n matrix | its rows orthonormalised by modified Gram-Schmidt |
#' | `max_H` | `a_vec`, `m_mat`, `t_start`, `k_tail`, `rho`, `alpha` | damped Newton search with a sparse dual norm: list "x", "t" |
#'
#' @section Function-on-function fits:
#' `C_cv_ff_sig`, `C_cv_ff_sig_with_scalar` and `C_cv_mof` fit
#' y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds (+ sum_k z_jk gamma_k(t) with
#' covariates) + error, cross-validated over tau (whitening penalty), lambda (component
#' penalty), kappa (response smoothing; not in `C_cv_mof`), delta (covariates) and the number
#' of components (at most `max_comp`; `stop_ratio` ends the extraction early).
#' `C_cv_nonlinear_ff` runs the same search on predictor coefficients stacked by the caller.
#'
#' | routine | arguments | result (in this order) |
#' |---|---|---|
#' | `C_cv_ff_sig` | `t_x_list` (p grids), `x_list` (p matrices n x T_i), `y_mat` (n x T_y), `x_param_list` (\[\[2\]\] lambda grid, \[\[4\]\] p bases q x T_i, \[\[5\]\] `list(J_x0, J_x2)`, \[\[6\]\] tau grid), `y_param_list` (\[\[2\]\] kappa grid, \[\[4\]\] response basis q_y x T_y, \[\[7\]\] `list(J_y0, J_y2)`), `fold_list`, `max_comp`, `stop_ratio` | "mu.expan.coef" (q_y), "beta.expan.coef" (p matrices q x q_y), "min_error", "opt_K" (integer), "opt_lambda", "opt_tau", "opt_kappa" |
#' | `C_cv_ff_sig_with_scalar` | as `C_cv_ff_sig` with `z_mat` (n x s) after `y_mat` and the delta grid at `x_param_list[[9]]` | as `C_cv_ff_sig` with "gamma.expan.coef" (q_y x s) after "beta.expan.coef" and "opt_delta" after "opt_lambda" |
#' | `C_cv_mof` | `t_x_list`, `x_list`, `y_mat` (n x q, raw responses), `param_list` (laid out as `x_param_list`), `fold_list`, `max_comp`, `stop_ratio` | "mu.expan.coef" (q), "beta.expan.coef" (matrices m x q), "min_error", "opt_K", "opt_lambda", "opt_tau" |
#' | `C_cv_nonlinear_ff` | `x_mat` ((d p) x n stacked predictor coefficients), `y_mat` (n x q), `x_param_list` (\[\[1\]\] d, \[\[2\]\] P0 and \[\[3\]\] P1 (p x p), \[\[5\]\] lambda grid, \[\[6\]\] tau grid), `y_param_list` (as for `C_cv_ff_sig`), `fold_mat` (n x F, 0/1), `max_comp`, `stop_ratio` | "min_error", "opt_K", "opt_lambda", "opt_tau", "opt_kappa", "opt_T" (n x K full-data scores), "opt_z" ((d p) x K, with "opt_T" = `t(x_mat) %*% opt_z`) |
#'
#' A new observation is predicted by the response basis coefficients "mu.expan.coef" +
#' sum_i `t(beta.expan.coef[[i]]) %*% (M_i %*% x_i / T_i)` (+ "gamma.expan.coef" `%*% z`).
#' These routines check, each with an R error naming the argument: fold rows outside 1..n,
#' repeated within a fold, a fold that leaves no training rows, an empty fold list;
#' `max_comp` below 1 or `NA` (a `max_comp` above n is taken as n); row counts of `x_list`,
#' `z_mat` and `y_mat` that differ; bases whose columns differ from their grid's points or
#' whose rows differ from the first basis; penalty matrices that do not match the basis
#' sizes; empty lambda, tau, kappa or delta grids. `C_cv_nonlinear_ff` checks `fold_mat`
#' (entries 0 or 1, n rows, no fold taking every row), the sizes of `x_mat` against `y_mat`,
#' d and P0, and returns without an error when no candidate is accepted: "min_error" = `Inf`,
#' "opt_K" = 0L, `NaN` settings and 0 x 0 "opt_T" and "opt_z". It works on `x_mat` as given
#' (whitened by blocks with P0 + tau P1, neither centred nor scaled), predictor k in rows
#' k p + 1 to k p + p; a fold column of zeros has no test rows (its errors are 0).
#'
#' @section Wavelet and scalar-on-function fits:
#' | routine | arguments | result |
#' |---|---|---|
#' | `c_cv_ff_spike` | `t_x_list`, `x_list`, `y_mat`, `x_param_list` and `y_param_list` (wavelet settings: \[\[1\]\] response grid (response side), \[\[2\]\] alpha grid, \[\[3\]\] tau grid, \[\[4\]\] the largest level J, \[\[5\]\] the scaling/wavelet table, \[\[6\]\] the support N, \[\[7\]\] the level boundaries, \[\[8\]\] lambda grid), `fold_mat` (n x F, 0/1), `max_comp`, `stop_ratio` | sparse wavelet function-on-function fit: "min_cv_mat", "mu" (intercept curve), "Beta_list" (coefficient surfaces), "opt_comp", "opt_i_level_x", "opt_alpha_x", "opt_tau_x", "opt_lambda_x", the same four for y, "param_index_set_x", "param_index_set_y" (the combination tables), "opt_i_x", "opt_i_y" |
#' | `c_cv_spiky_scalar_on_function` | `t_x_list`, `x_list` (p curve matrices), `y_vec` (n responses), `x_param_list` (\[\[2\]\] alpha grid, \[\[3\]\] lambda grid, \[\[4\]\] J, \[\[5\]\] the wavelet table, \[\[6\]\] N, \[\[7\]\] level boundaries, \[\[8\]\] lower-bound grid), `fold_list` | scalar-on-function fit for coefficient functions with sharp local features: "error_mat", "min_cv_error", "opt_level", "opt_shift", "opt_lower_bound", "opt_level_vec" (level labels), "opt_alpha", "opt_lambda", "coef" (one coefficient vector per predictor), "mu"; an R error when no candidate has a finite error |
#' | `cv_hd_msof` | `x_list` (p curve matrices), `y_mat` (n x m responses), `basis_list` (p bases), `param_list` (\[\[2\]\] eta grid, \[\[3\]\], \[\[4\]\] the penalty pair, \[\[5\]\] the basis size, \[\[7\]\] the (tau, lambda) pairs, one a row), `fold_list`, `max_comp`, `thresh` | cross-validated group-sparse fit with several scalar responses (prints one line per tuning triple): "XbTransInv", "X.scale", "Beta", "normTransInv", "mu.x", "errors" (one list of lambda, tau, eta and the errors per component count, per triple; Inf for counts that a fold could not reach), "opt.K", "opt.eta", "opt.lambda", "opt.tau", "min.error"; a component extraction (on all rows or a fold) that reaches a component whose scores are not orthogonal to the earlier ones, or whose head differs from X w, by more than 1e-3 relative ends there, keeps the components before it and prints a line "components stopped for eta, tau, lambda= ..." |
#' | `get_pred_msof` | `x_new_list`, `x_scale`, `xb_train`, `beta_mat`, `norm_trans_inv`, `mu_x_list`, `basis_list`, `y_train`, `n_new`, `n_basis`, `n_pred` (the parts of a `cv_hd_msof` result, the training responses and the sizes) | the predicted responses, one row per new observation |
#'
#' @section Interaction models:
#' | routine | arguments | result |
#' |---|---|---|
#' | `C_cv_fix_effects` | `spare_list`, `x_list`, `y_mat`, `main_index` (p 0/1 flags), `inter_index` (one 0/1 flag per pair j <= k), `x_param_list` (\[\[1\]\] p, \[\[2\]\] lambda grid, \[\[3\]\] n, \[\[4\]\] main-effect bases, \[\[5\]\] their penalties, \[\[6\]\] the block sizes, \[\[7\]\] interaction bases, \[\[8\]\] their penalties, \[\[9\]\] tau grid, \[\[11\]\], \[\[12\]\] the plain basis values), `y_param_list` (\[\[2\]\] kappa grid, \[\[4\]\] response basis, \[\[5\]\] its Gram, \[\[6\]\] the projection, \[\[7\]\] the penalty pair, \[\[8\]\] output basis), `fold_list`, `max_comp`, `stop_ratio` | the model with the flagged effects, cross-validated over tau, lambda, kappa and the number of components (prints its progress lines): "inter_mat", "main_index", "inter_index", "min_error", "opt_K", "opt_lambda", "opt_lambda_index", "opt_tau", "opt_tau_index", "opt_kappa", "opt_kappa_index", "opt_T", "opt_z", "opt_max_value", "G_mean_main_list", "G_mean_inter_list" |
#' | `C_cv_fix_effects_adaptive` | as `C_cv_fix_effects` with a first-stage `x_param_list_stage1` before `x_param_list` | the same list, with adaptive penalty weights from a first-stage fit |
#' | `C_stepwise_adaptive` | `spare_list`, `x_list`, `y_mat`, `x_param_list`, `spare_param_list`, `y_param_list`, `fold_list`, `max_comp`, `stop_ratio` | stepwise selection of main and interaction effects (prints one report per step): "opt_main_index", "opt_inter_index" (the flags of the last improving model), "inter_mat" |
#' | `C_find_coef_ff_interaction` | `fit` (a list of "fit_cv_fix_effects", a fixed-effects result, and "y_penalty_inv"), `x_list`, `y_mat`, `x_param_list`, `y_param_list`, `y_penalty_inv` | "intercept", "main_effects", "coef_main", "inter_effects", "coef_inter": the intercept, main-effect and interaction coefficient functions |
#' | `C_pred_ff_inter` | `fit`, `y_mat`, `x_list_new`, `x_param_list`, `y_param_list`, `y_penalty_inv` | the predicted response curves, one row per new observation |
#'
#' The interaction routines check the flag vectors (length and 0/1 values), that at least one
#' effect is selected, that the bases of the selected interactions give one common size, the
#' fold rows, the bases against the grids and `x_param_list[[3]]` (n) against the rows of
#' `y_mat`. The adaptive fit refuses a model without main effects but with two or more
#' interactions, and fails when the first stage finds no setting or the adaptive weights are
#' not finite.
#'
#' @name native_routines
#' @aliases max_eig c_prod basic_max find_orth_basis max_H C_cv_ff_sig C_cv_ff_sig_with_scalar
#'   C_cv_mof C_cv_nonlinear_ff c_cv_ff_spike c_cv_spiky_scalar_on_function cv_hd_msof
#'   get_pred_msof C_cv_fix_effects C_cv_fix_effects_adaptive C_stepwise_adaptive
#'   C_find_coef_ff_interaction C_pred_ff_inter
#' @seealso The fit functions that call them: [fit_ff()], [fit_mo()], [fit_ff_nonlinear()],
#'   [fit_ff_wavelet()], [fit_sof_spiky()], [fit_sof_groupsparse()], [fit_ff_interaction()].
#' @examples
#' .Call("_Quorvantel_basic_max", c(3, -1, 0.5), 0.5, PACKAGE = "Quorvantel")
#' .Call("_Quorvantel_find_orth_basis", rbind(c(3, 4), c(1, 0)), PACKAGE = "Quorvantel")
#' set.seed(1)
#' .Call("_Quorvantel_max_eig", crossprod(matrix(rnorm(9), 3)), PACKAGE = "Quorvantel")
#'
#' # A function-on-function fit called directly: 40 curve pairs on 20 points, a B-spline
#' # basis of 6 functions with its penalty pair by Riemann sums, 4 folds.
#' set.seed(2)
#' s <- seq(0, 1, length.out = 20)
#' x <- t(replicate(40, cumsum(rnorm(20)) / 4))
#' y <- x %*% outer(s, s) / 20 + matrix(rnorm(800, sd = 0.05), 40)
#' b <- splines::splineDesign(c(rep(0, 3), seq(0, 1, length.out = 4), rep(1, 3)), s, 4)
#' d2 <- splines::splineDesign(c(rep(0, 3), seq(0, 1, length.out = 4), rep(1, 3)), s, 4,
#'                             derivs = rep(2, 20))
#' M <- t(b)
#' J <- list(crossprod(b) / 20, crossprod(d2) / 20)
#' folds <- split(1:40, rep(1:4, 10))
#' fit <- .Call("_Quorvantel_C_cv_ff_sig", list(s), list(x), y,
#'              list(NULL, c(0.01, 1), NULL, list(M), J, c(0.1, 1)),
#'              list(NULL, c(1e-4, 1e-2), NULL, M, NULL, NULL, J),
#'              folds, 5L, 1e-3, PACKAGE = "Quorvantel")
#' fit[c("min_error", "opt_K", "opt_lambda", "opt_tau", "opt_kappa")]
NULL
