# Model choice: candidate fits on the same folds, compared by their cross-validation errors.

#' Choose among candidate fits by cross-validation
#'
#' Fits every candidate to the same data with the same folds and keeps the one with the
#' smallest cross-validation error. Each candidate's error is the one its own tuning search
#' minimised, so all are optimistic by a little (more so the larger the search); on the same
#' folds they compare fairly where the candidates search grids of similar size, as
#' [fit_ff()] and [fit_ff_nonlinear()] do. On [weather] (log-precipitation from temperature,
#' 35 stations, 5 folds) the nonlinear fit wins with a CV error of 0.075 against 0.105 for the
#' linear one; on 28 of the stations it wins for three of four fold draws, by a few percent.
#'
#' @param x,y Predictors and response, as the candidates take them.
#' @param candidates Names of fit functions of the package (at least one), e.g.
#'   `c("fit_ff", "fit_ff_nonlinear")`.
#' @param folds Cross-validation folds (as in [fit_ff()], a count drawn with the repeats of a
#'   `tuning` given in `...`, else those by n); drawn once, so that every candidate sees the
#'   same ones.
#' @param ... Further arguments given to every candidate (e.g. `basis_x`).
#' @return An object of class "qv_choice": `fit`, the chosen fitted model; `table`, a data
#'   frame with one row per candidate (`candidate`, `cv_error`, `cv_error_mean`, `ratio`,
#'   `chosen` settings), ordered as given; `folds`, the folds used.
#' @examples
#' choice <- choose_fit(weather$temperature, weather$log_precipitation, folds = 5)
#' choice
#' choice$fit
#' @export
choose_fit <- function(x, y, candidates = c("fit_ff", "fit_ff_nonlinear"), folds = 5, ...) {
  fits_known <- c("fit_ff", "fit_mo", "fit_ff_nonlinear", "fit_ff_wavelet", "fit_sof_spiky",
                  "fit_sof_groupsparse", "fit_ff_interaction")
  if (!is.character(candidates) || !length(candidates) || anyNA(candidates)) {
    arg_error("candidates", "expected the names of fit functions, e.g. c(\"fit_ff\", \"fit_ff_nonlinear\")")
  }
  unknown <- setdiff(candidates, fits_known)
  if (length(unknown)) {
    arg_error("candidates", sprintf("'%s' is not a fit of this package (%s)", unknown[1],
                                    paste(fits_known, collapse = ", ")))
  }
  if (anyDuplicated(candidates)) arg_error("candidates", "names a fit twice")
  n <- nrow(as_curve_list(x, "x")[[1]]$values)
  extra <- list(...)
  # a count of folds is drawn as the candidates would draw it, repeats included
  fold_list <- tuning_folds(folds, n, if (inherits(extra$tuning, "qv_tuning_grid")) extra$tuning)
  if (length(extra) && (is.null(names(extra)) || any(!nzchar(names(extra))))) {
    arg_error("...", "further arguments must be named")
  }
  fits <- lapply(stats::setNames(candidates, candidates), function(fun) {
    f <- get(fun, envir = asNamespace("Quorvantel"))
    # the arguments of the matrix form, the method the call dispatches to
    method <- get(paste0(fun, ".default"), envir = asNamespace("Quorvantel"))
    bad <- setdiff(names(extra), names(formals(method)))
    if (length(bad)) arg_error(bad[1], sprintf("is not an argument of %s()", fun))
    do.call(f, c(list(x = x, y = y, folds = fold_list), extra))
  })
  errors <- vapply(fits, `[[`, 0, "cv_error")
  means <- vapply(fits, function(f) f$cv_error_mean, 0)
  table <- data.frame(candidate = candidates, cv_error = unname(errors),
                      cv_error_mean = unname(means), ratio = unname(errors / means),
                      chosen = vapply(fits, function(f) format_chosen(f$chosen), ""),
                      stringsAsFactors = FALSE, row.names = NULL)
  best <- which.min(errors)
  structure(list(fit = fits[[best]], table = table, folds = fold_list), class = "qv_choice")
}

#' @export
print.qv_choice <- function(x, digits = 4, ...) {
  cat(sprintf("Chosen by cross-validation on the same %s: %s\n",
              describe_fold_count(length(x$folds), fold_repeats(x$folds)), x$fit$fit_fun))
  tab <- x$table
  tab$cv_error <- format(tab$cv_error, digits = digits)
  tab$cv_error_mean <- format(tab$cv_error_mean, digits = digits)
  tab$ratio <- format(tab$ratio, digits = 3)
  print(tab, row.names = FALSE, right = FALSE)
  invisible(x)
}
