# Nonlinear function-on-function fit on stacked predictor coefficients.

nl_case <- function(seed = 2, lambda = c(1, 10), tau = c(1e-6, 1e-3)) {
  nonlinear_case(ff_case(lambda = lambda, tau = tau, kappa = c(1e-6, 1e-2), seed = seed))
}

none_result <- function(res) {
  expect_identical(res$min_error, Inf)
  expect_identical(res$opt_K, 0L)
  expect_true(all(is.nan(c(res$opt_lambda, res$opt_tau, res$opt_kappa))))
  expect_equal(dim(res$opt_T), c(0L, 0L))
  expect_equal(dim(res$opt_z), c(0L, 0L))
}

test_that("C_cv_nonlinear_ff agrees with a plain computation; opt_T is t(x_mat) %*% opt_z", {
  # seed 2 chooses the second lambda and four components, seed 3 the second tau
  for (cs in list(list(seed = 2, lambda = c(1, 10)), list(seed = 3, lambda = c(1e-3, 0.1)))) {
    nc <- nl_case(cs$seed, cs$lambda)
    res <- nonlinear_call(nc)
    ref <- ref_nonlinear(nc$x_mat, nc$y, nc$x_param, nc$y_param, nc$folds, 4, 1e-3)
    expect_named(res, c("min_error", "opt_K", "opt_lambda", "opt_tau", "opt_kappa", "opt_T",
                        "opt_z"))
    expect_identical(res$opt_K, as.integer(ref$K))
    expect_identical(c(res$opt_lambda, res$opt_tau, res$opt_kappa),
                     c(ref$lambda, ref$tau, ref$kappa))
    # Same arithmetic in another order: agreement to rounding.
    expect_equal(res$min_error, ref$min_error, tolerance = 1e-8)
    expect_equal(res$opt_T, ref$opt_T, tolerance = 1e-8)
    expect_equal(res$opt_z, ref$opt_z, tolerance = 1e-8)
    expect_equal(dim(res$opt_z), c(nrow(nc$x_mat), res$opt_K))
    # Components are orthogonal to the constraint columns to rounding, far inside 1e-8.
    expect_equal(res$opt_T, t(nc$x_mat) %*% res$opt_z, tolerance = 1e-8)
  }
})

test_that("all-zero fold columns, ties and grids that accept nothing", {
  nc <- nl_case(2, lambda = c(1, 10), tau = c(1e-3, 1e-6))
  zero <- nc
  zero$fold_mat[] <- 0L
  res <- nonlinear_call(zero)
  expect_identical(res$min_error, 0)
  expect_identical(res$opt_K, 1L)
  expect_identical(c(res$opt_lambda, res$opt_tau, res$opt_kappa), c(1, 1e-3, 1e-6))

  # without a roughness part every tau gives exactly the same errors: the first one wins
  tie <- nc
  tie$x_param[[3]][] <- 0
  tie$x_param[[6]] <- c(2, 1)
  expect_identical(nonlinear_call(tie)$opt_tau, 2)

  empty_tau <- nc
  empty_tau$x_param[[6]] <- numeric(0)
  none_result(nonlinear_call(empty_tau))
  empty_lambda <- nc
  empty_lambda$x_param[[5]] <- numeric(0)
  none_result(nonlinear_call(empty_lambda))
  negative <- nc
  negative$x_param[[5]] <- -1  # every component non-finite
  none_result(nonlinear_call(negative))
})

test_that("C_cv_nonlinear_ff rejects bad input", {
  nc <- nl_case(2)
  run <- function(...) {
    a <- nc
    over <- list(...)
    a[names(over)] <- over
    nonlinear_call(a, max_comp = if (is.null(a$k)) 4 else a$k)
  }
  bad_fold <- nc$fold_mat
  bad_fold[3, 1] <- 2L
  p1 <- nc$x_param
  p1[[3]] <- diag(4)
  d3 <- nc$x_param
  d3[[1]] <- 3L
  d0 <- nc$x_param
  d0[[1]] <- 0L
  no_kappa <- nc$y_param
  no_kappa[[2]] <- numeric(0)
  cases <- list(
    list(list(fold_mat = bad_fold), "argument 'fold_mat', fold 1: entries must be 0 or 1, row 3 holds 2"),
    list(list(fold_mat = nc$fold_mat[-1, ]), "argument 'fold_mat': expected 24 rows (one per observation), got 23"),
    list(list(fold_mat = matrix(1L, 24, 1)), "argument 'fold_mat', fold 1: leaves no training rows"),
    list(list(x_mat = nc$x_mat[, -1]), "argument 'x_mat': expected 24 columns (the rows of 'y_mat'), got 23"),
    list(list(x_param = d3), "argument 'x_mat': expected 15 rows (3 predictors times the penalty size 5), got 10"),
    list(list(x_param = d0), "argument 'x_param_list'[[1]] (number of predictors): must be at least 1, got 0"),
    list(list(x_param = p1), "argument 'x_param_list'[[3]]: expected 5 rows, got 4"),
    list(list(x_param = nc$x_param[1:5]), "Index out of bounds: [index=5; extent=5]."),
    list(list(y_param = no_kappa), "argument 'y_param_list'[[2]] (kappa grid): must not be empty"),
    list(list(k = 0L), "argument 'max_comp': must be at least 1, got 0")
  )
  for (cs in cases) expect_error(do.call(run, cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("C_cv_nonlinear_ff is registered after c_prod with seven arguments", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_C_cv_mof" = 7L, "_Quorvantel_c_prod" = 2L,
                "_Quorvantel_C_cv_nonlinear_ff" = 7L, "_Quorvantel_basic_max" = 2L)
  expect_equal(counts[names(expected)], expected)
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})
