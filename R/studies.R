# The studies of fitted models, each a set of whole refits run as tasks by the engine in
# R/parallel.R: compare_fits (several models on the same folds), bands (bootstrap bands with
# the tuning fixed) and repeat_cv (the tuning search on fresh folds).

# ---- the studies' own checks -----------------------------------------------------------------

# A count of tasks: a whole number from `lower` up to the largest integer R counts with.
check_study_count <- function(value, arg, what, lower) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < lower ||
      value != round(value)) {
    arg_error(arg, sprintf("a whole number of %s, at least %d", what, lower))
  }
  if (value > .Machine$integer.max) {
    arg_error(arg, sprintf("%s %s is more than %d, the most a study can run",
                           format(value, big.mark = ","), what, .Machine$integer.max))
  }
  as.integer(value)
}

# The memory bands() may use, in bytes: the option quorvantel.memory_budget, else half of
# this machine's memory (8 GB where that cannot be read).
memory_budget <- function() {
  opt <- getOption("quorvantel.memory_budget")
  if (!is.null(opt)) {
    if (!is.numeric(opt) || length(opt) != 1L || is.na(opt) || opt <= 0) {
      arg_error("options(quorvantel.memory_budget)", "a positive number of bytes")
    }
    return(as.numeric(opt))
  }
  total <- tryCatch({
    line <- grep("^MemTotal:", readLines("/proc/meminfo", n = 5L), value = TRUE)
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) * 1024
  }, error = function(e) NA_real_, warning = function(w) NA_real_)
  if (length(total) == 1L && is.finite(total)) total / 2 else 8e9
}

format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(1L, min(length(units), floor(log(max(b, 1), 1000)) + 1L))
  sprintf("%.3g %s", b / 1000^(k - 1L), units[k])
}

# Refuses a bands() call whose results alone would not fit in the budget: the B refits'
# coefficients come back to this process (8 bytes for each of the `values` numbers of coef()
# per resample) and are held twice while they go into one B x values matrix, beside the n x B
# resampled rows, the estimate and the bands' three copies of it. The refits' own work space
# comes on top (on the workers, or here under the sequential plan). Measured on an
# interaction fit of the weather curves with surfaces at 40 response points (5.6 million
# values, B = 20, sequential): 1.97 GB estimated, the process grew by 2.23 GB.
check_bands_memory <- function(values, B, n) {
  per_resample <- 8 * values
  need <- 2 * per_resample * B + 4 * n * B + 4 * per_resample
  budget <- memory_budget()
  if (need > budget) {
    stop(sprintf(paste0(
      "bands() would need about %s of memory (%s per resample: coef() has %s values; ",
      "B = %d resamples), above the budget of %s. Use fewer resamples (B), ask coef() for ",
      "fewer points through bands()' ... (for interaction fits `times =`, the response ",
      "points), or raise the budget with options(quorvantel.memory_budget = %.3g) (bytes)"),
      format_bytes(need), format_bytes(per_resample),
      format(values, big.mark = ","), B, format_bytes(budget), signif(need * 1.1, 2)),
      call. = FALSE)
  }
  invisible(need)
}

# The time the other B - 1 refits will take, from the first one's (run in this process
# before them): said when it is more than half a minute, refused above the option
# quorvantel.time_budget (seconds; no limit by default).
bands_time_check <- function(B) {
  function(seconds, chunks) {
    rest <- seconds * ceiling((B - 1L) / chunks)
    budget <- getOption("quorvantel.time_budget", Inf)
    if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget <= 0) {
      arg_error("options(quorvantel.time_budget)", "a positive number of seconds")
    }
    what <- sprintf("one refit took %.3g s, so the other %d take about %.3g s on %d %s",
                    seconds, B - 1L, rest, chunks, if (chunks == 1L) "worker" else "workers")
    if (rest > budget) {
      stop(sprintf(paste("bands(): %s, above the time budget of %.3g s; use fewer resamples",
                         "(B), more workers (future::plan()), or raise the budget with",
                         "options(quorvantel.time_budget = %.2g)"),
                   what, budget, signif(rest * 1.2, 2)), call. = FALSE)
    }
    if (rest > 30) message("bands(): ", what)
  }
}

# ---- refits through the fitted object's own record -------------------------------------------

check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "qv_fit")) {
    arg_error(arg, sprintf("a fitted model (class 'qv_fit'), not '%s'", class(fit)[1]))
  }
  missing <- setdiff(c("fit_fun", "settings", "data", "folds", "chosen", "cv_error"), names(fit))
  if (length(missing)) {
    arg_error(arg, sprintf("the fitted object lacks %s, needed to refit it",
                           paste0("'", missing, "'", collapse = ", ")))
  }
  invisible(fit)
}

# The element of `settings` that holds the tuning object.
tuning_setting <- function(fit) {
  s <- fit$settings
  hit <- which(vapply(s, inherits, NA, what = "qv_tuning"))
  if (length(hit) == 1L) return(names(s)[hit])
  if ("tuning" %in% names(s)) return("tuning")
  arg_error("fit", sprintf("a '%s' fit keeps no tuning object in its settings, so its tuning cannot be fixed",
                           fit$fit_fun))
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

# What a refit needs of a fitted object, the only part of it sent to the workers (the
# fitted values and the rest would travel for nothing).
refit_record <- function(fit) unclass(fit)[c("fit_fun", "settings", "data")]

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
#' Each model is one task, run as a \pkg{future} under the \code{future::plan()} the user has
#' set (sequential when none is set; one after another in this process when \pkg{future} is
#' not installed); progress is reported through \pkg{progressr} (wrap the call in
#' \code{progressr::with_progress()} to see it). A model whose refit fails is reported in a
#' warning with its position, name and message; the other models are kept; when every refit
#' fails the call stops.
#'
#' The tasks of every study go in as many chunks (one future each) as the plan has workers
#' (the plan's \code{workers}); under a batchtools plan without \code{workers}, one job per
#' core of the calling machine, since each job costs about a second's hand-off. Workers and
#' jobs load the package from the library this session loaded it from. An interrupt or error
#' in the calling process ends the local workers still computing for the call. Under a
#' batchtools plan with the environment variable USER unset, the call sets it to the system's
#' user name (batchtools follows its jobs by it).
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
    arg_error("fits", "a non-empty list of fitted models")
  }
  nm <- names(fits)
  if (is.null(nm)) nm <- rep("", length(fits))
  nm[nm == ""] <- paste0("fit", seq_along(fits))[nm == ""]
  if (anyDuplicated(nm)) {
    arg_error("fits", sprintf("the names must differ ('%s' is repeated)", nm[anyDuplicated(nm)]))
  }
  for (i in seq_along(fits)) check_fit(fits[[i]], sprintf("fits[[%d]]", i))
  n <- stats::nobs(fits[[1]])
  for (i in seq_along(fits)[-1]) {
    if (stats::nobs(fits[[i]]) != n) {
      arg_error("fits", sprintf("'%s' has %d observations, but '%s' has %d", nm[i],
                                stats::nobs(fits[[i]]), nm[1], n))
    }
    if (!isTRUE(all.equal(fits[[i]]$data$y, fits[[1]]$data$y, check.attributes = FALSE))) {
      arg_error("fits", sprintf("'%s' was fitted to another response than '%s'", nm[i], nm[1]))
    }
  }
  streams <- study_streams(study_seed(seed), length(fits))
  # a count is drawn with the repeats of the first fit's folds
  folds <- if (is.null(folds)) fits[[1]]$folds
           else with_rng(resolve_folds(folds, n, arg = "folds",
                                       repeats = fold_repeats(fits[[1]]$folds)),
                         state = streams$base, kind = stream_kind)

  res <- run_tasks("compare_one", streams$tasks, list(fits = lapply(fits, refit_record), folds = folds),
                   label = "fit")
  if (all(!is.na(res$messages))) {
    stop(sprintf("every refit failed, so there is nothing to compare; the first (%s): %s",
                 nm[1], res$messages[1]), call. = FALSE)
  }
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
  cat(sprintf("Comparison of %d models on the same %s\n", nrow(x$table),
              describe_fold_count(length(x$folds), fold_repeats(x$folds))))
  tab <- x$table
  if (all(is.na(tab$error))) tab$error <- NULL
  print(tab, row.names = FALSE, digits = 4)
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
  # Only the coefficients are read: the refit computes no fitted values or mean's error.
  b <- with_light_fits(refit(fit, take_rows(fit$data, input$rows), folds = input$folds,
                             tuning = args$tuning))
  leaves <- coef_leaves(do.call(stats::coef, c(list(b), args$coef_args)))
  if (!identical(lapply(leaves, length), args$shapes)) {
    # A fit that also selects effects may select others on a resample.
    stop(sprintf("the refit's coefficients differ from the fit's: it has %s, the fit %s",
                 paste0("'", names(leaves), "'", collapse = ", "),
                 paste0("'", names(args$shapes), "'", collapse = ", ")), call. = FALSE)
  }
  unlist(leaves, use.names = FALSE)
}

# Column-wise quantiles of a B x P matrix (type 7, as stats::quantile), one row per
# probability. One sort of the block by column: surfaces have tens of thousands of columns,
# too many for a call per column.
col_quantiles <- function(m, probs) {
  s <- matrix(m[order(col(m), m)], nrow = nrow(m))
  h <- (nrow(s) - 1) * probs + 1
  lo <- floor(h)
  hi <- ceiling(h)
  s[lo, , drop = FALSE] + (h - lo) * (s[hi, , drop = FALSE] - s[lo, , drop = FALSE])
}

# The lower and upper limits of one element's band, from the columns `cols` of the B x P
# bootstrap matrix, taken a block of columns at a time so that the work space stays a few
# million values whatever the size of the surfaces.
band_limits <- function(boot, cols, est, type, level, block_values = 2^22) {
  alpha <- 1 - level
  per_block <- max(1L, floor(block_values / nrow(boot)))
  blocks <- split(seq_along(cols), ceiling(seq_along(cols) / per_block))
  lower <- upper <- sd <- numeric(length(cols))
  row_max <- rep(0, nrow(boot))
  for (b in blocks) {
    m <- boot[, cols[b], drop = FALSE]
    if (type == "pointwise") {
      q <- col_quantiles(m, c(alpha / 2, 1 - alpha / 2))
      lower[b] <- q[1L, ]
      upper[b] <- q[2L, ]
    } else {
      sd[b] <- sqrt(colSums((m - rep(colMeans(m), each = nrow(m)))^2) / (nrow(m) - 1))
      live <- sd[b] > 0
      if (any(live)) {
        dev <- abs(m[, live, drop = FALSE] - rep(est[b][live], each = nrow(m))) /
          rep(sd[b][live], each = nrow(m))
        row_max <- pmax(row_max, apply(dev, 1L, max))
      }
    }
  }
  if (type == "simultaneous") {
    crit <- if (any(sd > 0)) stats::quantile(row_max, level, names = FALSE) else 0
    lower <- est - crit * sd
    upper <- est + crit * sd
  }
  list(lower = lower, upper = upper)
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
#' bootstrap). The simultaneous band is \eqn{\hat\beta \pm c\,\mathrm{sd}}{beta_hat +- c sd}, with sd the
#' bootstrap standard deviation at each point and c the \code{level} quantile of the maximum
#' over the element's points of \eqn{|\beta^*_b - \hat\beta|/\mathrm{sd}}{|beta*_b - beta_hat| / sd}; it covers a whole
#' curve or surface at once, one element at a time. Penalized estimates are smoothed, so a band
#' describes the variability of the estimate around its own (smoothed) expectation: on
#' simulated function-on-function data with a known smooth surface (n = 200, default bases
#' and grids, 40 data sets) the pointwise 95% band covered 88% of the surface's grid
#' points and 86% of the intercept's.
#'
#' The resamples and the refits' folds are drawn once in the calling process; each refit is a
#' task run on the user's \code{future::plan()} with its own random stream, so that the same
#' seed gives identical bands whatever the plan. Progress is reported through
#' \pkg{progressr}. Refits that fail are reported in a warning with their index and message
#' and left out of the bands (\code{B_used} counts the others). A fit that
#' selects its effects (stepwise interaction fits) selects them again on each resample; a
#' refit that selects other effects has other coefficients and is counted as failed, so the
#' bands of such a fit hold for the resamples that kept the fit's selection.
#'
#' Before any refit, the memory the results take in the calling process is estimated from the
#' size of \code{coef(fit)} (8 bytes a value per resample, held twice while gathered); a call
#' above \code{getOption("quorvantel.memory_budget")} (bytes; by default half the machine's
#' memory) is refused with the amount it would need and how to reduce it. The first refit runs
#' in the calling process and times the others: above half a minute the estimate is shown, and
#' above \code{getOption("quorvantel.time_budget")} (seconds; no limit by default) the call
#' stops. A refit that runs out of memory stops the call. The tasks go in as many chunks
#' (jobs, on a scheduler) as the plan has workers (see \code{\link{compare_fits}}).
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
  B <- check_study_count(B, "B", "resamples", lower = 2)
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) || level <= 0 ||
      level >= 1) {
    arg_error("level", "a number strictly between 0 and 1")
  }
  type <- match.arg(type)
  n <- stats::nobs(fit)
  tuning <- fixed_tuning(fit)
  coef_args <- list(...)
  estimate <- coef_leaves(do.call(stats::coef, c(list(fit), coef_args)))
  if (!length(estimate)) arg_error("fit", "coef(fit) holds no numeric element")
  shapes <- lapply(estimate, length)
  check_bands_memory(sum(unlist(shapes)), B, n)

  streams <- study_streams(study_seed(seed), B)
  draws <- with_rng(state = streams$base, kind = stream_kind, code = {
    resamples <- matrix(sample.int(n, n * B, replace = TRUE), n, B)
    # With the tuning fixed the folds only feed the refit's own CV error, which is not used,
    # so two (the fewest a fit takes) keep each refit cheap; they are drawn here all the same
    # so that nothing random is left to the workers.
    folds <- lapply(seq_len(B), function(i) make_folds(n, 2L))
    list(resamples = resamples, folds = folds)
  })

  res <- run_tasks("bootstrap_one", streams$tasks,
                   list(fit = refit_record(fit), tuning = tuning, shapes = shapes,
                        coef_args = coef_args),
                   inputs = lapply(seq_len(B), function(i) {
                     list(rows = draws$resamples[, i], folds = draws$folds[[i]])
                   }),
                   label = "resample", pilot = bands_time_check(B))
  failed <- task_failures(res$messages, rep(NA_character_, B), "resample")
  ok <- which(is.na(res$messages))
  if (length(ok) < 2L) {
    stop(sprintf("fewer than 2 of the %d refits succeeded; the first failure: %s", B,
                 res$messages[!is.na(res$messages)][1]), call. = FALSE)
  }
  # One row per successful refit; each returned vector is let go once copied, so the
  # coefficients are held about twice at most.
  boot <- matrix(0, length(ok), sum(unlist(shapes)))
  for (r in seq_along(ok)) {
    boot[r, ] <- res$values[[ok[r]]]
    res$values[ok[r]] <- list(NULL)
  }
  rm(res)

  ends <- cumsum(unlist(shapes))
  starts <- ends - unlist(shapes) + 1L
  out <- lapply(seq_along(estimate), function(j) {
    est <- estimate[[j]]
    lu <- band_limits(boot, starts[j]:ends[j], as.vector(est), type, level)
    list(estimate = est, lower = shape_like(lu$lower, est), upper = shape_like(lu$upper, est))
  })
  names(out) <- names(estimate)
  structure(list(bands = out, type = type, level = level, B = B, B_used = length(ok),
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

# ---- repeat_cv -------------------------------------------------------------------------------

#' Repeated cross-validation of a fit's tuning search
#'
#' Runs the fit's own settings search (its bases, tuning grids and options) again on
#' \code{times} freshly drawn sets of folds, as many folds as the fit used (and as many
#' partitions, for a fit on repeated folds, see \code{\link{make_folds}}), to show how stable
#' the choice of settings and the cross-validation error are. The fold sets are drawn once in
#' the calling process; each search is a task run on the user's \code{future::plan()}, with
#' its own random stream, so the same seed gives identical results whatever the plan. Failed
#' searches are reported with their index and message; the others are kept.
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
  times <- check_study_count(times, "times", "repetitions", lower = 1)
  n <- stats::nobs(fit)
  repeats <- fold_repeats(fit$folds)
  k <- length(fit$folds) %/% repeats
  if (k < 2L) {
    arg_error("fit", sprintf(paste("it was cross-validated on a single fold, and repeat_cv()",
                                   "draws as many folds as the fit used (at least 2); refit it",
                                   "with folds = 5 (or another number from 2 to %d) first"), n))
  }
  streams <- study_streams(study_seed(seed), times)
  fold_sets <- with_rng(lapply(seq_len(times), function(i) make_folds(n, k, repeats = repeats)),
                        state = streams$base, kind = stream_kind)

  res <- run_tasks("repeat_one", streams$tasks, list(fit = refit_record(fit)), inputs = fold_sets,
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
