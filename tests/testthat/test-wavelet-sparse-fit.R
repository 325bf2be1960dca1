# The sparse wavelet function-on-function fit through its registered routine: result layout,
# combination order, selection and ties, the final fit's identities, many folds, bad input.

# A small problem: two predictors on grids of different lengths, a response with a sharp
# local feature, D4 tables on both sides.
spike_problem <- function(n = 30, m = c(32, 24), m_y = 32, seed = 1) {
  set.seed(seed)
  t_x <- lapply(m, function(k) (seq_len(k) - 0.5) / k)
  x <- lapply(t_x, function(t) random_smooth_curves(n, t))
  t_y <- (seq_len(m_y) - 0.5) / m_y
  kernel <- outer(t_x[[1]], t_y, function(s, u) exp(-300 * (s - u)^2))
  y <- x[[1]] %*% kernel / m[1] + 0.05 * matrix(rnorm(n * m_y), n)
  y[, abs(t_y - 0.6) < 0.05] <- y[, abs(t_y - 0.6) < 0.05] + x[[2]][, 5]
  tab <- daubechies_table(3, 4)
  list(t_x = t_x, x = x, y = y, t_y = t_y, tab = tab, n = n,
       x_param = list(NULL, c(0, 0.5), c(0, 1), 2L, tab, 3L, wavelet_boundaries(2, 3),
                      c(0.1, 1)),
       y_param = list(t_y, c(0, 0.5), 0, 2L, tab, 3L, wavelet_boundaries(2, 3), c(0, 1)),
       folds = fold_matrix(shuffled_folds(n, 5), n))
}

spike_fit <- function(pb, x_param = pb$x_param, y_param = pb$y_param, folds = pb$folds,
                      max_comp = 3L, stop_ratio = 0.01, y = pb$y, x = pb$x, t_x = pb$t_x) {
  qv_call("c_cv_ff_spike", t_x, x, y, x_param, y_param, folds, max_comp, stop_ratio)
}

spike_names <- c("min_cv_mat", "mu", "Beta_list", "opt_comp", "opt_i_level_x", "opt_alpha_x",
                 "opt_tau_x", "opt_lambda_x", "opt_i_level_y", "opt_alpha_y", "opt_tau_y",
                 "opt_lambda_y", "param_index_set_x", "param_index_set_y", "opt_i_x", "opt_i_y")

# The smoothed responses of a response combination, in plain R.
smoothed_response <- function(pb, y_param, combo) {
  b <- y_param[[7]]
  basis <- wavelet_basis_r(y_param[[5]], y_param[[6]], y_param[[4]], pb$t_y)
  theta <- pb$y %*% t(basis) / length(pb$t_y)
  k <- b[combo[1] + 1]
  level <- findInterval(seq_len(k) - 1, b)
  d <- 2^(2 * combo[2] * level) * exp((level - combo[1]) * combo[3]) * combo[4] + 1
  sweep(theta[, seq_len(k), drop = FALSE], 2, d, "/") %*% basis[seq_len(k), , drop = FALSE]
}

test_that("the routine is registered with eight arguments ahead of max_eig", {
  calls <- getDLLRegisteredRoutines("Quorvantel")$.Call
  expect_identical(calls[["_Quorvantel_c_cv_ff_spike"]]$numParameters, 8L)
  expect_lt(match("_Quorvantel_c_cv_ff_spike", names(calls)),
            match("_Quorvantel_max_eig", names(calls)))
})

test_that("the result lists sixteen elements and the combinations in loop order", {
  pb <- spike_problem()
  # N = 2 with made-up tables (any tables of the layout are accepted): a hat and a sine.
  g <- seq(0, 2, length.out = 33)
  tab2 <- cbind(1 - abs(g - 1), sin(pi * g))
  alpha <- c(0.2, 0.9)
  lambda <- c(0.5, 2, 8)
  x_param <- list(NULL, alpha, 0.3, 1L, tab2, 2L, wavelet_boundaries(1, 2), lambda)
  r <- spike_fit(pb, x_param = x_param, max_comp = 4L)
  expect_identical(names(r), spike_names)
  expected_x <- cbind(1, rep(alpha, each = 3), 0.3, rep(lambda, 2))
  expect_identical(r$param_index_set_x, expected_x)
  expected_y <- as.matrix(expand.grid(lambda = c(0, 1), tau = 0, alpha = c(0, 0.5),
                                      level = 1:2)[, 4:1])
  dimnames(expected_y) <- NULL
  expect_identical(r$param_index_set_y, expected_y + 0)

  for (nm in c("opt_comp", "opt_i_level_x", "opt_i_level_y", "opt_i_x", "opt_i_y")) {
    expect_true(is.integer(r[[nm]]) && length(r[[nm]]) == 1, info = nm)
  }
  expect_identical(dim(r$min_cv_mat), c(4L, 6L))
  expect_length(r$mu, length(pb$t_y))
  expect_length(r$Beta_list, 2)
  expect_identical(dim(r$Beta_list[[1]]), c(32L, 32L))
  expect_identical(dim(r$Beta_list[[2]]), c(24L, 32L))
  # the chosen values are the chosen rows, and the chosen entry is the first minimum
  expect_equal(c(r$opt_i_level_x, r$opt_alpha_x, r$opt_tau_x, r$opt_lambda_x),
               r$param_index_set_x[r$opt_i_x + 1, ])
  expect_equal(c(r$opt_i_level_y, r$opt_alpha_y, r$opt_tau_y, r$opt_lambda_y),
               r$param_index_set_y[r$opt_i_y + 1, ])
  expect_identical(which.min(r$min_cv_mat), r$opt_i_x * 4L + r$opt_comp)
})

test_that("entries past a combination's component count hold 1e30", {
  pb <- spike_problem()
  x_param <- pb$x_param
  x_param[[2]] <- 0.5
  x_param[[3]] <- 0
  x_param[[4]] <- 1L
  x_param[[7]] <- wavelet_boundaries(1, 3)
  x_param[[8]] <- 1
  y_param <- pb$y_param
  y_param[[2]] <- 0.5
  y_param[[4]] <- 1L
  y_param[[7]] <- wavelet_boundaries(1, 3)
  y_param[[8]] <- 1
  # a stopping ratio no component can reach keeps only the first one
  r <- spike_fit(pb, x_param, y_param, max_comp = 3L, stop_ratio = 1e10)
  expect_identical(dim(r$min_cv_mat), c(3L, 1L))
  expect_true(is.finite(r$min_cv_mat[1, 1]) && r$min_cv_mat[1, 1] < 1e20)
  expect_identical(r$min_cv_mat[2:3, 1], c(1e30, 1e30))
  expect_identical(r$opt_comp, 1L)
  expect_identical(c(r$opt_i_x, r$opt_i_y), c(0L, 0L))
  # with a stopping ratio of 0 every count has an error
  r0 <- spike_fit(pb, x_param, y_param, max_comp = 3L, stop_ratio = 0)
  expect_true(all(r0$min_cv_mat < 1e20))
})

test_that("equal errors go to the earlier combination", {
  pb <- spike_problem()
  x_param <- pb$x_param
  x_param[[2]] <- c(0.5, 0.5)
  x_param[[3]] <- 0
  x_param[[4]] <- 1L
  x_param[[7]] <- wavelet_boundaries(1, 3)
  x_param[[8]] <- c(2, 2)
  y_param <- pb$y_param
  y_param[[2]] <- c(0.5, 0.5)
  y_param[[4]] <- 1L
  y_param[[7]] <- wavelet_boundaries(1, 3)
  y_param[[8]] <- 1
  r <- spike_fit(pb, x_param, y_param)
  # four identical predictor combinations, two identical response combinations
  expect_identical(r$opt_i_y, 0L)
  expect_identical(r$opt_i_x, 0L)
  for (c in 2:4) expect_identical(r$min_cv_mat[, c], r$min_cv_mat[, 1])
})

test_that("the intercept and surfaces reproduce and project the smoothed responses", {
  pb <- spike_problem(seed = 3)
  r <- spike_fit(pb)
  y_hat <- smoothed_response(pb, pb$y_param, r$param_index_set_y[r$opt_i_y + 1, ])
  m <- lengths(pb$t_x)
  corr <- Reduce(`+`, lapply(1:2, function(j) colMeans(pb$x[[j]]) %*% r$Beta_list[[j]] / m[j]))
  scale <- max(abs(colMeans(y_hat)))
  # rounding of a few matrix products on entries of order one
  expect_lt(max(abs(r$mu + drop(corr) - colMeans(y_hat))), 1e-10 * scale)

  # The fitted curves are the projection of the smoothed responses on the intercept and the
  # orthonormal scores, so their residual is orthogonal to the fitted part.
  fitted <- Reduce(`+`, lapply(1:2, function(j) pb$x[[j]] %*% r$Beta_list[[j]] / m[j]))
  fitted <- sweep(fitted, 2, r$mu, "+")
  centred_fit <- sweep(fitted, 2, colMeans(y_hat))
  cross <- crossprod(centred_fit, y_hat - fitted)
  expect_lt(max(abs(cross)), 1e-8 * sum(y_hat^2))
  expect_lt(sum((y_hat - fitted)^2), sum(sweep(y_hat, 2, colMeans(y_hat))^2))
})

test_that("ten folds work and a fold without validation rows changes nothing", {
  pb <- spike_problem(n = 30)
  folds <- fold_matrix(shuffled_folds(30, 10), 30)
  r <- spike_fit(pb, folds = folds, max_comp = 4L, stop_ratio = 0.05)
  cv <- r$min_cv_mat
  expect_true(all(is.finite(r$mu)) && all(is.finite(r$Beta_list[[1]])))
  # in every column the errors come first, the unused entries after them
  used <- cv < 1e20
  expect_true(all(used[1, ]))
  expect_true(all(apply(used, 2, function(u) all(diff(u) <= 0))))
  expect_true(all(cv[!used] == 1e30))
  # an empty eleventh fold trains on all rows and adds nothing
  expect_identical(spike_fit(pb, folds = cbind(folds, 0L), max_comp = 4L, stop_ratio = 0.05), r)
})

test_that("bad input gives clear errors", {
  pb <- spike_problem(n = 20)
  set_x <- function(pos, value) {
    p <- pb$x_param
    p[pos] <- list(value)
    p
  }
  set_y <- function(pos, value) {
    p <- pb$y_param
    p[pos] <- list(value)
    p
  }
  folds <- pb$folds
  bad_flag <- folds
  bad_flag[3, 1] <- 2L
  na_flag <- folds
  na_flag[4, 2] <- NA_integer_
  wide <- pb$x
  wide[[2]] <- cbind(wide[[2]], 0)
  short <- pb$x
  short[[1]] <- short[[1]][-1, ]
  cases <- list(
    list(list(x_param = set_x(4, 0L)), "x_param_list'[[4]] (J): must be at least 1"),
    list(list(y_param = set_y(4, 0L)), "y_param_list'[[4]] (J): must be at least 1"),
    list(list(x_param = set_x(2, numeric(0))),
         "x_param_list'[[2]] (alpha grid): must not be empty"),
    list(list(x_param = set_x(3, numeric(0))), "x_param_list'[[3]] (tau grid): must not be empty"),
    list(list(x_param = set_x(8, numeric(0))),
         "x_param_list'[[8]] (lambda grid): must not be empty"),
    list(list(y_param = set_y(2, numeric(0))),
         "y_param_list'[[2]] (alpha grid): must not be empty"),
    list(list(y_param = set_y(8, numeric(0))),
         "y_param_list'[[8]] (lambda grid): must not be empty"),
    list(list(y_param = set_y(1, numeric(0))),
         "y_param_list'[[1]] (response grid): must not be empty"),
    list(list(t_x = list(pb$t_x[[1]], numeric(0))), "'t_x_list'[[2]]: must not be empty"),
    list(list(x_param = set_x(8, c(1, 0))), "lambda grid): values must be positive, entry 2 is 0"),
    list(list(x_param = set_x(8, -1)), "lambda grid): values must be positive, entry 1 is -1"),
    list(list(folds = bad_flag), "fold 1: entries must be 0 or 1, row 3 holds 2"),
    list(list(folds = na_flag), "fold 2: entries must be 0 or 1, row 4 holds NA"),
    list(list(folds = folds[-1, ]), "'fold_mat': expected 20 rows"),
    list(list(x_param = set_x(7, c(6L, 11L, 17L))),
         "entry 2 is 11, but a basis with J = 2 and N = 3 needs 10"),
    list(list(x_param = set_x(7, c(6L, 10L))), "expected J + 1 = 3 entries, got 2"),
    list(list(y_param = set_y(6, 2L)), "y_param_list'[[7]] (level boundaries): entry 1 is 6"),
    list(list(x_param = set_x(5, pb$tab[, 1, drop = FALSE])), "at least 2 rows and 2 columns"),
    list(list(x = wide), "'x_list'[[2]]: expected 24 columns"),
    list(list(x = short), "'x_list'[[1]]: expected 20 rows"),
    list(list(t_x = pb$t_x[1]), "'t_x_list': expected 2 grids"),
    list(list(y_param = set_y(1, pb$t_y[-1])), "response grid): expected 32 points"),
    list(list(max_comp = 0L), "'max_comp': must be at least 1, got 0"),
    # constant responses have no variation to explain: every error is undefined
    list(list(y = matrix(1, 20, 32)),
         "no parameter combination gave a finite cross-validation error")
  )
  for (case in cases) {
    expect_error(do.call(spike_fit, c(list(pb), case[[1]])), case[[2]], fixed = TRUE,
                 info = case[[2]])
  }
})
