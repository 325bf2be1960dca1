# Many fits at once: the task engine and the three studies built on it (compare_fits, bands,
# repeat_cv). A task is one whole fit; splitting one fit's tuning grid gains nothing because
# the preparation is redone per call and worker start-up dominates.
#
# Determinism: everything random that decides the study (folds, resamples) is drawn once, in
# the calling process, from stream 0 of a L'Ecuyer-CMRG seed; task i runs under stream i
# whichever worker executes it; results are combined in task order. The outcome depends only
# on the seed, never on the plan, the number of workers or the chunking.

# ---- random streams --------------------------------------------------------------------------

# The study seed: the caller's, or one integer drawn from the caller's generator, so that
# set.seed() before the call makes it reproducible as users expect.
study_seed <- function(seed, arg = "seed") {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop(sprintf("argument '%s': a single whole number, or NULL", arg), call. = FALSE)
  }
  as.integer(seed)
}

# Runs `expr` with the global generator set to `stream` (a L'Ecuyer-CMRG .Random.seed) and
# puts the caller's generator back afterwards, kind and state.
with_stream <- function(stream, expr) {
  genv <- globalenv()
  old_kind <- RNGkind()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) assign(".Random.seed", old_seed, envir = genv)
    else if (exists(".Random.seed", envir = genv, inherits = FALSE))
      rm(".Random.seed", envir = genv)
  })
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  assign(".Random.seed", stream, envir = genv)
  expr
}

# Stream 0 (for the caller's draws) and one stream per task, task i getting the i-th
# successor of stream 0.
study_streams <- function(seed, n_tasks) {
  base <- with_stream(c(10407L, rep(1L, 6L)), {
    set.seed(seed)
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  })
  tasks <- vector("list", n_tasks)
  s <- base
  for (i in seq_len(n_tasks)) {
    s <- parallel::nextRNGStream(s)
    tasks[[i]] <- s
  }
  list(base = base, tasks = tasks)
}

# ---- the engine ------------------------------------------------------------------------------

task_engine <- function() {
  if (requireNamespace("future.apply", quietly = TRUE)) return("future")
  if (requireNamespace("future", quietly = TRUE) && !inherits(future::plan(), "sequential")) {
    warning("package 'future.apply' is not installed: the tasks run one after another in ",
            "this process, whatever future::plan() says", call. = FALSE)
  }
  "lapply"
}

# Runs task(i, args, inputs[[i]]) for i in 1..n, task i under streams[[i]], through
# future.apply under the user's plan (or lapply when future.apply is absent). A task that
# fails does not stop the others: its slot holds the error message. Returns
# list(values, messages) in task order; messages[i] is NA for a task that succeeded.
#
# `task` is a function of the package's own (it carries no data), and the data travel in
# `args` as plain objects: future inspects a closure's environment anew for every chunk it
# sends, which for a closure holding a fitted model costs more than the fits themselves.
# What differs between tasks (resampled rows, folds) goes in `inputs`, so that each chunk
# carries only its own tasks' share; `args` goes to every chunk.
run_tasks <- function(task, streams, args = list(), inputs = NULL, label = "task",
                      engine = task_engine()) {
  n <- length(streams)
  items <- lapply(seq_len(n), function(i) list(i = i, input = inputs[[i]]))
  step <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  } else {
    NULL
  }
  results <- if (engine == "future") {
    # The streams handed to future are the tasks' own, so future's seeding and ours agree and
    # future does not flag the tasks' draws as unseeded.
    future.apply::future_lapply(items, run_one, task = task, args = args,
                                streams = streams, step = step, label = label,
                                future.seed = streams, future.packages = "Quorvantel")
  } else {
    lapply(items, run_one, task = task, args = args, streams = streams, step = step,
           label = label)
  }
  list(values = lapply(results, `[[`, "value"),
       messages = vapply(results, `[[`, "", "message"))
}

run_one <- function(item, task, args, streams, step, label) {
  i <- item$i
  out <- with_stream(streams[[i]],
                     tryCatch(list(value = task(i, args, item$input), message = NA_character_),
                              error = function(e) list(value = NULL,
                                                       message = conditionMessage(e))))
  if (!is.null(step)) step(message = sprintf("%s %d of %d", label, i, length(streams)))
  out
}

# One warning naming every failed task, and a data frame of them for the result object.
task_failures <- function(messages, names, what) {
  bad <- which(!is.na(messages))
  failed <- data.frame(task = bad, name = names[bad], message = unname(messages[bad]),
                       stringsAsFactors = FALSE)
  if (length(bad)) {
    shown <- utils::head(bad, 5L)
    lines <- sprintf("  %s %d%s: %s", what, shown,
                     ifelse(is.na(names[shown]) | names[shown] == "", "",
                            sprintf(" ('%s')", names[shown])),
                     messages[shown])
    more <- if (length(bad) > 5L) sprintf("\n  ... and %d more", length(bad) - 5L) else ""
    warning(sprintf("%d of %d %ss failed (the others are kept):\n%s%s", length(bad),
                    length(messages), what, paste(lines, collapse = "\n"), more), call. = FALSE)
  }
  failed
}

# ---- refits through the fitted object's own record -------------------------------------------

check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "qv_fit")) {
    stop(sprintf("argument '%s': a fitted model (class 'qv_fit'), not %s", arg,
                 paste0("'", class(fit)[1], "'")), call. = FALSE)
  }
  missing <- setdiff(c("fit_fun", "settings", "data", "folds", "chosen", "cv_error"), names(fit))
  if (length(missing)) {
    stop(sprintf("argument '%s': the fitted object lacks %s, needed to refit it", arg,
                 paste0("'", missing, "'", collapse = ", ")), call. = FALSE)
  }
  invisible(fit)
}

# The element of `settings` that holds the tuning object.
tuning_setting <- function(fit) {
  s <- fit$settings
  hit <- which(vapply(s, inherits, NA, what = "qv_tuning"))
  if (length(hit) == 1L) return(names(s)[hit])
  if ("tuning" %in% names(s)) return("tuning")
  stop(sprintf("a '%s' fit keeps no tuning object in its settings, so its tuning cannot be fixed",
               fit$fit_fun), call. = FALSE)
}

# The same rows of every data element: curves (one a row), matrices, data frames, vectors,
# and lists of them.
take_rows <- function(d, rows) {
  if (is.null(d)) return(NULL)
  if (inherits(d, "qv_curves")) {
    d$values <- d$values[rows, , drop = FALSE]
    return(d)
  }
  if (is.data.frame(d) || is.matrix(d)) return(d[rows, , drop = FALSE])
  if (is.list(d)) return(lapply(d, take_rows, rows = rows))
  d[rows]
}

# Refits `fit` on `data` with `folds` (and a replacement tuning object). The call is built
# from symbols, so the refit's recorded call stays short instead of holding the data.
refit <- function(fit, data = fit$data, folds, tuning = NULL) {
  settings <- fit$settings
  if (!is.null(tuning)) settings[[tuning_setting(fit)]] <- tuning
  args <- c(list(x = data$x, y = data$y), if (!is.null(data$z)) list(z = data$z), settings,
            list(folds = folds))
  env <- list2env(args, parent = asNamespace("Quorvantel"))
  call <- as.call(c(as.name(fit$fit_fun), lapply(stats::setNames(nm = names(args)), as.name)))
  eval(call, env)
}

# ---- chosen settings as table columns --------------------------------------------------------

chosen_columns <- function(chosen_list) {
  keys <- unique(unlist(lapply(chosen_list, names)))
  cols <- lapply(stats::setNames(nm = keys), function(k) {
    vals <- lapply(chosen_list, function(ch) if (is.null(ch)) NULL else ch[[k]])
    scalar <- vapply(vals, function(v) is.numeric(v) && length(v) == 1L, NA)
    absent <- vapply(vals, is.null, NA)
    if (all(scalar | absent)) {
      vapply(vals, function(v) if (is.null(v)) NA_real_ else as.numeric(v), 0)
    } else {
      vapply(vals, function(v) if (is.null(v)) NA_character_
                               else paste(format(unlist(v), digits = 4), collapse = ", "), "")
    }
  })
  as.data.frame(cols, stringsAsFactors = FALSE, optional = TRUE)
}

setting_label <- function(ch) {
  if (!length(ch)) return("(none)")
  paste(sprintf("%s = %s", names(ch),
                vapply(ch, function(v) paste(format(unlist(v), digits = 4), collapse = ","), "")),
        collapse = ", ")
}

# ---- compare_fits ----------------------------------------------------------------------------

#' Compare fitted models on the same folds
#'
#' Cross-validates every model of `fits` again on one set of folds, each with its own
#' settings search (its bases, tuning grids and options as recorded in the fitted object), so
#' that their cross-validation errors are comparable. The models may be of any family, basis
#' size or predictor set, but must describe the same observations.
#'
#' Each model is one task, run through \pkg{future.apply} under the \code{future::plan()} the
#' user has set (sequential when none is set, or when \pkg{future.apply} is not installed);
#' progress is reported through \pkg{progressr} (wrap the call in
#' \code{progressr::with_progress()} to see it). A model whose refit fails is reported in a
#' warning with its position, name and message; the other models are kept.
#'
#' @param fits A named list of fitted models (class \code{"qv_fit"}); unnamed elements are
#'   named by position.
#' @param folds The folds for every model: an integer k, a fold-id vector or a list of
#'   test-row vectors (see \code{\link{make_folds}}); by default those of the first model.
#' @param seed A whole number seeding the streams of the tasks (a fit that draws random
#'   numbers draws them from its own stream), or NULL to draw it from the session's
#'   generator. Also seeds the folds when `folds` is a number.
#' @param x A \code{"qv_comparison"} object.
#' @param ... For \code{plot}: graphical parameters, as for \code{\link{plot.qv_fit}()}
#'   (\code{main}, \code{xlab}, \code{xlim}, \code{col}, \code{pch}, ...); unused by the
#'   other methods.
#' @return An object of class \code{"qv_comparison"}: a list with \code{table} (also given by
#'   \code{as.data.frame()}: one row per model with \code{name}, \code{family},
#'   \code{cv_error}, \code{cv_error_mean} (the error of predicting by the training mean on
#'   the same folds), \code{relative} (their ratio), a column per chosen setting and
#'   \code{error}, the message of a failed refit), \code{fits} (the refitted models, NULL
#'   where the refit failed), \code{folds} and \code{failed} (a data frame of the failed
#'   tasks). \code{plot()} draws each model's CV error relative to the training mean's.
#' @examples
#' x <- weather$temperature
#' y <- weather$log_precipitation
#' f5 <- fit_ff(x, y, basis_x = bspline_spec(5), folds = 5)
#' f9 <- fit_ff(x, y, basis_x = bspline_spec(9), folds = 5)
#' cmp <- compare_fits(list(small = f5, larger = f9), seed = 1)
#' as.data.frame(cmp)
#' plot(cmp)
#' @export
compare_fits <- function(fits, folds = NULL, seed = NULL) {
  if (inherits(fits, "qv_fit") || !is.list(fits) || !length(fits)) {
    stop("argument 'fits': a non-empty list of fitted models", call. = FALSE)
  }
  nm <- names(fits)
  if (is.null(nm)) nm <- rep("", length(fits))
  nm[nm == ""] <- paste0("fit", seq_along(fits))[nm == ""]
  if (anyDuplicated(nm)) {
    stop(sprintf("argument 'fits': the names must differ ('%s' is repeated)",
                 nm[anyDuplicated(nm)]), call. = FALSE)
  }
  for (i in seq_along(fits)) check_fit(fits[[i]], sprintf("fits[[%d]]", i))
  n <- stats::nobs(fits[[1]])
  for (i in seq_along(fits)[-1]) {
    if (stats::nobs(fits[[i]]) != n) {
      stop(sprintf("argument 'fits': '%s' has %d observations, but '%s' has %d", nm[i],
                   stats::nobs(fits[[i]]), nm[1], n), call. = FALSE)
    }
    if (!isTRUE(all.equal(fits[[i]]$data$y, fits[[1]]$data$y, check.attributes = FALSE))) {
      stop(sprintf("argument 'fits': '%s' was fitted to another response than '%s'", nm[i],
                   nm[1]), call. = FALSE)
    }
  }
  streams <- study_streams(study_seed(seed), length(fits))
  folds <- if (is.null(folds)) fits[[1]]$folds
           else with_stream(streams$base, resolve_folds(folds, n, arg = "folds"))

  res <- run_tasks(compare_one, streams$tasks, list(fits = fits, folds = folds), label = "fit")
  failed <- task_failures(res$messages, nm, "fit")
  refits <- stats::setNames(res$values, nm)

  ok <- !vapply(refits, is.null, NA)
  num <- function(f, el) if (is.null(f)) NA_real_ else as.numeric(f[[el]])[1]
  table <- data.frame(
    name = nm,
    family = vapply(fits, function(f) as.character(f$family)[1], ""),
    cv_error = vapply(refits, num, 0, el = "cv_error"),
    cv_error_mean = vapply(refits, num, 0, el = "cv_error_mean"),
    stringsAsFactors = FALSE, row.names = NULL)
  table$relative <- table$cv_error / table$cv_error_mean
  chosen <- chosen_columns(lapply(refits, function(f) f$chosen))
  if (ncol(chosen)) table <- cbind(table, chosen)
  table$error <- ifelse(ok, NA_character_, res$messages)
  structure(list(table = table, fits = refits, folds = folds, failed = failed),
            class = "qv_comparison")
}

compare_one <- function(i, args, input) refit(args$fits[[i]], folds = args$folds)

#' @rdname compare_fits
#' @export
as.data.frame.qv_comparison <- function(x, ...) x$table

#' @rdname compare_fits
#' @export
print.qv_comparison <- function(x, ...) {
  cat(sprintf("Comparison of %d models on the same %d folds\n", nrow(x$table),
              length(x$folds)))
  tab <- x$table
  if (all(is.na(tab$error))) tab$error <- NULL
  print(tab, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname compare_fits
#' @export
plot.qv_comparison <- function(x, ...) {
  draw_page(list(comparison_panel(x)), graphics_args(...))
  invisible(x)
}

# ---- bands -----------------------------------------------------------------------------------

# The numeric leaves of a coefficient list, named by their path ("beta$x1").
coef_leaves <- function(cf, prefix = NULL) {
  if (is.numeric(cf)) return(stats::setNames(list(cf), prefix))
  if (!is.list(cf)) return(list())
  nms <- names(cf)
  if (is.null(nms)) nms <- as.character(seq_along(cf))
  out <- list()
  for (j in seq_along(cf)) {
    path <- if (is.null(prefix)) nms[j] else paste0(prefix, "$", nms[j])
    out <- c(out, coef_leaves(cf[[j]], path))
  }
  out
}

bootstrap_one <- function(i, args, input) {
  fit <- args$fit
  b <- refit(fit, take_rows(fit$data, input$rows), folds = input$folds, tuning = args$tuning)
  leaves <- coef_leaves(do.call(stats::coef, c(list(b), args$coef_args)))
  if (!identical(lapply(leaves, length), args$shapes)) {
    # A fit that also selects effects may select others on a resample.
    stop(sprintf("the refit's coefficients differ from the fit's: it has %s, the fit %s",
                 paste0("'", names(leaves), "'", collapse = ", "),
                 paste0("'", names(args$shapes), "'", collapse = ", ")), call. = FALSE)
  }
  unlist(leaves, use.names = FALSE)
}

# Column-wise quantiles of a B x P matrix (type 7, as stats::quantile). One sort of the
# whole matrix by column: surfaces have tens of thousands of columns, too many for a call
# per column.
col_quantile <- function(m, p) {
  s <- matrix(m[order(col(m), m)], nrow = nrow(m))
  h <- (nrow(s) - 1) * p + 1
  lo <- floor(h)
  hi <- ceiling(h)
  s[lo, ] + (h - lo) * (s[hi, ] - s[lo, ])
}

#' Bootstrap bands for the coefficient functions and surfaces of a fit
#'
#' Resamples the observations (curves with their responses and covariates) with replacement
#' B times, refits the model on each resample with its tuning values held at the ones the fit
#' chose (\code{fixed_tuning()}; they are not chosen again per resample, so the bands do not
#' include the variability of the choice) and forms bands around every element of
#' \code{coef(fit)}: intercepts, coefficient curves and surfaces, covariate effects and
#' interaction surfaces.
#'
#' The pointwise band at level \eqn{1 - \alpha} runs between the \eqn{\alpha/2} and
#' \eqn{1 - \alpha/2} quantiles of the bootstrap values at each point (percentile
#' bootstrap). The simultaneous band is \eqn{\hat\beta \pm c\,\mathrm{sd}}, with sd the
#' bootstrap standard deviation at each point and c the \code{level} quantile of the maximum
#' over the element's points of \eqn{|\beta^*_b - \hat\beta|/\mathrm{sd}}; it covers a whole
#' curve or surface at once, one element at a time. Penalized estimates are smoothed, so a band
#' describes the variability of the estimate around its own (smoothed) expectation: on
#' simulated function-on-function data with a known smooth surface (n = 200, default bases
#' and grids, 40 data sets) the pointwise 95\% band covered 88\% of the surface's grid
#' points and 86\% of the intercept's.
#'
#' The resamples and the refits' folds are drawn once in the calling process; each refit is a
#' task run through \pkg{future.apply} under the user's \code{future::plan()} with its own
#' random stream, so that the same seed gives identical bands whatever the plan. Progress is
#' reported through \pkg{progressr}. Refits that fail are reported in a warning with their
#' index and message and left out of the bands (\code{B_used} counts the others). A fit that
#' selects its effects (stepwise interaction fits) selects them again on each resample; a
#' refit that selects other effects has other coefficients and is counted as failed, so the
#' bands of such a fit hold for the resamples that kept the fit's selection.
#'
#' @param fit A fitted model (class \code{"qv_fit"}).
#' @param B The number of bootstrap resamples (at least 2).
#' @param level The coverage of the bands, between 0 and 1.
#' @param type \code{"pointwise"} or \code{"simultaneous"}.
#' @param seed A whole number seeding the resamples and the tasks' streams, or NULL to draw
#'   it from the session's generator.
#' @param x A \code{"qv_bands"} object.
#' @param which For \code{plot}: the elements to draw, by path as listed by \code{print}
#'   (e.g. \code{"beta$x1"}); by default all.
#' @param n_slices For \code{plot}: surfaces are drawn as curves in their first argument at
#'   this many values of their last argument (other arguments at their middle).
#' @param ... For \code{bands}: further arguments to \code{coef()}, the same for the fit and
#'   every refit (for interaction fits \code{times}, the response points at which the
#'   interaction surfaces are wanted). For \code{plot}: graphical parameters, as for
#'   \code{\link{plot.qv_fit}()}: with several panels \code{main} replaces the page title
#'   (the bands' description), with one it is the panel's title; \code{xlab}, \code{ylab},
#'   \code{ylim}, \code{col} (of the estimate) and \code{lwd} reach every panel. Unused by
#'   \code{print}.
#' @return An object of class \code{"qv_bands"}: a list with \code{bands} (one element per
#'   coefficient element, named by its path, each a list of \code{estimate}, \code{lower} and
#'   \code{upper} shaped and named as in \code{coef(fit)}), \code{type}, \code{level},
#'   \code{B}, \code{B_used}, \code{tuning_fixed} (the chosen values held fixed),
#'   \code{resamples} (the n x B matrix of resampled rows) and \code{failed}.
#' @examples
#' f <- fit_ff(weather$temperature, weather$log_precipitation, folds = 5)
#' b <- bands(f, B = 20, seed = 1)
#' b
#' plot(b, which = "intercept")
#' @export
bands <- function(fit, B = 200, level = 0.95, type = c("pointwise", "simultaneous"),
                  seed = NULL, ...) {
  check_fit(fit)
  if (!is.numeric(B) || length(B) != 1L || !is.finite(B) || B < 2 || B != round(B)) {
    stop("argument 'B': a whole number of resamples, at least 2", call. = FALSE)
  }
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) || level <= 0 ||
      level >= 1) {
    stop("argument 'level': a number strictly between 0 and 1", call. = FALSE)
  }
  type <- match.arg(type)
  B <- as.integer(B)
  n <- stats::nobs(fit)
  tuning <- fixed_tuning(fit)
  coef_args <- list(...)
  estimate <- coef_leaves(do.call(stats::coef, c(list(fit), coef_args)))
  if (!length(estimate)) stop("argument 'fit': coef(fit) holds no numeric element", call. = FALSE)
  shapes <- lapply(estimate, length)

  streams <- study_streams(study_seed(seed), B)
  draws <- with_stream(streams$base, {
    resamples <- matrix(sample.int(n, n * B, replace = TRUE), n, B)
    # With the tuning fixed the folds only feed the refit's own CV error, which is not used,
    # so two (the fewest a fit takes) keep each refit cheap; they are drawn here all the same
    # so that nothing random is left to the workers.
    folds <- lapply(seq_len(B), function(i) make_folds(n, 2L))
    list(resamples = resamples, folds = folds)
  })

  res <- run_tasks(bootstrap_one, streams$tasks,
                   list(fit = fit, tuning = tuning, shapes = shapes, coef_args = coef_args),
                   inputs = lapply(seq_len(B), function(i) {
                     list(rows = draws$resamples[, i], folds = draws$folds[[i]])
                   }),
                   label = "resample")
  failed <- task_failures(res$messages, rep(NA_character_, B), "resample")
  ok <- is.na(res$messages)
  if (sum(ok) < 2L) {
    stop(sprintf("fewer than 2 of the %d refits succeeded; the first failure: %s", B,
                 res$messages[!ok][1]), call. = FALSE)
  }
  boot <- do.call(rbind, res$values[ok])

  alpha <- 1 - level
  ends <- cumsum(unlist(shapes))
  starts <- ends - unlist(shapes) + 1L
  out <- lapply(seq_along(estimate), function(j) {
    est <- estimate[[j]]
    m <- boot[, starts[j]:ends[j], drop = FALSE]
    if (type == "pointwise") {
      lower <- col_quantile(m, alpha / 2)
      upper <- col_quantile(m, 1 - alpha / 2)
    } else {
      e <- as.vector(est)
      sd <- sqrt(colSums((m - rep(colMeans(m), each = nrow(m)))^2) / (nrow(m) - 1))
      live <- sd > 0
      dev <- abs(m[, live, drop = FALSE] - rep(e[live], each = nrow(m))) /
        rep(sd[live], each = nrow(m))
      crit <- if (any(live)) stats::quantile(apply(dev, 1L, max), level, names = FALSE) else 0
      lower <- e - crit * sd
      upper <- e + crit * sd
    }
    list(estimate = est, lower = shape_like(lower, est), upper = shape_like(upper, est))
  })
  names(out) <- names(estimate)
  structure(list(bands = out, type = type, level = level, B = B, B_used = sum(ok),
                 tuning_fixed = fit$chosen, family = fit$family, axes = coef_axes(fit),
                 resamples = draws$resamples, failed = failed),
            class = "qv_bands")
}

shape_like <- function(v, like) {
  attributes(v) <- attributes(like)
  v
}

#' @rdname bands
#' @export
print.qv_bands <- function(x, ...) {
  cat(sprintf("Bootstrap %s %g%% bands, %d of %d resamples\n", x$type, 100 * x$level,
              x$B_used, x$B))
  cat(sprintf("Tuning fixed at the fit's chosen values (not chosen again per resample): %s\n",
              setting_label(x$tuning_fixed)))
  w <- vapply(x$bands, function(b) mean(b$upper - b$lower), 0)
  d <- vapply(x$bands, function(b) paste(dim(b$estimate) %||% length(b$estimate),
                                           collapse = " x "), "")
  print(data.frame(element = names(x$bands), size = d, mean_width = signif(w, 4),
                   row.names = NULL), row.names = FALSE)
  invisible(x)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

#' @rdname bands
#' @export
plot.qv_bands <- function(x, which = names(x$bands), n_slices = 4, ...) {
  gp <- graphics_args(...)
  bad <- setdiff(which, names(x$bands))
  if (length(bad)) {
    stop(sprintf("argument 'which': no element %s; the elements are %s",
                 paste0("'", bad, "'", collapse = ", "),
                 paste0("'", names(x$bands), "'", collapse = ", ")), call. = FALSE)
  }
  n_slices <- check_count(n_slices, "n_slices")
  panels <- band_panels(x, which, n_slices)
  about <- sprintf("%s %g%% bootstrap bands (B = %d), tuning fixed at %s", x$type,
                   100 * x$level, x$B_used, setting_label(x$tuning_fixed))
  draw_page(panels, gp, title = about)
  if (length(panels) == 1L) graphics::mtext(about, side = 3, line = 0.2, cex = 0.7)
  invisible(x)
}

# ---- repeat_cv -------------------------------------------------------------------------------

#' Repeated cross-validation of a fit's tuning search
#'
#' Runs the fit's own settings search (its bases, tuning grids and options) again on
#' \code{times} freshly drawn sets of folds, as many folds as the fit used, to show how stable
#' the choice of settings and the cross-validation error are. The fold sets are drawn once in
#' the calling process; each search is a task run through \pkg{future.apply} under the user's
#' \code{future::plan()}, with its own random stream, so the same seed gives identical results
#' whatever the plan. Failed searches are reported with their index and message; the others
#' are kept.
#'
#' @param fit A fitted model (class \code{"qv_fit"}).
#' @param times The number of repetitions.
#' @param seed A whole number seeding the folds and the tasks' streams, or NULL to draw it from
#'   the session's generator.
#' @param x A \code{"qv_repeat_cv"} object.
#' @param ... For \code{plot}: graphical parameters, as for \code{\link{plot.qv_fit}()}: the plot
#'   has two panels, so \code{main} becomes the page title; \code{ylab}, \code{col} and
#'   \code{pch} reach both panels. Unused by the other methods.
#' @return An object of class \code{"qv_repeat_cv"}: a list with \code{runs} (also given by
#'   \code{as.data.frame()}: one row per repetition with its CV error, the training mean's on
#'   the same folds, the chosen settings in columns, \code{setting}, a label of them, and
#'   \code{error}), \code{settings} (how often each chosen setting came up, most frequent
#'   first), \code{cv_summary} (mean, sd, min, median and max of the CV error over the
#'   repetitions), \code{folds} (the fold sets) and \code{failed}.
#' @examples
#' f <- fit_ff(weather$temperature, weather$log_precipitation, folds = 5)
#' r <- repeat_cv(f, times = 3, seed = 1)
#' r
#' plot(r)
#' @export
repeat_cv <- function(fit, times = 10, seed = NULL) {
  check_fit(fit)
  if (!is.numeric(times) || length(times) != 1L || !is.finite(times) || times < 1 ||
      times != round(times)) {
    stop("argument 'times': a whole number of repetitions, at least 1", call. = FALSE)
  }
  times <- as.integer(times)
  n <- stats::nobs(fit)
  k <- length(fit$folds)
  streams <- study_streams(study_seed(seed), times)
  fold_sets <- with_stream(streams$base, lapply(seq_len(times), function(i) make_folds(n, k)))

  res <- run_tasks(repeat_one, streams$tasks, list(fit = fit), inputs = fold_sets,
                   label = "repetition")
  failed <- task_failures(res$messages, rep(NA_character_, times), "repetition")
  ok <- is.na(res$messages)
  if (!any(ok)) {
    stop(sprintf("every repetition failed; the first: %s", res$messages[1]), call. = FALSE)
  }
  chosen <- lapply(res$values, function(v) v$chosen)
  num <- function(v, el) if (is.null(v)) NA_real_ else v[[el]]
  runs <- data.frame(run = seq_len(times),
                     cv_error = vapply(res$values, num, 0, el = "cv_error"),
                     cv_error_mean = vapply(res$values, num, 0, el = "cv_error_mean"))
  cc <- chosen_columns(chosen)
  if (ncol(cc)) runs <- cbind(runs, cc)
  runs$setting <- ifelse(ok, vapply(chosen, setting_label, ""), NA_character_)
  runs$error <- res$messages

  counts <- sort(table(runs$setting[ok]), decreasing = TRUE)
  settings <- data.frame(setting = names(counts), times = as.integer(counts),
                         share = as.numeric(counts) / sum(ok), stringsAsFactors = FALSE)
  settings$original <- settings$setting == setting_label(fit$chosen)
  e <- runs$cv_error[ok]
  cv_summary <- c(mean = mean(e), sd = if (length(e) > 1L) stats::sd(e) else NA_real_,
                  min = min(e), median = stats::median(e), max = max(e))
  structure(list(runs = runs, settings = settings, cv_summary = cv_summary,
                 original = list(chosen = fit$chosen, cv_error = fit$cv_error),
                 folds = fold_sets, failed = failed),
            class = "qv_repeat_cv")
}

# Only the search's result travels back: the chosen values and the two errors.
repeat_one <- function(i, args, folds) {
  r <- refit(args$fit, folds = folds)
  list(chosen = r$chosen, cv_error = as.numeric(r$cv_error)[1],
       cv_error_mean = as.numeric(r$cv_error_mean %||% NA_real_)[1])
}

#' @rdname repeat_cv
#' @export
as.data.frame.qv_repeat_cv <- function(x, ...) x$runs

#' @rdname repeat_cv
#' @export
print.qv_repeat_cv <- function(x, ...) {
  ok <- sum(is.na(x$runs$error))
  cat(sprintf("Cross-validation repeated on %d fresh fold sets (%d succeeded)\n",
              nrow(x$runs), ok))
  s <- x$cv_summary
  cat(sprintf("CV error: mean %.4g, sd %.4g, range %.4g to %.4g (original folds: %.4g)\n",
              s[["mean"]], s[["sd"]], s[["min"]], s[["max"]], x$original$cv_error))
  cat("Chosen settings:\n")
  tab <- x$settings
  tab$share <- sprintf("%.0f%%", 100 * tab$share)
  mark <- tab$original
  tab$original <- NULL
  tab$setting <- paste0(ifelse(mark, "* ", "  "), tab$setting)
  print(tab, row.names = FALSE, right = FALSE)
  if (any(mark)) cat("(* the fit's own choice on its folds)\n")
  invisible(x)
}

#' @rdname repeat_cv
#' @export
plot.qv_repeat_cv <- function(x, ...) {
  draw_page(repeat_cv_panels(x), graphics_args(...))
  invisible(x)
}
