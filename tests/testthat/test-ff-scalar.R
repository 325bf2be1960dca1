# Function-on-function fit with scalar covariates.

scalar_call <- function(case, zs, max_comp = 4, stop_ratio = 1e-3) {
  qv_call("C_cv_ff_sig_with_scalar", case$t_x_list, case$x_list, case$y, zs, case$x_param,
          case$y_param, case$folds, as.integer(max_comp), stop_ratio)
}

scalar_case <- function(seed = 2, delta = c(0.1, 1)) {
  case <- ff_case(lambda = c(1e-3, 0.1), tau = c(1e-6, 1e-3), kappa = c(1e-6, 1e-2),
                  delta = delta, seed = seed)
  zs <- cbind(rnorm(nrow(case$y)), runif(nrow(case$y)))
  # the first covariate carries signal
  case$y <- case$y + outer(zs[, 1], sin(2 * pi * case$t_x_list[[1]]))
  list(case = case, zs = zs)
}

test_that("C_cv_ff_sig_with_scalar agrees with a plain computation", {
  # the second setting chooses the second delta
  for (cs in list(list(seed = 2, delta = c(0.1, 1)), list(seed = 3, delta = c(10, 0.01)))) {
    sc <- scalar_case(cs$seed, cs$delta)
    res <- scalar_call(sc$case, sc$zs)
    ref <- ref_ff_sig(sc$case, 4, 1e-3, zs = sc$zs, delta = sc$case$x_param[[9]])
    expect_named(res, c("mu.expan.coef", "beta.expan.coef", "gamma.expan.coef", "min_error",
                        "opt_K", "opt_lambda", "opt_delta", "opt_tau", "opt_kappa"))
    expect_identical(res$opt_K, as.integer(ref$K))
    expect_identical(c(res$opt_lambda, res$opt_delta, res$opt_tau, res$opt_kappa),
                     c(ref$lambda, ref$delta, ref$tau, ref$kappa))
    # Same arithmetic in another order: agreement to rounding.
    expect_equal(res$min_error, ref$min_error, tolerance = 1e-8)
    expect_equal(res$mu.expan.coef, ref$mu, tolerance = 1e-8)
    expect_equal(res$beta.expan.coef, ref$beta, tolerance = 1e-8)
    expect_equal(res$gamma.expan.coef, ref$gamma, tolerance = 1e-8)
    expect_equal(dim(res$gamma.expan.coef), c(5L, 2L))

    # The intercept plus every mean correction is the column means of Ycoef.
    expect_equal(res$mu.expan.coef + drop(res$gamma.expan.coef %*% colMeans(sc$zs)) +
                   Reduce(`+`, lapply(1:2, function(i)
                     drop(t(res$beta.expan.coef[[i]]) %*% ref$means[[i]]))),
                 colMeans(ref$ycoef), tolerance = 1e-10)
  }
})

test_that("scaling the covariates by c and delta by c^2 only rescales delta and gamma", {
  sc <- scalar_case(2)
  res <- scalar_call(sc$case, sc$zs)
  scaled <- sc$case
  scaled$x_param[[9]] <- sc$case$x_param[[9]] * 9
  res3 <- scalar_call(scaled, sc$zs * 3)
  expect_identical(res3[c("opt_K", "opt_lambda", "opt_tau", "opt_kappa")],
                   res[c("opt_K", "opt_lambda", "opt_tau", "opt_kappa")])
  expect_equal(res3$opt_delta, res$opt_delta * 9)
  # The design rows agree up to the rounding of the scaling.
  expect_equal(res3$min_error, res$min_error, tolerance = 1e-8)
  expect_equal(res3$mu.expan.coef, res$mu.expan.coef, tolerance = 1e-8)
  expect_equal(res3$gamma.expan.coef, res$gamma.expan.coef / 3, tolerance = 1e-8)
})

test_that("a constant covariate gets a zero coefficient; without covariates the plain fit results", {
  sc <- scalar_case(2, delta = 1)
  zs <- cbind(sc$zs[, 1], 2.5)
  res <- scalar_call(sc$case, zs)
  # its design row is exactly zero, so no component has weight on it
  expect_lt(max(abs(res$gamma.expan.coef[, 2])), 1e-14)

  plain <- ff_call(sc$case, 4, 1e-3)
  none <- scalar_call(sc$case, matrix(0, nrow(sc$case$y), 0))
  expect_equal(dim(none$gamma.expan.coef), c(5L, 0L))
  expect_identical(none[names(plain)], plain)
})

test_that("C_cv_ff_sig_with_scalar rejects bad input", {
  sc <- scalar_case(2)
  expect_error(scalar_call(sc$case, sc$zs[-1, ]),
               "argument 'z_mat': expected 24 rows (the rows of 'y_mat'), got 23", fixed = TRUE)
  no_delta <- sc$case
  no_delta$x_param <- no_delta$x_param[1:8]
  expect_error(scalar_call(no_delta, sc$zs), "Index out of bounds: [index=8; extent=8].",
               fixed = TRUE)
  no_delta$x_param[[9]] <- numeric(0)
  expect_error(scalar_call(no_delta, sc$zs),
               "argument 'x_param_list'[[9]] (delta grid): must not be empty", fixed = TRUE)
  expect_error(scalar_call(sc$case, sc$zs, max_comp = 0), "argument 'max_comp'", fixed = TRUE)
})
