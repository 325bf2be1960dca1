# Tuning grids searched by cross-validation (one maker per family), their checks, and where
# the chosen values fell.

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
#' @param search `"adaptive"` (the default) searches the grids coarse to fine: a few values of
#'   tau and lambda first (every kappa and delta each time), then the neighbours of the best
#'   setting at halving steps, diagonals included; a grid whose best value lies at its end is
#'   extended by the grid's own step, while that improves, up to `extend` values on each side.
#'   `"grid"` evaluates every setting of the grids. At 20,000 curves of 50 points the
#'   adaptive search evaluates about a fifth of the 210 (tau, lambda) pairs of the default
#'   grids; on [weather] and [gait] its held-out error matched the full grid's (see the
#'   package README).
#' @param rule How the setting is chosen from the evaluated ones: `"min"`, the smallest
#'   cross-validation error; `"1se"`, the smoothest setting within `tolerance` standard
#'   errors of the smallest: from the evaluated settings within it, every larger tau of the
#'   grid is tried (lambda free) and the largest within it taken, then every larger lambda at
#'   that tau, then the fewest components at those penalties; each value tried is one more
#'   routine call. The standard error is that of the summed error across folds, from the
#'   routine run on one fold at a time at the best setting; with repeated partitions
#'   (`repeats`), the standard error within each partition, summed over them, so the
#'   tolerance is that of one partition and does not shrink with the repeats. `NULL` (the
#'   default): `"1se"` for [fit_ff()] on samples that are cross-validated on several
#'   partitions by default (up to 266 observations, see `repeats`), `"min"` otherwise and for
#'   the other families. Measured with `nice Rscript bench/stability.R` on [weather] and
#'   [gait] with fit_ff's defaults: over ten fold partitions the minimum's choices spread over
#'   5 / 7 / 1 decades of tau / lambda / kappa with 1 or 3 components (weather) and 3 / 3 / 0
#'   decades with 4 or 7 (gait); the rule with tolerance 0.5 chose the same tau and lambda on
#'   every partition (kappa within one decade; 3 components on weather, 4 on gait), at a
#'   held-out error 4 and 2 percent below that of the minimum over the full grid with one
#'   partition. On fit_ff_nonlinear and on fit_mo with curve responses the rule cost held-out
#'   accuracy on weather (7 and 10 percent; on gait 2 percent more and 1 percent less), so
#'   they keep the minimum.
#' @param tolerance Standard errors of the `"1se"` rule (non-negative). With 1 the rule's
#'   lambda on weather still moved by two decades between partitions (0.5: none) at a
#'   similar held-out error.
#' @param extend Largest number of values added past each end of the tau and lambda grids
#'   (0 keeps the grids as given).
#' @param repeats Partitions of the observations into folds where a fit's `folds` is a
#'   number k: the fit cross-validates on `repeats` random k-fold partitions at once (see
#'   [make_folds()]) and minimises the error summed over all of them, which narrows the
#'   partition's noise in the choice; `cv_error` stays a mean per held-out observation. A
#'   number from 1 to 100, or `NULL` (the default) for a number by the size n of the data:
#'   `min(10, max(1, round(400 / n)))`, i.e. 10 partitions up to 40 observations, 1 from 800
#'   on, so that large fits cost what they did. Folds given as ids or lists are used as given.
#'   Over ten fold partitions of [weather] (35 curves) and [gait] (39), 10 partitions per
#'   fit narrowed the numbers of components chosen from three or four values to two (weather
#'   1 or 3, gait 4 or 7) and the chosen penalties' spread from 6 to 11 decades to 3 to 7; 20
#'   partitions narrowed them little further at twice the time. The held-out error stayed
#'   where it was (weather 0.117 against 0.115, gait 26.7 against 26.9), and a default fit
#'   took 2.2 s instead of 0.46 s on weather, 0.47 s instead of 0.11 s on gait
#'   (`bench/stability.R`).
#' @param ... Not used: a name given here is an error that suggests the nearest argument.
#' @return An object of class c("qv_tuning_grid", "qv_tuning"): a list of the grids,
#'   `max_comp`, `stop_ratio` and `search` (the search settings).
#' @details Before the search a rough estimate of its time (from the number of settings, the
#'   folds and n) is compared with the budget in seconds set by
#'   `options(Quorvantel.tuning_budget =)` (default 600); a search above it is refused with
#'   the estimate.
#' @examples
#' tuning_grid()
#' tuning_grid(tau = 10^(-4:0), max_comp = 5)
#' tuning_grid(search = "grid", rule = "1se")
#' @export
tuning_grid <- function(tau = 10^seq(-10, 4, by = 1), lambda = 10^seq(-10, 3, by = 1),
                        kappa = 10^seq(-10, 1, by = 1), delta = 10^seq(-4, 4, by = 1),
                        max_comp = 10, stop_ratio = 1e-3, search = "adaptive", rule = NULL,
                        tolerance = 0.5, extend = 3, repeats = NULL, ...) {
  check_dots("tuning_grid", ...)
  grids <- list(tau = tau, lambda = lambda, kappa = kappa, delta = delta)
  for (name in names(grids)) grids[[name]] <- check_tuning_values(grids[[name]], name)
  max_comp <- check_count(max_comp, "max_comp", lower = 1)
  stop_ratio <- check_single_value(stop_ratio, "stop_ratio")
  structure(c(grids, list(max_comp = max_comp, stop_ratio = stop_ratio,
                          search = search_control(search, rule, tolerance, extend,
                                                  repeats = repeats))),
            class = c("qv_tuning_grid", "qv_tuning"))
}

# One non-negative number where a grid would be meaningless.
check_single_value <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 0) {
    arg_error(arg, if (is.numeric(value) && length(value) > 1L) {
      sprintf("expected a single non-negative number, got %d values", length(value))
    } else "expected a single non-negative number")
  }
  as.double(value)
}

# The one check of a grid of tuning values: a non-empty vector of finite numbers above
# `lower` (`strict`) or at least `lower`.
check_tuning_values <- function(values, arg, lower = 0, strict = TRUE) {
  if (!is.numeric(values) || length(values) == 0L) {
    arg_error(arg, "expected a non-empty numeric vector of tuning values")
  }
  if (any(!is.finite(values))) arg_error(arg, "tuning values must be finite (no NA, NaN or Inf)")
  bad <- if (strict) values <= lower else values < lower
  if (any(bad)) {
    bound <- if (strict && lower == 0) "positive" else
      sprintf("%s %g", if (strict) "above" else "at least", lower)
    arg_error(arg, sprintf("tuning values must be %s, got %g", bound, values[bad][1]))
  }
  as.double(values)
}

# The makers of the families' tuning objects, by class.
tuning_makers <- c(qv_tuning_grid = "tuning_grid", qv_tuning_sofw = "spiky_tuning",
                   qv_tuning_sofg = "groupsparse_tuning", qv_tuning_ffw = "wavelet_tuning")

check_tuning <- function(tuning, arg = "tuning") {
  check_family_tuning(tuning, "qv_tuning_grid", "tuning_grid", arg)
}

# A tuning object of the family's own kind; another family's names its maker.
check_family_tuning <- function(tuning, class, maker, arg = "tuning") {
  if (!inherits(tuning, class)) {
    hit <- intersect(class(tuning), names(tuning_makers))
    got <- if (length(hit)) paste0(tuning_makers[[hit[1]]], "()") else class(tuning)[1]
    arg_error(arg, sprintf("expected %s(), got %s", maker, got))
  }
  tuning
}

#' @export
print.qv_tuning <- function(x, ...) {
  cat("<Tuning grids>\n")
  grids <- setdiff(names(x), c("max_comp", "stop_ratio", "search"))
  for (name in grids) {
    v <- x[[name]]
    shown <- if (is.null(v)) "chosen by the fit from its data" else if (length(v) <= 4L) paste(format(v, digits = 3), collapse = ", ") else
      sprintf("%d values from %s to %s", length(v), format(min(v), digits = 3),
              format(max(v), digits = 3))
    cat(sprintf("  %-10s %s\n", name, shown))
  }
  cat(sprintf("  at most %d components, stop ratio %g\n", x$max_comp, x$stop_ratio))
  if (!is.null(x$search)) {
    rule <- x$search$rule
    tol <- sprintf(" (tolerance %g SE)", x$search$tolerance)
    cat(sprintf("  search %s, rule %s; %s\n", x$search$search,
                if (is.null(rule)) paste0("1se", tol, " for fit_ff up to 266 observations, else min")
                else if (rule == "1se") paste0(rule, tol) else rule,
                if (is.null(x$search$repeats)) "fold partitions by the number of observations"
                else sprintf("%d fold partition%s", x$search$repeats,
                             if (x$search$repeats == 1L) "" else "s")))
  }
  invisible(x)
}

#' Tuning grids of the spiky scalar-on-function fit
#'
#' Grids searched by [fit_sof_spiky()]. Every design column of wavelet level \eqn{g} is
#' weighted by \eqn{(2^{2 \alpha (g - e^{-(g - a)/\alpha})} + b)^{-1/2}}: levels below the
#' shift \eqn{a} get weights near \eqn{b^{-1/2}}, higher levels are damped geometrically in
#' \eqn{\alpha}; a ridge fit with penalty \eqn{\lambda} follows. The level cutoff and the
#' shift are searched over all levels of the basis (shifts 0.5, 1, ..., cutoff - 0.5), the
#' lower bounds in the order given: a smaller bound, or a deeper level at the same bound,
#' replaces the best candidate only when it lowers the cross-validation error by more than 5
#' percent. Predictors and response are standardised first, so the grids serve data in any
#' units; the defaults were checked on [tecator] and on the gasoline spectra of the pls
#' package (the chosen values lie inside the grids).
#'
#' @param alpha Level damping rates (positive). As alpha approaches 0 the levels above the
#'   shift get equal weights; a choice at the smallest value (flagged by print) means the
#'   data prefer little level damping, as on the gasoline spectra.
#' @param lambda Ridge penalties (positive).
#' @param lower_bound Lower bounds \eqn{b} of the level weights (non-negative), in the order
#'   searched; put the preferred (larger) bounds first.
#' @param ... Not used: a name given here is an error that suggests the nearest argument.
#' @return An object of class c("qv_tuning_sofw", "qv_tuning").
#' @examples
#' spiky_tuning()
#' spiky_tuning(lambda = 10^(-8:0))
#' @export
spiky_tuning <- function(alpha = c(0.05, 0.1, 0.25, 0.5, 1, 2), lambda = 10^seq(-10, 2),
                         lower_bound = c(10, 1, 0.1, 0.01), ...) {
  check_dots("spiky_tuning", ...)
  structure(list(alpha = check_tuning_values(alpha, "alpha"),
                 lambda = check_tuning_values(lambda, "lambda"),
                 lower_bound = check_tuning_values(lower_bound, "lower_bound", strict = FALSE)),
            class = c("qv_tuning_sofw", "qv_tuning"))
}

#' Tuning grids of the group-sparse scalar-on-function fit
#'
#' Grids searched by [fit_sof_groupsparse()]. The basis coefficients of the predictors are
#' whitened against the roughness penalty \eqn{J_0 + \eta J_2}; components then maximise the
#' covariance with the responses under the norm
#' \eqn{\|X w\|^2 + \tau ((1 - \lambda) \|a\|_2^2 + \lambda \|a\|_1^2) \le 1}{||X w||^2 +
#' tau ((1 - lambda) ||a||_2^2 + lambda ||a||_1^2) <= 1}, \eqn{a} the
#' vector of the predictors' group norms: a larger \eqn{\tau} or \eqn{\lambda} leaves fewer
#' predictors in the components. Every pair of a `tau` and a `lambda` value is tried with
#' every `eta`, so the fit runs the component extraction on all rows and on every fold for
#' each of the `length(eta) * length(tau) * length(lambda)` settings (27 by default: about
#' 25 seconds for 20 predictors, 80 observations and 5 folds). The defaults were checked on
#' simulated data with 20 predictors (the three active ones ranked first, held-out error 5
#' percent of the mean's) and on [tecator]; a chosen `eta` of 0 (no roughness penalty) is the
#' natural end of its range and not flagged as an edge.
#'
#' @param eta Roughness penalties (non-negative; the basis is on the grid rescaled to
#'   \[0, 1\]).
#' @param tau Weights of the group term (positive); by default (`NULL`) chosen by the fit from
#'   the number of predictors: 1e-6, 1e-5, ..., 1, 3 for one to three predictors (on
#'   [tecator] the chosen value lies at 1e-6 or near it, far below the 0.3 that suits
#'   dozens of predictors), 0.3, 1, 3 for more.
#' @param lambda Weights of its l1 part, in \[0, 1).
#' @param max_comp Largest number of components (at most the number of observations is used).
#' @param stop_ratio Components stop once a new one adds less than this fraction of the
#'   criterion of all components so far (0: always `max_comp` components).
#' @param ... Not used: a name given here is an error that suggests the nearest argument.
#' @return An object of class c("qv_tuning_sofg", "qv_tuning").
#' @examples
#' groupsparse_tuning()
#' @export
groupsparse_tuning <- function(eta = c(0, 1e-6, 1e-3), tau = NULL,
                               lambda = c(0.5, 0.9, 0.97), max_comp = 10, stop_ratio = 0.01,
                               ...) {
  check_dots("groupsparse_tuning", ...)
  lambda <- check_tuning_values(lambda, "lambda", strict = FALSE)
  if (any(lambda >= 1)) arg_error("lambda", sprintf("values must lie in [0, 1), got %g", max(lambda)))
  structure(list(eta = check_tuning_values(eta, "eta", strict = FALSE),
                 tau = if (!is.null(tau)) check_tuning_values(tau, "tau"),
                 lambda = lambda,
                 max_comp = check_count(max_comp, "max_comp", lower = 1),
                 stop_ratio = check_single_value(stop_ratio, "stop_ratio")),
            class = c("qv_tuning_sofg", "qv_tuning"))
}

#' Tuning grids of the sparse wavelet function-on-function fit
#'
#' Grids searched by [fit_ff_wavelet()]. On the predictor side the wavelet coefficients of
#' level \eqn{L} are weighted by \eqn{\lambda^{-1/2} 2^{-\alpha L} e^{-\tau (L - i)/2}} for a
#' level cutoff \eqn{i}: levels above the cutoff are damped in \eqn{\tau}, all levels
#' geometrically in \eqn{\alpha}, and \eqn{\lambda} sets the ridge level of the component
#' extraction. On the response side the coefficients of level \eqn{L} up to a cutoff
#' \eqn{i_y} are shrunk by \eqn{1 + \lambda_y 2^{2 \alpha_y L} e^{(L - i_y) \tau_y}}
#' (\eqn{\lambda_y = 0}: no smoothing). The cutoffs run over all levels of the bases. The
#' fit standardises predictors and responses, so the grids serve data in any units.
#'
#' The default `lambda_x` grid reaches down to 1e-6. On simulated curves with sharp bumps in
#' both predictor and response (64 and 128 grid points, 100 training curves, 5 folds, six
#' seeds each; `bench/wavelet_grid.R`) a grid ending at 1e-4 chose its bottom value in every
#' fit; from 1e-6 every choice lies inside the grids, at a held-out error of 0.11 to 0.41
#' (median) of the training mean's (noise alone: 0.02 to 0.18), the same as a grid four
#' times as wide in every direction, for about 1.3 times the time of the shorter grid (1.2 s
#' a fit at 64 points). Where the predictors are smooth and only the responses spiky, the
#' error surface is flat along the damping (a larger `alpha_x` or `tau_x` acts like a
#' lower cutoff): choices at the top of `alpha_x` or `tau_x` there are false alarms, as wider
#' grids reach the same held-out error. On [weather] `alpha_x` lands at its top, 2, where 4
#' and 8 lower the cross-validation error by 0.2 and 0.3 percent.
#'
#' @param alpha_x,tau_x Predictor-side damping rates (non-negative).
#' @param lambda_x Predictor-side ridge levels (positive).
#' @param alpha_y,tau_y Response-side damping rates (non-negative).
#' @param lambda_y Response-side shrinkage levels (non-negative).
#' @param max_comp Largest number of components (at most the number of observations is used).
#' @param stop_ratio Components stop early when a new one explains less than this fraction
#'   of the first one's criterion (0: always `max_comp`).
#' @param ... Not used: a name given here is an error that suggests the nearest argument.
#' @return An object of class c("qv_tuning_ffw", "qv_tuning").
#' @examples
#' wavelet_tuning()
#' @export
wavelet_tuning <- function(alpha_x = c(0, 1, 2), tau_x = c(0, 1, 4), lambda_x = 10^seq(-6, 2),
                           alpha_y = c(0, 0.5, 1), tau_y = 0, lambda_y = c(0, 0.01, 0.1, 1),
                           max_comp = 10, stop_ratio = 0.01, ...) {
  check_dots("wavelet_tuning", ...)
  structure(list(alpha_x = check_tuning_values(alpha_x, "alpha_x", strict = FALSE),
                 tau_x = check_tuning_values(tau_x, "tau_x", strict = FALSE),
                 lambda_x = check_tuning_values(lambda_x, "lambda_x"),
                 alpha_y = check_tuning_values(alpha_y, "alpha_y", strict = FALSE),
                 tau_y = check_tuning_values(tau_y, "tau_y", strict = FALSE),
                 lambda_y = check_tuning_values(lambda_y, "lambda_y", strict = FALSE),
                 max_comp = check_count(max_comp, "max_comp", lower = 1),
                 stop_ratio = check_single_value(stop_ratio, "stop_ratio")),
            class = c("qv_tuning_ffw", "qv_tuning"))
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
    if (!name %in% c("max_comp", "stop_ratio", "search")) tuning[[name]] <- fit$chosen[[name]]
  }
  if (!is.null(fit$chosen$n_comp)) tuning$max_comp <- as.integer(fit$chosen$n_comp)
  # one setting: nothing to search, and no spread to estimate for a rule
  if (!is.null(tuning$search)) tuning$search <- search_control("grid", "min", extend = 0)
  tuning
}
