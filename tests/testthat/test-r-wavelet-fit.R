# fit_ff_wavelet: the routine's result for the same settings, coefficients against fitted
# values, held-out accuracy on spiky curves, uneven predictor grids, bad input, methods.

# Predictor curves with fine detail; the response has a sharp bump driven by a narrow band of
# the predictor.
wavelet_ff_case <- function(seed = 1, n = 60, m = 32, grid = seq(0, 1, length.out = m)) {
  set.seed(seed)
  x <- t(replicate(n, cumsum(rnorm(m)) / 4))
  s <- seq(0, 1, length.out = m)
  surface <- outer(s, s, function(u, v) 4 * exp(-((u - 0.3)^2 + (v - 0.6)^2) / 0.004))
  y <- x %*% surface / m + matrix(rnorm(n * m, sd = 0.1), n)
  list(x = curves(x, grid), y = curves(y, s), n = n, m = m)
}

small_tuning <- wavelet_tuning(alpha_x = c(0, 1), tau_x = 0, lambda_x = 10^(-3:0),
                               alpha_y = 0, lambda_y = c(0, 0.1), max_comp = 4)

test_that("fit_ff_wavelet returns the routine's result for the same settings", {
  d <- wavelet_ff_case()
  folds <- make_folds(d$n, 4, seed = 2)
  fit <- fit_ff_wavelet(d$x, d$y, wavelet_x = wavelet_spec(2), wavelet_y = wavelet_spec(3),
                        tuning = small_tuning, folds = folds)
  unit <- (seq_len(d$m) - 1) / (d$m - 1)
  y <- d$y$values
  y_std <- (y - mean(y)) / sqrt(mean(sweep(y, 2, colMeans(y))^2))
  J <- 3L # the largest J with 2^J <= (32 - 1) / 2
  x_param <- list(NULL, c(0, 1), 0, J, wavelet_spec(2)$table, 3L, wavelet_boundaries(J, 3),
                  10^(-3:0))
  y_param <- list(unit, 0, 0, J, wavelet_spec(3)$table, 5L, wavelet_boundaries(J, 5),
                  c(0, 0.1))
  # the predictor grid is on [0, 1] already; the response grid is taken as equally spaced
  direct <- qv_call("c_cv_ff_spike", list(d$x$grid),
                    list(standardised_weighted(d$x$values, d$x$grid)),
                    y_std, x_param, y_param, fold_matrix(folds, d$n), 4L, 0.01)
  expect_identical(fit$raw, direct)
  expect_identical(fit$levels, list(x = 3L, y = 3L))
  expect_identical(fit$chosen$n_comp, direct$opt_comp)
  expect_identical(fit$chosen$level_y, direct$opt_i_level_y)
  expect_equal(fit$cv_error, min(direct$min_cv_mat) * mean(sweep(y, 2, colMeans(y))^2) / d$n)

  # fitted curves: the intercept plus the trapezoid integrals against the surfaces, and the
  # same through predict on the training curves
  cf <- coef(fit)
  w <- quadrature_weights_of(d$x$grid)
  expect_equal(unname(fitted(fit)),
               unname(sweep(d$x$values %*% (w * cf$beta$x1), 2, cf$intercept, "+")))
  expect_equal(predict(fit, d$x), fitted(fit))
  expect_identical(dim(cf$beta$x1), c(32L, 32L))
  expect_named(dimnames(cf$beta$x1), c("s", "t"))

  # a refit with the settings and folds of the fit is the same fit
  refit <- do.call(fit$fit_fun, c(list(x = fit$data$x, y = fit$data$y), fit$settings,
                                  list(folds = fit$folds)))
  expect_identical(refit$raw, fit$raw)
})

test_that("held-out spiky curves are predicted better than by the mean, on uneven grids too", {
  d <- wavelet_ff_case(n = 120)
  train <- 1:80
  fit <- fit_ff_wavelet(d$x[train], d$y[train], tuning = small_tuning,
                        folds = make_folds(80, 5, seed = 1))
  held <- d$y$values[-train, ]
  mse <- mean((held - predict(fit, d$x[-train]))^2)
  mse_mean <- mean(sweep(held, 2, colMeans(d$y$values[train, ]))^2)
  expect_lt(mse, 0.8 * mse_mean)
  expect_lt(fit$cv_error, fit$cv_error_mean)
  # the surface peaks near the bump at (0.3, 0.6)
  b <- coef(fit)$beta$x1
  peak <- which(b == max(b), arr.ind = TRUE)
  expect_lt(abs(d$x$grid[peak[1]] - 0.3), 0.1)
  expect_lt(abs(d$y$grid[peak[2]] - 0.6), 0.1)

  # the same curves on an unevenly spaced predictor grid, in other units: the integrals use
  # the trapezoid rule on that grid, so the fit stays usable and consistent
  u <- (seq_len(d$m) - 1) / (d$m - 1)
  uneven <- curves(d$x$values, 100 * u^1.3)
  fu <- fit_ff_wavelet(uneven[train], d$y[train], tuning = small_tuning,
                       folds = make_folds(80, 5, seed = 1))
  expect_equal(predict(fu, uneven[train]), fitted(fu))
  expect_lt(mean((held - predict(fu, uneven[-train]))^2), mse_mean)
})

test_that("on spiky curves the default grids choose inside and predict held-out curves well", {
  held_out_ratio <- function(fit, d, train) {
    held <- d$y$values[-train, ]
    mean((held - predict(fit, d$x[-train]))^2) /
      mean(sweep(held, 2, colMeans(d$y$values[train, ]))^2)
  }
  train <- 1:100
  folds <- make_folds(100, 5, seed = 1)
  for (seed in 3:4) {
    d <- spiky_ff_case(seed = seed)
    fit <- fit_ff_wavelet(d$x[train], d$y[train], folds = folds)
    expect_identical(fit$at_edge, character(0), info = seed)
    expect_lt(held_out_ratio(fit, d, train), 0.4)
  }
  # a lambda_x grid ending at 1e-4, as it once did, leaves the choice on its edge
  short <- fit_ff_wavelet(d$x[train], d$y[train], folds = folds,
                          tuning = wavelet_tuning(lambda_x = 10^seq(-4, 2)))
  expect_identical(short$at_edge, "lambda_x")
})

test_that("bad input to fit_ff_wavelet gets clear messages", {
  d <- wavelet_ff_case(n = 20, m = 16)
  uneven_y <- curves(d$y$values, c(0, 0.02, 0.05, seq(0.1, 1, length.out = 13)))
  y_na <- d$y$values
  y_na[6, ] <- NA
  bad_fold <- folds_as_matrix_of(make_folds(20, 4, seed = 1), 20)
  bad_fold[2, 1] <- -1
  cases <- list(
    list(quote(fit_ff_wavelet(d$x, d$y[1:19])), "argument 'y': 19 rows, but 'x' has 20"),
    list(quote(fit_ff_wavelet(d$x, y_na)), "argument 'y': a curve has no observed value (curve row 6)"),
    list(quote(fit_ff_wavelet(d$x, uneven_y)),
         "argument 'y': the wavelet fit needs an equally spaced response grid"),
    list(quote(fit_ff_wavelet(d$x, d$y, wavelet_y = wavelet_spec(levels = 4))),
         "argument 'wavelet_y': level-4 wavelets shift by 1/16 of the domain, finer than the 16 grid points of 'y' resolve; use levels <= 3"),
    list(quote(fit_ff_wavelet(d$x[, 1:2], d$y)),
         "argument 'x': the curves have 2 grid points; a wavelet basis needs at least 3"),
    list(quote(fit_ff_wavelet(d$x, d$y, folds = bad_fold)),
         "argument 'folds': a fold matrix must hold only 0 and 1; fold 1, row 2 holds -1"),
    list(quote(fit_ff_wavelet(d$x, d$y, folds = list(1:5, 21))),
         "argument 'folds': fold 2: row 21 is outside 1..20"),
    list(quote(fit_ff_wavelet(d$x, d$y, tuning = spiky_tuning())),
         "argument 'tuning': expected wavelet_tuning(), got spiky_tuning()"),
    list(quote(fit_ff_wavelet(d$x, list(d$y, d$y))),
         "argument 'y': expected one set of response curves, not a list"),
    list(quote(wavelet_tuning(lambda_x = 0)), "argument 'lambda_x': tuning values must be positive, got 0"),
    list(quote(wavelet_tuning(alpha_y = -1)), "argument 'alpha_y': tuning values must be at least 0, got -1"),
    list(quote(wavelet_tuning(tau_x = numeric(0))), "argument 'tau_x': expected a non-empty numeric vector"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  fit <- fit_ff_wavelet(d$x, d$y, tuning = small_tuning, folds = 4)
  expect_error(predict(fit, d$x[, 1:10]),
               "argument 'newdata': predictor 'x1' covers [0, 0.6], but the model was fitted on [0, 1]",
               fixed = TRUE)
})

test_that("every method of qv_ffw runs and has its shape", {
  d <- wavelet_ff_case(n = 30, m = 16)
  fit <- fit_ff_wavelet(list(a = d$x, b = curves(d$x$values[, 16:1]^2, d$x$grid)), d$y,
                        tuning = small_tuning, folds = 3)
  expect_s3_class(fit, c("qv_ffw", "qv_fit"))
  expect_output(print(fit), "Sparse wavelet function-on-function fit")
  expect_output(print(summary(fit)), "Training fit: R-squared")
  expect_identical(nobs(fit), 30L)
  expect_identical(dim(fitted(fit)), c(30L, 16L))
  expect_identical(dim(residuals(fit)), c(30L, 16L))
  expect_identical(dim(predict(fit, list(a = d$x[1:4], b = curves(d$x$values[1:4, 16:1]^2,
                                                                    d$x$grid)))),
                   c(4L, 16L))
  cf <- coef(fit)
  expect_named(cf$beta, c("a", "b"))
  expect_length(cf$intercept, 16)
  expect_output(print(wavelet_tuning()), "lambda_x")
  pdf(NULL)
  for (w in c("surface", "intercept", "fitted")) expect_identical(plot(fit, which = w), fit)
  dev.off()
})

test_that("settings whose error is not a number are passed over, not reported", {
  d <- wavelet_ff_case()
  # with tau_x this large some cross-validation errors are NaN, and the fit's cv_error was NaN
  fit <- fit_ff_wavelet(d$x, d$y, tuning = wavelet_tuning(tau_x = 64), folds = 4)
  expect_true(anyNA(fit$raw$min_cv_mat))
  expect_true(is.finite(fit$cv_error))
  expect_equal(fit$cv_error, min(fit$cv_profile$error))
})
