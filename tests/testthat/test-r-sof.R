# The scalar-on-function fits from R: the spiky fit (fit_sof_spiky) and the group-sparse fit
# (fit_sof_groupsparse). The same results as the direct routine calls, predictions against
# fitted values and coefficients, held-out accuracy on the Tecator and gasoline spectra,
# predictor ranking, bad input, and every method.

# Curves of the spiky fixtures on an equally spaced grid in user units.
sof_case <- function(seed = 1, n = 40, m = 33, from = 850, to = 1050) {
  set.seed(seed)
  grid <- seq(from, to, length.out = m)
  x <- random_smooth_curves(n, seq(0, 1, length.out = m)) + 3
  y <- 2 + drop(x[, 10:12] %*% c(1, 2, 1)) / 4 + rnorm(n, sd = 0.2)
  list(x = curves(x, grid, name = "spectrum"), y = y, grid = grid, n = n, m = m)
}

test_that("fit_sof_spiky returns the routine's result for the same settings", {
  d <- sof_case()
  folds <- make_folds(d$n, 4, seed = 3)
  spec <- wavelet_spec(2, levels = 3)
  tuning <- spiky_tuning(alpha = c(0.5, 1), lambda = c(1e-3, 0.1), lower_bound = c(1, 0.1))
  fit <- fit_sof_spiky(d$x, d$y, wavelet = spec, tuning = tuning, folds = folds)
  unit <- (seq_len(d$m) - 1) / (d$m - 1)
  direct <- qv_call("c_cv_spiky_scalar_on_function", list(unit),
                    list(standardised_weighted(d$x$values, unit)), standardised(d$y),
                    spiky_params(tuning$alpha, tuning$lambda, 3, spec$table, 3,
                                 tuning$lower_bound),
                    folds)
  expect_identical(fit$raw, direct)
  expect_s3_class(fit, c("qv_sofw", "qv_fit"))
  expect_identical(fit$chosen, list(level = direct$opt_level, shift = direct$opt_shift,
                                    lower_bound = direct$opt_lower_bound,
                                    alpha = direct$opt_alpha, lambda = direct$opt_lambda))
  expect_identical(fit$trace, character(0))
  # the error of the routine is summed over the held-out rows of the standardised response
  expect_equal(fit$cv_error, direct$min_cv_error * mean((d$y - mean(d$y))^2) / d$n)
  mean_err <- sum(vapply(folds, function(te) sum((d$y[te] - mean(d$y[-te]))^2), 0)) / d$n
  expect_equal(fit$cv_error_mean, mean_err)

  # predictions on the training curves are the fitted values, and both follow from the
  # coefficient function by the trapezoid rule on the user's grid
  expect_equal(predict(fit, d$x), fitted(fit))
  cf <- coef(fit)
  w <- c(0.5, rep(1, d$m - 2), 0.5) * diff(d$grid)[1]
  expect_equal(unname(fitted(fit)), drop(cf$intercept + d$x$values %*% (w * cf$beta$spectrum)))
  expect_identical(names(cf$beta$spectrum), as.character(signif(d$grid, 10)))

  # results do not depend on the units of the response or of the curves
  rescaled <- fit_sof_spiky(curves(d$x$values * 1e-4 + 7, d$grid * 1e3), d$y * 1e6 - 4,
                            wavelet = spec, tuning = tuning, folds = folds)
  expect_equal(rescaled$chosen, fit$chosen)
  expect_equal(fitted(rescaled), fitted(fit) * 1e6 - 4, tolerance = 1e-8)
  expect_equal(rescaled$cv_error, fit$cv_error * 1e12, tolerance = 1e-8)
})

test_that("on Tecator the spiky fit predicts fat better than a CV-tuned ridge fit", {
  skip_if_not_installed("glmnet")
  train <- 1:129
  test <- 130:215
  folds <- make_folds(length(train), 5, seed = 1)
  fit <- fit_sof_spiky(tecator$absorbance[train], tecator$fat[train], folds = folds)
  mse <- mean((tecator$fat[test] - predict(fit, tecator$absorbance[test]))^2)

  # ridge regression on the 100 absorbances, lambda chosen on the same training folds over
  # a path wide enough that the choice lies inside it
  x <- tecator$absorbance$values
  fold_id <- integer(length(train))
  for (f in seq_along(folds)) fold_id[folds[[f]]] <- f
  ridge <- glmnet::cv.glmnet(x[train, ], tecator$fat[train], alpha = 0, foldid = fold_id,
                             lambda = 10^seq(3, -6, length.out = 100))
  expect_true(ridge$lambda.min > min(ridge$lambda) && ridge$lambda.min < max(ridge$lambda))
  ridge_mse <- mean((tecator$fat[test] - predict(ridge, x[test, ], s = "lambda.min"))^2)
  mean_mse <- mean((tecator$fat[test] - mean(tecator$fat[train]))^2)
  # measured: spiky 6.4, ridge 8.5, training mean 165
  expect_lt(mse, ridge_mse)
  expect_lt(mse, 0.1 * mean_mse)
  expect_length(fit$at_edge, 0)
  expect_lt(fit$cv_error, 0.1 * fit$cv_error_mean)
})

test_that("on the gasoline spectra the spiky fit predicts octane far better than the mean", {
  skip_if_not_installed("pls")
  env <- new.env()
  utils::data("gasoline", package = "pls", envir = env)
  nir <- unclass(env$gasoline$NIR)
  spectra <- curves(matrix(nir, nrow(nir)), seq(900, 1700, by = 2))
  octane <- env$gasoline$octane
  fit <- fit_sof_spiky(spectra[1:50], octane[1:50], folds = make_folds(50, 5, seed = 2))
  mse <- mean((octane[51:60] - predict(fit, spectra[51:60]))^2)
  expect_lt(mse, 0.1 * mean((octane[51:60] - mean(octane[1:50]))^2))
  expect_identical(fit$levels, 7L)
})

# Twenty predictors, three of which act on two responses.
groupsparse_case <- function(seed = 7, n = 80, n_pred = 20, active = c(3, 8, 15)) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = 40)
  x <- lapply(seq_len(n_pred), function(j) curves(random_smooth_curves(n, grid), grid))
  names(x) <- sprintf("p%02d", seq_len(n_pred))
  signal <- sapply(active, function(j) x[[j]]$values %*% sin((j %% 4 + 1) * pi * grid) / 40)
  mix <- matrix(c(1, -1, 0.8, 0.5, 1, -1)[seq_len(2 * length(active))], length(active))
  y <- signal %*% mix + 0.1 * matrix(rnorm(2 * n), n)
  colnames(y) <- c("a", "b")
  list(x = x, y = y, grid = grid, active = names(x)[active], n = n)
}

test_that("fit_sof_groupsparse returns the routine's result and finds the active predictors", {
  d <- groupsparse_case()
  tuning <- groupsparse_tuning(eta = c(1e-8, 1e-5), tau = c(0.3, 1), lambda = 0.9,
                               max_comp = 6)
  fit <- fit_sof_groupsparse(d$x, d$y, tuning = tuning, folds = 5, seed = 11)
  groups <- summary(fit)$groups
  expect_identical(names(groups), c("predictor", "weight", "selected"))
  expect_identical(nrow(groups), 20L)
  expect_setequal(groups$predictor[1:3], d$active)
  expect_false(is.unsorted(rev(groups$weight)))
  expect_equal(sum(groups$weight), 1)
  expect_true(all(groups$selected[1:3]))
  expect_identical(groups$selected, groups$weight > 0)

  # the same call made directly, with the same seed for the folds and the random starts
  set.seed(11)
  folds <- make_folds(d$n, 5)
  set.seed(11)
  basis <- Quorvantel:::basis_on_grid(bspline_spec(n_basis = 8), d$grid)
  # one penalty pair for all predictors: the mean of theirs (here all equal)
  penalty <- lapply(1:2, function(k) Reduce(`+`, rep(list(basis$penalty[[k]]), 20)) / 20)
  std <- lapply(d$x, function(cv) {
    (cv$values - mean(cv$values)) / sqrt(mean(sweep(cv$values, 2, colMeans(cv$values))^2))
  })
  y_std <- standardised(d$y)
  pairs <- cbind(c(0.3, 1), 0.9)
  lines <- capture.output(direct <- qv_call(
    "cv_hd_msof", unname(std), y_std, rep(list(t(basis$values) * basis$weights), 20),
    list(NULL, c(1e-8, 1e-5), penalty[[1]], penalty[[2]], basis$n_basis, NULL, pairs),
    folds, 6L, 0.01))
  expect_identical(fit$raw, direct)
  expect_identical(fit$folds, folds)
  expect_identical(fit$trace, lines)
  expect_length(fit$trace, 4)
  expect_match(fit$trace[1], "^CV for eta, tau, lambda=  1e-08 0.3 0.9$")

  # fitted values by the prediction routine, by the coefficient functions, and again by
  # predict on the training curves
  expect_equal(predict(fit, d$x), fitted(fit))
  cf <- coef(fit)
  w <- quadrature_weights_of(d$grid)
  by_coef <- Reduce(`+`, lapply(names(d$x), function(nm) {
    d$x[[nm]]$values %*% (w * cf$beta[[nm]])
  }))
  by_coef <- sweep(by_coef, 2, cf$intercept, "+")
  expect_equal(unname(by_coef), unname(fitted(fit)), tolerance = 1e-10)
  expect_identical(dim(cf$beta$p01), c(40L, 2L))
  expect_identical(colnames(cf$beta$p01), c("a", "b"))

  # held-out curves are predicted far better than by the training means
  test <- groupsparse_case(seed = 8)
  pred <- predict(fit, test$x)
  expect_identical(dim(pred), c(80L, 2L))
  expect_lt(mean((test$y - pred)^2), 0.2 * mean(sweep(test$y, 2, colMeans(d$y))^2))

  # the seed leaves the caller's random state alone and reproduces the fit
  set.seed(5)
  before <- .Random.seed
  again <- fit_sof_groupsparse(d$x, d$y, tuning = tuning, folds = 5, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(again$raw, fit$raw)
})

test_that("a group-sparse component whose scores are not orthogonal ends the extraction", {
  # Tecator spectra whitened with a strong roughness penalty, no ratio rule: the late
  # components have tiny scores; the 19th and 20th were correlated 0.16 and 0.87 with earlier
  # ones, and the training error rose from 2.95 to 28.4 with them.
  tuning <- groupsparse_tuning(eta = 1e-3, tau = 1, lambda = 0.9, max_comp = 20,
                               stop_ratio = 0)
  expect_warning(fit <- fit_sof_groupsparse(tecator$absorbance, tecator$water,
                                            basis = bspline_spec(n_basis = 30),
                                            tuning = tuning, seed = 1),
                 "component extraction\\(s\\) stopped early")
  raw <- fit$raw
  k_full <- ncol(raw$Beta)
  expect_lt(k_full, 20)
  stops <- grep("^components stopped", fit$trace, value = TRUE)
  expect_true(any(grepl(sprintf("\\(all rows\\): component %d did not meet its constraints",
                                k_full + 1), stops)))
  # the kept scores are orthogonal within the tolerance, so the per-score regression of the
  # fit is least squares and its training error falls with every component
  s <- raw$XbTransInv %*% raw$Beta
  s <- sweep(s, 2, sqrt(colSums(s^2)), "/")
  expect_lt(max(abs(crossprod(s) - diag(k_full))), 1e-3)
  y <- fit$model$y_std
  sse <- vapply(seq_len(k_full), function(k) {
    sum((y - mean(y) - s[, 1:k, drop = FALSE] %*% crossprod(s[, 1:k, drop = FALSE], y))^2)
  }, 0)
  expect_false(is.unsorted(rev(sse)))
  expect_lt(mean((fitted(fit) - tecator$water)^2), 4.5)
  # counts that a fold could not reach have no error and are not chosen
  expect_lte(fit$chosen$n_comp, k_full)
  expect_true(all(is.finite(raw$errors[[1]]$errors) | raw$errors[[1]]$errors == Inf))
})

test_that("a single response gives vectors, and the refit settings reproduce the fit", {
  d <- groupsparse_case(n_pred = 4, active = 2)
  tuning <- groupsparse_tuning(eta = 1e-6, tau = 1, lambda = c(0.5, 0.9), max_comp = 4)
  fit <- fit_sof_groupsparse(d$x, d$y[, "a"], tuning = tuning, folds = 4, seed = 2)
  expect_null(dim(fitted(fit)))
  expect_length(predict(fit, lapply(d$x, function(cv) cv[1:3])), 3)
  expect_length(coef(fit)$intercept, 1)
  expect_null(dim(coef(fit)$beta$p01))
  refit <- do.call(fit$fit_fun, c(list(x = fit$data$x, y = fit$data$y), fit$settings,
                                  list(folds = fit$folds)))
  expect_identical(refit$raw, fit$raw)
  fixed_of <- function(f) eval(quote(fixed_tuning(f)), list(f = f), asNamespace("Quorvantel"))
  fixed <- fixed_of(fit)
  expect_identical(fixed$lambda, fit$chosen$lambda)
  expect_identical(fixed$max_comp, fit$chosen$n_comp)
  expect_s3_class(fixed_of(fit_sof_spiky(tecator$absorbance[1:40], tecator$fat[1:40],
                                         folds = 4)), "qv_tuning_sofw")
})

test_that("bad input to the scalar-on-function fits gets clear messages", {
  d <- sof_case(n = 20, m = 17)
  g <- groupsparse_case(n = 20, n_pred = 3, active = 1)
  uneven <- curves(d$x$values, c(0, 0.05, 0.1, seq(0.2, 1, length.out = 14)))
  y_na <- d$y
  y_na[c(4, 9)] <- NA
  bad_fold <- folds_as_matrix_of(make_folds(20, 4, seed = 1), 20)
  bad_fold[3, 2] <- 2
  tu <- spiky_tuning(alpha = 0.5, lambda = 0.1, lower_bound = 1)
  gt <- groupsparse_tuning(eta = 1e-6, tau = 1, lambda = 0.5, max_comp = 2)
  cases <- list(
    list(quote(fit_sof_spiky(d$x, d$y[-1], tuning = tu)), "argument 'y': 19 rows, but 'x' has 20"),
    list(quote(fit_sof_spiky(d$x, y_na, tuning = tu)), "argument 'y': NA, NaN or Inf values in rows 4, 9"),
    list(quote(fit_sof_spiky(d$x, cbind(d$y, d$y), tuning = tu)), "argument 'y': expected one scalar response, got 2 columns"),
    list(quote(fit_sof_spiky(d$x, d$x, tuning = tu)), "argument 'y': expected a numeric vector of scalar responses"),
    list(quote(fit_sof_spiky(uneven, d$y, tuning = tu)), "argument 'x': the spiky fit needs equally spaced grid points"),
    list(quote(fit_sof_spiky(d$x, d$y, wavelet = wavelet_spec(levels = 5), tuning = tu)),
         "argument 'wavelet': level-5 wavelets shift by 1/32 of the domain, finer than the 17 grid points of 'x' resolve; use levels <= 4"),
    list(quote(fit_sof_spiky(d$x, d$y, wavelet = bspline_spec(), tuning = tu)),
         "argument 'wavelet': expected a wavelet basis from wavelet_spec(), got qv_bspline_spec"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tuning_grid())),
         "argument 'tuning': expected spiky_tuning(), got tuning_grid()"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tu, folds = bad_fold)),
         "argument 'folds': a fold matrix must hold only 0 and 1; fold 2, row 3 holds 2"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tu, folds = bad_fold[-1, ])),
         "argument 'folds': a fold matrix needs one row per observation: 19 rows for 20 observations"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tu, folds = cbind(bad_fold[, 1], 0))),
         "argument 'folds': fold 2 of the fold matrix has no test rows"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tu, folds = 30)),
         "argument 'folds': 30 folds, but there are only 20 observations"),
    list(quote(fit_sof_spiky(d$x, d$y, tuning = tu, verbose = NA)), "argument 'verbose'"),
    list(quote(spiky_tuning(alpha = 0)), "argument 'alpha': tuning values must be positive, got 0"),
    list(quote(spiky_tuning(lambda = c(1, NA))), "argument 'lambda': tuning values must be finite"),
    list(quote(spiky_tuning(lower_bound = -1)), "argument 'lower_bound': tuning values must be at least 0, got -1"),
    list(quote(groupsparse_tuning(lambda = 1)), "argument 'lambda': values must lie in [0, 1), got 1"),
    list(quote(groupsparse_tuning(tau = 0)), "argument 'tau': tuning values must be positive, got 0"),
    list(quote(groupsparse_tuning(max_comp = 0)), "argument 'max_comp': must lie in 1..2147483647, got 0"),
    list(quote(fit_sof_groupsparse(g$x, g$y[-1, ], tuning = gt)), "argument 'y': 19 rows, but 'x' has 20"),
    list(quote(fit_sof_groupsparse(g$x, replace(g$y, 7, NaN), tuning = gt)),
         "argument 'y': NA, NaN or Inf values in row 7"),
    list(quote(fit_sof_groupsparse(g$x, data.frame(a = letters[1:20]), tuning = gt)),
         "argument 'y': column 'a' is not numeric"),
    list(quote(fit_sof_groupsparse(g$x, g$y, tuning = gt, seed = 1.5)), "argument 'seed'"),
    list(quote(fit_sof_groupsparse(g$x, g$y, tuning = spiky_tuning())),
         "argument 'tuning': expected groupsparse_tuning(), got spiky_tuning()"),
    list(quote(fit_sof_groupsparse(g$x, g$y, basis = bspline_spec(n_basis = 50), tuning = gt)),
         "argument 'basis': 50 basis functions, but the grid of"),
    list(quote(fit_sof_groupsparse(c(g$x, list(p04 = g$x[[1]][1:19])), g$y, tuning = gt)),
         "argument 'x': predictor 'p04' has 19 curves, but 'p01' has 20"))
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  }

  fit <- fit_sof_groupsparse(g$x, g$y, tuning = gt, folds = 4, seed = 1)
  spiky <- fit_sof_spiky(d$x, d$y, tuning = tu, folds = 4)
  new_cases <- list(
    list(quote(predict(fit, g$x[1:2])), "argument 'newdata': predictors 'p01', 'p02', but the model was fitted with 'p01', 'p02', 'p03'"),
    list(quote(predict(fit, lapply(g$x, function(cv) cv[, 1:30]))), "argument 'newdata$p01': predictor 'p01' covers"),
    list(quote(predict(spiky, curves(d$x$values, d$grid + 1))), "argument 'newdata': predictor 'spectrum' covers"))
  for (cs in new_cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
})

test_that("every method of the scalar-on-function classes runs and has its shape", {
  d <- sof_case(n = 30)
  spiky <- fit_sof_spiky(d$x, d$y, folds = 3,
                         tuning = spiky_tuning(alpha = c(0.5, 1), lower_bound = c(1, 0.1)))
  g <- groupsparse_case(n = 30, n_pred = 4, active = 2)
  group <- fit_sof_groupsparse(g$x, g$y, folds = 3, seed = 4,
                               tuning = groupsparse_tuning(eta = 1e-6, tau = 1, lambda = 0.9))
  for (fit in list(spiky, group)) {
    m <- if (inherits(fit, "qv_sofg")) 2L else 1L
    expect_output(print(fit), "Cross-validation error per observation")
    s <- summary(fit)
    expect_s3_class(s, "summary.qv_fit")
    expect_output(print(s), "Training fit: R-squared")
    expect_identical(nobs(fit), 30L)
    if (m == 1L) {
      expect_length(fitted(fit), 30)
      expect_length(residuals(fit), 30)
      expect_equal(residuals(fit), fit$data$y - fitted(fit))
    } else {
      expect_identical(dim(fitted(fit)), c(30L, 2L))
      expect_identical(dim(residuals(fit)), c(30L, 2L))
    }
    expect_identical(predict(fit), fitted(fit))
    cf <- coef(fit)
    expect_named(cf, c("intercept", "beta"))
    expect_length(cf$intercept, m)
    pdf(NULL)
    expect_identical(plot(fit), fit)
    expect_identical(plot(fit, which = "fitted"), fit)
    dev.off()
  }
  expect_output(print(summary(group)), "Predictors by weight in the chosen components")
  # the routine's progress lines are kept, and shown only when asked
  tiny <- groupsparse_tuning(eta = 1e-6, tau = 1, lambda = 0.9, max_comp = 2)
  expect_silent(quiet <- fit_sof_groupsparse(g$x, g$y, tuning = tiny, folds = 3, seed = 4))
  expect_identical(quiet$trace, "CV for eta, tau, lambda=  1e-06 1 0.9")
  expect_output(fit_sof_groupsparse(g$x, g$y, tuning = tiny, folds = 3, seed = 4, verbose = TRUE),
                "CV for eta, tau, lambda=  1e-06 1 0.9", fixed = TRUE)
  expect_output(print(spiky_tuning()), "lower_bound")
  expect_output(print(groupsparse_tuning()), "at most 10 components")
})
