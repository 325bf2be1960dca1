# The fitted object every family builds through new_qv_fit(): the same common fields, the
# table of cross-validation errors, and the light form of refits.

small_fits <- function() {
  tg <- tuning_grid(tau = c(1e-4, 1e-1), lambda = c(1e-2, 1), kappa = c(1e-6, 1e-3),
                    max_comp = 3, rule = "min")
  set.seed(1)
  s <- seq(0, 1, length.out = 16)
  xw <- t(replicate(30, cumsum(rnorm(16)) / 4))
  yw <- xw %*% outer(s, s, function(u, v) exp(-((u - v)^2) / 0.01)) / 16 +
    matrix(rnorm(30 * 16, sd = 0.1), 30)
  set.seed(2)
  xg <- setNames(lapply(1:3, function(i) curves(t(replicate(40, cumsum(rnorm(20)) / 5)))),
                 c("p1", "p2", "p3"))
  yg <- drop(xg$p1$values %*% sin(pi * seq(0, 1, length.out = 20))) / 20 + rnorm(40, sd = 0.05)
  list(
    ff = fit_ff(gait$hip, gait$knee, basis_x = bspline_spec(8), basis_y = bspline_spec(8),
                tuning = tg, folds = 4),
    mo = fit_mo(weather$temperature, weather$temperature$values[, c(10, 200)],
                basis_x = bspline_spec(8), tuning = tg, folds = 5),
    ffnl = fit_ff_nonlinear(gait$hip, gait$knee, basis_x = bspline_spec(8),
                            basis_y = bspline_spec(8), tuning = tg, folds = 4),
    ffw = fit_ff_wavelet(curves(xw, s), curves(yw, s), folds = 3,
                         tuning = wavelet_tuning(alpha_x = c(0, 1), tau_x = 0,
                                                 lambda_x = c(0.1, 1), alpha_y = 0,
                                                 lambda_y = c(0, 0.1), max_comp = 3)),
    sofw = fit_sof_spiky(tecator$absorbance[1:60], tecator$fat[1:60], folds = 4,
                         tuning = spiky_tuning(alpha = c(0.25, 0.5), lambda = c(1e-4, 1e-1),
                                               lower_bound = 10)),
    sofg = fit_sof_groupsparse(xg, yg, folds = 4, seed = 1,
                               tuning = groupsparse_tuning(eta = 1e-6, tau = c(0.3, 1),
                                                           lambda = 0.9, max_comp = 3)),
    ffi = fit_ff_interaction(list(a = gait$hip, b = gait$knee), gait$knee, main = "a",
                             interactions = "a:b", basis_main = bspline_spec(6),
                             basis_inter = bspline_spec(4), basis_y = bspline_spec(6),
                             tuning = tg, folds = 4)
  )
}

test_that("every family has the common fields in one shape", {
  fits <- small_fits()
  common <- c("call", "family", "fit_fun", "settings", "data", "data_summary", "grids",
              "n_basis", "folds", "tuning", "chosen", "at_edge", "cv_error", "cv_error_mean",
              "cv_profile", "coefficients", "fitted", "scaling", "max_comp", "raw", "trace",
              "family_fields")
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_identical(names(fit), c(common, fit$family_fields), info = name)
    expect_identical(fit$family, name)
    predictors <- names(fit$data$x)
    expect_named(fit$grids, c("x", "y"))
    expect_named(fit$grids$x, predictors)
    expect_named(fit$n_basis, c("x", "y"))
    expect_named(fit$n_basis$x, predictors)
    expect_type(fit$n_basis$x, "integer")
    expect_identical(fit$data_summary$n, nobs(fit), info = name)
    expect_identical(coef(fit)[c("intercept", "beta")], fit$coefficients[c("intercept", "beta")])
    expect_identical(predict(fit, fit$data$x), fitted(fit), info = name)
  }
  # three predictors: the default basis has 30 functions, at most the 20 grid points
  expect_identical(fits$sofg$n_basis$x, c(p1 = 20L, p2 = 20L, p3 = 20L))
  # a wavelet basis of largest level J and support N has 2N + sum_L (2^L + N - 1) functions
  J <- fits$ffw$levels$x
  N <- fits$ffw$settings$wavelet_x$support
  size <- as.integer(2 * N + sum(2^seq_len(J) + N - 1))
  expect_identical(fits$ffw$n_basis, list(x = c(x1 = size), y = size))
})

test_that("the CV profile holds the chosen setting with the minimised error", {
  fits <- small_fits()
  sizes <- c(sofw = 4)
  for (name in names(fits)) {
    fit <- fits[[name]]
    p <- fit$cv_profile
    expect_s3_class(p, "data.frame")
    expect_identical(names(p), c(setdiff(names(p), "error"), "error"), info = name)
    keys <- intersect(names(fit$chosen), names(p))
    # the searched families add the stage of the search and the size of each block
    searched <- name %in% c("ff", "mo", "ffnl", "ffi")
    expect_setequal(c(keys, if (searched) c("stage", "settings")), setdiff(names(p), "error"))
    # the 2 x 2 grid in one block per tau value first, then the steps past its edges
    if (searched) {
      expect_identical(p$settings[1:2], c(2L, 2L), info = name)
      expect_identical(p$stage[1:2], c("coarse", "coarse"), info = name)
      expect_true(all(p$stage[-(1:2)] %in% c("extend", "refine")), info = name)
    }
    hit <- Reduce(`&`, lapply(keys, function(k) p[[k]] == fit$chosen[[k]]))
    expect_identical(sum(hit), 1L, info = name)
    expect_equal(p$error[hit], fit$cv_error, tolerance = 1e-14, info = name)
    expect_identical(min(p$error), p$error[hit], info = name)
    if (name %in% names(sizes)) expect_identical(nrow(p), as.integer(sizes[[name]]))
  }
  # every predictor-side setting (levels x 2 alpha x 2 lambda) at the chosen response
  # setting, each with up to 3 components; every (eta, tau, lambda) with its components
  w <- fits$ffw$cv_profile
  expect_identical(nrow(unique(w[c("level_x", "alpha_x", "lambda_x")])),
                   as.integer(fits$ffw$levels$x * 4))
  expect_lte(max(w$n_comp), 3L)
  expect_identical(unique(w$lambda_y), fits$ffw$chosen$lambda_y)
  expect_identical(unique(fits$sofg$cv_profile[c("eta", "tau", "lambda")])$tau, c(0.3, 1))
})

test_that("light fits keep coefficients, choice and error, and skip the rest", {
  args <- list(gait$hip, gait$knee, basis_x = bspline_spec(8), basis_y = bspline_spec(8),
               tuning = tuning_grid(tau = c(1e-4, 1e-1), lambda = c(1e-2, 1), kappa = 1e-4,
                                    max_comp = 3),
               folds = make_folds(39, 4, seed = 1))
  full <- do.call(fit_ff, args)
  light <- Quorvantel:::with_light_fits(do.call(fit_ff, args))
  expect_false(Quorvantel:::light_fits())
  expect_null(light$fitted)
  expect_null(light$cv_error_mean)
  for (el in c("coefficients", "chosen", "cv_error", "cv_profile", "raw")) {
    expect_identical(light[[el]], full[[el]], info = el)
  }
})
