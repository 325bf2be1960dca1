# The fitted object of every family, built in one place so that its fields mean the same
# thing in every family, and the table of the cross-validation errors it keeps.

# Builds a fitted model of class c("qv_<family>", "qv_fit"). Every family passes the common
# fields:
#   call, family, fit_fun, settings (the non-data arguments, for refits), data (x, y, z as
#   checked), grids = list(x = named list of grids, y = response grid or NULL),
#   n_basis = list(x = named integers, y = integer or NULL), folds (list of test rows),
#   tuning, chosen, at_edge, cv_error, cv_error_mean, cv_profile (see cv_profile()),
#   coefficients (what coef() returns), scaling, max_comp (the cap on the number of
#   components in effect, NA for a family without components), raw (the routine's result),
#   trace (its console lines);
# the family's own fields come through `...` and are kept beside the common ones, their
# names in `family_fields`.
# `data_summary` and `fitted` are filled here: the fitted values by fitted_values(), the
# training data being checked already.
#
# Light mode (`light = TRUE`, the default inside with_light_fits()) is for refits inside the
# studies, which read only coefficients, chosen and cv_error: the fitted values are not
# computed and `cv_error_mean` is never evaluated (R evaluates arguments lazily, so its
# computation in the caller's argument does not run); both are left NULL.
new_qv_fit <- function(family, fit_fun, call, settings, data, grids, n_basis, folds, tuning,
                       chosen, at_edge, cv_error, cv_error_mean, cv_profile, coefficients,
                       scaling, max_comp, raw, trace, ..., light = light_fits()) {
  fit <- list(
    call = call, family = family, fit_fun = fit_fun, settings = settings, data = data,
    data_summary = summarise_data(data), grids = grids, n_basis = n_basis, folds = folds,
    tuning = tuning, chosen = chosen, at_edge = at_edge, cv_error = cv_error,
    cv_error_mean = if (light) NULL else cv_error_mean, cv_profile = cv_profile,
    coefficients = coefficients, fitted = NULL, scaling = scaling, max_comp = max_comp,
    raw = raw, trace = trace, family_fields = character(0))
  family_fields <- list(...)
  if (length(family_fields) && (is.null(names(family_fields)) ||
                                any(names(family_fields) %in% c("", names(fit))))) {
    stop("internal: family fields must be named and must not replace a common field")
  }
  if (length(family_fields)) fit$family_fields <- names(family_fields)
  fit <- structure(c(fit, family_fields), class = c(paste0("qv_", family), "qv_fit"))
  if (!light) fit$fitted <- fitted_values(fit)
  fit
}

# What the fit was given, in sizes: observations, predictor grid lengths, the response's
# form, covariate names.
summarise_data <- function(data) {
  y <- data$y
  list(n = nrow(data$x[[1]]$values),
       x = vapply(data$x, function(cv) length(cv$grid), integer(1)),
       y = if (inherits(y, "qv_curves")) list(curves = length(y$grid)) else
         list(outputs = NCOL(y)),
       z = if (!is.null(data$z)) colnames(data$z))
}

# Refits inside the studies run light (see new_qv_fit()) while `code` runs.
light_state <- new.env(parent = emptyenv())
light_state$on <- FALSE

light_fits <- function() light_state$on

with_light_fits <- function(code) {
  old <- light_state$on
  light_state$on <- TRUE
  on.exit(light_state$on <- old)
  code
}

# predict() on the training data without checking them again.
fitted_values <- function(fit) UseMethod("fitted_values")

#' @exportS3Method fitted_values qv_fit
fitted_values.qv_fit <- function(fit) {
  shape_prediction(linear_predict(coef(fit), fit$data$x, fit$data$z), fit)
}

# The cross-validation errors of the evaluated settings: a data frame with one row per
# setting, a column per tuning value (named as in `chosen`), `n_comp` where the family has
# components, and `error`, on the scale of `cv_error` (per held-out observation, in the
# data's units). `settings` is a data frame of the tuning columns; `error` the routine's
# summed errors, put on that scale by `error_scale` and the number of test rows `n_test`.
cv_profile <- function(settings, error, error_scale, n_test) {
  out <- as.data.frame(settings, stringsAsFactors = FALSE, optional = TRUE)
  out$error <- unscale_cv_error(as.double(error), error_scale, n_test)
  rownames(out) <- NULL
  out
}

