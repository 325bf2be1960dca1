# Valid arguments for every registered routine (small, random, so that a call takes
# milliseconds), with the shape a valid call must return (`check`) and the kind of object any
# successful call must return (`kind`). `args()` returns the named argument list with the
# number of observations in play as attribute "n" (the fold mutations need it).
# The fixtures of the R suite (bases, penalties, curves, folds, wavelet tables) are reused.

local({
  helpers <- file.path(fuzz_dir, "..", "testthat")
  for (f in c("helper-fixtures.R", "helper-wavelets.R", "helper-interaction.R")) {
    sys.source(file.path(helpers, f), envir = globalenv())
  }
})

# Values that take longer to build than a call takes are built once per process, from their own
# seed and without touching the generator state of the call that first asks for them (so that a
# replayed call sees the same draws as in the run).
fixture_cache <- new.env()
cached <- function(key, seed, build) {
  if (is.null(fixture_cache[[key]])) {
    saved <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
    set.seed(seed)
    fixture_cache[[key]] <- build()
    if (is.null(saved)) rm(".Random.seed", envir = globalenv())
    else assign(".Random.seed", saved, envir = globalenv())
  }
  fixture_cache[[key]]
}

is_num_matrix <- function(x, rows = NULL, cols = NULL) {
  is.matrix(x) && is.double(x) && (is.null(rows) || nrow(x) == rows) &&
    (is.null(cols) || ncol(x) == cols)
}
is_num <- function(x, len = NULL) is.double(x) && is.null(dim(x)) && (is.null(len) || length(x) == len)
is_int <- function(x, len = 1) is.integer(x) && is.null(dim(x)) && length(x) == len
has_names <- function(x, nms) is.list(x) && identical(names(x), nms)
with_n <- function(args, n) structure(args, n = as.integer(n))

cached_daubechies_table <- function(N, r) {
  cached(paste("table", N, r), 1, function() daubechies_table(N, r))
}

hd_names <- c("XbTransInv", "X.scale", "Beta", "normTransInv", "mu.x", "errors", "opt.K",
              "opt.eta", "opt.lambda", "opt.tau", "min.error")
spiky_names <- c("error_mat", "min_cv_error", "opt_level", "opt_shift", "opt_lower_bound",
                 "opt_level_vec", "opt_alpha", "opt_lambda", "coef", "mu")

ff_names <- c("mu.expan.coef", "beta.expan.coef", "min_error", "opt_K", "opt_lambda", "opt_tau",
              "opt_kappa")
ff_scalar_names <- c("mu.expan.coef", "beta.expan.coef", "gamma.expan.coef", "min_error", "opt_K",
                     "opt_lambda", "opt_delta", "opt_tau", "opt_kappa")
mof_names <- c("mu.expan.coef", "beta.expan.coef", "min_error", "opt_K", "opt_lambda", "opt_tau")
nonlinear_names <- c("min_error", "opt_K", "opt_lambda", "opt_tau", "opt_kappa", "opt_T", "opt_z")
spike_names <- c("min_cv_mat", "mu", "Beta_list", "opt_comp", "opt_i_level_x", "opt_alpha_x",
                 "opt_tau_x", "opt_lambda_x", "opt_i_level_y", "opt_alpha_y", "opt_tau_y",
                 "opt_lambda_y", "param_index_set_x", "param_index_set_y", "opt_i_x", "opt_i_y")
inter_fit_names <- c("inter_mat", "main_index", "inter_index", "min_error", "opt_K", "opt_lambda",
                     "opt_lambda_index", "opt_tau", "opt_tau_index", "opt_kappa",
                     "opt_kappa_index", "opt_T", "opt_z", "opt_max_value", "G_mean_main_list",
                     "G_mean_inter_list")
coef_names <- c("intercept", "main_effects", "coef_main", "inter_effects", "coef_inter")

# Function-on-function data with settings lists (the R suite's layout), small: n = 12.
small_ff <- function() {
  base <- cached("ff", 11, function() ff_case(n = 12, p = 2, n_grid = 9, q = 4, q_y = 4))
  base$folds <- shuffled_folds(12, 3)
  base
}

# Sparse wavelet function-on-function data: two predictors, D4 tables, levels up to 1.
small_spike <- function() {
  base <- cached("spike", 12, function() {
    n <- 12
    t_x <- lapply(c(16, 12), function(k) (seq_len(k) - 0.5) / k)
    t_y <- (seq_len(16) - 0.5) / 16
    x <- lapply(t_x, function(t) random_smooth_curves(n, t, 2))
    y <- x[[1]][, 1:16] + 0.1 * matrix(rnorm(n * 16), n)
    tab <- daubechies_table(3, 3)
    list(t_x = t_x, x = x, y = y,
         x_param = list(NULL, c(0, 0.5), 0, 1L, tab, 3L, wavelet_boundaries(1, 3), c(0.1, 1)),
         y_param = list(t_y, c(0, 0.5), 0, 1L, tab, 3L, wavelet_boundaries(1, 3), 1), n = n)
  })
  base$folds <- fold_matrix(shuffled_folds(base$n, 3), base$n)
  base
}

# Interaction models: the R suite's small problem, and a fixed-effects fit of it for the
# coefficient and prediction routines.
small_interaction <- function() {
  base <- cached("interaction", 13, function() {
    interaction_problem(n = 10, m = c(9, 11), m_y = 7, lambda = 1, tau = c(0.01, 1),
                        kappa = 1e-3)
  })
  base$folds <- shuffled_folds(10, 3)
  base
}
interaction_fit <- function() {
  cached("interaction_fit", 14, function() {
    pr <- small_interaction()
    capture.output(out <- .Call("_Quorvantel_C_cv_fix_effects", list(), pr$x_list, pr$y,
                                c(1L, 1L), c(0L, 1L, 1L), pr$x_param_list, pr$y_param_list,
                                pr$folds, 3L, 0.001, PACKAGE = "Quorvantel"))
    out
  })
}

inter_args <- function(pr, ...) {
  c(list(spare_list = list(), x_list = pr$x_list, y_mat = pr$y), list(...))
}

fuzz_cases <- function() {
  list(
    C_cv_fix_effects_adaptive = list(
      args = function() {
        pr <- small_interaction()
        with_n(inter_args(pr, main_index = c(1L, 1L), inter_index = c(0L, 1L, 1L),
                          x_param_list_stage1 = pr$x_param_list, x_param_list = pr$x_param_list,
                          y_param_list = pr$y_param_list, fold_list = pr$folds, max_comp = 2L,
                          stop_ratio = 0.001), 10)
      },
      check = function(r) has_names(r, c("fit_cv_fix_effects", "y_penalty_inv")) &&
        has_names(r$fit_cv_fix_effects, inter_fit_names),
      kind = function(r) has_names(r, c("fit_cv_fix_effects", "y_penalty_inv"))),
    C_cv_fix_effects = list(
      args = function() {
        pr <- small_interaction()
        with_n(inter_args(pr, main_index = c(1L, 1L), inter_index = c(0L, 1L, 1L),
                          x_param_list = pr$x_param_list, y_param_list = pr$y_param_list,
                          fold_list = pr$folds, max_comp = 2L, stop_ratio = 0.001), 10)
      },
      check = function(r) has_names(r, c("fit_cv_fix_effects", "y_penalty_inv")) &&
        has_names(r$fit_cv_fix_effects, inter_fit_names) &&
        is_int(r$fit_cv_fix_effects$opt_K),
      kind = function(r) has_names(r, c("fit_cv_fix_effects", "y_penalty_inv"))),
    C_pred_ff_inter = list(
      args = function() {
        pr <- small_interaction()
        out <- interaction_fit()
        rows <- sample.int(10, 4)
        with_n(list(fit = out$fit_cv_fix_effects, y_mat = pr$y,
                    x_list_new = lapply(pr$x_list, function(x) x[rows, , drop = FALSE]),
                    x_param_list = pr$x_param_list, y_param_list = pr$y_param_list,
                    y_penalty_inv = out$y_penalty_inv), 10)
      },
      check = function(r) is_num_matrix(r, 4, 7),
      kind = function(r) is_num_matrix(r)),
    C_stepwise_adaptive = list(
      args = function() {
        pr <- small_interaction()
        with_n(inter_args(pr, x_param_list = pr$x_param_list, spare_param_list = pr$x_param_list,
                          y_param_list = pr$y_param_list, fold_list = pr$folds, max_comp = 2L,
                          stop_ratio = 0.001), 10)
      },
      check = function(r) has_names(r, c("opt_main_index", "opt_inter_index", "inter_mat")) &&
        is.integer(r$opt_main_index) && is.integer(r$inter_mat),
      kind = function(r) has_names(r, c("opt_main_index", "opt_inter_index", "inter_mat"))),
    C_find_coef_ff_interaction = list(
      args = function() {
        pr <- small_interaction()
        out <- interaction_fit()
        with_n(list(fit = out$fit_cv_fix_effects, x_list = pr$x_list, y_mat = pr$y,
                    x_param_list = pr$x_param_list, y_param_list = pr$y_param_list,
                    y_penalty_inv = out$y_penalty_inv), 10)
      },
      check = function(r) has_names(r, coef_names) && length(r$coef_main) == 2 &&
        length(r$coef_inter) == 2,
      kind = function(r) has_names(r, coef_names)),
    c_cv_ff_spike = list(
      args = function() {
        pb <- small_spike()
        with_n(list(t_x_list = pb$t_x, x_list = pb$x, y_mat = pb$y, x_param_list = pb$x_param,
                    y_param_list = pb$y_param, fold_mat = pb$folds, max_comp = 2L,
                    stop_ratio = 0.01), pb$n)
      },
      check = function(r) has_names(r, spike_names) && is_num_matrix(r$min_cv_mat, 2) &&
        is_int(r$opt_comp) && length(r$Beta_list) == 2 &&
        identical(lapply(r$Beta_list, dim), list(c(16L, 16L), c(12L, 16L))),
      kind = function(r) has_names(r, spike_names)),
    max_eig = list(
      args = function() with_n(list(sym_mat = crossprod(matrix(rnorm(16), 4))), 4),
      check = function(r) is_num(r, 1),
      kind = function(r) is.double(r) && length(r) == 1),
    max_H = list(
      args = function() {
        p <- sample(6:9, 1)
        g <- sample(2:3, 1)
        m <- qr.Q(qr(matrix(rnorm(p * g), p)))
        with_n(list(a_vec = rnorm(p), m_mat = m, t_start = rep(0, g),
                    k_tail = as.integer(p - sample(1:2, 1)), rho = runif(1, 0.5, 2),
                    alpha = runif(1, 0, 0.8)), p)
      },
      check = function(r) has_names(r, c("x", "t")) && is_num(r$x) && is_num(r$t),
      kind = function(r) has_names(r, c("x", "t"))),
    C_cv_ff_sig = list(
      args = function() {
        cs <- small_ff()
        with_n(list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y,
                    x_param_list = cs$x_param, y_param_list = cs$y_param, fold_list = cs$folds,
                    max_comp = 2L, stop_ratio = 0.01), 12)
      },
      check = function(r) has_names(r, ff_names) && is_int(r$opt_K) &&
        length(r$beta.expan.coef) == 2,
      kind = function(r) has_names(r, ff_names)),
    C_cv_ff_sig_with_scalar = list(
      args = function() {
        cs <- small_ff()
        with_n(list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y,
                    z_mat = cbind(rnorm(12), runif(12)), x_param_list = cs$x_param,
                    y_param_list = cs$y_param, fold_list = cs$folds, max_comp = 2L,
                    stop_ratio = 0.01), 12)
      },
      check = function(r) has_names(r, ff_scalar_names) && is_int(r$opt_K) &&
        is_num_matrix(r$gamma.expan.coef, NULL, 2),
      kind = function(r) has_names(r, ff_scalar_names)),
    cv_hd_msof = list(
      args = function() {
        n <- 12
        n_pred <- 2
        n_basis <- 4
        grid <- seq(0, 1, length.out = 8)
        pen <- penalty_pair(n_basis, n_quad = 101)
        basis <- t(bspline_basis(grid, n_basis))
        with_n(list(x_list = lapply(seq_len(n_pred), function(j) random_smooth_curves(n, grid, 2)),
                    y_mat = matrix(rnorm(n * 2), n),
                    basis_list = rep(list(basis), n_pred),
                    param_list = list(NULL, c(0.01, 1), pen[[1]], pen[[2]], n_basis, NULL,
                                      cbind(c(1, 0.5), c(0.2, 0.5))),
                    fold_list = shuffled_folds(n, 3), max_comp = 2L, thresh = 0.05), n)
      },
      check = function(r) has_names(r, hd_names) && is_int(r$opt.K) &&
        is_num_matrix(r$XbTransInv, 12, 8) && is_num_matrix(r$Beta, 8) &&
        length(r$errors) == 4,
      kind = function(r) has_names(r, hd_names)),
    get_pred_msof = list(
      args = function() {
        n <- 10
        n_new <- 4
        n_pred <- 2
        n_basis <- 3
        k <- 2
        p <- c(6, 5)
        with_n(list(x_new_list = lapply(p, function(pj) matrix(rnorm(n_new * pj), n_new)),
                    x_scale = runif(1, 0.5, 2),
                    xb_train = matrix(rnorm(n * n_pred * n_basis), n),
                    beta_mat = matrix(rnorm(n_pred * n_basis * k), n_pred * n_basis),
                    norm_trans_inv = diag(n_basis) + upper.tri(diag(n_basis)) * 0.1,
                    mu_x_list = lapply(p, rnorm),
                    basis_list = lapply(p, function(pj) matrix(rnorm(pj * n_basis), pj)),
                    y_train = matrix(rnorm(n * 2), n),
                    n_new = as.integer(n_new), n_basis = as.integer(n_basis),
                    n_pred = as.integer(n_pred)), n)
      },
      check = function(r) is_num_matrix(r, 4, 2),
      kind = function(r) is_num_matrix(r)),
    C_cv_mof = list(
      args = function() {
        cs <- small_ff()
        with_n(list(t_x_list = cs$t_x_list, x_list = cs$x_list, y_mat = cs$y,
                    param_list = cs$x_param, fold_list = cs$folds, max_comp = 2L,
                    stop_ratio = 0.01), 12)
      },
      check = function(r) has_names(r, mof_names) && is_int(r$opt_K),
      kind = function(r) has_names(r, mof_names)),
    c_prod = list(
      args = function() with_n(list(a_mat = matrix(rnorm(6), 3), b_mat = matrix(rnorm(8), 2)), 3),
      check = function(r) is_num_matrix(r, 3, 4),
      kind = function(r) is_num_matrix(r)),
    C_cv_nonlinear_ff = list(
      args = function() {
        nc <- nonlinear_case(small_ff())
        with_n(list(x_mat = nc$x_mat, y_mat = nc$y, x_param_list = nc$x_param,
                    y_param_list = nc$y_param, fold_mat = nc$fold_mat, max_comp = 2L,
                    stop_ratio = 0.01), 12)
      },
      check = function(r) has_names(r, nonlinear_names) && is_int(r$opt_K) &&
        is_num_matrix(r$opt_T, 12, r$opt_K),
      kind = function(r) has_names(r, nonlinear_names)),
    c_cv_spiky_scalar_on_function = list(
      args = function() {
        n <- 12
        t_list <- lapply(c(17, 9), function(m) seq(0, 1, length.out = m))
        x_list <- lapply(t_list, function(t) random_smooth_curves(n, t, 2))
        J <- 2L
        N <- 3L
        with_n(list(t_x_list = t_list, x_list = x_list,
                    y_vec = rowMeans(x_list[[1]][, 5:7]) + rnorm(n, sd = 0.3),
                    x_param_list = list(NULL, c(0.5, 1), c(0.1, 1), J,
                                        cached_daubechies_table(N, 3), N,
                                        wavelet_boundaries(J, N), c(1, 0.1)),
                    fold_list = shuffled_folds(n, 3)), n)
      },
      check = function(r) has_names(r, spiky_names) && is_num_matrix(r$error_mat, 2, 2) &&
        is_int(r$opt_level) && length(r$coef) == 2 &&
        identical(lengths(r$coef), c(17L, 9L)),
      kind = function(r) has_names(r, spiky_names)),
    basic_max = list(
      args = function() with_n(list(v = rnorm(6), alpha = 0.3), 6),
      check = function(r) has_names(r, c("x", "m", "norm", "id_nonzero", "id_zero")) &&
        length(r$x) == 6 && is.integer(r$m),
      kind = function(r) has_names(r, c("x", "m", "norm", "id_nonzero", "id_zero"))),
    find_orth_basis = list(
      args = function() with_n(list(row_mat = matrix(rnorm(15), 3)), 3),
      check = function(r) is_num_matrix(r, 3, 5),
      kind = function(r) is_num_matrix(r))
  )
}
