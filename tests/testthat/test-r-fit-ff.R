# The function-on-function fits of the R layer against direct routine calls, known
# surfaces, uneven grids, units and real data.

# Gait (39 children, 20 points) built by hand into the routines' inputs.
gait_reference <- function(q = 10) {
  grid <- gait$hip$grid
  b <- ref_basis(grid, q)
  x <- ref_standardise(gait$hip$values)
  y <- ref_standardise(gait$knee$values)
  r <- sqrt(b$w * length(grid))
  list(b = b, x = x, y = y, r = r, grid = grid,
       x_basis = b$values %*% diag(b$w * length(grid)),
       y_weighted = y$values %*% diag(r), y_basis = b$values %*% diag(r))
}

test_that("fit_ff, with and without covariates, returns what the routines return for the same settings", {
  ref <- gait_reference()
  tg <- small_tuning()
  folds <- make_folds(39, 4, seed = 3)
  x_param <- list(NULL, tg$lambda, NULL, list(ref$x_basis), ref$b$penalty, tg$tau)
  y_param <- list(NULL, tg$kappa, NULL, ref$y_basis, NULL, NULL, ref$b$penalty)
  direct <- .Call("_Quorvantel_C_cv_ff_sig", list(ref$grid), list(ref$x$values),
                  ref$y_weighted, x_param, y_param, folds, 5L, tg$stop_ratio,
                  PACKAGE = "Quorvantel")
  fit <- fit_ff(gait$hip, gait$knee, basis_x = bspline_spec(10), basis_y = bspline_spec(10),
                tuning = tg, folds = folds)
  expect_equal(fit$raw, direct, tolerance = 1e-10)
  expect_identical(fit$chosen, list(tau = direct$opt_tau, lambda = direct$opt_lambda,
                                    kappa = direct$opt_kappa, n_comp = direct$opt_K))
  # The routine's own prediction formula, mu + sum_i B_i' c_i in the response basis, put
  # back on the knee's scale, is the fit's fitted curves.
  c_x <- ref$x$values %*% t(ref$x_basis) / 20
  coef_y <- sweep(c_x %*% direct$beta.expan.coef[[1]], 2, direct$mu.expan.coef, "+")
  expect_equal(unname(fitted(fit)), unname(coef_y %*% ref$b$values * ref$y$scale + ref$y$centre),
               tolerance = 1e-10)
  # The error is per curve, on the knee's squared scale.
  expect_equal(fit$cv_error, direct$min_error * ref$y$scale^2 / 39)

  z <- cbind(age = seq(4, 12, length.out = 39), noise = sin(1:39))
  zs <- scale(z) * sqrt(39 / 38)
  x_param_z <- c(x_param, list(NULL, NULL, tg$delta))
  direct_z <- .Call("_Quorvantel_C_cv_ff_sig_with_scalar", list(ref$grid), list(ref$x$values),
                    ref$y_weighted, unname(as.matrix(zs)), x_param_z, y_param, folds, 5L,
                    tg$stop_ratio, PACKAGE = "Quorvantel")
  fit_z <- fit_ff(gait$hip, gait$knee, z = z, basis_x = bspline_spec(10),
                  basis_y = bspline_spec(10), tuning = tg, folds = folds)
  expect_equal(fit_z$raw, direct_z, tolerance = 1e-10)
  expect_identical(fit_z$chosen$delta, direct_z$opt_delta)
  expect_identical(dim(coef(fit_z)$gamma), c(2L, 20L))
})

test_that("fit_mo and fit_ff_nonlinear return what their routines return for the same settings", {
  ref <- gait_reference()
  tg <- small_tuning()
  folds <- make_folds(39, 4, seed = 4)
  param <- list(NULL, tg$lambda, NULL, list(ref$x_basis), ref$b$penalty, tg$tau)
  direct <- .Call("_Quorvantel_C_cv_mof", list(ref$grid), list(ref$x$values), ref$y_weighted,
                  param, folds, 5L, tg$stop_ratio, PACKAGE = "Quorvantel")
  fit <- fit_mo(gait$hip, gait$knee, basis_x = bspline_spec(10), tuning = tg, folds = folds)
  expect_equal(fit$raw, direct, tolerance = 1e-10)
  coef_y <- sweep((ref$x$values %*% t(ref$x_basis) / 20) %*% direct$beta.expan.coef[[1]], 2,
                  direct$mu.expan.coef, "+")
  expect_equal(unname(fitted(fit)), unname(sweep(coef_y, 2, ref$r, "/") * ref$y$scale +
                                             ref$y$centre), tolerance = 1e-10)

  # Nonlinear: three quadratic B-splines in the value direction on the range of the
  # standardised hip angles, each transformed curve integrated against the basis; the routine
  # sees two orthonormal contrasts of the three blocks (Helmert, normalised), since the
  # transforms sum to one.
  lim <- range(ref$x$values)
  u <- (ref$x$values - lim[1]) / diff(lim)
  g <- splines::splineDesign(c(0, 0, 0, 1, 1, 1), as.vector(u), ord = 3)
  blocks <- do.call(rbind, lapply(1:3, function(k) {
    ref$x_basis %*% t(matrix(g[, k], 39)) / 20
  }))
  helmert <- cbind(c(-1, 1, 0) / sqrt(2), c(-1, -1, 2) / sqrt(6))
  x_mat <- (t(helmert) %x% diag(10)) %*% ((blocks - rowMeans(blocks)) / sqrt(39))
  fold_mat <- matrix(0L, 39, 4)
  for (f in 1:4) fold_mat[folds[[f]], f] <- 1L
  x_param <- list(2L, ref$b$penalty[[1]], ref$b$penalty[[2]], NULL, tg$lambda, tg$tau)
  y_param <- list(NULL, tg$kappa, NULL, ref$y_basis, NULL, NULL, ref$b$penalty)
  direct_nl <- .Call("_Quorvantel_C_cv_nonlinear_ff", x_mat, ref$y_weighted, x_param, y_param,
                     fold_mat, 5L, tg$stop_ratio, PACKAGE = "Quorvantel")
  fit_nl <- fit_ff_nonlinear(gait$hip, gait$knee, basis_x = bspline_spec(10),
                             basis_y = bspline_spec(10),
                             basis_value = bspline_spec(n_basis = 3, order = 3),
                             tuning = tg, folds = folds)
  expect_equal(fit_nl$raw, direct_nl, tolerance = 1e-10)
  # Fitted curves rebuilt from the routine's scores: the training mean of the smoothed
  # responses plus their regression on the unit-norm scores, as in the routine's folds.
  j <- ref$b$penalty[[1]] + direct_nl$opt_kappa * ref$b$penalty[[2]]
  smooth <- ref$y_weighted %*% t(ref$y_basis) %*% solve(j) %*% ref$y_basis / 20
  s_unit <- sweep(direct_nl$opt_T, 2, sqrt(colSums(direct_nl$opt_T^2)), "/")
  rebuilt <- sweep(s_unit %*% crossprod(s_unit, smooth), 2, colMeans(smooth), "+")
  expect_equal(unname(fitted(fit_nl)),
               unname(sweep(rebuilt, 2, ref$r, "/") * ref$y$scale + ref$y$centre),
               tolerance = 1e-6)
})

test_that("fit_ff recovers a known coefficient surface", {
  set.seed(7)
  grid <- seq(0, 1, length.out = 50)
  n <- 300
  x <- ref_smooth_curves(n, grid)
  beta <- outer(grid, grid, function(s, t) 4 * sin(pi * s) * cos(1.5 * pi * t))
  mu <- sin(2 * pi * grid)
  signal <- sweep(x %*% (ref_trapezoid(grid) * beta), 2, mu, "+")
  y <- signal + matrix(rnorm(n * 50, sd = 0.2), n)
  fit <- fit_ff(x, y, basis_x = bspline_spec(12), basis_y = bspline_spec(12),
                tuning = tuning_grid(tau = 10^(-8:-3), lambda = 10^(-4:0), kappa = 10^(-8:-5)),
                folds = 5)
  est <- coef(fit)
  rel <- function(a, b) sqrt(sum((a - b)^2) / sum(b^2))
  # Remaining error from noise, the finite sample and the penalties: a few percent.
  expect_lt(rel(unname(est$beta$x1), beta), 0.1)
  expect_lt(rel(unname(est$intercept), mu), 0.1)
  expect_lt(rel(unname(fitted(fit)), signal), 0.05)
})

test_that("an uneven grid gives the surface of a fine even grid, and would not without the weights", {
  set.seed(11)
  n <- 200
  fine <- seq(0, 1, length.out = 201)
  uneven <- sort(c(seq(0, 0.3, length.out = 30), seq(0.35, 1, length.out = 10)))
  coefs <- matrix(rnorm(n * 8), n)
  curve_at <- function(grid) {
    basis <- cbind(1, sapply(1:3, function(k) sin(2 * pi * k * grid)),
                   sapply(1:3, function(k) cos(2 * pi * k * grid)), grid)
    coefs %*% t(basis)
  }
  t_grid <- seq(0, 1, length.out = 30)
  beta <- function(s) outer(s, t_grid, function(s, t) 3 * cos(pi * s) * (t + 0.5))
  x_fine <- curve_at(fine)
  y <- x_fine %*% (ref_trapezoid(fine) * beta(fine)) + matrix(rnorm(n * 30, sd = 0.1), n)
  tg <- tuning_grid(tau = 1e-6, lambda = 1e-2, kappa = 1e-6, max_comp = 6, stop_ratio = 0)
  folds <- make_folds(n, 5, seed = 2)
  spec <- bspline_spec(10)
  fit_fine <- fit_ff(curves(x_fine, fine), y, basis_x = spec, basis_y = spec, tuning = tg,
                     folds = folds)
  fit_uneven <- fit_ff(curves(curve_at(uneven), uneven), y, basis_x = spec, basis_y = spec,
                       tuning = tg, folds = folds)
  at_uneven <- function(surface) apply(surface, 2, function(col) approx(fine, col, uneven)$y)
  b_fine <- at_uneven(unname(coef(fit_fine)$beta$x1))
  b_uneven <- unname(coef(fit_uneven)$beta$x1)
  rel <- function(a, b) sqrt(sum((a - b)^2) / sum(b^2))
  expect_lt(rel(b_uneven, b_fine), 0.1)

  # The same uneven curves with each point weighing 1/T (the routines' plain sums) and the
  # Grams of an even grid: the surface is far from the fine grid's.
  grid <- uneven
  b <- ref_basis(grid, 10)
  even_w <- rep(1 / length(grid), length(grid))
  gram <- function(m) m %*% (even_w * t(m))
  penalty <- list(gram(b$values), gram(ref_bspline(grid, 10, derivs = 2)))
  x <- ref_standardise(curve_at(uneven))
  yr <- ref_standardise(y)
  r <- sqrt(ref_trapezoid(ref_unit(t_grid)) * 30)
  yb <- ref_basis(t_grid, 10)
  naive <- .Call("_Quorvantel_C_cv_ff_sig", list(grid), list(x$values), yr$values %*% diag(r),
                 list(NULL, tg$lambda, NULL, list(b$values), penalty, tg$tau),
                 list(NULL, tg$kappa, NULL, yb$values %*% diag(r), NULL, NULL, yb$penalty),
                 folds, 6L, 0, PACKAGE = "Quorvantel")
  b_naive <- t(b$values) %*% naive$beta.expan.coef[[1]] %*% yb$values * yr$scale / x$scale
  expect_gt(rel(b_naive, b_fine), 0.3)
})

test_that("results do not depend on the units of the response, the predictor or the grid", {
  folds <- make_folds(39, 4, seed = 1)
  tg <- small_tuning()
  base <- fit_ff(gait$hip, gait$knee, tuning = tg, folds = folds)
  knee <- gait$knee
  knee$values <- knee$values * 1e9 + 3e9
  hip <- gait$hip
  hip$values <- hip$values / 1e3
  hip$grid <- hip$grid * 100
  scaled <- fit_ff(hip, knee, tuning = tg, folds = folds)
  expect_identical(scaled$chosen, base$chosen)
  expect_equal(scaled$cv_error, base$cv_error * 1e18, tolerance = 1e-8)
  expect_equal(scaled$cv_error_mean, base$cv_error_mean * 1e18, tolerance = 1e-8)
  expect_equal(unname(fitted(scaled)), unname(fitted(base)) * 1e9 + 3e9, tolerance = 1e-8)
  # beta is per unit of s and of the predictor: (1e9 / (1e-3 * 100)) times the original
  expect_equal(unname(coef(scaled)$beta$hip), unname(coef(base)$beta$hip) * 1e10,
               tolerance = 1e-8)
})

test_that("on the weather data a fit on 28 stations predicts the other 7 better than their mean curve", {
  test <- seq(5, 35, by = 5)
  # leave one station out: no random folds, the same split on every run
  fit <- fit_ff(weather$temperature[-test], weather$log_precipitation[-test],
                folds = as.list(1:28))
  pred <- predict(fit, weather$temperature[test])
  observed <- weather$log_precipitation$values[test, ]
  train_mean <- colMeans(weather$log_precipitation$values[-test, ])
  err_fit <- sum((observed - pred)^2)
  err_mean <- sum(sweep(observed, 2, train_mean)^2)
  # 0.78 of the mean curve's squared error on these stations
  expect_lt(err_fit, 0.9 * err_mean)
  expect_lt(fit$cv_error, fit$cv_error_mean)
})

test_that("a refit from the fit's settings, and one with fixed_tuning, reproduce the fit", {
  fit <- fit_ff(gait$hip, gait$knee, z = cbind(a = sin(1:39)), tuning = small_tuning(),
                folds = 4)
  again <- do.call(fit$fit_fun, c(list(x = fit$data$x, y = fit$data$y, z = fit$data$z),
                                  fit$settings, list(folds = fit$folds)))
  expect_identical(coef(again), coef(fit))
  fixed <- Quorvantel:::fixed_tuning(fit)
  expect_identical(fixed$tau, fit$chosen$tau)
  expect_identical(fixed$delta, fit$chosen$delta)
  expect_identical(fixed$max_comp, fit$chosen$n_comp)
  refit <- fit_ff(gait$hip, gait$knee, z = cbind(a = sin(1:39)), tuning = fixed,
                  folds = fit$folds)
  expect_identical(refit$chosen, fit$chosen)
  expect_equal(coef(refit), coef(fit), tolerance = 1e-10)
  for (f in list(fit_mo(gait$hip, gait$knee, tuning = small_tuning(), folds = 4),
                 fit_ff_nonlinear(gait$hip, gait$knee, tuning = small_tuning(), folds = 4))) {
    refit <- do.call(f$fit_fun, c(list(x = f$data$x, y = f$data$y), f$settings,
                                  list(tuning = Quorvantel:::fixed_tuning(f), folds = f$folds))[
      c("x", "y", setdiff(names(f$settings), "tuning"), "tuning", "folds")])
    expect_identical(refit$chosen, f$chosen)
    expect_equal(fitted(refit), fitted(f), tolerance = 1e-10)
  }
})
