# Standardisation: results must not depend on the units of the data.

test_that("fits scale exactly with the data, whatever its magnitude", {
  x <- weather$temperature[1:20]
  y <- weather$log_precipitation[1:20]
  folds <- make_folds(20, 4, seed = 1)
  tuning <- tuning_grid(tau = c(1e-4, 1e-1), lambda = c(1e-2, 1), kappa = 1e-4, max_comp = 3)
  fit_at <- function(sx, sy) {
    fit_ff(curves(x$values * sx, x$grid), curves(y$values * sy, y$grid),
           basis_x = bspline_spec(8), basis_y = bspline_spec(8), tuning = tuning,
           folds = folds)
  }
  base <- fit_at(1, 1)
  for (s in c(1e-13, 1e150, 1e-290)) {
    scaled <- fit_at(s, s)
    expect_identical(scaled$chosen, base$chosen, info = format(s))
    expect_equal(fitted(scaled) / s, fitted(base), tolerance = 1e-10, info = format(s))
    # squared units: below about 1e-154 the error itself is not representable
    if (s > 1e-150) {
      expect_equal(scaled$cv_error / s^2, base$cv_error, tolerance = 1e-10, info = format(s))
    }
    # a response in other units than the predictor: the surface carries the ratio
    mixed <- fit_at(1, s)
    expect_equal(coef(mixed)$beta$x1 / s, coef(base)$beta$x1, tolerance = 1e-10,
                 info = format(s))
  }
})

test_that("covariates in tiny units keep their effect", {
  x <- weather$temperature
  y <- weather$log_precipitation
  z <- cbind(lat = seq(-1, 1, length.out = 35)^2)
  folds <- make_folds(35, 5, seed = 2)
  tuning <- tuning_grid(tau = 1e-2, lambda = 1e-1, kappa = 1e-4, delta = c(0.1, 10),
                        max_comp = 3)
  fit <- function(zz) fit_ff(x, y, z = zz, basis_x = bspline_spec(8),
                             basis_y = bspline_spec(8), tuning = tuning, folds = folds)
  base <- fit(z)
  tiny <- fit(z * 1e-13)
  expect_true(any(coef(base)$gamma != 0))
  expect_equal(coef(tiny)$gamma * 1e-13, coef(base)$gamma, tolerance = 1e-10)
  expect_equal(fitted(tiny), fitted(base), tolerance = 1e-10)
})

test_that("only data without variation are refused, in any units", {
  scaling <- Quorvantel:::column_scaling
  # negative units too: the largest magnitude is then the most negative value
  for (s in c(1e-300, 1e-13, 1, 1e200, -1e-300, -1e200)) {
    v <- cbind(a = c(1, 2, 4) * s, b = rep(3, 3) * s, c = 3 * s + c(0, 1e-15, 0) * 3 * s)
    out <- scaling(v)
    expect_identical(out$constant, c(a = FALSE, b = TRUE, c = TRUE), info = format(s))
    expect_equal(out$scale[["a"]] / abs(s), sqrt(mean((c(1, 2, 4) - 7 / 3)^2)),
                 tolerance = 1e-12)
    m <- matrix(c(1, 2, 3, 2, 3, 5), 3) * s
    expect_equal(Quorvantel:::curve_scaling(m, "x")$scale / abs(s),
                 sqrt(mean(sweep(m / s, 2, colMeans(m / s))^2)), tolerance = 1e-12)
    expect_error(Quorvantel:::curve_scaling(matrix(s, 3, 2), "x"),
                 "argument 'x': the curves do not vary across observations", fixed = TRUE)
  }
  expect_error(fit_mo(weather$temperature, cbind(a = 1:35 * 1e-300, b = rep(1e-300, 35))),
               "argument 'y': output 'b' does not vary across observations", fixed = TRUE)
})
