# Methods of the fitted objects, and the messages of bad inputs.

fits_of_every_class <- function() {
  tg <- small_tuning()
  monthly <- t(sapply(1:35, function(i) {
    tapply(weather$precipitation$values[i, ], rep(1:12, length.out = 365), mean)
  }))
  list(
    ff = fit_ff(gait$hip, gait$knee, tuning = tg, folds = 4),
    ff_two = fit_ff(list(hip = gait$hip, lagged = gait$knee[, 1:18]), gait$knee,
                    tuning = tg, folds = 4),
    ff_z = fit_ff(gait$hip, gait$knee, z = data.frame(a = cos(1:39), b = 1:39),
                  tuning = tg, folds = 4),
    mo_curves = fit_mo(gait$hip, gait$knee, tuning = tg, folds = 4),
    mo_outputs = fit_mo(weather$temperature, monthly, tuning = tg, folds = 5),
    mo_scalar = fit_mo(gait$hip, gait$knee$values[, 10], tuning = tg, folds = 4),
    ffnl = fit_ff_nonlinear(gait$hip, gait$knee, tuning = tg, folds = 4)
  )
}

test_that("every method runs on every class and returns its documented shape", {
  fits <- fits_of_every_class()
  expected_class <- c(ff = "qv_ff", ff_two = "qv_ff", ff_z = "qv_ff", mo_curves = "qv_mo",
                      mo_outputs = "qv_mo", mo_scalar = "qv_mo", ffnl = "qv_ffnl")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_s3_class(fit, c(expected_class[[name]], "qv_fit"), exact = TRUE)
    for (element in c("call", "family", "fit_fun", "settings", "data", "folds", "tuning",
                      "chosen", "at_edge", "cv_error", "cv_error_mean", "fitted", "raw",
                      "trace")) {
      expect_true(element %in% names(fit), info = paste(name, element))
    }
    out <- capture.output(print(fit))
    expect_match(out[1], "fit", info = name)
    expect_true(any(grepl("training mean", out)), info = name)
    expect_s3_class(summary(fit), "summary.qv_fit")
    expect_output(print(summary(fit)), "R-squared")
    y <- fit$data$y
    y_values <- if (inherits(y, "qv_curves")) y$values else y
    n <- NROW(y_values)
    expect_identical(nobs(fit), n)
    expect_identical(dim(as.matrix(fitted(fit))), dim(as.matrix(y_values)), info = name)
    expect_equal(unname(residuals(fit)), unname(y_values - fitted(fit)))
    # predict on the training curves is the fitted values
    expect_equal(predict(fit, fit$data$x, z = fit$data$z), fitted(fit), info = name)
    expect_identical(predict(fit), fitted(fit))
    new_rows <- 1:3
    new_x <- lapply(fit$data$x, function(cv) cv[new_rows])
    new_z <- if (!is.null(fit$data$z)) fit$data$z[new_rows, , drop = FALSE]
    expect_equal(predict(fit, new_x, z = new_z),
                 if (is.matrix(fitted(fit))) fitted(fit)[new_rows, , drop = FALSE] else
                   fitted(fit)[new_rows], info = name)
    cf <- coef(fit)
    expect_named(cf$beta, names(fit$data$x))
    for (p in names(cf$beta)) {
      expect_identical(dim(cf$beta[[p]])[1], length(fit$data$x[[p]]$grid))
      expect_identical(rownames(cf$beta[[p]]), as.character(signif(fit$data$x[[p]]$grid, 10)))
    }
    expect_length(cf$intercept, NCOL(y_values))
    expect_silent(plot(fit))
    expect_silent(plot(fit, which = "fitted"))
  }
  expect_identical(dim(coef(fits$ffnl)$beta$hip), c(20L, 20L, 4L))
  expect_identical(dim(coef(fits$ff_z)$gamma), c(2L, 20L))
  expect_identical(dim(coef(fits$mo_outputs)$beta$temperature), c(365L, 12L))
  expect_type(fitted(fits$mo_scalar), "double")
  expect_null(dim(fitted(fits$mo_scalar)))
  expect_null(fits$ff$settings$z)
})

test_that("the coefficients rebuild the fitted curves by the trapezoid rule on each grid", {
  # two predictors on different grids, with a covariate
  hip <- gait$hip
  knee <- gait$knee[, c(1:5, 7, 10, 14:20)]
  z <- cbind(a = cos(1:39))
  fit <- fit_ff(list(hip = hip, knee = knee), gait$knee, z = z, tuning = small_tuning(),
                folds = 4)
  cf <- coef(fit)
  rebuilt <- matrix(cf$intercept, 39, 20, byrow = TRUE) +
    hip$values %*% (ref_trapezoid(hip$grid) * cf$beta$hip) +
    knee$values %*% (ref_trapezoid(knee$grid) * cf$beta$knee) + z %*% cf$gamma
  expect_equal(unname(rebuilt), unname(fitted(fit)), tolerance = 1e-10)
})

test_that("print flags a chosen value at an edge of its grid, which the search extends by default", {
  folds <- make_folds(39, 4, seed = 1)
  fixed <- tuning_grid(tau = c(10, 100), lambda = 0.1, kappa = 1e-6, max_comp = 5, extend = 0,
                       rule = "min")
  fit <- fit_ff(gait$hip, gait$knee, tuning = fixed, folds = folds)
  expect_true("tau" %in% fit$at_edge)
  expect_output(print(fit), "tau \\(smallest value\\)")
  # the 1se rule steps up to the largest tau: there the grid's end is where it stops, which
  # print tells apart from an edge that a wider grid could move
  stepped <- fit_ff(gait$hip, gait$knee, tuning = tuning_grid(tau = c(10, 100), lambda = 0.1,
                                                             kappa = 1e-6, max_comp = 5,
                                                             extend = 0, rule = "1se"),
                    folds = folds)
  expect_identical(stepped$chosen$tau, 100)
  out <- capture.output(print(stepped))
  expect_true(any(grepl("the 1se rule stopped at the largest value of the grid: tau", out)))
  expect_false(any(grepl("widen the grid", out)))
  # the same grid extended: smaller tau values fit better down to 1e-4, six steps below;
  # the default limit of three steps stops at 0.01, still at the (extended) edge
  wide <- fit_ff(gait$hip, gait$knee, tuning = tuning_grid(tau = c(10, 100), lambda = 0.1,
                                                          kappa = 1e-6, max_comp = 5,
                                                          extend = 8, rule = "min"),
                 folds = folds)
  expect_equal(wide$chosen$tau, 1e-4)
  expect_false("tau" %in% wide$at_edge)
  expect_lt(wide$cv_error, fit$cv_error)
  ext <- wide$search$extended
  expect_length(ext, 1L)
  expect_identical(ext[[1]][c("axis", "side")], list(axis = "tau", side = "low"))
  expect_equal(ext[[1]]$values, 10^(0:-5))
  expect_output(print(summary(wide)), "tau: .*grid extended below to 1e-05")
  limited <- fit_ff(gait$hip, gait$knee, tuning = tuning_grid(tau = c(10, 100), lambda = 0.1,
                                                             kappa = 1e-6, max_comp = 5,
                                                             rule = "min"),
                    folds = folds)
  expect_equal(limited$chosen$tau, 0.01)
  expect_true("tau" %in% limited$at_edge)
  # the edge is that of the grid as extended: its smallest value, not the given grid's
  expect_output(print(limited), "tau \\(smallest value\\)")
  single <- fit_ff(gait$hip, gait$knee, tuning = tuning_grid(tau = 1e-6, lambda = 0.1,
                                                            kappa = 1e-6, max_comp = 10),
                   folds = 4)
  expect_false(any(c("tau", "lambda", "kappa") %in% single$at_edge))
})

test_that("bad inputs get errors that name the argument", {
  x <- gait$hip
  y <- gait$knee
  na_y <- y
  na_y$values[4, ] <- NA
  inf_x <- x
  inf_x$values[7, 1] <- -Inf
  fit <- fit_ff(x, y, tuning = small_tuning(), folds = 4)
  fit_z <- fit_ff(x, y, z = cbind(a = 1:39), tuning = small_tuning(), folds = 4)
  cases <- list(
    list(quote(fit_ff(x, y[1:38])), "argument 'y': 38 rows, but 'x' has 39"),
    list(quote(fit_ff(list(a = x, b = x[1:30]), y)),
         "argument 'x': predictor 'b' has 30 curves, but 'a' has 39"),
    list(quote(fit_ff(x, y, z = matrix(1, 30, 1))), "argument 'z': 30 rows, but 'x' has 39"),
    list(quote(curves(matrix(1:6, 2), grid = c(0, 2, 1))),
         "argument 'grid': the grid must be strictly increasing (point 2 is 2, point 3 is 1)"),
    list(quote(curves(matrix(1:6, 2), grid = c(0, 1))),
         "argument 'grid': the grid has 2 points, but the values have 3 columns"),
    list(quote(fit_ff(x, na_y)), "argument 'y': a curve has no observed value (curve 'boy4' (row 4))"),
    list(quote(fit_ff(inf_x, y)), "argument 'x': Inf values in row 7;"),
    list(quote(fit_ff(x, y, z = cbind(a = c(NaN, 2:39)))),
         "argument 'z': NA, NaN or Inf values in row 1;"),
    list(quote(fit_ff(list(a = x, a = x), y)),
         "argument 'x': predictor names must be distinct ('a' repeats)"),
    list(quote(fit_ff(x, y, z = data.frame(r = letters[1:39 %% 26 + 1]))),
         "argument 'z': column 'r' is not numeric"),
    list(quote(predict(fit, list(other = x))),
         "argument 'newdata': predictors 'other', but the model was fitted with 'hip'"),
    list(quote(predict(fit, x[, 1:10])),
         "argument 'newdata': predictor 'hip' covers [0.025, 0.475], but the model was fitted on [0.025, 0.975]"),
    list(quote(predict(fit, curves(x$values, x$grid * 2))),
         "argument 'newdata': predictor 'hip' covers [0.05, 1.95], but the model was fitted on [0.025, 0.975]"),
    list(quote(predict(fit_z, x)), "argument 'z': the model has covariates (a)"),
    list(quote(predict(fit, x, z = 1:39)), "argument 'z': the model was fitted without covariates"),
    list(quote(fit_ff(x, y, folds = 40)), "argument 'folds': 40 folds, but there are only 39 observations"),
    list(quote(make_folds(10, k = 11)), "argument 'k': 11 folds, but there are only 10 observations"),
    list(quote(fit_ff(x, y, folds = list(1:5, c(6, 40)))),
         "argument 'folds': fold 2: row 40 is outside 1..39"),
    list(quote(fit_ff(x, y, folds = list(c(1, 2, 2)))), "argument 'folds': fold 1: row 2 appears twice"),
    list(quote(fit_ff(x, y, folds = rep(1:2, 10))),
         "argument 'folds': a fold-id vector needs one entry per observation: 20 entries for 39"),
    list(quote(fit_ff(x, y, tuning = list(tau = 1))), "argument 'tuning': expected tuning_grid(), got list"),
    list(quote(fit_ff(x, y, basis_x = bspline_spec(25))),
         "argument 'basis_x': 25 basis functions, but the grid of 'hip' has only 20 points"),
    list(quote(fit_ff(x, y, basis_y = 10)), "argument 'basis_y': expected a basis from bspline_spec()"),
    list(quote(fit_ff(curves(matrix(1, 39, 20)), y)), "argument 'x': the curves do not vary"),
    list(quote(fit_ff_nonlinear(x, y, basis_value = bspline_spec())),
         "argument 'basis_value': give the number of transforms"),
    list(quote(as_curves(data.frame(id = c(1, 1, 2), arg = c(0, 0, 1), value = 1:3))),
         "argument 'x': curve '1' has more than one value at arg = 0")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                                   info = deparse(case[[1]]))
})
