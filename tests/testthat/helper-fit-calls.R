# One valid call of every cross-validated fit, as a table: the tests of behaviour that every fit
# shares (selection whatever the scale of the responses, responses that leave nothing to select,
# interrupts) run over it. `long = TRUE` stretches the tuning grids so that a call works for
# many seconds (the interrupt test); the data stay small, so building them takes no time.
#
# Each entry: `args(long)` the argument list (the response named `y_mat` or `y_vec`),
# `run(args)` the call (console output swallowed), `chosen(result)` the selected settings and
# `nothing(result)` whether the result is the fit's defined "nothing accepted" result (NULL for
# the fits that raise an error instead).

fit_call <- function(routine, args) {
  out <- NULL
  # quote: a language object among the arguments reaches the routine as it is
  capture.output(out <- do.call(qv_call, c(list(routine), unname(args)), quote = TRUE))
  out
}

# A lambda grid of `k` values around `base`, all giving distinct fits.
stretched <- function(base, k) base * exp(seq(0, 1, length.out = k))

fit_table <- function() {
  ff <- function(long) {
    cs <- ff_case(n = 12, p = 2, n_grid = 9, q = 4, q_y = 4, seed = 11)
    if (long) cs$x_param[[2]] <- stretched(0.01, 120000)
    cs
  }
  interaction <- function(long) {
    pr <- interaction_problem(n = 10, m = c(9, 11), m_y = 7, lambda = 1, tau = c(0.01, 1),
                              kappa = 1e-3, seed = 13)
    if (long) pr$x_param_list[[2]] <- stretched(1, 75000)
    pr
  }
  inter_args <- function(pr, ...) {
    c(list(spare_list = list(), x_list = pr$x_list, y_mat = pr$y), list(...))
  }
  ff_chosen <- function(r) r[c("opt_K", "opt_lambda", "opt_tau", "opt_kappa")]
  inter_chosen <- function(r) {
    r$fit_cv_fix_effects[c("opt_K", "opt_lambda_index", "opt_tau_index", "opt_kappa_index")]
  }
  inter_nothing <- function(r) {
    f <- r$fit_cv_fix_effects
    identical(f$opt_K, 0L) && identical(f$min_error, Inf)
  }
  list(
    C_cv_ff_sig = list(
      args = function(long = FALSE) {
        cs <- ff(long)
        list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y, x_param_list = cs$x_param,
             y_param_list = cs$y_param, fold_list = cs$folds, max_comp = 2L, stop_ratio = 0.01)
      },
      chosen = ff_chosen),
    C_cv_ff_sig_with_scalar = list(
      args = function(long = FALSE) {
        cs <- ff(long)
        list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y,
             z_mat = cbind(sin(1:12), cos(1:12)), x_param_list = cs$x_param,
             y_param_list = cs$y_param, fold_list = cs$folds, max_comp = 2L, stop_ratio = 0.01)
      },
      chosen = function(r) r[c("opt_K", "opt_lambda", "opt_delta", "opt_tau", "opt_kappa")]),
    C_cv_mof = list(
      args = function(long = FALSE) {
        cs <- ff(long)
        list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y, param_list = cs$x_param,
             fold_list = cs$folds, max_comp = 2L, stop_ratio = 0.01)
      },
      chosen = function(r) r[c("opt_K", "opt_lambda", "opt_tau")]),
    C_cv_nonlinear_ff = list(
      args = function(long = FALSE) {
        nc <- nonlinear_case(ff(long))
        list(x_mat = nc$x_mat, y_mat = nc$y, x_param_list = nc$x_param,
             y_param_list = nc$y_param, fold_mat = nc$fold_mat, max_comp = 2L,
             stop_ratio = 0.01)
      },
      chosen = ff_chosen,
      nothing = function(r) identical(r$opt_K, 0L) && identical(r$min_error, Inf) &&
        identical(dim(r$opt_T), c(0L, 0L))),
    c_cv_ff_spike = list(
      args = function(long = FALSE) {
        set.seed(12)
        n <- 12
        t_x <- lapply(c(16, 12), function(k) (seq_len(k) - 0.5) / k)
        t_y <- (seq_len(16) - 0.5) / 16
        x <- lapply(t_x, function(t) random_smooth_curves(n, t, 2))
        y <- x[[1]][, 1:16] + 0.1 * matrix(rnorm(n * 16), n)
        tab <- daubechies_table(3, 3)
        lambda_x <- if (long) stretched(0.1, 75000) else c(0.1, 1)
        list(t_x_list = t_x, x_list = x, y_mat = y,
             x_param_list = list(NULL, c(0, 0.5), 0, 1L, tab, 3L, wavelet_boundaries(1, 3),
                                 lambda_x),
             y_param_list = list(t_y, c(0, 0.5), 0, 1L, tab, 3L, wavelet_boundaries(1, 3), 1),
             fold_mat = fold_matrix(shuffled_folds(n, 3), n), max_comp = 2L, stop_ratio = 0.01)
      },
      chosen = function(r) r[c("opt_comp", "opt_i_x", "opt_i_y")]),
    c_cv_spiky_scalar_on_function = list(
      args = function(long = FALSE) {
        set.seed(21)
        n <- 12
        t_list <- lapply(c(17, 9), function(m) seq(0, 1, length.out = m))
        x_list <- lapply(t_list, function(t) random_smooth_curves(n, t, 2))
        J <- 2L
        N <- 3L
        bounds <- if (long) stretched(0.1, 120000) else c(1, 0.1)
        list(t_x_list = t_list, x_list = x_list,
             y_vec = rowMeans(x_list[[1]][, 5:7]) + rnorm(n, sd = 0.3),
             x_param_list = list(NULL, c(0.5, 1), c(0.1, 1), J, daubechies_table(N, 3), N,
                                 wavelet_boundaries(J, N), bounds),
             fold_list = shuffled_folds(n, 3))
      },
      chosen = function(r) r[c("opt_level", "opt_shift", "opt_lower_bound", "opt_alpha",
                               "opt_lambda")]),
    cv_hd_msof = list(
      args = function(long = FALSE) {
        set.seed(31)
        n <- 12
        grid <- seq(0, 1, length.out = 8)
        pen <- penalty_pair(4, n_quad = 101)
        basis <- t(bspline_basis(grid, 4))
        pairs <- if (long) cbind(stretched(0.5, 10000), 0.3) else cbind(c(1, 0.5), c(0.2, 0.5))
        list(x_list = lapply(1:2, function(j) random_smooth_curves(n, grid, 2)),
             y_mat = matrix(rnorm(n * 2), n), basis_list = rep(list(basis), 2),
             param_list = list(NULL, c(0.01, 1), pen[[1]], pen[[2]], 4, NULL, pairs),
             fold_list = shuffled_folds(n, 3), max_comp = 2L, thresh = 0.05)
      },
      # the components start from random vectors: every call starts from the same seed
      run_seed = 1,
      chosen = function(r) r[c("opt.K", "opt.eta", "opt.tau", "opt.lambda")]),
    C_cv_fix_effects = list(
      args = function(long = FALSE) {
        pr <- interaction(long)
        inter_args(pr, main_index = c(1L, 1L), inter_index = c(0L, 1L, 1L),
                   x_param_list = pr$x_param_list, y_param_list = pr$y_param_list,
                   fold_list = pr$folds, max_comp = 2L, stop_ratio = 0.001)
      },
      chosen = inter_chosen, nothing = inter_nothing),
    C_cv_fix_effects_adaptive = list(
      args = function(long = FALSE) {
        pr <- interaction(long)
        inter_args(pr, main_index = c(1L, 1L), inter_index = c(0L, 1L, 1L),
                   x_param_list_stage1 = pr$x_param_list, x_param_list = pr$x_param_list,
                   y_param_list = pr$y_param_list, fold_list = pr$folds, max_comp = 2L,
                   stop_ratio = 0.001)
      },
      chosen = inter_chosen, nothing = inter_nothing),
    C_stepwise_adaptive = list(
      args = function(long = FALSE) {
        pr <- interaction(long)
        inter_args(pr, x_param_list = pr$x_param_list, spare_param_list = pr$x_param_list,
                   y_param_list = pr$y_param_list, fold_list = pr$folds, max_comp = 2L,
                   stop_ratio = 0.001)
      },
      chosen = function(r) r[c("opt_main_index", "opt_inter_index")],
      nothing = function(r) length(r$opt_main_index) == 0 && length(r$opt_inter_index) == 0)
  )
}

# The call of one table entry, with the response replaced by edit(response).
run_fit <- function(routine, entry, edit = identity, long = FALSE) {
  args <- entry$args(long)
  at <- if ("y_vec" %in% names(args)) "y_vec" else "y_mat"
  args[[at]] <- edit(args[[at]])
  if (!is.null(entry$run_seed)) set.seed(entry$run_seed)
  fit_call(routine, args)
}
