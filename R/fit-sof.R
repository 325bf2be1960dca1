# Scalar-on-function fits: the spiky fit in wavelet bases and the high-dimensional
# group-sparse fit with one or several scalar responses.

# Wavelet predictors: standardised by their own centre and scale, each grid point weighted so
# that the routines' mean over grid points is the trapezoid integral over the grid rescaled
# to [0, 1]. One largest level for all predictors (the routines take one basis).
prepare_wavelet_predictors <- function(x, spec, arg = "x", wavelet_arg = "wavelet",
                                       even = FALSE) {
  x <- as_curve_list(x, arg)
  labels <- if (length(x) == 1L) arg else sprintf("%s$%s", arg, names(x))
  names(labels) <- names(x)
  if (even) {
    for (name in names(x)) {
      if (!equally_spaced(x[[name]]$grid)) {
        arg_error(labels[[name]], "the spiky fit needs equally spaced grid points (its wavelet sums run over windows of grid indices); interpolate the curves onto an equally spaced grid first")
      }
    }
  }
  n_points <- vapply(x, function(cv) length(cv$grid), integer(1))
  shortest <- which.min(n_points)
  wave <- wavelet_settings(spec, n_points[shortest], wavelet_arg, labels[[shortest]])
  scaling <- lapply(names(x), function(name) curve_scaling(x[[name]]$values, labels[[name]]))
  names(scaling) <- names(x)
  unit <- lapply(x, function(cv) {
    if (even) (seq_along(cv$grid) - 1) / (length(cv$grid) - 1) else unit_grid(cv$grid)
  })
  weighted <- lapply(names(x), function(name) {
    cv <- x[[name]]
    w <- quadrature_weights(unit[[name]]) * length(cv$grid)
    standardise_curves(cv$values, scaling[[name]]) * rep(w, each = nrow(cv$values))
  })
  names(weighted) <- names(x)
  list(curves = x, n = nrow(x[[1]]$values), wave = wave, scaling = scaling, unit = unit,
       weighted = weighted)
}

# Coefficient functions on the user's scale from those of the standardised model on the unit
# grids (values per unit of the rescaled argument): beta_i(s) per unit of s, and the
# intercept absorbing the centres, so that
#   y = intercept + sum_i sum_s w_i(s) x_i(s) beta_i(s),  w_i = quadrature_weights(grid i).
# `unit_coef` holds one T_i x m matrix per predictor, `unit_intercept` m values; the response
# has centres `y_centre` and scales `y_scale` (m each).
unscale_sof_coefficients <- function(px, unit_coef, unit_intercept, y_centre, y_scale,
                                     response_names) {
  intercept <- y_centre + y_scale * unit_intercept
  beta <- vector("list", length(px$curves))
  names(beta) <- names(px$curves)
  for (name in names(px$curves)) {
    grid <- px$curves[[name]]$grid
    width <- grid_width(grid)
    b <- sweep(as.matrix(unit_coef[[name]]), 2, y_scale, "*") /
      (px$scaling[[name]]$scale * width)
    intercept <- absorb_centre(intercept, px$scaling[[name]], grid, b)
    dimnames(b) <- list(grid_names(grid), response_names)
    beta[[name]] <- if (ncol(b) == 1L) b[, 1] else b
  }
  names(intercept) <- response_names
  list(intercept = intercept, beta = beta)
}

#' Scalar-on-function regression with spiky coefficient functions
#'
#' Fits y_j = alpha + sum_i integral x_ij(s) beta_i(s) ds + error for coefficient functions
#' with sharp local features. Each predictor is expanded in a Daubechies wavelet basis
#' ([wavelet_spec()]); the wavelet coefficients are weighted level by level and a ridge
#' regression follows. The level cutoff, the shift and lower bound of the level weights, the
#' damping rate alpha and the ridge penalty lambda are chosen by cross-validation (see
#' [spiky_tuning()]).
#'
#' Predictors and response are centred and scaled before the fit and the results are put
#' back on the data's scale. The grids are rescaled to \[0, 1\] and must be equally spaced;
#' integrals over the user's grid are taken by the trapezoid rule.
#'
#' @param x Predictor curves: a [curves()] object, a numeric matrix (one curve a row) or a
#'   named list of them, each on an equally spaced grid of at least 3 points.
#' @param y Scalar responses, one per curve: a numeric vector.
#' @param wavelet The wavelet basis, from [wavelet_spec()]; its largest level is chosen from
#'   the shortest predictor grid unless given.
#' @param tuning Tuning grids, from [spiky_tuning()].
#' @param folds Cross-validation folds: a number k (drawn with [make_folds()]), a fold-id
#'   vector of length n, a list of test-row vectors or an n x k 0/1 matrix of test rows.
#' @param verbose If TRUE, print what the fitting routine printed (kept in `trace`).
#' @return An object of class c("qv_sofw", "qv_fit"), with, among others:
#'   \item{chosen}{the chosen `level` (cutoff), `shift`, `lower_bound`, `alpha` and
#'     `lambda`;}
#'   \item{at_edge}{`alpha` or `lambda` when chosen at an edge of its grid (the level,
#'     shift and lower bound come from an ordered search and are not flagged);}
#'   \item{cv_error}{the cross-validation error that was minimised: the mean squared error
#'     of the held-out responses, in squared units of the response;}
#'   \item{cv_error_mean}{the same error when each held-out response is predicted by the
#'     mean of its fold's training responses;}
#'   \item{levels}{the largest wavelet level of the basis;}
#'   \item{coefficients, fitted, folds, tuning, settings, data, raw, trace}{see
#'     [qv_sof-methods], the fitted values, the folds and grids used, the non-data
#'     arguments, the data, the routine's raw result and its console output.}
#' @seealso [predict.qv_sofw()], [plot.qv_sofw()], [fit_sof_groupsparse()].
#' @examples
#' # Fat content of meat samples from their absorbance spectra
#' train <- 1:129
#' fit <- fit_sof_spiky(tecator$absorbance[train], tecator$fat[train], folds = 5,
#'                      tuning = spiky_tuning(alpha = c(0.25, 0.5), lower_bound = c(10, 1)))
#' fit
#' pred <- predict(fit, tecator$absorbance[-train])
#' mean((tecator$fat[-train] - pred)^2)
#' plot(fit)
#'
#' # Octane of gasoline samples from their NIR spectra (900-1700 nm, package pls)
#' if (requireNamespace("pls", quietly = TRUE)) {
#'   data("gasoline", package = "pls", envir = environment())
#'   nir <- curves(matrix(unclass(gasoline$NIR), nrow(gasoline)), seq(900, 1700, by = 2))
#'   oct <- fit_sof_spiky(nir[1:50], gasoline$octane[1:50], folds = 5,
#'                        tuning = spiky_tuning(lower_bound = c(10, 1)))
#'   oct
#'   mean((gasoline$octane[51:60] - predict(oct, nir[51:60]))^2)
#' }
#' @export
fit_sof_spiky <- function(x, y, wavelet = wavelet_spec(), tuning = spiky_tuning(), folds = 5,
                          verbose = FALSE) {
  call <- match.call()
  px <- prepare_wavelet_predictors(x, wavelet, even = TRUE)
  n <- px$n
  y_mat <- check_scalar_response(y, n, several = FALSE)
  check_family_tuning(tuning, "qv_tuning_sofw", "spiky_tuning")
  check_flag(verbose, "verbose")
  fold_list <- resolve_fold_input(folds, n)
  sy <- lapply(column_scaling(y_mat), unname)
  y_std <- standardise_curves(y_mat[, 1], sy)

  run <- with_trace(native_cv_spiky_scalar_on_function(
    unname(px$unit), unname(px$weighted), y_std,
    wavelet_param_list(px$wave, tuning$alpha, tuning$lambda, tuning$lower_bound), fold_list))
  raw <- run$value
  if (verbose && length(run$trace)) writeLines(run$trace)

  unit_coef <- raw$coef
  names(unit_coef) <- names(px$curves)
  coefs <- unscale_sof_coefficients(px, unit_coef, raw$mu, sy$centre, sy$scale, "y")
  names(coefs$intercept) <- NULL
  chosen <- list(level = raw$opt_level, shift = raw$opt_shift,
                 lower_bound = raw$opt_lower_bound, alpha = raw$opt_alpha,
                 lambda = raw$opt_lambda)
  n_test <- sum(lengths(fold_list))
  new_qv_fit(
    family = "sofw", fit_fun = "fit_sof_spiky", call = call,
    settings = list(wavelet = wavelet, tuning = tuning),
    data = list(x = px$curves, y = drop_to_vector(y_mat), z = NULL),
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = NULL),
    n_basis = list(x = wavelet_n_basis(px$wave, names(px$curves)), y = NULL),
    folds = fold_list, tuning = tuning, chosen = chosen,
    at_edge = values_at_edge(chosen[c("alpha", "lambda")], tuning, 0L),
    cv_error = unscale_cv_error(raw$min_cv_error, sy$scale, n_test),
    cv_error_mean = mean_cv_error(matrix(y_std), fold_list, sy$scale),
    cv_profile = spiky_cv_profile(raw, tuning, sy$scale, n_test),
    coefficients = coefs, scaling = list(x = px$scaling, y = sy), max_comp = NA_integer_,
    raw = raw, trace = run$trace, levels = px$wave$levels
  )
}

# The errors over the alpha and lambda grids at the chosen level cutoff, shift and lower
# bound (the routine keeps the error matrix of the accepted candidate only).
spiky_cv_profile <- function(raw, tuning, error_scale, n_test) {
  at <- expand.grid(alpha = seq_along(tuning$alpha), lambda = seq_along(tuning$lambda))
  settings <- data.frame(level = raw$opt_level, shift = raw$opt_shift,
                         lower_bound = raw$opt_lower_bound, alpha = tuning$alpha[at$alpha],
                         lambda = tuning$lambda[at$lambda])
  cv_profile(settings, as.vector(raw$error_mat), error_scale, n_test)
}

#' @exportS3Method fitted_values qv_sofw
fitted_values.qv_sofw <- function(fit) sof_linear_predict(coef(fit), fit$data$x)

#' Coefficients, predictions and plots of scalar-on-function fits
#'
#' `coef` gives the coefficient function of each predictor on its grid and the intercept;
#' `predict` the responses of new curves; `plot` the coefficient functions (for the spiky
#' fit with the dyadic positions of the finest chosen wavelet level marked along the
#' axis) and observed against fitted responses.
#'
#' @param object,x A fit from [fit_sof_spiky()] or [fit_sof_groupsparse()].
#' @param newdata New predictor curves in the same form as the fit's `x`: the same predictor
#'   names (a single set of curves for one predictor) on the same grids. Omitted: the fitted
#'   values.
#' @param which Views to draw: "coef" (coefficient functions), "fitted" (observed against
#'   fitted).
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return `coef`: a list with `intercept` (a number, or one per response) and `beta`, a
#'   named list with one coefficient function per predictor (a vector named by the grid
#'   values, or a T x m matrix for m responses), such that the fitted responses are
#'   intercept + sum_i sum_s w_i(s) x_i(s) beta_i(s), w_i the trapezoid weights of
#'   predictor i's grid. `predict`: a vector (one response) or an n_new x m matrix; on the
#'   training curves it equals `fitted(object)`. `plot`: `x`, invisibly.
#' @examples
#' train <- 1:129
#' fit <- fit_sof_spiky(tecator$absorbance[train], tecator$fat[train], folds = 5,
#'                      tuning = spiky_tuning(alpha = 0.5, lower_bound = 10))
#' b <- coef(fit)$beta$absorbance
#' head(b)
#' predict(fit, tecator$absorbance[130:135])
#' plot(fit, which = "coef")
#' @name qv_sof-methods
NULL

#' @rdname qv_sof-methods
#' @export
predict.qv_sofw <- function(object, newdata, ...) {
  check_dots("predict", ...)
  if (missing(newdata)) return(fitted(object))
  x <- check_newdata(newdata, object)
  sof_linear_predict(coef(object), x)
}

# intercept + sum_i sum_s w_i(s) x_i(s) beta_i(s): a vector for one response, else a matrix.
sof_linear_predict <- function(coefs, x) {
  beta <- lapply(coefs$beta, as.matrix)
  pred <- linear_predict(list(intercept = coefs$intercept, beta = beta), x)
  if (ncol(pred) == 1L) {
    out <- pred[, 1]
    names(out) <- rownames(x[[1]]$values)
    return(out)
  }
  colnames(pred) <- names(coefs$intercept)
  pred
}

fixed_tuning.qv_sofw <- function(fit, ...) {
  spiky_tuning(alpha = fit$chosen$alpha, lambda = fit$chosen$lambda,
               lower_bound = fit$chosen$lower_bound)
}

#' High-dimensional scalar-on-function regression with group-sparse components
#'
#' Fits one or several scalar responses on many functional predictors,
#' y_jq = alpha_q + sum_i integral x_ij(s) beta_iq(s) ds + error, by components that are
#' sparse in the predictors: each predictor's curves are reduced to B-spline coefficients,
#' whitened against a roughness penalty, and components are extracted whose weights leave
#' out whole predictors (see [groupsparse_tuning()]). The roughness penalty eta, the group
#' weights tau and lambda and the number of components are chosen by cross-validation;
#' `summary(fit)$groups` ranks the predictors by their weight in the chosen components.
#'
#' Every predictor is centred and scaled by its own spread and every response by its
#' standard deviation, so that no predictor dominates through its units; the results are
#' put back on the data's scale. Integrals use the trapezoid rule on each predictor's grid
#' (rescaled to \[0, 1\]); grids may differ between predictors and be unevenly spaced, but
#' the predictors share one basis size.
#'
#' The component extraction starts from random vectors drawn from R's generator: give
#' `seed` for a reproducible fit (the caller's random state is then left as it was).
#'
#' @param x Predictor curves: a named list of [curves()] objects or numeric matrices (one
#'   curve a row), or a single one.
#' @param y Scalar responses: a numeric vector, or a matrix or data frame with one column
#'   per response (one row per curve).
#' @param basis The B-spline basis of the predictors, from [bspline_spec()]. The default
#'   has 8 functions per predictor: the components are searched over (predictors x basis
#'   size) coefficients, and with dozens of predictors 20 functions (the general default)
#'   make the fit about twice as slow for the same selection.
#' @param tuning Tuning grids, from [groupsparse_tuning()].
#' @param folds Cross-validation folds: a number k (drawn with [make_folds()]), a fold-id
#'   vector of length n, a list of test-row vectors or an n x k 0/1 matrix of test rows.
#' @param seed Optional seed: the folds (when drawn) and the random starts are drawn after
#'   `set.seed(seed)` each, so a refit on the same folds with the same seed is identical.
#' @param verbose If TRUE, print the routine's progress lines (one per tried setting; they
#'   are kept in `trace` either way).
#' @return An object of class c("qv_sofg", "qv_fit"), with, among others:
#'   \item{chosen}{the chosen `eta`, `tau`, `lambda` and `n_comp`;}
#'   \item{cv_error}{the cross-validation error that was minimised: the mean over the
#'     held-out observations of the squared prediction error, averaged over the responses;
#'     in squared units of the response for one response, and in units of each response's
#'     variance for several;}
#'   \item{cv_error_mean}{the same error when the held-out responses are predicted by the
#'     training means of their fold;}
#'   \item{groups}{the predictors' weights (see [summary.qv_sofg()]);}
#'   \item{coefficients, fitted, folds, tuning, settings, data, raw, trace}{as for the other
#'     fits ([qv_sof-methods] describes the coefficients).}
#' @seealso [predict.qv_sofg()], [summary.qv_sofg()], [fit_sof_spiky()].
#' @examples
#' # 8 predictors, of which the first and the fourth act on two responses
#' set.seed(1)
#' grid <- seq(0, 1, length.out = 30)
#' x <- lapply(1:8, function(i) {
#'   curves(t(replicate(60, cumsum(rnorm(30)) / 5)), grid)
#' })
#' names(x) <- paste0("p", 1:8)
#' signal <- cbind(x$p1$values %*% sin(pi * grid), x$p4$values %*% cos(pi * grid)) / 30
#' y <- cbind(a = signal[, 1] + signal[, 2], b = signal[, 1] - signal[, 2]) +
#'   matrix(rnorm(120, sd = 0.05), 60)
#' fit <- fit_sof_groupsparse(x, y, folds = 4, seed = 1,
#'                            tuning = groupsparse_tuning(eta = 1e-6, tau = c(0.1, 1),
#'                                                        lambda = 0.9))
#' fit
#' summary(fit)$groups
#' dim(predict(fit, lapply(x, function(cv) cv[1:5])))
#' @export
fit_sof_groupsparse <- function(x, y, basis = bspline_spec(n_basis = 8),
                                tuning = groupsparse_tuning(),
                                folds = 5, seed = NULL, verbose = FALSE) {
  call <- match.call()
  px <- prepare_predictors(x, basis, "x", "basis")
  n <- px$n
  y_mat <- check_scalar_response(y, n)
  check_family_tuning(tuning, "qv_tuning_sofg", "groupsparse_tuning")
  check_flag(verbose, "verbose")
  check_penalty_definite(px$penalty, tuning$eta, "basis", "the predictors")
  sy <- column_scaling(y_mat)
  y_std <- standardise_columns(y_mat, sy)
  dimnames(y_std) <- NULL
  # the routine's basis matrices map a curve to its trapezoid integrals against the basis
  coef_maps <- lapply(px$bases, function(b) t(b$values) * b$weights)
  pairs <- as.matrix(expand.grid(tau = tuning$tau, lambda = tuning$lambda))
  dimnames(pairs) <- NULL
  max_comp <- min(tuning$max_comp, n)

  # the seed is set again for the random starts, so that they do not depend on whether the
  # folds were drawn or given (a refit on the fit's folds reproduces it)
  fold_list <- with_rng(resolve_fold_input(folds, n), seed = seed, kind = fixed_rng_kind)
  run <- with_rng(with_trace(
    native_cv_hd_msof(unname(px$std), y_std, unname(coef_maps),
                      hd_msof_param_list(tuning$eta, px$penalty, pairs), fold_list, max_comp,
                      tuning$stop_ratio)), seed = seed, kind = fixed_rng_kind)
  raw <- run$value
  if (verbose && length(run$trace)) writeLines(run$trace)

  chosen <- list(eta = raw$opt.eta, tau = raw$opt.tau, lambda = raw$opt.lambda,
                 n_comp = raw$opt.K)
  beta <- raw$Beta[, seq_len(raw$opt.K), drop = FALSE]
  coefs <- groupsparse_coefficients(px, raw, beta, y_std, sy, colnames(y_mat))
  n_test <- sum(lengths(fold_list))
  error_scale <- if (ncol(y_mat) == 1L) unname(sy$scale) else 1
  new_qv_fit(
    family = "sofg", fit_fun = "fit_sof_groupsparse", call = call,
    settings = list(basis = basis, tuning = tuning, seed = seed),
    data = list(x = px$curves, y = if (ncol(y_mat) == 1L) drop_to_vector(y_mat) else y_mat,
                z = NULL),
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = NULL),
    n_basis = list(x = predictor_n_basis(px), y = NULL),
    folds = fold_list, tuning = tuning, chosen = chosen,
    at_edge = setdiff(values_at_edge(chosen, tuning, max_comp), if (chosen$eta == 0) "eta"),
    cv_error = unscale_cv_error(raw$min.error, error_scale, n_test),
    cv_error_mean = mean_cv_error(y_std, fold_list, error_scale),
    cv_profile = groupsparse_cv_profile(raw, error_scale, n_test),
    coefficients = coefs, scaling = list(x = px$scaling, y = sy), max_comp = max_comp,
    raw = raw, trace = run$trace,
    groups = group_weights(beta, names(px$curves), px$n_basis),
    model = list(coef_maps = unname(coef_maps), beta = beta, y_std = y_std)
  )
}

# Every (eta, tau, lambda) setting with each number of components it reached.
groupsparse_cv_profile <- function(raw, error_scale, n_test) {
  rows <- lapply(raw$errors, function(e) {
    data.frame(eta = e$eta, tau = e$tau, lambda = e$lambda,
               n_comp = seq_along(e$errors), error = e$errors)
  })
  all <- do.call(rbind, rows)
  cv_profile(all[c("eta", "tau", "lambda", "n_comp")], all$error, error_scale, n_test)
}

#' @exportS3Method fitted_values qv_sofg
fitted_values.qv_sofg <- function(fit) groupsparse_predict(fit, fit$data$x)

drop_to_vector <- function(m) {
  out <- m[, 1]
  names(out) <- rownames(m)
  out
}

# The predictors' shares of the chosen components' weights: the norm of each predictor's
# block of weights, divided by the sum over predictors; a predictor is selected when its
# block is not zero.
group_weights <- function(beta, names, n_basis) {
  norms <- vapply(seq_along(names), function(j) {
    sqrt(sum(beta[(j - 1L) * n_basis + seq_len(n_basis), , drop = FALSE]^2))
  }, 0)
  total <- sum(norms)
  weight <- if (total > 0) norms / total else norms
  out <- data.frame(predictor = names, weight = weight, selected = norms > 0,
                    stringsAsFactors = FALSE)
  out <- out[order(-out$weight, seq_along(names)), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# Coefficient functions of the group-sparse fit. The routine predicts the standardised
# responses by their training means plus the unit-norm scores T_k times T_k' y; with the
# scores linear in the whitened, scaled basis coefficients this is a linear functional of the
# curves, whose coefficient function is rebuilt here on each predictor's grid.
groupsparse_coefficients <- function(px, raw, beta, y_std, sy, response_names) {
  scores <- raw$XbTransInv %*% beta
  norms <- sqrt(colSums(scores^2))
  gain <- crossprod(sweep(scores, 2, norms, "/"), y_std) # K x m
  weights <- sweep(beta, 2, norms, "/") %*% gain / raw$X.scale # (J L) x m
  L <- px$n_basis
  unit_coef <- lapply(seq_along(px$curves), function(j) {
    block <- weights[(j - 1L) * L + seq_len(L), , drop = FALSE]
    crossprod(px$bases[[j]]$values, raw$normTransInv %*% block)
  })
  names(unit_coef) <- names(px$curves)
  # the standardised curves enter less their training means (in "mu.x")
  unit_intercept <- colMeans(y_std) - Reduce(`+`, lapply(seq_along(px$curves), function(j) {
    drop(crossprod(raw$mu.x[[j]] * px$bases[[j]]$weights, unit_coef[[j]]))
  }))
  unscale_sof_coefficients(px, unit_coef, unit_intercept, sy$centre, sy$scale, response_names)
}

#' @rdname qv_sof-methods
#' @export
predict.qv_sofg <- function(object, newdata, ...) {
  check_dots("predict", ...)
  if (missing(newdata)) return(fitted(object))
  groupsparse_predict(object, check_newdata(newdata, object))
}

groupsparse_predict <- function(object, x) {
  std <- lapply(names(x), function(name) {
    standardise_curves(x[[name]]$values, object$scaling$x[[name]])
  })
  raw <- object$raw
  pred <- native_get_pred_msof(std, raw$X.scale, raw$XbTransInv, object$model$beta,
                               raw$normTransInv, raw$mu.x, object$model$coef_maps,
                               object$model$y_std, nrow(std[[1]]), object$n_basis$x[[1]],
                               length(std))
  sy <- object$scaling$y
  pred <- sweep(sweep(pred, 2, sy$scale, "*"), 2, sy$centre, "+")
  dimnames(pred) <- list(rownames(x[[1]]$values), names(object$coefficients$intercept))
  if (ncol(pred) == 1L) drop_to_vector(pred) else pred
}

#' Summary of a group-sparse scalar-on-function fit
#'
#' @param object A fit from [fit_sof_groupsparse()].
#' @param x A summary.
#' @param digits Significant digits shown.
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return An object of class c("summary.qv_sofg", "summary.qv_fit"): the summary of every
#'   fit (see [qv_fit-methods]) and `groups`, a data frame with one row per predictor and
#'   columns `predictor`, `weight` (its share of the norm of the chosen components' weights,
#'   the shares summing to 1) and `selected` (TRUE when the components use the predictor),
#'   ordered by weight, largest first. Printing the summary shows the table.
#' @examples
#' set.seed(2)
#' grid <- seq(0, 1, length.out = 25)
#' x <- lapply(1:5, function(i) curves(t(replicate(40, cumsum(rnorm(25)) / 5)), grid))
#' names(x) <- paste0("p", 1:5)
#' y <- drop(x$p2$values %*% sin(pi * grid)) / 25 + rnorm(40, sd = 0.05)
#' fit <- fit_sof_groupsparse(x, y, folds = 4, seed = 3,
#'                            tuning = groupsparse_tuning(eta = 1e-6, tau = 1, lambda = 0.9))
#' summary(fit)
#' @export
summary.qv_sofg <- function(object, ...) {
  check_dots("summary", ...)
  out <- NextMethod()
  out$groups <- object$groups
  class(out) <- c("summary.qv_sofg", class(out))
  out
}

#' @rdname summary.qv_sofg
#' @export
print.summary.qv_sofg <- function(x, digits = 4, ...) {
  check_dots("print", ...)
  NextMethod()
  cat("Predictors by weight in the chosen components:\n")
  groups <- x$groups
  groups$weight <- signif(groups$weight, digits)
  print(groups, row.names = FALSE)
  invisible(x)
}

fixed_tuning.qv_sofg <- function(fit, ...) {
  groupsparse_tuning(eta = fit$chosen$eta, tau = fit$chosen$tau, lambda = fit$chosen$lambda,
                     max_comp = fit$chosen$n_comp, stop_ratio = fit$tuning$stop_ratio)
}
