# Function-on-function fits: linear (with or without scalar covariates), multiple-output and
# nonlinear.

#' Function-on-function regression
#'
#' Fits y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds (+ sum_k z_jk gamma_k(t))
#' + error, with the coefficient surfaces expanded in B-spline bases, roughness penalties
#' on both sides and components extracted under a ridge penalty; the penalties (tau on the
#' predictor side, kappa on the response side, delta for the covariates), the ridge level
#' lambda and the number of components are chosen together by cross-validation.
#'
#' Predictors, responses and covariates are centred and scaled before the fit and the
#' results are put back on the data's scale, so results do not depend on the units; the
#' grids are rescaled to \[0, 1\] for the penalties and integrals are taken by the trapezoid
#' rule on each curve's own grid, so unevenly spaced grids are handled.
#'
#' @param x Predictor curves: a [curves()] object, a numeric matrix (one curve a row, on an
#'   equally spaced grid on \[0, 1\]) or a named list of them for several predictors, each on
#'   its own grid.
#' @param y Response curves (one per row of `x`), in the same forms (one set of curves).
#' @param z Optional scalar covariates: a numeric matrix or data frame with one row per curve.
#' @param basis_x,basis_y B-spline bases of the predictor and response sides, from
#'   [bspline_spec()].
#' @param tuning Tuning grids, from [tuning_grid()].
#' @param folds Cross-validation folds: a number k (folds drawn at random with
#'   [make_folds()]), a fold-id vector of length n, or a list of test-row vectors.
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
#' @export
fit_ff <- function(x, y, z = NULL, basis_x = bspline_spec(), basis_y = bspline_spec(),
                   tuning = tuning_grid(), folds = 5, verbose = FALSE) {
  call <- match.call()
  px <- prepare_predictors(x, basis_x)
  n <- px$n
  py <- prepare_response_curves(y, basis_y, n)
  pz <- prepare_covariates(z, n)
  check_tuning(tuning)
  check_flag(verbose, "verbose")
  fold_list <- resolve_folds(folds, n)
  check_penalty_definite(px$penalty, tuning$tau, "basis_x", "the predictors")
  check_penalty_definite(py$basis$penalty, tuning$kappa, "basis_y", "'y'")
  max_comp <- min(tuning$max_comp, n)

  x_param <- ff_x_param_list(tuning$lambda, lapply(px$bases, `[[`, "matrix"), px$penalty,
                             tuning$tau, if (!is.null(pz)) tuning$delta)
  y_param <- ff_y_param_list(tuning$kappa, py$basis$response_matrix, py$basis$penalty)
  run <- with_trace(if (is.null(pz)) {
    native_cv_ff_sig(grid_list(px$curves), unname(px$std), py$weighted, x_param, y_param,
                     fold_list, max_comp, tuning$stop_ratio)
  } else {
    native_cv_ff_sig_with_scalar(grid_list(px$curves), unname(px$std), py$weighted, pz$std,
                                 x_param, y_param, fold_list, max_comp, tuning$stop_ratio)
  })
  raw <- run$value
  if (verbose && length(run$trace)) writeLines(run$trace)

  chosen <- list(tau = raw$opt_tau, lambda = raw$opt_lambda, kappa = raw$opt_kappa)
  if (!is.null(pz)) chosen$delta <- raw$opt_delta
  chosen$n_comp <- raw$opt_K
  coefs <- ff_coefficients(px, py, raw$mu.expan.coef, raw$beta.expan.coef,
                           raw$gamma.expan.coef, pz)
  new_ff_fit(
    family = "ff", fit_fun = "fit_ff", call = call,
    settings = list(basis_x = basis_x, basis_y = basis_y, tuning = tuning),
    data = list(x = px$curves, y = py$curves, z = if (!is.null(pz)) pz$values),
    px = px, py = py, pz = pz, folds = fold_list, tuning = tuning, chosen = chosen,
    max_comp = max_comp, raw = raw, trace = run$trace, coefficients = coefs
  )
}

# The fitted object shared by the function-on-function families.
new_ff_fit <- function(family, fit_fun, call, settings, data, px, py, pz, folds, tuning,
                       chosen, max_comp, raw, trace, coefficients, extra = list()) {
  n_test <- sum(lengths(folds))
  fit <- c(list(
    call = call, family = family, fit_fun = fit_fun, settings = settings, data = data,
    folds = folds, tuning = tuning, chosen = chosen,
    at_edge = values_at_edge(chosen, tuning, max_comp),
    cv_error = unscale_cv_error(raw$min_error, py$scaling$scale, n_test),
    cv_error_mean = mean_cv_error(py$weighted, folds, py$scaling$scale),
    coefficients = coefficients,
    fitted = NULL,
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = py$curves$grid),
    n_basis = list(x = px$n_basis, y = py$basis$n_basis),
    scaling = list(x = px$scaling, y = py$scaling, z = if (!is.null(pz)) pz$scaling),
    max_comp = max_comp, raw = raw, trace = trace
  ), extra)
  fit <- structure(fit, class = c(paste0("qv_", family), "qv_fit"))
  fit$fitted <- predict(fit, data$x, z = data$z)
  fit
}
