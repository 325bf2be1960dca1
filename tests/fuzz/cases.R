# Valid arguments for every registered routine (small, random, so that a call takes
# milliseconds), with the shape a valid call must return (`check`) and the kind of object any
# successful call must return (`kind`). `args()` returns the named argument list with the
# number of observations in play as attribute "n" (the fold mutations need it).
# The fixtures of the R suite (bases, penalties, curves, folds, wavelet tables) are reused.

local({
  helpers <- file.path(fuzz_dir, "..", "testthat")
  for (f in c("helper-fixtures.R", "helper-wavelets.R")) {
    sys.source(file.path(helpers, f), envir = globalenv())
  }
})

is_num_matrix <- function(x, rows = NULL, cols = NULL) {
  is.matrix(x) && is.double(x) && (is.null(rows) || nrow(x) == rows) &&
    (is.null(cols) || ncol(x) == cols)
}
is_num <- function(x, len = NULL) is.double(x) && is.null(dim(x)) && (is.null(len) || length(x) == len)
is_int <- function(x, len = 1) is.integer(x) && is.null(dim(x)) && length(x) == len
has_names <- function(x, nms) is.list(x) && identical(names(x), nms)
with_n <- function(args, n) structure(args, n = as.integer(n))

# Tables are cached: they depend only on (N, r) and take longer than a call to build.
wavelet_table_cache <- new.env()
cached_daubechies_table <- function(N, r) {
  key <- paste(N, r)
  if (is.null(wavelet_table_cache[[key]])) wavelet_table_cache[[key]] <- daubechies_table(N, r)
  wavelet_table_cache[[key]]
}

hd_names <- c("XbTransInv", "X.scale", "Beta", "normTransInv", "mu.x", "errors", "opt.K",
              "opt.eta", "opt.lambda", "opt.tau", "min.error")
spiky_names <- c("error_mat", "min_cv_error", "opt_level", "opt_shift", "opt_lower_bound",
                 "opt_level_vec", "opt_alpha", "opt_lambda", "coef", "mu")

fuzz_cases <- function() {
  list(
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
    cv_hd_msof = list(
      args = function() {
        n <- 12
        n_pred <- 2
        n_basis <- 4
        grid <- seq(0, 1, length.out = 8)
        pen <- penalty_pair(n_basis, n_quad = 101)
        basis <- t(bspline_basis(grid, n_basis))
        with_n(list(x_list = lapply(seq_len(n_pred), function(j) smooth_curves(n, grid, 2)),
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
    c_prod = list(
      args = function() with_n(list(a_mat = matrix(rnorm(6), 3), b_mat = matrix(rnorm(8), 2)), 3),
      check = function(r) is_num_matrix(r, 3, 4),
      kind = function(r) is_num_matrix(r)),
    c_cv_spiky_scalar_on_function = list(
      args = function() {
        n <- 12
        t_list <- lapply(c(17, 9), function(m) seq(0, 1, length.out = m))
        x_list <- lapply(t_list, function(t) smooth_curves(n, t, 2))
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
