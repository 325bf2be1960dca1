# Multiple-output function-on-function fit.

mof_call <- function(case, max_comp = 4, stop_ratio = 1e-3) {
  qv_call("C_cv_mof", case$t_x_list, case$x_list, case$y, case$x_param, case$folds,
          as.integer(max_comp), stop_ratio)
}

test_that("C_cv_mof agrees with a plain computation of the search and the coefficients", {
  # seed 2 chooses the second tau and lambda, seed 3 the first of both
  for (seed in 2:3) {
    case <- ff_case(lambda = c(1, 10), tau = c(1e-6, 1e-3), seed = seed)
    res <- mof_call(case)
    ref <- ref_mof(case, 4, 1e-3)
    expect_named(res, c("mu.expan.coef", "beta.expan.coef", "min_error", "opt_K", "opt_lambda",
                        "opt_tau"))
    expect_identical(res$opt_K, as.integer(ref$K))
    expect_identical(c(res$opt_lambda, res$opt_tau), c(ref$lambda, ref$tau))
    # Same arithmetic in another order: agreement to rounding.
    expect_equal(res$min_error, ref$min_error, tolerance = 1e-8)
    expect_equal(res$mu.expan.coef, ref$mu, tolerance = 1e-8)
    expect_equal(res$beta.expan.coef, ref$beta, tolerance = 1e-8)
  }
})

test_that("one predictor: the intercept is the column means less the mean correction", {
  case <- ff_case(p = 1, lambda = c(1, 10), tau = 1e-4, seed = 5)
  case$folds <- lapply(case$folds, function(f) sort(f, decreasing = TRUE))
  res <- mof_call(case)
  expect_length(res$beta.expan.coef, 1)
  expect_equal(dim(res$beta.expan.coef[[1]]), c(5L, 15L))
  mean_0 <- rowMeans(case$x_param[[4]][[1]] %*% t(case$x_list[[1]])) / 15
  expect_equal(res$mu.expan.coef, colMeans(case$y) - drop(t(res$beta.expan.coef[[1]]) %*% mean_0),
               tolerance = 1e-10)  # rounding of a few products only
  # test rows in decreasing order give the same fit as in increasing order
  case$folds <- lapply(case$folds, sort)
  expect_equal(mof_call(case), res, tolerance = 1e-10)
})

test_that("C_cv_mof rejects bad input", {
  case <- ff_case(n = 12, n_grid = 10)
  bad <- case
  bad$x_param[[4]][[1]] <- bad$x_param[[4]][[1]][, -1]
  expect_error(mof_call(bad), "argument 'param_list'[[4]][[1]]: expected 10 columns", fixed = TRUE)
  bad <- case
  bad$folds <- list(c(3L, 30L))
  expect_error(mof_call(bad), "argument 'fold_list', fold 1: row 30 is outside 1..12",
               fixed = TRUE)
  bad <- case
  bad$x_param <- bad$x_param[1:3]
  expect_error(mof_call(bad), "Index out of bounds: [index=3; extent=3].", fixed = TRUE)
  expect_error(mof_call(case, max_comp = 0), "argument 'max_comp': must be at least 1",
               fixed = TRUE)
  bad <- case
  bad$x_param[[2]] <- -1
  expect_error(mof_call(bad), "no tuning setting gave a finite cross-validation error",
               fixed = TRUE)
})
