# Function-on-function fits: linear (with or without scalar covariates), multiple-output and
# nonlinear.

#' Function-on-function regression
#'
#' Fits y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds (+ sum_k z_jk gamma_k(t)) +
#' error, with the coefficient surfaces expanded in B-spline bases, roughness penalties
#' on both sides and components extracted under a ridge penalty; the penalties (tau on the
#' predictor side, kappa on the response side, delta for the covariates), the ridge level
#' lambda and the number of components are chosen together by cross-validation.
#'
#' The formula form, `fit_ff(log_precipitation ~ temperature + latitude, data = weather_df)`,
#' takes the curves and covariates from the columns of a data frame and gives the same fit
#' as the matrix form on the same folds (factors enter through their contrasts, as the
#' columns of `model.matrix()`); see [qv_fit-formula] for `formula()`, `update()` and the
#' other methods of such fits.
#'
#' Predictors, responses and covariates are centred and scaled before the fit and the
#' results are put back on the data's scale, so results do not depend on the units; the
#' grids are rescaled to \[0, 1\] for the penalties and integrals are taken by the trapezoid
#' rule on each curve's own grid, so unevenly spaced grids are handled.
#'
#' @param x Predictor curves: a [curves()] object, a numeric matrix (one curve a row, on an
#'   equally spaced grid on \[0, 1\]) or a named list of them for several predictors, each on
#'   its own grid. In the formula form, the formula (see `formula`).
#' @param y Response curves (one per row of `x`), in the same forms (one set of curves).
#' @param z Optional scalar covariates: a numeric matrix or data frame with one row per curve.
#' @param basis_x,basis_y B-spline bases of the predictor and response sides, from
#'   [bspline_spec()].
#' @param tuning Tuning grids, from [tuning_grid()]. Its rule left open, fit_ff takes the
#'   smoothest setting within half a standard error of the smallest CV error on samples of up
#'   to 266 observations (stable across fold partitions there), the smallest above.
#' @param folds Cross-validation folds: a number k (folds drawn at random with
#'   [make_folds()], as many partitions as `tuning`'s `repeats` says: on small samples
#'   several, see [tuning_grid()]), a fold-id vector of length n, or a list of test-row
#'   vectors (as [make_folds()] returns them, repeats included).
#' @param verbose If TRUE, print what the fitting routine printed.
#' @return An object of class c("qv_ff", "qv_fit"), a list with, among others:
#'   \item{chosen}{the chosen `tau`, `lambda`, `kappa`, (`delta`) and `n_comp`;}
#'   \item{at_edge}{the names of chosen values at an edge of their grid;}
#'   \item{cv_error}{the cross-validation error that was minimised: the squared prediction
#'     error of the held-out curves, averaged over the response grid (trapezoid rule, grid
#'     rescaled to unit length) and over the held-out curves, in squared units of the
#'     response;}
#'   \item{cv_error_mean}{the same error when each held-out curve is predicted by the mean of
#'     the training curves of its fold;}
#'   \item{cv_profile}{the cross-validation errors of the evaluated settings, as in every
#'     fit: a data frame with one row per setting, a column per tuning value (named as in
#'     `chosen`) and `error`, on the scale of `cv_error`; this routine reports the chosen
#'     setting only;}
#'   \item{coefficients, fitted, folds, tuning, settings, data, raw, trace}{the coefficient
#'     functions (see [coef.qv_fit()]), the fitted curves, the folds and tuning grids used,
#'     the non-data arguments, the data, the routine's raw result and its console output.}
#' @seealso [predict.qv_fit()], [coef.qv_fit()], [plot.qv_fit()], [fit_mo()],
#'   [fit_ff_nonlinear()].
#' @examples
#' # Log-precipitation curves of 35 Canadian stations from their temperature curves
#' fit <- fit_ff(weather$temperature, weather$log_precipitation, folds = 5)
#' fit
#' cf <- coef(fit)
#' dim(cf$beta$temperature)
#' plot(fit, which = "surface")
#' # The same model with the latitude as a covariate, from a data frame with curve columns
#' fit_f <- fit_ff(log_precipitation ~ temperature + latitude, data = weather_df, folds = 5,
#'                 tuning = tuning_grid(delta = c(1, 100)))
#' fit_f
#' @name fit_ff
#' @export
fit_ff.default <- function(x, y, z = NULL, basis_x = bspline_spec(), basis_y = bspline_spec(),
                           tuning = tuning_grid(), folds = 5, verbose = FALSE, ...) {
  call <- generic_call(match.call(), "fit_ff")
  check_dots("fit_ff", ...)
  px <- prepare_predictors(x, basis_x)
  n <- px$n
  py <- prepare_response_curves(y, basis_y, n, fun = "fit_ff()", ids = px$ids)
  pz <- prepare_covariates(z, n, ids = px$ids)
  settings <- ff_settings(tuning, verbose, folds, n, px, py)
  fold_list <- settings$folds
  max_comp <- settings$max_comp

  run <- function(g, folds, max_comp) {
    x_param <- ff_x_param_list(g$lambda, lapply(px$bases, `[[`, "matrix"), px$penalty,
                               g$tau, g$delta)
    y_param <- ff_y_param_list(g$kappa, py$basis$response_matrix, py$basis$penalty)
    if (is.null(pz)) {
      native_cv_ff_sig(grid_list(px$curves), unname(px$std), py$weighted, x_param, y_param,
                       folds, max_comp, tuning$stop_ratio)
    } else {
      native_cv_ff_sig_with_scalar(grid_list(px$curves), unname(px$std), py$weighted, pz$std,
                                   x_param, y_param, folds, max_comp, tuning$stop_ratio)
    }
  }
  searched <- run_component_search(run, tuning, c("tau", "lambda", "kappa",
                                                  if (!is.null(pz)) "delta"),
                                   fold_list, max_comp, n,
                                   py$error_scale^2 / sum(lengths(fold_list)),
                                   rule = default_rule(n))
  raw <- searched$raw
  run <- list(trace = searched$trace)
  if (verbose && length(run$trace)) writeLines(run$trace)

  chosen <- list(tau = raw$opt_tau, lambda = raw$opt_lambda, kappa = raw$opt_kappa)
  if (!is.null(pz)) chosen$delta <- raw$opt_delta
  chosen$n_comp <- raw$opt_K
  coefs <- ff_coefficients(px, py, raw$mu.expan.coef, raw$beta.expan.coef,
                           raw$gamma.expan.coef, pz)
  ff_fit_object(
    family = "ff", fit_fun = "fit_ff", call = call,
    settings = list(basis_x = basis_x, basis_y = basis_y, tuning = tuning),
    data = list(x = px$curves, y = py$curves, z = if (!is.null(pz)) pz$values),
    px = px, py = py, pz = pz, folds = fold_list, tuning = tuning, chosen = chosen,
    max_comp = max_comp, raw = raw, trace = run$trace, coefficients = coefs,
    search = searched$search
  )
}

# The fitted object of the function-on-function families from their prepared pieces; the
# profile is that of the search (one row per evaluated block), the edges those of the grids
# as the search left them.
ff_fit_object <- function(family, fit_fun, call, settings, data, px, py, pz, folds, tuning,
                          chosen, max_comp, raw, trace, coefficients, search, ...) {
  n_test <- sum(lengths(folds))
  new_qv_fit(
    family = family, fit_fun = fit_fun, call = call, settings = settings, data = data,
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = py$grid),
    n_basis = list(x = predictor_n_basis(px), y = py$n_basis), folds = folds,
    tuning = tuning, chosen = chosen,
    at_edge = values_at_edge(chosen, searched_grids(tuning, search), max_comp),
    cv_error = unscale_cv_error(raw$min_error, py$error_scale, n_test),
    cv_error_mean = mean_cv_error(py$weighted, folds, py$error_scale),
    cv_profile = search$profile,
    coefficients = coefficients,
    scaling = list(x = px$scaling, y = py$scaling, z = if (!is.null(pz)) pz$scaling),
    max_comp = max_comp, raw = raw, trace = trace, search = search_record(search), ...)
}

# One basis size per predictor, named (the routines use one size for all).
predictor_n_basis <- function(px) {
  vapply(px$curves, function(cv) as.integer(px$n_basis), integer(1))
}

#' @exportS3Method fitted_values qv_ffnl
fitted_values.qv_ffnl <- function(fit) nonlinear_predict(fit, fit$data$x)

# A response for the multiple-output fit: curves (one scalar centre and scale, columns
# weighted for the trapezoid rule) or scalar outputs (each column standardised on its own,
# equally weighted).
prepare_response_outputs <- function(y, n, arg = "y", ref_arg = "x", ids = NULL) {
  if (inherits(y, "qv_curves")) {
    y <- as_curve_list(y, arg)[[1]]
    check_same_rows(nrow(y$values), n, arg, ref_arg)
    check_same_ids(rownames(y$values), ids, arg, ref_arg)
    grid <- y$grid
    width <- grid_width(grid)
    w <- if (width > 0) quadrature_weights(unit_grid(grid)) else 1
    rw <- sqrt(w * length(grid))
    scaling <- curve_scaling(y$values, arg)
    weighted <- standardise_curves(y$values, scaling) * rep(rw, each = n)
    return(list(curves = y, data = y, scaling = scaling, weighted = weighted, grid = grid,
                n_basis = NULL, error_scale = scaling$scale, unweight = 1 / rw))
  }
  vector_y <- is.numeric(y) && is.null(dim(y))
  values <- if (is.data.frame(y)) as.matrix(y) else y
  if (vector_y) values <- matrix(y, ncol = 1L, dimnames = list(names(y), NULL))
  if (!is.numeric(values) || !is.matrix(values) || ncol(values) == 0L) {
    arg_error(arg, "expected response curves (curves()) or a numeric vector or matrix of scalar outputs")
  }
  storage.mode(values) <- "double"
  check_same_rows(nrow(values), n, arg, ref_arg)
  check_same_ids(rownames(values), ids, arg, ref_arg)
  check_finite_values(values, arg)
  if (is.null(colnames(values))) {
    colnames(values) <- if (vector_y) "y" else paste0("y", seq_len(ncol(values)))
  }
  scaling <- column_scaling(values)
  if (any(scaling$constant)) {
    arg_error(arg, sprintf("output '%s' does not vary across observations",
                           colnames(values)[scaling$constant][1]))
  }
  weighted <- standardise_columns(values, scaling)
  list(curves = NULL, data = if (vector_y) stats::setNames(as.vector(values), rownames(values)) else values,
       scaling = scaling, weighted = weighted, grid = NULL, names = colnames(values),
       n_basis = NULL, error_scale = if (ncol(values) == 1L) scaling$scale else 1,
       unweight = rep(1, ncol(values)))
}

#' Multiple-output function-on-function regression
#'
#' Fits the linear model of [fit_ff()] to a response without response smoothing: response
#' curves regressed on their grid values, or several scalar outputs at once (a numeric matrix,
#' one column per output, or a vector for one output). The roughness penalty tau, the ridge
#' level lambda and the number of components are chosen by cross-validation.
#'
#' Curve responses are standardised by one centre and scale and integrated by the trapezoid
#' rule; scalar outputs are standardised column by column and weigh equally.
#'
#' @inheritParams fit_ff
#' @param basis_x B-spline basis of the predictors, from [bspline_spec()]. By default
#'   (`NULL`) curve responses use [bspline_spec()]'s default size, and scalar outputs choose
#'   the size among 10, 20, ..., 60 functions (at most the grid length) by the
#'   cross-validation error on the same folds; the sizes tried and their errors are kept in
#'   `basis_choice` (six fits instead of one). On [tecator] (spectra 1-172 fitted, 173-215
#'   held out, 5 folds) it chose 30, 30 and 50 functions and lowered the held-out error of
#'   protein from 0.41 to 0.31, of fat from 6.2 to 4.0 and of water from 4.6 to 4.1; on
#'   curve responses the same rule raised weather's held-out error from 0.116 to 0.138, so
#'   they keep the default.
#' @param y Response: curves ([curves()] object; a plain matrix is taken as scalar outputs,
#'   one column each) or a numeric vector, matrix or data frame of scalar outputs.
#' @param tuning Tuning grids, from [tuning_grid()] (its kappa and delta are not used; its
#'   rule left open, the smallest CV error is taken).
#' @return An object of class c("qv_mo", "qv_fit"); see [fit_ff()] for its elements. The
#'   cross-validation error is per observation and averaged over the response grid (curves)
#'   or over the outputs; with several scalar outputs it is in standardised units (each
#'   output divided by its standard deviation), with one output in squared units of it.
#' @examples
#' # Monthly precipitation (12 outputs) from daily temperature
#' fit <- fit_mo(weather$temperature, t(sapply(1:35, function(i) {
#'   tapply(weather$precipitation$values[i, ], rep(1:12, length.out = 365), mean)
#' })), folds = 5)
#' fit
#' # Curves as the response, without smoothing
#' fit_mo(gait$hip, gait$knee, folds = 5)
#' # Formula form: fat and water content from the spectrum
#' fit_mo(cbind(fat, water) ~ absorbance, data = tecator_df, folds = 5)
#' @name fit_mo
#' @export
fit_mo.default <- function(x, y, basis_x = NULL, tuning = tuning_grid(), folds = 5,
                           verbose = FALSE, ...) {
  call <- generic_call(match.call(), "fit_mo")
  check_dots("fit_mo", ...)
  if (is.null(basis_x)) {
    if (inherits(y, "qv_curves")) {
      basis_x <- bspline_spec()
    } else {
      return(fit_mo_basis_choice(x, y, tuning, folds, verbose, call))
    }
  }
  px <- prepare_predictors(x, basis_x)
  n <- px$n
  py <- prepare_response_outputs(y, n, ids = px$ids)
  settings <- ff_settings(tuning, verbose, folds, n, px)
  fold_list <- settings$folds
  max_comp <- settings$max_comp
  run <- function(g, folds, max_comp) {
    param <- ff_x_param_list(g$lambda, lapply(px$bases, `[[`, "matrix"), px$penalty, g$tau)
    native_cv_mof(grid_list(px$curves), unname(px$std), py$weighted, param, folds, max_comp,
                  tuning$stop_ratio)
  }
  searched <- run_component_search(run, tuning, c("tau", "lambda"), fold_list, max_comp, n,
                                   py$error_scale^2 / sum(lengths(fold_list)))
  raw <- searched$raw
  run <- list(trace = searched$trace)
  if (verbose && length(run$trace)) writeLines(run$trace)
  chosen <- list(tau = raw$opt_tau, lambda = raw$opt_lambda, n_comp = raw$opt_K)
  coefs <- ff_coefficients(px, py, raw$mu.expan.coef, raw$beta.expan.coef,
                           to_response = NULL)
  ff_fit_object(
    family = "mo", fit_fun = "fit_mo", call = call,
    settings = list(basis_x = basis_x, tuning = tuning),
    data = list(x = px$curves, y = py$data, z = NULL), px = px, py = py, pz = NULL,
    folds = fold_list, tuning = tuning, chosen = chosen, max_comp = max_comp, raw = raw,
    trace = run$trace, coefficients = coefs, search = searched$search
  )
}

# fit_mo() for scalar outputs with the basis size chosen by cross-validation on one set of
# folds: every size a whole fit, the smallest error kept (ties to the smaller basis).
fit_mo_basis_choice <- function(x, y, tuning, folds, verbose, call) {
  xl <- as_curve_list(x, "x")
  fold_list <- tuning_folds(folds, nrow(xl[[1]]$values), check_tuning(tuning))
  longest <- min(vapply(xl, function(cv) length(cv$grid), 0L))
  sizes <- seq(10L, 60L, by = 10L)
  sizes <- sizes[sizes <= longest]
  if (!length(sizes)) sizes <- longest
  fits <- lapply(sizes, function(q) {
    fit_mo(x, y, basis_x = bspline_spec(n_basis = q), tuning = tuning, folds = fold_list,
           verbose = verbose)
  })
  errors <- vapply(fits, `[[`, 0, "cv_error")
  best <- fits[[which.min(errors)]]
  best$call <- call
  best$basis_choice <- data.frame(n_basis = sizes, cv_error = errors)
  best$family_fields <- c(best$family_fields, "basis_choice")
  best
}

#' Nonlinear function-on-function regression
#'
#' Fits the additive nonlinear model
#' y_j(t) = mu(t) + sum_i integral F_i(x_ij(s), s, t) ds + error, with
#' F_i(v, s, t) = sum_k g_k(v) beta_ik(s, t): each predictor's values pass through a small
#' B-spline basis g_1, ..., g_d in the value direction (on the range of the training values of
#' the standardised predictor), and every transformed curve g_k(x_i(s)) enters like a linear
#' predictor of [fit_ff()], with the same roughness penalty in s. The B-splines of order 2 or
#' more span the linear functions, so the linear model is a special case. Tuning as in
#' [fit_ff()] (tau, lambda, kappa and the number of components by cross-validation).
#'
#' @inheritParams fit_ff
#' @param tuning Tuning grids, from [tuning_grid()]; its rule left open, the smallest CV error
#'   is taken (the one-standard-error rule cost this fit held-out accuracy on weather and gait).
#' @param basis_value B-spline basis in the predictors' values (its `penalty` is not used);
#'   new values outside the training range take the transforms' values at the nearest end.
#'
#' The transforms sum to one at every value, so a constant part of F_i cannot be told apart
#' from the intercept: the fit works with d - 1 orthonormal contrasts of the transforms, which
#' leave out exactly that part. This keeps the fit stable to rounding (with the d transforms
#' themselves the design has an exact dependence, and rescaling x by 1 + 1e-15 moved the
#' fitted values by about 1e-4 relative; now by about 1e-14) and changes neither the model's
#' span nor, beyond that noise, its held-out error (weather, gait).
#' @return An object of class c("qv_ffnl", "qv_fit"); see [fit_ff()] for its elements.
#'   `coef()` gives for each predictor a T_x x T_y x d array: slice k is beta_ik(s, t), the
#'   surface of transform g_k; the d surfaces sum to zero at every (s, t) (the constant part
#'   is in the intercept). `value_basis` describes the transforms.
#' @examples
#' fit <- fit_ff_nonlinear(gait$hip, gait$knee, folds = 5)
#' fit
#' dim(coef(fit)$beta$hip)
#' fit_ff_nonlinear(knee ~ hip, data = gait_df, folds = 5)
#' @name fit_ff_nonlinear
#' @export
fit_ff_nonlinear.default <- function(x, y, basis_x = bspline_spec(), basis_y = bspline_spec(),
                                     basis_value = bspline_spec(n_basis = 4, order = 3),
                                     tuning = tuning_grid(), folds = 5, verbose = FALSE, ...) {
  call <- generic_call(match.call(), "fit_ff_nonlinear")
  check_dots("fit_ff_nonlinear", ...)
  px <- prepare_predictors(x, basis_x)
  n <- px$n
  py <- prepare_response_curves(y, basis_y, n, fun = "fit_ff_nonlinear()", ids = px$ids)
  check_basis_spec(basis_value, "basis_value")
  if (is.null(basis_value$n_basis) || basis_value$n_basis < 2L) {
    arg_error("basis_value", "give the number of transforms (n_basis), at least 2")
  }
  settings <- ff_settings(tuning, verbose, folds, n, px, py)
  fold_list <- settings$folds
  max_comp <- settings$max_comp

  transforms <- lapply(px$std, function(v) value_transform(basis_value, range(v)))
  blocks <- stacked_blocks(px, px$std, transforms)
  block_mean <- rowMeans(blocks)
  q <- px$n_basis
  d <- basis_value$n_basis
  # The transforms sum to one at every value, so the centred blocks of a predictor sum to
  # zero: the routine sees them through d - 1 orthonormal contrasts, which drop only that
  # exact dependence (left in, rounding turns it into a direction of noise).
  contrasts <- transform_contrasts(d)
  x_mat <- contrast_blocks((blocks - block_mean) / sqrt(n), contrasts, q)
  n_blocks <- length(px$curves) * (d - 1L)
  run <- function(g, folds, max_comp) {
    x_param <- nonlinear_x_param_list(n_blocks, px$penalty, g$lambda, g$tau)
    y_param <- ff_y_param_list(g$kappa, py$basis$response_matrix, py$basis$penalty)
    native_cv_nonlinear_ff(x_mat, py$weighted, x_param, y_param, folds_as_matrix(folds, n),
                           max_comp, tuning$stop_ratio)
  }
  searched <- run_component_search(run, tuning, c("tau", "lambda", "kappa"), fold_list,
                                   max_comp, n, py$error_scale^2 / sum(lengths(fold_list)))
  raw <- searched$raw
  run <- list(trace = searched$trace)
  if (verbose && length(run$trace)) writeLines(run$trace)
  check_accepted(raw$opt_K >= 1L && is.finite(raw$min_error))
  chosen <- list(tau = raw$opt_tau, lambda = raw$opt_lambda, kappa = raw$opt_kappa,
                 n_comp = raw$opt_K)

  # The routine returns the chosen full-data scores and their map from the stacked
  # coefficients; the response is regressed on the unit-norm scores (as in its folds), which
  # is linear in the stacked coefficients: coef = mu + sum_b B_b' c_b.
  phi <- py$basis$response_matrix
  j <- penalty_matrix(py$basis$penalty, raw$opt_kappa)
  y_coef <- t(solve(j, phi %*% t(py$weighted))) / ncol(py$weighted)
  scores <- raw$opt_T
  norms <- sqrt(colSums(scores^2))
  b_contrast <- raw$opt_z %*% (t(scores / rep(norms^2, each = n)) %*% y_coef) / sqrt(n)
  b_stacked <- contrast_blocks(b_contrast, t(contrasts), q)
  mu <- colMeans(y_coef) - drop(crossprod(block_mean, b_stacked))
  coefs <- nonlinear_coefficients(px, py, mu, b_stacked, q, d)
  ff_fit_object(
    family = "ffnl", fit_fun = "fit_ff_nonlinear", call = call,
    settings = list(basis_x = basis_x, basis_y = basis_y, basis_value = basis_value,
                    tuning = tuning),
    data = list(x = px$curves, y = py$curves, z = NULL), px = px, py = py, pz = NULL,
    folds = fold_list, tuning = tuning, chosen = chosen, max_comp = max_comp, raw = raw,
    trace = run$trace, coefficients = coefs, search = searched$search,
    value_basis = transforms
  )
}

# The value-direction transforms of one predictor: B-splines on the range of its training
# values (standardised), constant beyond that range.
value_transform <- function(spec, limits) {
  n_inner <- spec$n_basis - spec$order
  inner <- if (n_inner > 0) seq(0, 1, length.out = n_inner + 2)[-c(1, n_inner + 2)] else NULL
  list(knots = c(rep(0, spec$order), inner, rep(1, spec$order)), order = spec$order,
       n_basis = spec$n_basis, limits = limits)
}

# d - 1 orthonormal columns orthogonal to the constant: with the constant they span the same
# space as the d transforms.
transform_contrasts <- function(d) {
  helmert <- stats::contr.helmert(d)
  helmert / rep(sqrt(colSums(helmert^2)), each = d)
}

# Mixes the stacked blocks of each predictor (groups of ncol(mix) blocks of q rows) by
# `mix`: block l of a predictor's result is sum_k mix[k, l] block_k. The contrasts take the
# d transforms' blocks to the d - 1 contrasts' blocks, their transpose takes them back.
contrast_blocks <- function(stacked, mix, q) {
  per_in <- nrow(mix) * q
  per_out <- ncol(mix) * q
  n_pred <- nrow(stacked) / per_in
  out <- matrix(0, n_pred * per_out, ncol(stacked))
  # (t(mix) %x% I_q) applied to each predictor's blocks
  block_mix <- kronecker(t(mix), diag(q))
  for (i in seq_len(n_pred)) {
    rows_in <- (i - 1) * per_in + seq_len(per_in)
    rows_out <- (i - 1) * per_out + seq_len(per_out)
    out[rows_out, ] <- block_mix %*% stacked[rows_in, , drop = FALSE]
  }
  out
}

# g_k(values) for every k: an array n x T x d.
apply_transform <- function(tr, values) {
  width <- tr$limits[2] - tr$limits[1]
  u <- if (width > 0) (values - tr$limits[1]) / width else values * 0
  u <- pmin(pmax(u, 0), 1)
  g <- splines::splineDesign(tr$knots, as.vector(u), ord = tr$order, outer.ok = TRUE)
  array(g, c(dim(values), tr$n_basis))
}

# The stacked predictor coefficients, (d p) x n: block (i, k) holds the basis integrals of
# the transformed curves g_k(x_i(s)), predictor-major.
stacked_blocks <- function(px, std, transforms) {
  q <- px$n_basis
  d <- transforms[[1]]$n_basis
  out <- matrix(0, length(std) * d * q, nrow(std[[1]]))
  for (i in seq_along(std)) {
    g <- apply_transform(transforms[[i]], std[[i]])
    m <- px$bases[[i]]$matrix
    for (k in seq_len(d)) {
      out[((i - 1) * d + k - 1) * q + seq_len(q), ] <- m %*% t(g[, , k]) / ncol(m)
    }
  }
  out
}

# Coefficient arrays of the nonlinear fit on the user's scale: for predictor i, slice k is the
# surface beta_ik(s, t) of the transform g_k, so that
#   y(t) = intercept(t) + sum_i sum_k sum_s w_i(s) g_k(x_i(s)) beta_ik(s, t).
nonlinear_coefficients <- function(px, py, mu, b_stacked, q, d) {
  phi <- py$basis$values
  sy <- py$scaling$scale
  t_names <- grid_names(py$grid)
  intercept <- sy * drop(crossprod(phi, mu)) + py$scaling$centre
  names(intercept) <- t_names
  beta <- list()
  for (i in seq_along(px$curves)) {
    grid <- px$curves[[i]]$grid
    width <- grid_width(grid)
    arr <- array(0, c(length(grid), length(py$grid), d),
                 dimnames = list(s = grid_names(grid), t = t_names,
                                 transform = paste0("g", seq_len(d))))
    for (k in seq_len(d)) {
      rows <- ((i - 1) * d + k - 1) * q + seq_len(q)
      arr[, , k] <- sy / width * crossprod(px$bases[[i]]$values,
                                           b_stacked[rows, , drop = FALSE] %*% phi)
    }
    beta[[names(px$curves)[i]]] <- arr
  }
  list(intercept = intercept, beta = beta)
}

#' @rdname predict.qv_fit
#' @export
predict.qv_ffnl <- function(object, newdata, z = NULL, ...) {
  check_dots("predict", ...)
  if (missing(newdata)) return(fitted(object))
  x <- check_newdata(newdata, object)
  if (!is.null(z)) arg_error("z", "the model was fitted without covariates")
  nonlinear_predict(object, x)
}

nonlinear_predict <- function(object, x) {
  cf <- coef(object)
  n <- nrow(x[[1]]$values)
  pred <- matrix(cf$intercept, n, length(cf$intercept), byrow = TRUE)
  for (name in names(cf$beta)) {
    s <- object$scaling$x[[name]]
    g <- apply_transform(object$value_basis[[name]], standardise_curves(x[[name]]$values, s))
    w <- quadrature_weights(x[[name]]$grid)
    for (k in seq_len(dim(g)[3])) {
      pred <- pred + (g[, , k] * rep(w, each = n)) %*% cf$beta[[name]][, , k]
    }
  }
  dimnames(pred) <- list(rownames(x[[1]]$values), names(cf$intercept))
  pred
}
