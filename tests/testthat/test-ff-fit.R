# Function-on-function fit with response smoothing.

expect_ff_matches <- function(res, ref) {
  expect_named(res, c("mu.expan.coef", "beta.expan.coef", "min_error", "opt_K", "opt_lambda",
                      "opt_tau", "opt_kappa"))
  expect_type(res$opt_K, "integer")
  expect_identical(res$opt_K, as.integer(ref$K))
  expect_identical(c(res$opt_lambda, res$opt_tau, res$opt_kappa),
                   c(ref$lambda, ref$tau, ref$kappa))
  # Same arithmetic in a different order: agreement to rounding, far inside 1e-8.
  expect_equal(res$min_error, ref$min_error, tolerance = 1e-8)
  expect_equal(res$mu.expan.coef, ref$mu, tolerance = 1e-8)
  expect_equal(res$beta.expan.coef, ref$beta, tolerance = 1e-8)
}

test_that("C_cv_ff_sig agrees with a plain computation of the search and the coefficients", {
  cases <- list(
    # chooses the second lambda and kappa and three components
    list(seed = 2, lambda = c(1e-3, 0.1), tau = c(1e-6, 1e-3), kappa = c(1e-6, 1e-2),
         max_comp = 4, stop_ratio = 1e-3),
    # chooses the second tau
    list(seed = 1, lambda = c(1e-3, 0.1), tau = c(1e-6, 1e-3), kappa = c(1e-6, 1e-2),
         max_comp = 4, stop_ratio = 1e-3),
    # single grid values, stop_ratio 0: every fit has max_comp components
    list(seed = 3, lambda = 0.1, tau = 1e-4, kappa = 1e-3, max_comp = 3, stop_ratio = 0),
    # a stopping ratio no component reaches: one component everywhere
    list(seed = 4, lambda = c(0.01, 1), tau = 1e-4, kappa = 1e-3, max_comp = 3,
         stop_ratio = 1e3)
  )
  for (cs in cases) {
    case <- ff_case(lambda = cs$lambda, tau = cs$tau, kappa = cs$kappa, seed = cs$seed)
    res <- ff_call(case, cs$max_comp, cs$stop_ratio)
    expect_ff_matches(res, ref_ff_sig(case, cs$max_comp, cs$stop_ratio))
  }
  expect_identical(res$opt_K, 1L)
})

test_that("the intercept plus the mean corrections gives the column means of Ycoef", {
  case <- ff_case(lambda = c(1e-3, 0.1), tau = c(1e-6, 1e-3), kappa = c(1e-6, 1e-2), seed = 2)
  res <- ff_call(case, 4, 1e-3)
  yp <- case$y_param
  ycoef <- case$y %*% t(yp[[4]]) %*%
    solve(yp[[7]][[1]] + res$opt_kappa * yp[[7]][[2]]) / ncol(case$y)
  total <- res$mu.expan.coef
  for (i in seq_along(case$x_list)) {
    mean_i <- rowMeans(case$x_param[[4]][[i]] %*% t(case$x_list[[i]])) / ncol(case$x_list[[i]])
    total <- total + drop(t(res$beta.expan.coef[[i]]) %*% mean_i)
  }
  expect_equal(total, colMeans(ycoef), tolerance = 1e-10)  # rounding of a few products only
})

test_that("ties go to the earlier tau and kappa, and row order inside a fold does not matter", {
  case <- ff_case(tau = c(0.3, 0.1), kappa = c(0.3, 0.1))
  # Without roughness parts every tau (and every kappa) gives exactly the same errors.
  case$x_param[[5]][[2]][] <- 0
  case$y_param[[7]][[2]][] <- 0
  res <- ff_call(case)
  expect_identical(c(res$opt_tau, res$opt_kappa), c(0.3, 0.3))

  case <- ff_case(lambda = c(1e-3, 0.1), tau = c(1e-6, 1e-3), kappa = c(1e-6, 1e-2), seed = 2)
  res <- ff_call(case, 4, 1e-3)
  case$folds <- lapply(case$folds, rev)
  expect_equal(ff_call(case, 4, 1e-3), res, tolerance = 1e-10)  # sums in another order
})

test_that("C_cv_ff_sig rejects bad input with errors naming the argument", {
  case <- ff_case(n = 12, n_grid = 10)
  run <- function(...) {
    a <- list(t = case$t_x_list, x = case$x_list, y = case$y, xp = case$x_param,
              yp = case$y_param, f = case$folds, k = 3L, s = 0.05)
    over <- list(...)
    a[names(over)] <- over
    qv_call("C_cv_ff_sig", a$t, a$x, a$y, a$xp, a$yp, a$f, a$k, a$s)
  }
  bad_basis <- case$x_param
  bad_basis[[4]][[2]] <- bad_basis[[4]][[2]][, -1]
  short_rows <- case$x_param
  short_rows[[4]][[2]] <- short_rows[[4]][[2]][-1, ]
  bad_pen <- case$x_param
  bad_pen[[5]][[2]] <- diag(4)
  bad_phi <- case$y_param
  bad_phi[[4]] <- bad_phi[[4]][, -1]
  bad_ypen <- case$y_param
  bad_ypen[[7]][[1]] <- diag(3)
  no_kappa <- case$y_param
  no_kappa[[2]] <- numeric(0)
  cases <- list(
    list(list(f = list(c(1L, 13L))), "argument 'fold_list', fold 1: row 13 is outside 1..12"),
    list(list(f = list(c(0L, 2L))), "argument 'fold_list', fold 1: row 0 is outside 1..12"),
    list(list(f = list(c(2L, 5L, 2L))), "argument 'fold_list', fold 1: row 2 is repeated"),
    list(list(f = list(1:12)), "argument 'fold_list', fold 1: leaves no training rows"),
    list(list(f = list()), "argument 'fold_list': at least one fold is required"),
    list(list(k = 0L), "argument 'max_comp': must be at least 1, got 0"),
    list(list(x = case$x_list[1]), "Index out of bounds: [index=1; extent=1]."),
    list(list(t = list()), "argument 't_x_list': must not be empty"),
    list(list(y = case$y[-1, ]), "argument 'x_list'[[1]]: expected 11 rows (the rows of 'y_mat'), got 12"),
    list(list(xp = bad_basis),
         "argument 'x_param_list'[[4]][[2]]: expected 10 columns (the grid points of 'x_list'[[2]]), got 9"),
    list(list(xp = short_rows), "argument 'x_param_list'[[4]][[2]]: expected 5 rows, got 4"),
    list(list(xp = bad_pen), "argument 'x_param_list'[[5]][[2]]: expected 5 rows, got 4"),
    list(list(xp = case$x_param[1:5]), "Index out of bounds: [index=5; extent=5]."),
    list(list(yp = bad_phi), "argument 'y_param_list'[[4]]: expected 10 columns (the columns of 'y_mat'), got 9"),
    list(list(yp = bad_ypen), "argument 'y_param_list'[[7]][[1]]: expected 5 rows, got 3"),
    list(list(yp = no_kappa), "argument 'y_param_list'[[2]] (kappa grid): must not be empty"),
    list(list(yp = case$y_param[1:6]), "Index out of bounds: [index=6; extent=6].")
  )
  for (cs in cases) expect_error(do.call(run, cs[[1]]), cs[[2]], fixed = TRUE)

  # No finite error anywhere (a negative ridge level makes every component non-finite).
  xp <- case$x_param
  xp[[2]] <- -1
  expect_error(run(xp = xp), "no tuning setting gave a finite cross-validation error",
               fixed = TRUE)
})

test_that("the fits are registered with their argument counts, in table order", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_max_eig" = 1L, "_Quorvantel_C_cv_ff_sig" = 8L,
                "_Quorvantel_C_cv_ff_sig_with_scalar" = 9L, "_Quorvantel_C_cv_mof" = 7L,
                "_Quorvantel_c_prod" = 2L)
  expect_equal(counts[names(expected)], expected)
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})
