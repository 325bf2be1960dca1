# The sparse function-on-function fit in wavelet bases, for curves with sharp local features.

#' Sparse function-on-function regression in wavelet bases
#'
#' Fits y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds + error for curves with
#' sharp local features: predictors and responses are expanded in Daubechies wavelet bases
#' ([wavelet_spec()]), the predictor coefficients are weighted level by level, the response
#' coefficients shrunk level by level, and components are extracted as in [fit_ff()]. The
#' level cutoffs, the weights of both sides (see [wavelet_tuning()]) and the number of
#' components are chosen by cross-validation.
#'
#' Predictors and responses are centred and scaled before the fit and the results are put
#' back on the data's scale. Grids are rescaled to \[0, 1\]; predictor grids may be unevenly
#' spaced (their integrals use the trapezoid rule on the user's grid), the response grid must
#' be equally spaced, because the response's wavelet coefficients and the cross-validation
#' errors weigh every response grid point alike.
#'
#' @param x Predictor curves: a [curves()] object, a numeric matrix (one curve a row) or a
#'   named list of them, each on its own grid of at least 3 points. In the formula form, the
#'   formula (see `formula`).
#' @param y Response curves (one per row of `x`) on an equally spaced grid.
#' @param wavelet_x,wavelet_y Wavelet bases of the two sides, from [wavelet_spec()]; their
#'   largest levels are chosen from the (shortest) grids unless given.
#' @param tuning Tuning grids, from [wavelet_tuning()].
#' @param folds Cross-validation folds: a number k (drawn with [make_folds()]), a fold-id
#'   vector of length n, a list of test-row vectors or an n x k 0/1 matrix of test rows.
#' @param verbose If TRUE, print what the fitting routine printed (kept in `trace`).
#' @return An object of class c("qv_ffw", "qv_fit") with the elements of the other
#'   function-on-function fits (see [fit_ff()]): `chosen` holds `level_x`, `alpha_x`,
#'   `tau_x`, `lambda_x`, `level_y`, `alpha_y`, `tau_y`, `lambda_y` and `n_comp`;
#'   `at_edge` the damping and ridge values chosen at an edge of their grid (a chosen 0 is
#'   the natural end of its range and not flagged); `cv_error` is the squared prediction
#'   error of the held-out curves averaged over the response grid points and the held-out
#'   curves, in squared units of the response, and `cv_error_mean` the same for the
#'   training mean curve of each fold; `levels` the largest levels of the two bases.
#'   `coef`, `predict`, `plot` and the other methods are those of [fit_ff()] (see
#'   [coef.qv_fit()], [predict.qv_fit()], [plot.qv_fit()]).
#' @examples
#' # Response curves with a sharp bump driven by a narrow band of the predictor
#' set.seed(1)
#' s <- seq(0, 1, length.out = 32)
#' x <- t(replicate(60, cumsum(rnorm(32)) / 4))
#' surface <- outer(s, s, function(u, v) 4 * exp(-((u - 0.3)^2 + (v - 0.6)^2) / 0.004))
#' y <- x %*% surface / 32 + matrix(rnorm(60 * 32, sd = 0.1), 60)
#' fit <- fit_ff_wavelet(curves(x, s), curves(y, s), folds = 4,
#'                       tuning = wavelet_tuning(alpha_x = c(0, 1), tau_x = 0,
#'                                               alpha_y = 0, lambda_y = c(0, 0.1)))
#' fit
#' plot(fit, which = "surface")
#' dim(predict(fit, curves(x[1:5, ], s)))
#' # Formula form
#' d <- data.frame(x = curves(x, s), y = curves(y, s))
#' fit_ff_wavelet(y ~ x, data = d, folds = 4,
#'                tuning = wavelet_tuning(alpha_x = c(0, 1), tau_x = 0, alpha_y = 0,
#'                                        lambda_y = c(0, 0.1)))
#' @name fit_ff_wavelet
#' @export
fit_ff_wavelet.default <- function(x, y, wavelet_x = wavelet_spec(), wavelet_y = wavelet_spec(),
                                   tuning = wavelet_tuning(), folds = 5, verbose = FALSE, ...) {
  call <- generic_call(match.call(), "fit_ff_wavelet")
  check_dots("fit_ff_wavelet", ...)
  px <- prepare_wavelet_predictors(x, wavelet_x, wavelet_arg = "wavelet_x")
  n <- px$n
  y <- check_response_curves(y, n, "y", "fit_ff_wavelet()")
  yc <- as_curve_list(y, "y")[[1]]
  check_same_rows(nrow(yc$values), n, "y", "x")
  check_same_ids(rownames(yc$values), px$ids, "y")
  if (!equally_spaced(yc$grid)) {
    arg_error("y", "the wavelet fit needs an equally spaced response grid (its wavelet coefficients and errors weigh every grid point alike); interpolate the curves onto an equally spaced grid first")
  }
  wave_y <- wavelet_settings(wavelet_y, length(yc$grid), "wavelet_y", "y")
  check_family_tuning(tuning, "qv_tuning_ffw", "wavelet_tuning")
  check_flag(verbose, "verbose")
  fold_list <- resolve_fold_input(folds, n)
  sy <- curve_scaling(yc$values, "y")
  y_std <- standardise_curves(yc$values, sy)
  dimnames(y_std) <- NULL
  unit_y <- (seq_along(yc$grid) - 1) / (length(yc$grid) - 1)
  max_comp <- min(tuning$max_comp, n)

  run <- with_trace(native_cv_ff_spike(
    unname(px$unit), unname(px$weighted), y_std,
    wavelet_param_list(px$wave, tuning$alpha_x, tuning$tau_x, tuning$lambda_x),
    wavelet_param_list(wave_y, tuning$alpha_y, tuning$tau_y, tuning$lambda_y,
                       response_grid = unit_y),
    folds_as_matrix(fold_list, n), max_comp, tuning$stop_ratio))
  raw <- run$value
  if (verbose && length(run$trace)) writeLines(run$trace)
  # entries the search did not fill stay at 1e30; a setting whose error is not a number
  # (NaN) was not accepted either
  accepted <- raw$min_cv_mat[is.finite(raw$min_cv_mat) & raw$min_cv_mat < 1e30]
  check_accepted(length(accepted) > 0L)

  chosen <- list(level_x = raw$opt_i_level_x, alpha_x = raw$opt_alpha_x,
                 tau_x = raw$opt_tau_x, lambda_x = raw$opt_lambda_x,
                 level_y = raw$opt_i_level_y, alpha_y = raw$opt_alpha_y,
                 tau_y = raw$opt_tau_y, lambda_y = raw$opt_lambda_y, n_comp = raw$opt_comp)
  edge <- values_at_edge(chosen, tuning, max_comp)
  edge <- edge[vapply(edge, function(name) chosen[[name]] != 0, logical(1))]
  coefs <- wavelet_ff_coefficients(px, yc, sy, raw)
  n_test <- sum(lengths(fold_list))
  new_qv_fit(
    family = "ffw", fit_fun = "fit_ff_wavelet", call = call,
    settings = list(wavelet_x = wavelet_x, wavelet_y = wavelet_y, tuning = tuning),
    data = list(x = px$curves, y = yc, z = NULL),
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = yc$grid),
    n_basis = list(x = wavelet_n_basis(px$wave, names(px$curves)),
                   y = wavelet_n_basis(wave_y)),
    folds = fold_list, tuning = tuning, chosen = chosen, at_edge = edge,
    cv_error = unscale_cv_error(min(accepted), sy$scale, n_test),
    cv_error_mean = mean_cv_error(y_std, fold_list, sy$scale),
    cv_profile = wavelet_cv_profile(raw, sy$scale, n_test),
    coefficients = coefs, scaling = list(x = px$scaling, y = sy), max_comp = max_comp,
    raw = raw, trace = run$trace,
    levels = list(x = px$wave$levels, y = wave_y$levels)
  )
}

# The errors of every predictor-side setting and number of components at the chosen
# response-side setting (the routine keeps that one's error matrix); entries the routine
# never filled (beyond a setting's number of components) hold 1e30 and are left out.
wavelet_cv_profile <- function(raw, error_scale, n_test) {
  e <- raw$min_cv_mat
  sx <- raw$param_index_set_x
  sy <- raw$param_index_set_y[raw$opt_i_y + 1L, ]
  at <- which(e < 1e30, arr.ind = TRUE)
  at <- at[order(at[, 2], at[, 1]), , drop = FALSE]
  settings <- data.frame(level_x = as.integer(sx[at[, 2], 1]), alpha_x = sx[at[, 2], 2],
                         tau_x = sx[at[, 2], 3], lambda_x = sx[at[, 2], 4],
                         level_y = as.integer(sy[1]), alpha_y = sy[2], tau_y = sy[3],
                         lambda_y = sy[4], n_comp = as.integer(at[, 1]))
  cv_profile(settings, e[at], error_scale, n_test)
}

# Coefficient surfaces on the user's scale: the routine's surfaces are per unit of the
# rescaled predictor argument on the standardised data; beta_i(s, t) is per unit of s, and
# the intercept absorbs the centres, so that
#   y(t) = intercept(t) + sum_i sum_s w_i(s) x_i(s) beta_i(s, t)
# with w_i = quadrature_weights(grid of predictor i).
wavelet_ff_coefficients <- function(px, yc, sy, raw) {
  t_names <- grid_names(yc$grid)
  intercept <- sy$centre + sy$scale * raw$mu
  beta <- vector("list", length(px$curves))
  names(beta) <- names(px$curves)
  for (i in seq_along(px$curves)) {
    grid <- px$curves[[i]]$grid
    width <- grid_width(grid)
    surface <- raw$Beta_list[[i]] * sy$scale / (px$scaling[[i]]$scale * width)
    dimnames(surface) <- list(s = grid_names(grid), t = t_names)
    intercept <- absorb_centre(intercept, px$scaling[[i]], grid, surface)
    beta[[i]] <- surface
  }
  names(intercept) <- t_names
  list(intercept = intercept, beta = beta)
}

fixed_tuning.qv_ffw <- function(fit, ...) {
  ch <- fit$chosen
  wavelet_tuning(alpha_x = ch$alpha_x, tau_x = ch$tau_x, lambda_x = ch$lambda_x,
                 alpha_y = ch$alpha_y, tau_y = ch$tau_y, lambda_y = ch$lambda_y,
                 max_comp = ch$n_comp, stop_ratio = fit$tuning$stop_ratio)
}
