# The spiky scalar-on-function fit from R: agreement with a plain R version, the result layout,
# the identities of the final fit, spike recovery, and bad input.

spiky_data <- function(seed, n = 30, grids = c(33, 20)) {
  set.seed(seed)
  t_list <- lapply(grids, function(m) seq(0, 1, length.out = m))
  x_list <- lapply(t_list, function(t) random_smooth_curves(n, t))
  y <- rowMeans(x_list[[1]][, 10:12, drop = FALSE]) + rnorm(n, sd = 0.3)
  list(t = t_list, x = x_list, y = y, folds = shuffled_folds(n, 5))
}

run_spiky <- function(d, alphas, lambdas, J, tab, N, bounds, b = wavelet_boundaries(J, N)) {
  qv_call("c_cv_spiky_scalar_on_function", d$t, d$x, d$y,
          spiky_params(alphas, lambdas, J, tab, N, bounds, b), d$folds)
}

test_that("the routine is registered with five arguments", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  expect_identical(routines[["_Quorvantel_c_cv_spiky_scalar_on_function"]]$numParameters, 5L)
  pos <- match(c("_Quorvantel_c_prod", "_Quorvantel_c_cv_spiky_scalar_on_function",
                 "_Quorvantel_basic_max"), names(routines))
  expect_false(is.unsorted(pos))
})

test_that("the fit agrees with a plain R version, including the 0.95 acceptance rules", {
  tab3 <- daubechies_table(3, 5)
  tab5 <- daubechies_table(5, 4)
  cases <- list(
    # decreasing lower bounds: the overall smallest error sits at the smaller bound but is not
    # 5% below the best at the larger one
    list(seed = 2, grids = c(33, 20), J = 3, tab = tab3, N = 3, bounds = c(1, 0.1),
         rule_decides = TRUE),
    # one lower bound: a level-3 candidate improves on the level-2 best by less than 5%
    list(seed = 5, grids = c(33, 20), J = 3, tab = tab3, N = 3, bounds = 0.5,
         rule_decides = TRUE),
    # N = 5, increasing bounds, one predictor on a grid that is not dyadic
    list(seed = 7, grids = 45, J = 2, tab = tab5, N = 5, bounds = c(0.1, 1),
         rule_decides = NA),
    # n = 200: 160 training rows per fold, at least twice the 52 columns of level 3, so every
    # level goes through the folds' small triangular factors instead of the QR route
    list(seed = 11, n = 200, grids = c(33, 20), J = 3, tab = tab3, N = 3, bounds = c(1, 0.1),
         rule_decides = NA))
  alphas <- c(0.5, 1)
  lambdas <- c(1e-3, 0.1, 1)
  for (cs in cases) {
    d <- spiky_data(cs$seed, n = if (is.null(cs$n)) 30 else cs$n, grids = cs$grids)
    r <- run_spiky(d, alphas, lambdas, cs$J, cs$tab, cs$N, cs$bounds)
    ref <- spiky_reference(d$t, d$x, d$y, alphas, lambdas, cs$J, cs$tab, cs$N, cs$bounds,
                           d$folds)
    # QR route or small factors against direct solves: rounding only
    expect_equal(r, ref[names(r)], tolerance = 1e-8)
    if (isTRUE(cs$rule_decides)) {
      cand <- ref$candidates
      overall <- cand[which.min(cand$error), ]
      expect_false(overall$level == r$opt_level && overall$shift == r$opt_shift &&
                     overall$lower_bound == r$opt_lower_bound)
    }
  }
})

test_that("the result has its layout and the final fit its identities", {
  d <- spiky_data(3)
  tab <- daubechies_table(3, 5)
  alphas <- c(0.25, 1, 2)
  lambdas <- c(0.01, 1)
  r <- run_spiky(d, alphas, lambdas, 2, tab, 3, c(1, 0.2))
  expect_named(r, c("error_mat", "min_cv_error", "opt_level", "opt_shift", "opt_lower_bound",
                    "opt_level_vec", "opt_alpha", "opt_lambda", "coef", "mu"))
  expect_identical(dim(r$error_mat), c(3L, 2L))
  expect_type(r$opt_level, "integer")
  expect_type(r$opt_level_vec, "integer")
  b <- wavelet_boundaries(2, 3)
  expect_identical(r$opt_level_vec, rep(rep(0:2, diff(c(0L, b)))[seq_len(b[r$opt_level + 1])], 2))
  expect_length(r$coef, 2)
  expect_identical(lengths(r$coef), c(33L, 20L))
  # first smallest entry in column-major order
  pos <- which(r$error_mat == min(r$error_mat), arr.ind = TRUE)[1, ]
  expect_identical(r$min_cv_error, min(r$error_mat))
  expect_identical(r$opt_alpha, alphas[pos[1]])
  expect_identical(r$opt_lambda, lambdas[pos[2]])
  # mu plus the mean corrections is the mean response
  corr <- sum(vapply(1:2, function(j) sum(colMeans(d$x[[j]]) * r$coef[[j]]) / length(d$t[[j]]), 0))
  expect_equal(r$mu + corr, mean(d$y), tolerance = 1e-12)

  # J = 1 tries only the shift 0.5
  r1 <- run_spiky(d, alphas, lambdas, 1, tab, 3, 1)
  expect_identical(r1$opt_level, 1L)
  expect_identical(r1$opt_shift, 0.5)
  expect_length(r1$opt_level_vec, 2 * 10)
})

test_that("spikes are recovered better than by a plain ridge fit with the same folds", {
  set.seed(11)
  n <- 120
  m <- 128
  t <- seq(0, 1, length.out = m)
  beta_true <- 4 * exp(-((t - 0.3) / 0.015)^2) - 3 * exp(-((t - 0.72) / 0.015)^2)
  # rough curves (a random walk plus white noise), so that local features are identifiable
  x <- t(apply(matrix(rnorm(n * m), n), 1, cumsum)) / sqrt(m) + matrix(rnorm(n * m), n)
  y <- drop(x %*% beta_true) / m + rnorm(n, sd = 0.05)
  folds <- shuffled_folds(n, 5)
  r <- qv_call("c_cv_spiky_scalar_on_function", list(t), list(x), y,
               spiky_params(c(0.25, 0.5, 1, 2), 10^(-6:0), 5, daubechies_table(3, 6), 3,
                            c(1, 0.1, 0.01)), folds)
  est <- r$coef[[1]]

  # ridge regression on the discretized curves, lambda chosen on the same folds
  xs <- x / m
  ridge_fit <- function(rows, lam) {
    a <- sweep(xs[rows, ], 2, colMeans(xs[rows, ]))
    drop(solve(crossprod(a) + lam * diag(m), crossprod(a, y[rows] - mean(y[rows]))))
  }
  lams <- 10^seq(-8, 0, by = 0.5)
  cv <- vapply(lams, function(l) sum(vapply(folds, function(te) {
    tr <- setdiff(seq_len(n), te)
    b <- ridge_fit(tr, l)
    pred <- sweep(xs[te, , drop = FALSE], 2, colMeans(xs[tr, ])) %*% b
    sum((pred - (y[te] - mean(y[tr])))^2)
  }, 0)), 0)
  ridge <- ridge_fit(seq_len(n), lams[which.min(cv)])

  expect_lt(r$min_cv_error, min(cv))
  expect_lt(sqrt(mean((est - beta_true)^2)), sqrt(mean((ridge - beta_true)^2)))
  # both spikes located within a grid step, with more of their height than ridge keeps
  expect_lt(abs(t[which.max(est)] - 0.3), 1 / (m - 1))
  expect_lt(abs(t[which.min(est)] - 0.72), 1 / (m - 1))
  expect_gt(max(est), max(ridge))
  expect_lt(min(est), min(ridge))
})

test_that("bad input gives clear errors", {
  d <- spiky_data(4, n = 12, grids = c(17, 9))
  d$folds <- list(1:4, 5:8, 9:12)
  tab <- daubechies_table(3, 3)
  ok <- spiky_params(c(0.5, 1), c(0.1, 1), 2, tab, 3, c(1, 0.1))
  call_with <- function(params = ok, t = d$t, x = d$x, y = d$y, folds = d$folds) {
    qv_call("c_cv_spiky_scalar_on_function", t, x, y, params, folds)
  }
  expect_silent(call_with())
  set_elt <- function(pos, value) {
    p <- ok
    p[pos] <- list(value)
    p
  }
  cases <- list(
    list(set_elt(5, tab[1, , drop = FALSE]), "at least 2 rows and 2 columns"),
    list(set_elt(5, cbind(tab, tab[, 1])), "got 25 x 3"),
    list(set_elt(5, tab[, 1]), "Not a matrix."),
    list(set_elt(6, 0L), "'x_param_list'[[6]] (N): must be at least 1, got 0"),
    list(set_elt(4, 0L), "'x_param_list'[[4]] (J): must be at least 1, got 0"),
    list(set_elt(4, NA_integer_), "(J): must be at least 1, got NA"),
    list(set_elt(7, c(6L, 10L)), "expected J + 1 = 3 entries, got 2"),
    list(set_elt(7, c(6L, 10L, 15L)), "entry 3 is 15, but a basis with J = 2 and N = 3 needs 16"),
    list(set_elt(7, wavelet_boundaries(2, 2)), "entry 1 is 4"),
    list(set_elt(2, numeric(0)), "(alpha grid): must not be empty"),
    list(set_elt(3, numeric(0)), "(lambda grid): must not be empty"),
    list(set_elt(8, numeric(0)), "(lower-bound grid): must not be empty"),
    list(ok[1:7], "Index out of bounds: [index=7; extent=7]."))
  for (cs in cases) expect_error(call_with(params = cs[[1]]), cs[[2]], fixed = TRUE)

  expect_error(call_with(folds = list(1:4, c(5, 13))),
               "argument 'fold_list', fold 2: row 13 is outside 1..12", fixed = TRUE)
  expect_error(call_with(folds = list(c(0L, 1L))), "row 0 is outside 1..12", fixed = TRUE)
  expect_error(call_with(folds = list(c(2L, NA))), "row NA is outside", fixed = TRUE)
  expect_error(call_with(folds = list(c(2L, 2L))), "fold 1: row 2 is repeated", fixed = TRUE)
  expect_error(call_with(folds = list(1:12)), "leaves no training rows", fixed = TRUE)
  expect_error(call_with(folds = list()), "at least one fold", fixed = TRUE)
  expect_error(call_with(x = list(d$x[[1]], d$x[[2]][, -1])),
               "argument 'x_list'[[2]]: expected 9 columns (the points of 't_x_list'[[2]]), got 8",
               fixed = TRUE)
  expect_error(call_with(x = list(d$x[[1]][-1, ], d$x[[2]])),
               "argument 'x_list'[[1]]: expected 12 rows, got 11", fixed = TRUE)
  expect_error(call_with(t = d$t[1]),
               "argument 't_x_list': expected 2 grids (one per element of 'x_list'), got 1",
               fixed = TRUE)

  # no candidate is accepted when every error is non-finite
  y_na <- d$y
  y_na[3] <- NA
  expect_error(call_with(y = y_na), "no tuning candidate gave a finite cross-validation error",
               fixed = TRUE)
  # alpha = 0 leaves the level weights undefined: its errors are not finite and never chosen
  expect_error(call_with(params = set_elt(2, 0)), "no tuning candidate", fixed = TRUE)
  r <- call_with(params = set_elt(2, c(0, 1)))
  expect_true(all(is.nan(r$error_mat[1, ])))
  expect_identical(r$opt_alpha, 1)
})
