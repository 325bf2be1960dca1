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
