# Cases in which the R layer once gave a wrong or misleading answer without a word.

test_that("the nonlinear fit is stable to rounding of its predictors", {
  folds <- make_folds(39, 5, seed = 1)
  tg <- tuning_grid(tau = 10^c(-4, -2, 0), lambda = 10^c(-4, -2, 0), kappa = 10^c(-4, -2, 0))
  a <- fit_ff_nonlinear(gait$hip, gait$knee, folds = folds, tuning = tg)
  x <- gait$hip
  x$values <- x$values * (1 + 1e-15)
  b <- fit_ff_nonlinear(x, gait$knee, folds = folds, tuning = tg)
  # rescaling by one ulp of its values once moved the fitted values by about 1e-4
  expect_lt(max(abs(fitted(a) - fitted(b))) / max(abs(fitted(a))), 1e-10)
  expect_identical(a$chosen, b$chosen)
  # the constant part of each predictor's effect belongs to the intercept
  beta <- coef(a)$beta$hip
  expect_lt(max(abs(apply(beta, c(1, 2), sum))), 1e-10 * max(abs(beta)))
  expect_equal(predict(a, gait$hip), fitted(a), tolerance = 1e-12)
})

test_that("mistakes that once passed in silence or misled are clear errors", {
  x <- gait$hip
  y <- gait$knee
  one <- tuning_grid(tau = 1, lambda = 1, kappa = 1)
  fit <- fit_ff(x, y, tuning = one, folds = 3)
  unnamed <- list(a = x, x)
  names(unnamed) <- c("a", NA)
  cases <- list(
    list(quote(fit_ff(x, y, folds = 3e9)), "argument 'folds': must lie in 2\\.\\.2147483647"),
    list(quote(tuning_grid(max_comp = 1e10)), "argument 'max_comp': must lie in 1\\.\\.2147483647"),
    list(quote(bspline_spec(n_basis = 1e10)), "argument 'n_basis': must lie in 4\\.\\.2147483647"),
    list(quote(make_folds(39, 3e9)), "argument 'k': must lie in 2\\.\\.2147483647"),
    list(quote(fit_ff(x, rowMeans(y$values))),
         "argument 'y': 39 numbers.*scalar response.*fit_mo\\(\\), fit_sof_spiky\\(\\) or fit_sof_groupsparse\\(\\)"),
    list(quote(fit_ff_nonlinear(x, y$values[, 1, drop = FALSE])), "argument 'y': .*scalar response"),
    list(quote(fit_sof_groupsparse(x, rep(2, 39))),
         "argument 'y': response 'y' does not vary across observations"),
    list(quote(fit_sof_spiky(tecator$absorbance[1:40], rep(1, 40))),
         "argument 'y': response 'y' does not vary"),
    list(quote(fit_ff(unnamed, y)), "argument 'x': predictor 2 of the list has the name NA"),
    list(quote(fit_ff_nonlinear(x, y, basis_value = bspline_spec(n_basis = 1, order = 1, penalty = 0))),
         "argument 'basis_value': .*at least 2"),
    list(quote(predict(fit, x, se.fit = TRUE)), "argument 'se.fit' is not used by predict\\(\\)"),
    list(quote(predict(fit, x, zz = 1)), "argument 'zz' is not used by predict\\(\\); did you mean 'z'\\?"),
    list(quote(coef(fit, grid = 1:2)), "argument 'grid' is not used by coef\\(\\)"),
    list(quote(fitted(fit, 1)), "fitted\\(\\) got an unnamed argument"),
    list(quote(summary(fit, digits = 3)), "argument 'digits' is not used by summary\\(\\)"),
    list(quote(nobs(fit, foo = 1)), "argument 'foo' is not used by nobs\\(\\)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("print and summary say when a fit predicts worse than the training mean", {
  set.seed(2)
  noise <- curves(matrix(rnorm(30 * 12), 30), seq(0, 1, length.out = 12))
  response <- curves(matrix(rnorm(30 * 12), 30), seq(0, 1, length.out = 12))
  fit <- fit_ff(noise, response, tuning = tuning_grid(tau = 1e-6, lambda = 1e-6, kappa = 1e-6),
                folds = 5)
  expect_gt(fit$cv_error, fit$cv_error_mean)
  expect_output(print(fit), "predicts held-out observations worse than the training mean")
  expect_output(print(summary(fit)), "worse than the training mean")
  good <- fit_ff(gait$hip, gait$knee, folds = 5)
  expect_false(any(grepl("worse than", capture.output(print(good)))))
})
