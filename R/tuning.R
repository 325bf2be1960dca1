# Tuning grids searched by cross-validation, and the check of where the chosen values fell.

#' Tuning grids for the cross-validated fits
#'
#' The grids every fit searches by cross-validation, with the limits of the component search.
#' The fits standardise predictors, responses and covariates and rescale grids to \[0, 1\]
#' before the search, so the same grids serve data in any units. The defaults are wide
#' log-spaced grids chosen so that on the shipped data the chosen values lie inside them;
#' a fit's print flags a chosen value at an edge of its grid (widen the grid there).
#'
#' @param tau Roughness penalties of the predictor coefficients (positive).
#' @param lambda Ridge levels of the component extraction (positive).
#' @param kappa Roughness penalties of the smoothed response (positive; not used by
#'   [fit_mo()]).
#' @param delta Ridge levels of the scalar covariates (positive; used only with covariates).
#' @param max_comp Largest number of components (at most the number of observations is used).
#' @param stop_ratio Components stop early when a new one explains less than this fraction
#'   of the first one's criterion (0 extracts `max_comp` components; non-negative).
#' @param ... Further named grids used by other fit families (finite numbers).
#' @return An object of class "qv_tuning": a list of the grids, `max_comp` and `stop_ratio`.
#' @examples
#' tuning_grid()
#' tuning_grid(tau = 10^(-4:0), max_comp = 5)
#' @export
tuning_grid <- function(tau = 10^seq(-10, 4, by = 1), lambda = 10^seq(-10, 3, by = 1),
                        kappa = 10^seq(-10, 1, by = 1), delta = 10^seq(-4, 4, by = 1),
                        max_comp = 10, stop_ratio = 1e-3, ...) {
  grids <- list(tau = tau, lambda = lambda, kappa = kappa, delta = delta)
  for (name in names(grids)) grids[[name]] <- check_tuning_values(grids[[name]], name)
  extra <- list(...)
  if (length(extra) && (is.null(names(extra)) || any(!nzchar(names(extra))))) {
    arg_error("...", "further grids must be named")
  }
  for (name in names(extra)) {
    values <- extra[[name]]
    if (!is.numeric(values) || length(values) == 0L || any(!is.finite(values))) {
      arg_error(name, "expected a non-empty vector of finite numbers")
    }
    extra[[name]] <- as.double(values)
  }
  max_comp <- check_count(max_comp, "max_comp", lower = 1)
  if (!is.numeric(stop_ratio) || length(stop_ratio) != 1L || !is.finite(stop_ratio) ||
      stop_ratio < 0) {
    arg_error("stop_ratio", "expected a single non-negative number")
  }
  structure(c(grids, extra, list(max_comp = max_comp, stop_ratio = as.double(stop_ratio))),
            class = "qv_tuning")
}

check_tuning_values <- function(values, name) {
  if (!is.numeric(values) || length(values) == 0L) {
    arg_error(name, "expected a non-empty numeric vector of tuning values")
  }
  if (any(!is.finite(values))) arg_error(name, "tuning values must be finite (no NA, NaN or Inf)")
  if (any(values <= 0)) {
    arg_error(name, sprintf("tuning values must be positive, got %g", values[values <= 0][1]))
  }
  as.double(values)
}

check_tuning <- function(tuning, arg = "tuning") {
  if (!inherits(tuning, "qv_tuning")) {
    arg_error(arg, "expected a tuning object from tuning_grid(), got ", class(tuning)[1])
  }
  tuning
}

#' @export
print.qv_tuning <- function(x, ...) {
  cat("<Tuning grids>\n")
  grids <- setdiff(names(x), c("max_comp", "stop_ratio"))
  for (name in grids) {
    v <- x[[name]]
    shown <- if (length(v) <= 4L) paste(format(v, digits = 3), collapse = ", ") else
      sprintf("%d values from %s to %s", length(v), format(min(v), digits = 3),
              format(max(v), digits = 3))
    cat(sprintf("  %-10s %s\n", name, shown))
  }
  cat(sprintf("  at most %d components, stop ratio %g\n", x$max_comp, x$stop_ratio))
  invisible(x)
}

# Names of the chosen values that sit at an edge of a grid with more than one value; the
# number of components counts as at the edge when it reaches the cap in effect.
values_at_edge <- function(chosen, tuning, max_comp_used) {
  edge <- character(0)
  for (name in intersect(names(chosen), names(tuning))) {
    grid <- tuning[[name]]
    if (length(grid) > 1L && isTRUE(chosen[[name]] %in% range(grid))) edge <- c(edge, name)
  }
  if (!is.null(chosen$n_comp) && chosen$n_comp >= max_comp_used && max_comp_used > 1L) {
    edge <- c(edge, "n_comp")
  }
  edge
}

#' Tuning fixed at a fit's chosen values
#'
#' Internal generic: a tuning object holding only the values chosen by a fit (one value per
#' grid, the number of components capped at the chosen one), so that a refit on other data
#' (bootstrap, comparisons) uses the chosen setting without a search over the grids.
#' @param fit A fitted model.
#' @param ... Not used.
#' @keywords internal
#' @noRd
fixed_tuning <- function(fit, ...) UseMethod("fixed_tuning")

# Registered (NAMESPACE) so that the families' methods are found from any caller.
#' @exportS3Method fixed_tuning qv_fit
fixed_tuning.qv_fit <- function(fit, ...) {
  tuning <- fit$tuning
  for (name in intersect(names(fit$chosen), names(tuning))) {
    if (!name %in% c("max_comp", "stop_ratio")) tuning[[name]] <- fit$chosen[[name]]
  }
  if (!is.null(fit$chosen$n_comp)) tuning$max_comp <- as.integer(fit$chosen$n_comp)
  tuning
}
