# Methods shared by every fitted model (class "qv_fit"); families override where they must.

family_titles <- c(
  ff = "Function-on-function fit",
  mo = "Multiple-output function-on-function fit",
  ffnl = "Nonlinear function-on-function fit",
  ffw = "Sparse wavelet function-on-function fit",
  sofw = "Scalar-on-function fit in wavelet bases",
  sofg = "Group-sparse scalar-on-function fit",
  ffi = "Function-on-function fit with interactions"
)

family_title <- function(family) {
  if (family %in% names(family_titles)) family_titles[[family]] else
    sprintf("Fit of family '%s'", family)
}

chosen_labels <- c(n_comp = "components")

# "tau = 1e-04, lambda = 0.01, ..., components = 3"
format_chosen <- function(chosen) {
  parts <- vapply(names(chosen), function(name) {
    value <- chosen[[name]]
    label <- if (name %in% names(chosen_labels)) chosen_labels[[name]] else name
    shown <- if (is.numeric(value)) paste(format(value, digits = 3), collapse = ", ") else
      paste(as.character(value), collapse = ", ")
    sprintf("%s = %s", label, shown)
  }, character(1))
  paste(parts, collapse = ", ")
}

# The observed responses of a fit as a matrix (curves) or vector/matrix (scalars).
response_values <- function(object) {
  y <- object$data$y
  if (inherits(y, "qv_curves")) y$values else y
}

describe_folds <- function(folds, n) {
  sizes <- lengths(folds)
  if (length(folds) == n && all(sizes == 1L)) return("leave-one-out cross-validation")
  repeats <- fold_repeats(folds)
  if (repeats > 1L) {
    return(sprintf("%d-fold cross-validation repeated %d times", length(folds) %/% repeats,
                   repeats))
  }
  sprintf("%d-fold cross-validation", length(folds))
}

#' Methods for fitted models
#'
#' Every fit of the package returns an object of class "qv_fit" (with a family class in
#' front: "qv_ff", "qv_mo", "qv_ffnl", ...). `print` shows the chosen tuning values, the
#' cross-validation error next to that of the training mean on the same folds, and flags a
#' chosen value at an edge of its grid; `summary` adds the training fit; `fitted`,
#' `residuals` and `nobs` are as for `lm`.
#'
#' @param x,object A fitted model.
#' @param digits Significant digits shown.
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return `print` returns its argument invisibly; `summary` an object of class
#'   "summary.qv_fit"; `fitted` and `residuals` n x T_y matrices for curve responses (vectors
#'   or matrices for scalar ones); `nobs` the number of observations.
#' @examples
#' fit <- fit_ff(gait$hip, gait$knee, folds = 5)
#' print(fit)
#' summary(fit)
#' dim(fitted(fit))
#' dim(residuals(fit))
#' nobs(fit)
#' @name qv_fit-methods
NULL

#' @rdname qv_fit-methods
#' @export
print.qv_fit <- function(x, digits = 4, ...) {
  check_dots("print", ...)
  title <- family_title(x$family)
  n <- nobs(x)
  cat(sprintf("%s (%s), %d observations\n", title, x$fit_fun, n))
  print_formula_lines(x)
  pred <- vapply(names(x$data$x), function(name) {
    sprintf("%s (%d points)", name, length(x$data$x[[name]]$grid))
  }, character(1))
  cat("  predictors: ", paste(pred, collapse = ", "), "\n", sep = "")
  if (inherits(x$data$y, "qv_curves")) {
    cat(sprintf("  response:   curves on %d points\n", length(x$data$y$grid)))
  } else {
    m <- NCOL(x$data$y)
    cat(sprintf("  response:   %d scalar output%s\n", m, if (m == 1L) "" else "s"))
  }
  if (!is.null(x$data$z)) {
    cat("  covariates: ", paste(colnames(x$data$z), collapse = ", "), "\n", sep = "")
  }
  print_smoothing(x)
  cat(sprintf("Chosen by %s:\n  %s\n", describe_folds(x$folds, n), format_chosen(x$chosen)))
  cat(sprintf("Cross-validation error per observation: %s (training mean: %s, ratio %s)\n",
              format(x$cv_error, digits = digits), format(x$cv_error_mean, digits = digits),
              format(x$cv_error / x$cv_error_mean, digits = 3)))
  if (worse_than_mean(x)) cat(worse_than_mean_note)
  edges <- split_edges(x)
  if (length(edges$rule)) {
    cat(sprintf("Note: the 1se rule stopped at the largest value of the grid: %s\n  (the smoothest setting it could take within the tolerance)\n",
                paste(edges$rule, collapse = ", ")))
  }
  if (length(edges$other)) {
    cat(sprintf("Note: chosen at an edge of its grid: %s;\n  widen the grid to see whether a value beyond it fits better\n",
                describe_edges(x, edges$other)))
  }
  invisible(x)
}

# The chosen values at an edge, parted into the largest penalties the "1se" rule stepped up
# to (a grid's end where the rule stops is no sign that a value beyond it fits better) and
# the others.
split_edges <- function(x) {
  rule <- character(0)
  if (identical(x$search$rule, "1se")) {
    rule <- Filter(function(name) {
      name %in% c("tau", "lambda") && isTRUE(x$chosen[[name]] == max(edge_grid(x, name)))
    }, x$at_edge)
  }
  list(rule = rule, other = setdiff(x$at_edge, rule))
}

# A fit whose cross-validation error exceeds that of the training mean predicts held-out
# curves worse than ignoring the predictors: print and summary say so.
worse_than_mean <- function(x) {
  isTRUE(is.finite(x$cv_error_mean) && x$cv_error > x$cv_error_mean)
}

worse_than_mean_note <- paste0(
  "Warning: the fit predicts held-out observations worse than the training mean does;\n",
  "  the predictors may carry no information the model can use, or the tuning grids miss it\n")

# The curves the fit received with gaps or on their own points were smoothed onto their
# grid before fitting (smooth_curves()); every curve was used. One line per such input.
print_smoothing <- function(x) {
  inputs <- c(stats::setNames(x$data$x, sprintf("predictor '%s'", names(x$data$x))),
              if (inherits(x$data$y, "qv_curves")) list(response = x$data$y))
  for (name in names(inputs)) {
    s <- inputs[[name]]$smoothing
    if (!is.null(s)) cat(sprintf("  %s %s\n", name, smoothing_line(s)))
  }
  if (!is.null(inputs$response$smoothing)) {
    cat("  (errors and fitted values refer to the smoothed response curves)\n")
  }
}

# A tuned value's grid as the fit searched it: extended past an edge where the search went
# there, else as given.
edge_grid <- function(x, name) {
  if (!is.null(x$search$grids[[name]])) x$search$grids[[name]] else x$tuning[[name]]
}

# "tau (smallest value), n_comp (the cap of 10)"
describe_edges <- function(x, names = x$at_edge) {
  parts <- vapply(names, function(name) {
    if (name == "n_comp") return(sprintf("components (the cap of %d)", x$chosen$n_comp))
    grid <- edge_grid(x, name)
    end <- if (!is.null(grid) && isTRUE(x$chosen[[name]] == min(grid))) "smallest" else "largest"
    sprintf("%s (%s value)", name, end)
  }, character(1))
  paste(parts, collapse = ", ")
}

#' @rdname qv_fit-methods
#' @export
summary.qv_fit <- function(object, ...) {
  check_dots("summary", ...)
  y <- as.matrix(response_values(object))
  res <- as.matrix(residuals(object))
  spread <- sum(sweep(y, 2, colMeans(y))^2)
  structure(list(
    title = family_title(object$family), call = object$call, n = nobs(object),
    chosen = object$chosen, at_edge = object$at_edge,
    edges = describe_edges(object, split_edges(object)$other),
    rule_edges = split_edges(object)$rule,
    profile = profile_lines(object),
    cv_error = object$cv_error,
    cv_error_mean = object$cv_error_mean, folds = describe_folds(object$folds, nobs(object)),
    r_squared = 1 - sum(res^2) / spread,
    residual_quantiles = stats::quantile(res, c(0, 0.25, 0.5, 0.75, 1), names = TRUE),
    beta_range = lapply(object$coefficients$beta, range)
  ), class = "summary.qv_fit")
}

#' @rdname qv_fit-methods
#' @export
print.summary.qv_fit <- function(x, digits = 4, ...) {
  check_dots("print", ...)
  cat(x$title, "\n\nCall:\n", sep = "")
  print(x$call)
  cat(sprintf("\nChosen by %s: %s\n", x$folds, format_chosen(x$chosen)))
  if (length(x$rule_edges)) {
    cat("  at the largest value of its grid, where the 1se rule stopped:",
        paste(x$rule_edges, collapse = ", "), "\n")
  }
  if (nzchar(x$edges)) cat("  at an edge of its grid:", x$edges, "\n")
  if (length(x$profile)) cat("Cross-validation profile:", x$profile, sep = "\n")
  cat(sprintf("Cross-validation error per observation: %s; training mean: %s (ratio %s)\n",
              format(x$cv_error, digits = digits), format(x$cv_error_mean, digits = digits),
              format(x$cv_error / x$cv_error_mean, digits = 3)))
  if (worse_than_mean(x)) cat(worse_than_mean_note)
  cat(sprintf("Training fit: R-squared %s over %d observations\n",
              format(x$r_squared, digits = 3), x$n))
  cat("Residuals:\n")
  print(x$residual_quantiles, digits = digits)
  cat("Range of the coefficient functions:\n")
  for (name in names(x$beta_range)) {
    cat(sprintf("  %s: %s to %s\n", name, format(x$beta_range[[name]][1], digits = digits),
                format(x$beta_range[[name]][2], digits = digits)))
  }
  invisible(x)
}

#' Coefficient functions of a fitted model
#'
#' `coef(fit, grid_x =, grid_y =)` evaluates the coefficient functions of a fit in B-spline
#' bases ([fit_ff()], and [fit_mo()] on the predictor side) at any points of the fitted
#' ranges: through the fitted basis expansions, so that at the fitted grid points they are
#' the values on the fitted grids and between them they are the smooth fitted functions. The
#' intercept keeps its integral over the fitted predictor grids. Points outside a fitted
#' range are an error naming the argument; other families keep their coefficients on their
#' fitted grids (an error names the argument too).
#'
#' @param object A fitted model.
#' @param grid_x Points of the predictor's range (for several predictors a named list; those
#'   left out keep their fitted grid); NULL for the fitted grid.
#' @param grid_y Points of the response's range; NULL for the fitted grid.
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return A named list: `intercept`, the intercept curve on the response grid; `beta`, a
#'   named list with one T_x x T_y matrix beta_i(s, t) per predictor (rows the predictor's
#'   grid, columns the response grid, the grid values as dimnames); with covariates `gamma`,
#'   one row per covariate holding its coefficient curve. For curves x_i with trapezoid
#'   weights w_i on their grids the fitted response is
#'   intercept(t) + sum_i sum_s w_i(s) x_i(s) beta_i(s, t) + sum_k z_k gamma_k(t).
#'   The nonlinear fit ([fit_ff_nonlinear()]) holds one surface per transform of each
#'   predictor (a T_x x T_y x d array); multiple scalar outputs ([fit_mo()]) give T_x x m
#'   matrices.
#' @examples
#' fit <- fit_ff(gait$hip, gait$knee, folds = 5)
#' cf <- coef(fit)
#' str(cf)
#' @export
# grid_x and grid_y follow `...`, so a misspelt `grid` reaches the check of `...`
coef.qv_fit <- function(object, ..., grid_x = NULL, grid_y = NULL) {
  check_dots("coef", ...)
  if (is.null(grid_x) && is.null(grid_y)) return(object$coefficients)
  coefficients_at(object, grid_x, grid_y)
}

#' @rdname qv_fit-methods
#' @export
fitted.qv_fit <- function(object, ...) {
  check_dots("fitted", ...)
  object$fitted
}

#' @rdname qv_fit-methods
#' @export
residuals.qv_fit <- function(object, ...) {
  check_dots("residuals", ...)
  y <- response_values(object)
  res <- y - object$fitted
  if (is.matrix(res)) dimnames(res) <- dimnames(object$fitted)
  res
}

#' @rdname qv_fit-methods
#' @export
nobs.qv_fit <- function(object, ...) {
  check_dots("nobs", ...)
  y <- response_values(object)
  if (is.matrix(y)) nrow(y) else length(y)
}

#' Predictions from a fitted model
#'
#' @param object A fitted model.
#' @param newdata New predictor curves in the same form as the fit's `x`: the same
#'   predictor names (a single set of curves for a fit with one predictor). Curves on
#'   another grid (covering the fitted range) or with gaps are brought onto the fitted grid
#'   by [smooth_curves()]. For a fit made from a formula, also a data frame with the
#'   formula's columns (covariates matched by name, factors with the training levels and
#'   contrasts; a missing column, a column of the wrong kind, a level not seen in training
#'   or a missing covariate value is an error naming the column). Omitted: the fitted
#'   values.
#' @param z For a fit with scalar covariates, their values for the new curves (one row per
#'   curve, the same columns); a formula fit takes them from `newdata`.
#' @param grid_y Points of the response's range at which to predict the response curves
#'   (through the response basis, see [coef.qv_fit()]); NULL for the fitted grid.
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return An n_new x T_y matrix of predicted response curves (columns named by the response
#'   grid); for scalar responses a vector or matrix. On the training curves it equals
#'   `fitted(object)`.
#' @examples
#' train <- 1:28
#' fit <- fit_ff(weather$temperature[train], weather$log_precipitation[train], folds = 4)
#' pred <- predict(fit, weather$temperature[-train])
#' dim(pred)
#' # from a data frame, for a fit made from a formula
#' fit_f <- fit_ff(log_precipitation ~ temperature + latitude, data = weather_df[train, ],
#'                 folds = 4, tuning = tuning_grid(delta = c(1, 100)))
#' dim(predict(fit_f, weather_df[-train, ]))
#' @export
predict.qv_fit <- function(object, newdata, z = NULL, ..., grid_y = NULL) {
  check_dots("predict", ...)
  if (missing(newdata) && is.null(grid_y)) return(fitted(object))
  if (!missing(newdata) && is_formula_fit(object) && is.data.frame(newdata)) {
    if (!is.null(z)) arg_error("z", "a formula fit takes its covariates from the columns of 'newdata'")
    z <- formula_newdata(object, newdata)$z
  }
  x <- if (missing(newdata)) object$data$x else check_newdata(newdata, object)
  z <- if (missing(newdata)) object$data$z else check_new_covariates(z, object, nrow(x[[1]]$values))
  if (!is.null(object$scaling$z) && !is.null(z)) {
    z <- z[, colnames(object$data$z), drop = FALSE]
  }
  shape_prediction(linear_predict(coef(object, grid_y = grid_y), x, z), object)
}

# Predictions for a vector response are a vector.
shape_prediction <- function(pred, object) {
  y <- object$data$y
  if (is.numeric(y) && is.null(dim(y))) pred <- stats::setNames(pred[, 1], rownames(pred))
  pred
}
