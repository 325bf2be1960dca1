# The damped Newton search, the high-dimensional scalar-on-function fit and its prediction.

# n observations of J predictors on a grid, responses driven by the `active` predictors.
hd_data <- function(n, J, active, n_basis = 5, n_grid = 25, q = 2, noise = 0.1) {
  grid <- seq(0, 1, length.out = n_grid)
  x <- lapply(seq_len(J), function(j) random_smooth_curves(n, grid))
  signal <- sapply(active, function(j) x[[j]] %*% sin((j + 1) * grid) / n_grid)
  signal <- matrix(signal, n)
  y <- signal %*% matrix(rnorm(length(active) * q), length(active), q) +
    noise * matrix(rnorm(n * q), n, q)
  pen <- penalty_pair(n_basis)
  list(x = x, y = y, basis = rep(list(t(bspline_basis(grid, n_basis))), J),
       k0 = pen[[1]], k1 = pen[[2]], n_basis = n_basis, grid = grid)
}

hd_params <- function(d, eta, pairs) {
  list(NULL, eta, d$k0, d$k1, d$n_basis, NULL, pairs)
}

run_cv <- function(d, eta, pairs, folds, max_comp = 3L, thresh = 0.05, y = d$y, seed = 9) {
  set.seed(seed)
  out <- NULL
  lines <- capture.output(
    out <- qv_call("cv_hd_msof", d$x, y, d$basis, hd_params(d, eta, pairs), folds, max_comp,
                   thresh))
  attr(out, "lines") <- lines
  out
}

# The whitened, scaled training design for one eta, computed directly.
design_for <- function(d, eta) {
  h <- lapply(seq_along(d$x), function(j) sweep(d$x[[j]], 2, colMeans(d$x[[j]])) %*% d$basis[[j]])
  s <- max(sapply(h, function(m) sqrt(rowSums(m^2))))
  uinv <- solve(chol(d$k0 + eta * d$k1))
  list(xb = do.call(cbind, lapply(h, function(m) m %*% uinv)) / s, uinv = uinv, scale = s)
}

set.seed(101)
hd <- hd_data(30, 4, active = c(1, 3))
hd_folds <- shuffled_folds(30, 3)
hd_pairs <- cbind(c(1, 0.5), c(0.2, 0.5))

test_that("max_H reaches the minimizer of the quadratic when alpha = 0", {
  set.seed(1)
  m <- qr.Q(qr(matrix(rnorm(8 * 3), 8)))
  a <- rnorm(8)
  rho <- 1.7
  k <- 5
  set.seed(2)
  r <- qv_call("max_H", a, m, rep(0, 3), k, rho, 0)
  after <- runif(1)
  expect_named(r, c("x", "t"))
  expect_length(r$x, 8)
  m1 <- m[1:3, ]
  m2 <- m[4:8, ]
  t_ref <- -solve(rho * crossprod(m1) + crossprod(m2),
                  rho * crossprod(m1, a[1:3]) + crossprod(m2, a[4:8]))
  expect_equal(r$t, drop(t_ref), tolerance = 1e-8)
  w <- drop(a + m %*% r$t)
  dn <- sqrt(rho * sum(w[1:3]^2) + sum(w[4:8]^2))
  expect_equal(r$x, c(sqrt(rho) * w[1:3], w[4:8] / sqrt(rho)) / dn, tolerance = 1e-10)
  # only max_eig's 3 draws were taken from the generator
  set.seed(2)
  expect_identical(runif(4)[4], after)
})

test_that("max_H with a sparse tail: unit norm, reproducible, early return", {
  set.seed(3)
  m <- qr.Q(qr(matrix(rnorm(12 * 4), 12)))
  a <- rnorm(12)
  alpha <- 0.5
  rho <- 0.8
  set.seed(4)
  r1 <- qv_call("max_H", a, m, rep(0, 4), 8L, rho, alpha)
  set.seed(4)
  r2 <- qv_call("max_H", a, m, rep(0, 4), 8L, rho, alpha)
  expect_identical(r1, r2)
  x1 <- r1$x[1:4]
  x2 <- r1$x[5:12]
  expect_equal(sum(x1^2) + rho * ((1 - alpha) * sum(x2^2) + alpha * sum(abs(x2))^2), 1)
  # a start whose gradient is already zero returns that start and draws nothing
  a0 <- drop(a - m %*% crossprod(m, a))
  set.seed(5)
  before <- .Random.seed
  r0 <- qv_call("max_H", a0, m, c(0, 0, 0, 0), 8L, 1, 0)
  expect_identical(r0$t, c(0, 0, 0, 0))
  expect_equal(r0$x, a0 / sqrt(sum(a0^2)))
  expect_identical(.Random.seed, before)
})

test_that("max_H rejects bad input", {
  m <- diag(3)[, 1:2]
  cases <- list(
    list(list(c(1, 2, 3), m, c(0, 0), 2L, 0, 0.5), "argument 'rho': must be positive"),
    list(list(c(1, 2, 3), m, c(0, 0), 2L, -1, 0.5), "argument 'rho'"),
    list(list(c(1, 2, 3), m, c(0, 0), 2L, 1, 1), "argument 'alpha': must lie in [0, 1)"),
    list(list(c(1, 2, 3), m, c(0, 0), 2L, 1, -0.1), "argument 'alpha'"),
    list(list(c(1, 2, 3), m, c(0, 0), 0L, 1, 0.5), "argument 'k_tail': must lie in 1..3, got 0"),
    list(list(c(1, 2, 3), m, c(0, 0), 4L, 1, 0.5), "argument 'k_tail': must lie in 1..3, got 4"),
    list(list(c(1, 2), m, c(0, 0), 1L, 1, 0.5), "argument 'm_mat' (one row per entry of 'a_vec')"),
    list(list(c(1, 2, 3), m, c(0, 0, 0), 2L, 1, 0.5),
         "argument 't_start': expected length 2 (the columns of 'm_mat'), got 3"))
  for (cs in cases) {
    expect_error(do.call(qv_call, c("max_H", cs[[1]])), cs[[2]], fixed = TRUE)
  }
})

test_that("the hd routines are registered with their argument counts, in table order", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_max_eig" = 1L, "_Quorvantel_max_H" = 6L,
                "_Quorvantel_cv_hd_msof" = 7L, "_Quorvantel_get_pred_msof" = 11L,
                "_Quorvantel_c_prod" = 2L)
  expect_equal(counts[names(expected)], expected)
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})

test_that("cv_hd_msof returns the elements of the chosen fit", {
  eta <- c(1e-3, 1e-1)
  fit <- run_cv(hd, eta, hd_pairs, hd_folds)
  expect_named(fit, c("XbTransInv", "X.scale", "Beta", "normTransInv", "mu.x", "errors",
                      "opt.K", "opt.eta", "opt.lambda", "opt.tau", "min.error"))
  expect_type(fit$opt.K, "integer")
  expect_false(any(startsWith(attr(fit, "lines"), "components stopped")))
  # one entry per (eta, pair), eta-major
  expect_length(fit$errors, 4)
  grid <- expand.grid(r = 1:2, e = 1:2)
  for (i in 1:4) {
    el <- fit$errors[[i]]
    expect_named(el, c("lambda", "tau", "eta", "errors"))
    expect_identical(el$eta, eta[grid$e[i]])
    expect_identical(el$tau, hd_pairs[grid$r[i], 1])
    expect_identical(el$lambda, hd_pairs[grid$r[i], 2])
    expect_true(length(el$errors) >= 1 && length(el$errors) <= 3)
  }
  # the chosen triple: first minimum over triples (in order), then over K
  all_min <- sapply(fit$errors, function(el) min(el$errors))
  best <- which(all_min == min(all_min))[1]
  chosen <- fit$errors[[best]]
  expect_identical(fit$min.error, min(all_min))
  expect_identical(fit$opt.K, which.min(chosen$errors))
  expect_identical(c(fit$opt.eta, fit$opt.tau, fit$opt.lambda),
                   c(chosen$eta, chosen$tau, chosen$lambda))
  # Beta holds all components of the full-data run of that triple
  expect_equal(dim(fit$Beta), c(4L * 5L, length(chosen$errors)))
  # design, whitening matrix, scale and means as computed directly
  ref <- design_for(hd, fit$opt.eta)
  expect_equal(fit$XbTransInv, ref$xb, tolerance = 1e-12)
  expect_equal(fit$normTransInv, ref$uinv, tolerance = 1e-12)
  expect_equal(fit$X.scale, ref$scale)
  expect_equal(fit$mu.x, lapply(hd$x, colMeans))
  # the full-data scores are mutually orthogonal (to the inner solver's accuracy)
  s <- fit$XbTransInv %*% fit$Beta
  g <- crossprod(s) / tcrossprod(sqrt(colSums(s^2)))
  expect_equal(g, diag(ncol(s)), tolerance = 1e-5)
})

test_that("cv_hd_msof prints one line per triple and is reproducible under set.seed", {
  fit <- run_cv(hd, c(1, 0.25), cbind(c(0.5, 2), c(0.1, 0.75)), hd_folds, max_comp = 2L)
  expect_identical(attr(fit, "lines"),
                   c("CV for eta, tau, lambda=  1 0.5 0.1", "CV for eta, tau, lambda=  1 2 0.75",
                     "CV for eta, tau, lambda=  0.25 0.5 0.1",
                     "CV for eta, tau, lambda=  0.25 2 0.75"))
  again <- run_cv(hd, c(1, 0.25), cbind(c(0.5, 2), c(0.1, 0.75)), hd_folds, max_comp = 2L)
  expect_identical(again, fit)
  other <- run_cv(hd, c(1, 0.25), cbind(c(0.5, 2), c(0.1, 0.75)), hd_folds, max_comp = 2L,
                  seed = 10)
  expect_false(identical(other$Beta, fit$Beta))
})

test_that("cv_hd_msof errors do not depend on the level of the responses", {
  fit <- run_cv(hd, c(1e-2, 1), hd_pairs, hd_folds)
  shifted <- run_cv(hd, c(1e-2, 1), hd_pairs, hd_folds, y = hd$y + 250)
  # The same draws give the same components; only rounding in the centred responses differs.
  expect_equal(lapply(shifted$errors, `[[`, "errors"), lapply(fit$errors, `[[`, "errors"),
               tolerance = 1e-7)
  expect_identical(shifted$opt.K, fit$opt.K)
  expect_equal(shifted$min.error, fit$min.error, tolerance = 1e-7)
})

test_that("get_pred_msof on the training curves gives the least-squares fitted values", {
  fit <- run_cv(hd, 1e-2, hd_pairs, hd_folds)
  args <- function(x_new, beta = fit$Beta, n_new = 30L) {
    list(x_new, fit$X.scale, fit$XbTransInv, beta, fit$normTransInv, fit$mu.x, hd$basis,
         hd$y, n_new, 5L, 4L)
  }
  pred <- do.call(qv_call, c("get_pred_msof", args(hd$x)))
  expect_equal(dim(pred), c(30L, 2L))
  scores <- fit$XbTransInv %*% fit$Beta
  ls_fit <- lm.fit(cbind(1, scores), hd$y)$fitted.values
  # the scores are orthogonal only to the inner solver's accuracy (about 3e-6)
  expect_equal(pred, unname(ls_fit), tolerance = 1e-4)
  means <- matrix(colMeans(hd$y), 3, 2, byrow = TRUE)
  # no components: the training means
  no_comp <- do.call(qv_call, c("get_pred_msof", args(lapply(hd$x, head, 3), fit$Beta[, 0], 3L)))
  expect_equal(no_comp, means)
  # new curves at the training means have zero scores
  at_mean <- lapply(fit$mu.x, function(mu) matrix(mu, 3, length(mu), byrow = TRUE))
  expect_equal(do.call(qv_call, c("get_pred_msof", args(at_mean, n_new = 3L))), means)
})

test_that("cv_hd_msof rejects bad input before any work", {
  good <- list(hd$x, hd$y, hd$basis, hd_params(hd, 1e-2, hd_pairs), hd_folds, 3L, 0.05)
  with_arg <- function(i, value) {
    a <- good
    a[i] <- list(value)
    a
  }
  with_param <- function(i, value) {
    p <- good[[4]]
    p[i] <- list(value)
    with_arg(4, p)
  }
  short_x <- hd$x
  short_x[[2]] <- short_x[[2]][-1, ]
  narrow_basis <- hd$basis
  narrow_basis[[3]] <- narrow_basis[[3]][, -1]
  short_basis <- hd$basis
  short_basis[[1]] <- short_basis[[1]][-1, ]
  cases <- list(
    list(with_arg(1, list()), "argument 'x_list': must hold at least one predictor"),
    list(with_arg(1, short_x), "argument 'x_list'[[2]]: expected 30 rows"),
    list(with_arg(3, narrow_basis), "argument 'basis_list'[[3]]: expected 5 columns"),
    list(with_arg(3, short_basis), "argument 'basis_list'[[1]]: expected 25 rows"),
    list(with_arg(3, hd$basis[1:2]), "Index out of bounds: [index=2; extent=2]."),
    list(with_arg(4, good[[4]][1:6]), "Index out of bounds: [index=6; extent=6]."),
    list(with_param(5, 6), "argument 'param_list'[[3]] (K0): expected 6 rows, got 5"),
    list(with_param(3, hd$k0[, -1]), "argument 'param_list'[[3]] (K0): expected a square"),
    list(with_param(4, hd$k1[-1, -1]), "argument 'param_list'[[4]] (K1): expected 5 rows"),
    list(with_param(5, c(5, 5)), "Expecting a single value: [extent=2]."),
    list(with_param(2, numeric(0)), "[[2]] (eta grid): must not be empty"),
    list(with_param(7, t(hd_pairs)[, 1, drop = FALSE]), "[[7]] (tau, lambda pairs): expected 2 columns, got 1"),
    list(with_param(7, cbind(hd_pairs, 1)), "expected 2 columns, got 3"),
    list(with_param(7, cbind(c(1, 0), c(0.1, 0.1))), "[[7]], row 2: tau must be positive, got 0"),
    list(with_param(7, cbind(c(1, 1), c(0.1, 1))), "[[7]], row 2: lambda must lie in [0, 1), got 1"),
    list(with_param(7, cbind(1, -0.5)), "[[7]], row 1: lambda must lie in [0, 1)"),
    list(with_arg(5, list(1:10, c(0L, 11L))), "argument 'fold_list', fold 2: row 0 is outside 1..30"),
    list(with_arg(5, list(1:30)), "argument 'fold_list', fold 1: leaves no training rows"),
    list(with_arg(6, 0L), "argument 'max_comp': must be at least 1, got 0"))
  for (cs in cases) {
    out <- capture.output(expect_error(do.call(qv_call, c("cv_hd_msof", cs[[1]])), cs[[2]],
                                       fixed = TRUE))
    expect_length(out, 0)
  }
  # no triple with a finite error
  bad_y <- hd$y
  bad_y[1, 1] <- NaN
  capture.output(expect_error(do.call(qv_call, c("cv_hd_msof", with_arg(2, bad_y))),
                              "no (eta, tau, lambda) triple gave a finite", fixed = TRUE))
})

test_that("get_pred_msof rejects arguments of different fits", {
  fit <- run_cv(hd, 1e-2, hd_pairs[1, , drop = FALSE], hd_folds, max_comp = 2L)
  good <- list(hd$x, fit$X.scale, fit$XbTransInv, fit$Beta, fit$normTransInv, fit$mu.x,
               hd$basis, hd$y, 30L, 5L, 4L)
  with_arg <- function(i, value) {
    a <- good
    a[i] <- list(value)
    a
  }
  cases <- list(
    list(with_arg(9, 29L), "argument 'x_new_list'[[1]]: expected 29 rows ('n_new'), got 30"),
    list(with_arg(9, -1L), "argument 'n_new': must not be negative"),
    list(with_arg(10, 4L), "argument 'xb_train' (n_pred x n_basis): expected 16 columns, got 20"),
    list(with_arg(11, 5L), "argument 'xb_train' (n_pred x n_basis): expected 25 columns"),
    list(with_arg(11, 0L), "argument 'n_pred': must be at least 1"),
    list(with_arg(10, 0L), "argument 'n_basis': must be at least 1"),
    list(with_arg(4, fit$Beta[-1, , drop = FALSE]), "argument 'beta_mat' (n_pred x n_basis): expected 20 rows"),
    list(with_arg(5, diag(4)), "argument 'norm_trans_inv' (n_basis): expected 5 rows, got 4"),
    list(with_arg(8, hd$y[-1, ]), "argument 'y_train' (one row per row of 'xb_train'): expected 30 rows"),
    list(with_arg(6, lapply(fit$mu.x, head, 24)), "argument 'mu_x_list'[[1]]: expected length 25"),
    list(with_arg(7, lapply(hd$basis, function(b) b[-1, ])), "argument 'basis_list'[[1]]: expected 25 rows"),
    list(with_arg(6, fit$mu.x[1:3]), "Index out of bounds: [index=3; extent=3]."),
    list(with_arg(1, hd$x[1:2]), "Index out of bounds: [index=2; extent=2]."))
  for (cs in cases) {
    expect_error(do.call(qv_call, c("get_pred_msof", cs[[1]])), cs[[2]], fixed = TRUE)
  }
})

test_that("with many predictors of which few matter, the fit finds them and predicts well", {
  set.seed(202)
  active <- c(2, 5, 9)
  d <- hd_data(90, 12, active = active, noise = 0.05)
  test_rows <- 61:90
  train <- function(m) m[-test_rows, , drop = FALSE]
  held <- function(m) m[test_rows, , drop = FALSE]
  dtr <- d
  dtr$x <- lapply(d$x, train)
  dtr$y <- train(d$y)
  fit <- run_cv(dtr, 1e-3, cbind(c(0.1, 1), c(0.5, 0.9)), shuffled_folds(60, 4), max_comp = 4L)
  beta <- fit$Beta[, seq_len(fit$opt.K), drop = FALSE]
  group_norm <- sapply(1:12, function(j) sqrt(sum(beta[(j - 1) * 5 + 1:5, ]^2)))
  expect_setequal(order(group_norm, decreasing = TRUE)[1:3], active)
  pred <- qv_call("get_pred_msof", lapply(d$x, held), fit$X.scale, fit$XbTransInv, beta,
                  fit$normTransInv, fit$mu.x, d$basis, dtr$y, 30L, 5L, 12L)
  mse <- sum((held(d$y) - pred)^2)
  mse_mean <- sum(sweep(held(d$y), 2, colMeans(dtr$y))^2)
  expect_lt(mse, 0.2 * mse_mean)
})
