# Base-graphics plots of curve data and of fitted models. A fit's plot method builds a list
# of panels (functions of the user's graphical parameters) and draws them on one page.

# ---- graphical parameters ----------------------------------------------------------------

# The parameters of par() that a plotting call also takes; those par() alone sets (mfrow,
# mar, ...) would be ignored with a warning by every call, so they are refused.
inline_par <- c("adj", "ann", "bg", "bty", "cex", "cex.axis", "cex.lab", "cex.main",
                "cex.sub", "col", "col.axis", "col.lab", "col.main", "col.sub", "crt", "err",
                "family", "fg", "font", "font.axis", "font.lab", "font.main", "font.sub", "lab",
                "las", "lend", "ljoin", "lmitre", "lty", "lwd", "mgp", "mkh", "pch", "smo",
                "srt", "tck", "tcl", "xaxp", "xaxs", "xaxt", "xpd", "yaxp", "yaxs", "yaxt")
# Taken by the panels' own calls; the other parameters are set with par() while drawing.
panel_params <- c("main", "sub", "xlab", "ylab", "xlim", "ylim", "zlim", "col", "lwd", "lty",
                  "pch", "cex")
axis_params <- c("sub", "xlab", "ylab", "xlim", "ylim")
line_params <- c("lwd", "lty")

# The `...` of a plot method: named graphical parameters, each known, zlim a range.
graphics_args <- function(...) {
  gp <- list(...)
  if (!length(gp)) return(gp)
  nm <- names(gp)
  if (is.null(nm) || !all(nzchar(nm))) {
    arg_error("...", "graphical parameters must be named (for example main = \"Fit\")")
  }
  if (anyDuplicated(nm)) arg_error(nm[duplicated(nm)][1], "given more than once")
  unknown <- setdiff(nm, c(panel_params, inline_par))
  if (length(unknown)) {
    arg_error(unknown[1], "not a graphical parameter of this plot (main, sub, xlab, ylab, ",
              "xlim, ylim, zlim, col, lwd, lty, pch, cex or another parameter of par() that ",
              "plotting calls take)")
  }
  for (lim in intersect(nm, c("xlim", "ylim", "zlim"))) {
    v <- gp[[lim]]
    if (!is.numeric(v) || length(v) != 2L || !all(is.finite(v)) ||
        (lim == "zlim" && max(abs(v)) == 0)) {
      arg_error(lim, "expected two finite numbers", if (lim == "zlim") ", not both 0" else "")
    }
  }
  if ("col" %in% nm && (!length(gp$col) || anyNA(gp$col))) {
    arg_error("col", "expected one or more colours")
  }
  gp
}

# The arguments of a drawing call: its defaults, replaced by the user's parameters in `take`.
with_gp <- function(defaults, gp, take) {
  utils::modifyList(defaults, gp[intersect(names(gp), take)])
}

# ---- labels --------------------------------------------------------------------------------


# The name of a fit's curves in its plots: the curves' label, else the name the fit gave
# them (the predictor's name in the fit, or "response").
fit_curve_name <- function(cv, name) if (!is.null(cv$label)) cv$label else name

argument_label <- function(cv, name) sprintf("%s argument", fit_curve_name(cv, name))

value_label <- function(cv, name) {
  axis_label(list(label = fit_curve_name(cv, name), unit = cv$unit), name)
}

response_name <- function(x) {
  y <- x$data$y
  if (inherits(y, "qv_curves")) fit_curve_name(y, y$name %||% "response") else "response"
}

# The names of a fit's scalar outputs: the columns of y, else "response".
output_names <- function(x) {
  y <- x$data$y
  if (is.null(dim(y)) || NCOL(y) == 1L) return(colnames(y) %||% "response")
  colnames(y) %||% paste0("y", seq_len(ncol(y)))
}

# ---- pages ---------------------------------------------------------------------------------

# The layout of a page of n panels: rows as even as possible and no empty cell (a short last
# row has wider panels); `cols` panels to a full row.
page_layout <- function(n, cols = NULL) {
  if (n <= 1L) return(matrix(1L))
  if (is.null(cols)) cols <- if (n <= 3L) n else ceiling(sqrt(n))
  rows <- ceiling(n / cols)
  per_row <- rep(n %/% rows, rows) + c(rep(1L, n %% rows), rep(0L, rows - n %% rows))
  width <- Reduce(function(a, b) a * b / gcd(a, b), unique(per_row))
  panel <- 0L
  do.call(rbind, lapply(per_row, function(k) {
    ids <- panel + seq_len(k)
    panel <<- panel + k
    rep(ids, each = width / k)
  }))
}

gcd <- function(a, b) if (b == 0) a else gcd(b, a %% b)

# Draws the panels on one page and restores the device's settings. One panel draws into the
# current figure (so that it can join the user's own par(mfrow) page) and takes `main` as
# its title; several fill a page laid out by page_layout(), `main` (else `title`) becoming
# the page title.
draw_page <- function(panels, gp, cols = NULL, title = NULL) {
  n <- length(panels)
  settings <- gp[setdiff(names(gp), panel_params)]
  if (n > 1L) {
    title <- gp$main %||% title
    gp$main <- NULL
    old <- graphics::par(c("mfrow", "mar", "oma"))
    on.exit(graphics::par(old), add = TRUE)
    graphics::layout(page_layout(n, cols))
    graphics::par(mar = c(4.1, 4.1, 2.6, 1.1),
                  oma = c(0, 0, if (is.null(title)) 0 else 2.2, 0))
  }
  if (length(settings)) {
    old_settings <- graphics::par(settings)
    on.exit(graphics::par(old_settings), add = TRUE)
  }
  for (draw in panels) draw(gp)
  if (n > 1L && !is.null(title)) {
    # strwidth scales by par("cex"), mtext's cex is absolute
    width <- graphics::strwidth(title, units = "inches", font = 2) / graphics::par("cex")
    graphics::mtext(title, side = 3, outer = TRUE, line = 0.5, font = 2,
                    cex = min(1.2, 0.95 * graphics::par("din")[1] / width))
  }
  invisible(NULL)
}

# The limits of values with room above for a legend (a share of the range, or of the
# decades on a log axis).
with_headroom <- function(lim, share, log = FALSE) {
  if (log) return(c(lim[1], lim[2] * (lim[2] / lim[1])^share))
  if (diff(lim) == 0) lim <- lim + c(-1, 1) * max(abs(lim[1]), 1) * 0.05
  c(lim[1], lim[2] + share * diff(lim))
}

# ---- panels --------------------------------------------------------------------------------

# A diverging palette with its breaks centred at 0 and symmetric limits: the same colour
# means the same magnitude with the opposite sign.
diverging_colours <- function(values, n = 64L, zlim = NULL) {
  m <- if (is.null(zlim)) max(abs(values), na.rm = TRUE) else max(abs(zlim))
  if (!is.finite(m) || m <= 0) m <- 1
  list(col = grDevices::hcl.colors(n, "Blue-Red 3"),
       breaks = seq(-m, m, length.out = n + 1L))
}

# A heat map of m (rows along s, columns along t) with labelled contours and a colour key at
# its right; the key shares the panel, so a page of panels keeps its layout. `gp$col`
# replaces the palette and `gp$zlim` the limits (made symmetric about 0; values beyond them
# take the end colours).
heat_map <- function(s, t, m, main, xlab, ylab, gp) {
  pal <- diverging_colours(m, zlim = gp$zlim)
  if (!is.null(gp$col)) {
    pal$col <- gp$col
    pal$breaks <- seq(pal$breaks[1], pal$breaks[length(pal$breaks)],
                      length.out = length(gp$col) + 1L)
  }
  lim <- pal$breaks[length(pal$breaks)]
  shown <- pmin(pmax(m, -lim), lim)
  old <- graphics::par(c("plt", "mar"))
  on.exit(graphics::par(old))
  plt <- old$plt
  width <- plt[2] - plt[1]
  graphics::par(plt = c(plt[1], plt[1] + 0.8 * width, plt[3], plt[4]))
  # a raster has no seams between cells, but needs equally spaced grids
  do.call(graphics::image, with_gp(
    list(x = s, y = t, z = shown, col = pal$col, breaks = pal$breaks, xlab = xlab, ylab = ylab,
         main = gp$main %||% main, useRaster = equally_spaced(s) && equally_spaced(t)),
    gp, axis_params))
  if (diff(range(m, na.rm = TRUE)) > 0) {
    do.call(graphics::contour, with_gp(
      list(x = s, y = t, z = m, add = TRUE, drawlabels = TRUE, col = "grey25", labcex = 0.6,
           nlevels = 8), gp, line_params))
  }
  graphics::box()
  graphics::par(plt = c(plt[1] + 0.86 * width, plt[1] + 0.91 * width, plt[3], plt[4]),
                new = TRUE)
  mids <- (pal$breaks[-1] + pal$breaks[-length(pal$breaks)]) / 2
  graphics::image(1, mids, matrix(mids, nrow = 1L), col = pal$col, breaks = pal$breaks,
                  axes = FALSE, xlab = "", ylab = "", useRaster = TRUE)
  graphics::axis(4, las = 1, cex.axis = 0.75)
  graphics::box()
  invisible(pal)
}

# Lines of the columns of m against grid, with a legend naming the columns when there are
# several, and a zero line for coefficients.
lines_panel <- function(grid, m, main, xlab, ylab, gp, zero = TRUE) {
  m <- as.matrix(m)
  k <- ncol(m)
  cols <- rep_len(gp$col %||% (if (k == 1L) "black" else grDevices::hcl.colors(k, "Dark 3")), k)
  ylim <- range(m, finite = TRUE)
  if (k > 1L) ylim <- with_headroom(ylim, 0.15)
  do.call(graphics::matplot, with_gp(
    list(x = grid, y = m, type = "l", lty = 1, lwd = 1.5, col = cols, xlab = xlab, ylab = ylab,
         main = gp$main %||% main, ylim = ylim), gp, c(axis_params, line_params)))
  if (zero) graphics::abline(h = 0, col = "grey60", lty = 3)
  if (k > 1L) {
    graphics::legend("top", legend = colnames(m) %||% seq_len(k), col = cols, lty = 1,
                     lwd = gp$lwd %||% 1.5, bty = "n", cex = 0.8, horiz = TRUE)
  }
}

# The observed curves, faded, with a few of them highlighted (as points) and their fitted
# curves over them; the highlighted curves are spread over the range of the curves' mean
# levels, and a legend names them (by the row names of the response).
fitted_curves_panel <- function(x, n_curves, gp) {
  y <- response_values(x)
  fit <- fitted(x)
  grid <- x$data$y$grid
  ids <- rownames(y) %||% paste("curve", seq_len(nrow(y)))
  rows <- highlighted_rows(y, n_curves)
  k <- length(rows)
  cols <- rep_len(gp$col %||% grDevices::hcl.colors(max(k, 1L), "Dark 3"), k)
  lwd <- gp$lwd %||% 2.5
  ylim <- gp$ylim %||% with_headroom(range(y, fit, finite = TRUE), if (k) 0.3 else 0)
  name <- response_name(x)
  do.call(graphics::plot, with_gp(
    list(x = range(grid), y = ylim, type = "n", xlab = argument_label(x$data$y, name),
         ylab = value_label(x$data$y, name), main = gp$main %||% "Observed and fitted curves",
         ylim = ylim), gp, axis_params))
  # many overlapping noisy curves need a lighter grey to stay in the background
  graphics::matlines(grid, t(y), lty = 1, lwd = 0.8,
                     col = grDevices::adjustcolor("grey50", min(0.35, 6 / nrow(y))))
  for (j in seq_len(k)) {
    graphics::points(grid, y[rows[j], ], col = grDevices::adjustcolor(cols[j], 0.8),
                     pch = gp$pch %||% 20, cex = gp$cex %||% 0.5)
    graphics::lines(grid, fit[rows[j], ], col = cols[j], lwd = lwd, lty = gp$lty %||% 1)
  }
  if (k) {
    graphics::legend("top", legend = c(ids[rows], "observed", "fitted"),
                     col = c(cols, "grey20", "grey20"), lwd = c(rep(lwd, k), NA, lwd),
                     lty = c(rep(1, k), NA, 1), pch = c(rep(NA, k), gp$pch %||% 20, NA),
                     bty = "n", cex = 0.75, ncol = ceiling((k + 2) / 2))
  }
}

highlighted_rows <- function(y, n_curves) {
  n_curves <- check_count(n_curves, "n_curves", lower = 0)
  k <- min(n_curves, nrow(y))
  if (k == 0L) return(integer(0))
  by_level <- order(rowMeans(y))
  by_level[unique(round(seq(1, nrow(y), length.out = k)))]
}

# Observed against fitted responses, one panel per scalar output, on equal axes.
fitted_scalar_panels <- function(x) {
  y <- as.matrix(response_values(x))
  fit <- as.matrix(fitted(x))
  outputs <- output_names(x)
  lapply(seq_len(ncol(y)), function(j) {
    function(gp) {
      lim <- range(y[, j], fit[, j], finite = TRUE)
      title <- if (ncol(y) > 1L) sprintf("Observed against fitted: %s", outputs[j]) else
        "Observed against fitted"
      do.call(graphics::plot, with_gp(
        list(x = fit[, j], y = y[, j], xlim = lim, ylim = lim,
             xlab = sprintf("fitted %s", outputs[j]), ylab = sprintf("observed %s", outputs[j]),
             main = gp$main %||% title, pch = gp$pch %||% 19, cex = gp$cex %||% 0.7,
             col = (gp$col %||% grDevices::adjustcolor("grey20", 0.6))[1]),
        gp, axis_params))
      graphics::abline(0, 1, col = "firebrick", lty = 2, lwd = gp$lwd %||% 1)
    }
  })
}

fitted_panels <- function(x, n_curves) {
  if (inherits(x$data$y, "qv_curves")) {
    list(function(gp) fitted_curves_panel(x, n_curves, gp))
  } else {
    fitted_scalar_panels(x)
  }
}

# ---- cross-validation ----------------------------------------------------------------------

# The cross-validation error against each tuning value the search varied: every evaluated
# setting (grey), the best error at each value over the other settings (the line, labelled
# with its number of components), the chosen value (red) and, where the fit keeps its
# search's rule, the threshold of the one-standard-error rule (dashed). Columns of the
# profile that are no tuning value (the search's stage, labels) are left out.
cv_panels <- function(x) {
  p <- x$cv_profile
  if (is.null(p) || nrow(p) < 2L) {
    arg_error("which", "this fit's search reports only the chosen setting (its cv_profile ",
              "has one row): there is no cross-validation curve to draw")
  }
  tuned <- intersect(setdiff(names(p), c("n_comp", "error")), names(x$chosen))
  if ("n_comp" %in% names(p)) tuned <- c(tuned, "n_comp")
  varying <- tuned[vapply(tuned, function(k) {
    is.numeric(p[[k]]) && length(unique(p[[k]][!is.na(p[[k]])])) > 1L
  }, logical(1))]
  finite <- p$error[is.finite(p$error)]
  log_y <- length(finite) && min(finite) > 0 && max(finite) / min(finite) > 10
  threshold <- if (identical(x$search$rule, "1se")) x$search$threshold
  lapply(seq_along(varying), function(i) {
    function(gp) cv_panel(p, varying[i], x, log_y, threshold, legend = i == 1L, gp)
  })
}

# Where the tuning values sit along the axis: on a log scale when they are positive and
# span more than two decades, at equal steps when such a span includes 0, else as they are;
# `ticks`: the axis is drawn at the values themselves (equal steps, whole numbers).
cv_axis <- function(values) {
  positive <- values[values > 0]
  wide <- length(positive) > 1L && max(positive) / min(positive) > 100
  if (wide && all(values > 0)) return(list(at = values, log = "x", ticks = FALSE))
  if (wide) return(list(at = seq_along(values), log = "", ticks = TRUE))
  list(at = values, log = "", ticks = all(values == round(values)))
}

cv_panel <- function(p, name, x, log_y, threshold, legend, gp) {
  keep <- !is.na(p[[name]]) & is.finite(p$error)
  v <- p[[name]][keep]
  e <- p$error[keep]
  comps <- if (name != "n_comp" && "n_comp" %in% names(p)) p$n_comp[keep]
  values <- sort(unique(v))
  axis_of <- cv_axis(values)
  at <- axis_of$at
  best <- vapply(values, function(u) min(e[v == u]), numeric(1))
  label <- if (name %in% names(chosen_labels)) chosen_labels[[name]] else name
  ylim <- gp$ylim %||% with_headroom(range(e, threshold, x$cv_error, finite = TRUE),
                                     if (legend) 0.35 else 0.1, log_y)
  # room below the best errors for their numbers of components
  if (is.null(gp$ylim) && !is.null(comps)) {
    ylim[1] <- if (log_y) ylim[1] / (ylim[2] / ylim[1])^0.06 else ylim[1] - 0.06 * diff(ylim)
  }
  col <- (gp$col %||% "black")[1]
  log <- paste0(axis_of$log, if (log_y) "y" else "")
  do.call(graphics::plot, with_gp(
    list(x = at[match(v, values)], y = e, ylim = ylim, log = log,
         xaxt = if (axis_of$ticks) "n" else "s", pch = 19, cex = 0.6,
         col = grDevices::adjustcolor("grey50", 0.5), xlab = label, ylab = "CV error",
         main = gp$main %||% sprintf("CV error against %s", label)),
    gp, axis_params))
  if (axis_of$ticks) {
    # as many labels as fit (short ones: up to 15, else 7), so that axis() drops none
    labels <- vapply(values, format, "", digits = 3)
    room <- if (max(nchar(labels)) <= 2L) 15 else 7
    shown <- seq(1L, length(values), by = ceiling(length(values) / room))
    graphics::axis(1, at = at, labels = FALSE)
    graphics::axis(1, at = at[shown], labels = labels[shown], tick = FALSE)
  }
  graphics::lines(at, best, type = "b", pch = gp$pch %||% 19, col = col,
                  lwd = gp$lwd %||% 1.5, lty = gp$lty %||% 1, cex = gp$cex %||% 0.8)
  if (!is.null(comps)) {
    k <- vapply(values, function(u) comps[keep][v == u][which.min(e[v == u])], numeric(1))
    graphics::text(at, best, labels = k, pos = 1, cex = 0.65, col = "grey30")
  }
  if (!is.null(threshold) && is.finite(threshold)) {
    graphics::abline(h = threshold, lty = 2, col = "grey30")
  }
  chosen <- x$chosen[[name]]
  pos <- if (is.null(chosen)) NA else
    which(abs(values - chosen) <= 1e-8 * max(abs(chosen), 1e-300))[1]
  if (!is.na(pos)) {
    graphics::abline(v = at[pos], lty = 3, col = "firebrick")
    graphics::points(at[pos], x$cv_error, pch = 23, bg = "firebrick", col = "firebrick",
                     cex = 1.3)
  }
  if (legend) {
    items <- c("each setting", "best over the others", "chosen")
    if (!is.null(comps)) items[2] <- "best over the others (components)"
    rule <- !is.null(threshold) && is.finite(threshold)
    graphics::legend("topright", legend = c(items, if (rule) "one-SE threshold"),
                     pch = c(19, 19, 23, if (rule) NA), lty = c(NA, 1, NA, if (rule) 2),
                     col = c("grey50", col, "firebrick", if (rule) "grey30"),
                     pt.bg = c(NA, NA, "firebrick", if (rule) NA), bty = "n", cex = 0.75)
  }
}

#' Plot curve data
#'
#' Draws the curves against their grid. Gaps stay gaps: a line is broken where a curve was
#' not observed, and when there are gaps the observed values are also drawn as points, so
#' that isolated observations show. For curves completed by [smooth_curves()], the points
#' that were observed before smoothing are marked on the curves.
#' @param x A "qv_curves" object.
#' @param col,lty Colour and line type of the curves.
#' @param xlab,ylab,main Axis labels and title (`ylab` defaults to the curves' label and
#'   unit).
#' @param ... Passed to [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' plot(weather$temperature)
#' gappy <- gait$knee[1:5]
#' gappy$values[cbind(rep(1:5, 4), sample(20, 20))] <- NA
#' plot(gappy)
#' @export
plot.qv_curves <- function(x, col = grDevices::adjustcolor("grey20", 0.5), lty = 1,
                           xlab = "grid", ylab = axis_label(x, "value"), main = "", ...) {
  v <- t(x$values)
  graphics::matplot(x$grid, v, type = "l", col = col, lty = lty, xlab = xlab, ylab = ylab,
                    main = main, ...)
  marks <- if (!is.null(x$smoothing$observed)) t(x$smoothing$observed) else
    if (anyNA(v)) !is.na(v) else NULL
  if (!is.null(marks)) {
    shown <- v
    shown[!marks] <- NA
    graphics::matpoints(x$grid, shown, pch = 20, cex = 0.5, col = col)
  }
  invisible(x)
}

#' Plot a fitted model
#'
#' Base-graphics views of a fit, on one page: `"surface"` draws each coefficient surface
#' beta_i(s, t) as a heat map on the real grids with labelled contours and a colour key
#' (a diverging palette centred at 0 with symmetric limits: blue negative, red positive,
#' equal shades equal magnitudes); fits with scalar outputs draw coefficient functions
#' instead. `"intercept"` draws the intercept curve (and the covariate effect curves);
#' `"fitted"` the observed curves, faded, with a few highlighted (spread over the curves'
#' mean levels and named in a legend by the response's row names) and their fitted curves
#' over them, or observed against fitted values for scalar outputs; `"cv"` the
#' cross-validation error against each tuning value the search varied (a panel per value:
#' the error of every evaluated setting, the best error at each value over the others with
#' its number of components, the chosen value marked, and the threshold of the
#' one-standard-error rule where the fit used it), from the fit's `cv_profile`; a fit whose
#' search reports only the chosen setting has no such view.
#'
#' Axes are labelled with the curves' names (the predictors' names in the fit, the
#' response's name), or their `label` and `unit` where the curves carry them: the arguments
#' of a surface as "<predictor> argument" and "<response> argument", values as
#' "<name> (<unit>)". The page is laid out for the panels drawn, without empty cells.
#'
#' @param x A fitted model.
#' @param which Which views to draw, any of "surface", "intercept", "fitted", "cv".
#' @param n_curves Number of curves highlighted by the "fitted" view (0 for none).
#' @param ... Graphical parameters. With one panel `main` is its title; with several it is
#'   the page's title and the panels keep their own. `xlab`, `ylab`, `sub`, `xlim` and `ylim`
#'   apply to every panel; `zlim` sets the limits of the heat maps' colour key (made
#'   symmetric about 0: c(-m, m) with m the largest absolute value given); `col` replaces the
#'   heat maps' palette and the colours of the lines; `lwd`, `lty`, `pch` and `cex` reach the
#'   lines and points; other parameters of [graphics::par()] that plotting calls take
#'   (`cex.axis`, `las`, `font.main`, ...) are set while the page is drawn. A name that is no
#'   graphical parameter is an error.
#' @return `x`, invisibly.
#' @examples
#' fit <- fit_ff(gait$hip, gait$knee, folds = 5)
#' plot(fit)
#' plot(fit, which = "fitted", main = "Knee angle, 39 children", lwd = 3)
#' plot(fit, which = "surface", zlim = c(-3, 3))
#' @export
plot.qv_fit <- function(x, which = c("surface", "intercept", "fitted"), n_curves = 4,
                        ...) {
  gp <- graphics_args(...)
  which <- match.arg(which, c("surface", "intercept", "fitted", "cv"), several.ok = TRUE)
  cf <- coef(x)
  panels <- list()
  if ("surface" %in% which) panels <- c(panels, surface_panels(x, cf))
  if ("intercept" %in% which) panels <- c(panels, intercept_panels(x, cf))
  if ("fitted" %in% which) panels <- c(panels, fitted_panels(x, n_curves))
  if ("cv" %in% which) panels <- c(panels, cv_panels(x))
  draw_page(panels, gp)
  invisible(x)
}

# One panel per coefficient surface (a matrix against a curve response) or set of
# coefficient functions (one per scalar output); arrays hold one surface per slice along
# their third dimension.
surface_panels <- function(x, cf) {
  response <- response_name(x)
  panels <- list()
  for (name in names(cf$beta)) {
    b <- cf$beta[[name]]
    s <- x$data$x[[name]]$grid
    xlab <- argument_label(x$data$x[[name]], name)
    if (length(dim(b)) == 3L) {
      slices <- dimnames(b)[[3]] %||% seq_len(dim(b)[3])
      for (k in seq_len(dim(b)[3])) {
        panels <- c(panels, list(surface_panel(
          s, x$grids$y, b[, , k], sprintf("Coefficient surface: %s, %s", name, slices[k]),
          xlab, argument_label(x$data$y, response))))
      }
    } else if (is.matrix(b) && inherits(x$data$y, "qv_curves")) {
      panels <- c(panels, list(surface_panel(
        s, x$grids$y, b, sprintf("Coefficient surface: %s", name), xlab,
        argument_label(x$data$y, response))))
    } else {
      panels <- c(panels, list(coef_function_panel(x, name, b)))
    }
  }
  panels
}

# `zlim`: the key's limits unless the user gives them (slices of one surface share a key).
surface_panel <- function(s, t, m, title, xlab, ylab, zlim = NULL) {
  # the panels are drawn after the loops that make them
  args <- list(s, t, m, title, xlab, ylab)
  function(gp) {
    if (is.null(gp$zlim)) gp$zlim <- zlim
    do.call(heat_map, c(args, list(gp)))
  }
}

# The coefficient function(s) of a predictor against its grid, one line per scalar output;
# `decorate(name)` adds a family's marks.
coef_function_panel <- function(x, name, b, decorate = NULL) {
  force(name)
  force(decorate)
  b <- as.matrix(b)
  if (ncol(b) > 1L) colnames(b) <- output_names(x)
  function(gp) {
    lines_panel(x$data$x[[name]]$grid, b, sprintf("Coefficient function: %s", name),
                argument_label(x$data$x[[name]], name), "coefficient", gp)
    if (!is.null(decorate)) decorate(name)
  }
}

intercept_panels <- function(x, cf) {
  if (!inherits(x$data$y, "qv_curves")) return(list())
  response <- response_name(x)
  grid <- x$data$y$grid
  xlab <- argument_label(x$data$y, response)
  panels <- list(function(gp) {
    lines_panel(grid, cf$intercept, "Intercept", xlab, value_label(x$data$y, response), gp,
                zero = FALSE)
  })
  if (!is.null(cf$gamma)) {
    panels <- c(panels, list(function(gp) {
      lines_panel(grid, t(cf$gamma), "Covariate effects", xlab, "effect per unit", gp)
    }))
  }
  panels
}

# ---- scalar-on-function fits ----

#' @rdname qv_sof-methods
#' @export
plot.qv_sofw <- function(x, which = c("coef", "fitted"), ...) {
  draw_sof_plots(x, which, graphics_args(...), function(name) {
    grid <- x$data$x[[name]]$grid
    # breakpoints k / 2^L of the finest chosen level on the predictor's grid
    marks <- grid[1] + grid_width(grid) * seq(0, 1, by = 2^-x$chosen$level)
    graphics::rug(marks, col = "grey40")
    graphics::mtext(sprintf("wavelet levels 0-%d (shift %g)", x$chosen$level, x$chosen$shift),
                    side = 3, line = 0.2, cex = 0.7)
  })
}

# Coefficient-function panels (with `decorate(name)` called on each), the observed against
# fitted panels and the cross-validation panels.
draw_sof_plots <- function(x, which, gp, decorate = NULL) {
  which <- match.arg(which, c("coef", "fitted", "cv"), several.ok = TRUE)
  panels <- list()
  cf <- coef(x)
  if ("coef" %in% which) {
    for (name in names(cf$beta)) {
      panels <- c(panels, list(coef_function_panel(x, name, cf$beta[[name]], decorate)))
    }
  }
  if ("fitted" %in% which) panels <- c(panels, fitted_scalar_panels(x))
  if ("cv" %in% which) panels <- c(panels, cv_panels(x))
  draw_page(panels, gp)
  invisible(x)
}

#' @rdname qv_sof-methods
#' @export
plot.qv_sofg <- function(x, which = c("coef", "fitted"), ...) {
  draw_sof_plots(x, which, graphics_args(...))
}

# ---- interaction fits ----

#' @rdname qv_ffi-methods
#' @export
plot.qv_ffi <- function(x, which = c("main", "interaction", "fitted", "cv"), times = NULL,
                        n_curves = 4, ...) {
  gp <- graphics_args(...)
  which <- match.arg(which)
  cf <- x$coefficients
  grid_y <- x$data$y$grid
  response <- response_name(x)
  ylab <- argument_label(x$data$y, response)
  cols <- NULL
  if (which == "fitted") {
    panels <- fitted_panels(x, n_curves)
  } else if (which == "cv") {
    panels <- cv_panels(x)
  } else if (which == "main") {
    shown <- intersect(names(x$data$x), x$effects)
    if (!length(shown)) arg_error("which", "the model has no main effect")
    panels <- lapply(shown, function(a) {
      surface_panel(x$data$x[[a]]$grid, grid_y, cf$beta[[a]],
                    sprintf("Main effect: %s", a), argument_label(x$data$x[[a]], a), ylab)
    })
  } else {
    if (!any(grepl(":", x$effects, fixed = TRUE))) {
      arg_error("which", "the model has no interaction")
    }
    if (is.null(times)) {
      times <- grid_y[unique(round(1 + (length(grid_y) - 1) * c(1, 3, 5) / 6))]
    }
    at <- response_points(times, grid_y)
    inter <- fit_interactions(x, at)
    panels <- list()
    for (e in names(inter)) {
      ab <- strsplit(e, ":", fixed = TRUE)[[1]]
      shared <- range(inter[[e]], finite = TRUE)
      for (k in seq_along(at)) {
        panels <- c(panels, list(surface_panel(
          x$data$x[[ab[1]]]$grid, x$data$x[[ab[2]]]$grid, inter[[e]][, , k],
          sprintf("Interaction %s at %s %s", e, ylab, format(grid_y[at[k]], digits = 3)),
          argument_label(x$data$x[[ab[1]]], ab[1]), argument_label(x$data$x[[ab[2]]], ab[2]),
          zlim = shared)))
      }
    }
    cols <- length(at)
  }
  draw_page(panels, gp, cols)
  invisible(x)
}

# ---- the studies' plot methods (compare_fits, bands, repeat_cv) ----

#' @rdname compare_fits
#' @export
plot.qv_comparison <- function(x, ...) {
  draw_page(list(comparison_panel(x)), graphics_args(...))
  invisible(x)
}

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

#' @rdname repeat_cv
#' @export
plot.qv_repeat_cv <- function(x, ...) {
  draw_page(repeat_cv_panels(x), graphics_args(...))
  invisible(x)
}

# ---- studies -------------------------------------------------------------------------------

# How the studies' plots label the elements of coef(fit): the response's argument and value
# labels and each predictor's argument label, kept by bands(), which holds no data.
coef_axes <- function(fit) {
  y <- fit$data$y
  response <- response_name(fit)
  curve_response <- inherits(y, "qv_curves")
  list(response = if (curve_response) argument_label(y, response) else "",
       value = if (curve_response) value_label(y, response) else output_names(fit)[1],
       predictors = vapply(names(fit$data$x), function(nm) {
         argument_label(fit$data$x[[nm]], nm)
       }, character(1)))
}

# The numbers a dimension of a coefficient is named by (its grid), or NULL for other names.
numeric_dimnames <- function(v, j) {
  dn <- if (is.null(dim(v))) names(v) else dimnames(v)[[j]]
  g <- suppressWarnings(as.numeric(dn))
  if (length(g) && !anyNA(g)) g else NULL
}

# The panels of a bands plot: a curve with its band per element, per named row or column
# (covariate effects, coefficient functions of several outputs) or per slice of a surface
# (curves in its first argument at a few values of its last, other arguments at their
# middle).
band_panels <- function(x, which, n_slices) {
  axes <- x$axes
  xlab_of <- function(el) {
    parts <- strsplit(el, "$", fixed = TRUE)[[1]]
    if (parts[1] %in% c("intercept", "gamma")) return(axes$response %||% "")
    predictor <- strsplit(parts[length(parts)], ":", fixed = TRUE)[[1]][1]
    if (predictor %in% names(axes$predictors)) axes$predictors[[predictor]] else ""
  }
  panels <- list()
  add <- function(s, est, lo, up, main, xlab, ylab) {
    # evaluated now: the panels are drawn after the loops that make them
    args <- list(s, est, lo, up, main, xlab, ylab)
    panels[[length(panels) + 1L]] <<- function(gp) do.call(band_panel, c(args, list(gp)))
  }
  for (el in which) {
    b <- x$bands[[el]]
    est <- b$estimate
    d <- dim(est)
    ylab <- if (el == "intercept") axes$value %||% "" else if (el == "gamma")
      "effect per unit" else "coefficient"
    xlab <- xlab_of(el)
    if (is.null(d) || length(d) == 1L || all(d[-1] == 1L)) {
      s <- numeric_dimnames(est, 1L) %||% seq_along(est)
      add(s, as.vector(est), as.vector(b$lower), as.vector(b$upper), el, xlab, ylab)
    } else if (length(d) == 2L && !is.null(dimnames(est)[[1]]) &&
               is.null(numeric_dimnames(est, 1L))) {
      s <- numeric_dimnames(est, 2L) %||% seq_len(d[2])
      for (r in seq_len(d[1])) {
        add(s, est[r, ], b$lower[r, ], b$upper[r, ],
            sprintf("%s: %s", el, dimnames(est)[[1]][r]), xlab, ylab)
      }
    } else if (length(d) == 2L && is.null(numeric_dimnames(est, 2L))) {
      s <- numeric_dimnames(est, 1L) %||% seq_len(d[1])
      outputs <- colnames(est) %||% seq_len(d[2])
      for (k in seq_len(d[2])) {
        add(s, est[, k], b$lower[, k], b$upper[, k], sprintf("%s: %s", el, outputs[k]), xlab,
            ylab)
      }
    } else {
      last <- length(d)
      at <- unique(round(seq(1, d[last], length.out = min(n_slices, d[last]))))
      tl <- numeric_dimnames(est, last) %||% seq_len(d[last])
      s <- numeric_dimnames(est, 1L) %||% seq_len(d[1])
      for (t in at) {
        idx <- lapply(d, function(m) (m + 1L) %/% 2L)
        idx[[1]] <- seq_len(d[1])
        idx[[last]] <- t
        pick <- function(a) as.vector(do.call(`[`, c(list(a), idx)))
        add(s, pick(est), pick(b$lower), pick(b$upper),
            sprintf("%s at %s %s", el, axes$response %||% "", format(tl[t], digits = 3)),
            xlab, ylab)
      }
    }
  }
  panels
}

band_panel <- function(s, est, lo, up, main, xlab, ylab, gp) {
  ylim <- range(c(lo, up, est), finite = TRUE)
  fill <- grDevices::adjustcolor("steelblue", 0.3)
  col <- (gp$col %||% "black")[1]
  if (length(s) == 1L) {
    do.call(graphics::plot, with_gp(
      list(x = 1, y = est, xlim = c(0.5, 1.5), ylim = ylim, pch = gp$pch %||% 19, col = col,
           xaxt = "n", xlab = "", ylab = ylab, main = gp$main %||% main), gp, axis_params))
    graphics::arrows(1, lo, 1, up, angle = 90, code = 3, length = 0.05, col = col,
                     lwd = gp$lwd %||% 1)
  } else {
    do.call(graphics::plot, with_gp(
      list(x = s, y = est, type = "n", ylim = ylim, xlab = xlab, ylab = ylab), gp,
      axis_params))
    # long slice titles shrink to the panel's width
    main <- gp$main %||% main
    width <- graphics::strwidth(main, units = "inches", font = 2, cex = graphics::par("cex.main"))
    graphics::title(main, cex.main = graphics::par("cex.main") *
                      min(1, graphics::par("pin")[1] / width))
    graphics::polygon(c(s, rev(s)), c(lo, rev(up)), col = fill, border = NA)
    graphics::lines(s, est, lwd = gp$lwd %||% 2, lty = gp$lty %||% 1, col = col)
  }
  graphics::abline(h = 0, lty = 3, col = "grey50")
}

# Ticks at whole numbers only, for counts.
count_ticks <- function(max_count) {
  ticks <- unique(round(pretty(c(0, max_count))))
  ticks[ticks <= max(max_count, 1)]
}

# The panels of a repeat_cv plot: the CV error of every repetition against the fit's own,
# and how often each setting was chosen (numbered as print() lists them).
repeat_cv_panels <- function(x) {
  e <- x$runs$cv_error
  e <- e[!is.na(e)]
  original <- x$original$cv_error
  tab <- x$settings
  list(
    function(gp) {
      ylim <- gp$ylim %||% with_headroom(range(e, original, finite = TRUE), 0.2)
      do.call(graphics::stripchart, with_gp(
        list(x = e, method = "jitter", pch = gp$pch %||% 19, vertical = TRUE, ylim = ylim,
             col = (gp$col %||% "grey20")[1], ylab = "CV error", xlab = "",
             main = gp$main %||% "CV error per repetition"),
        gp, c("ylab", "xlab", "sub", "cex")))
      graphics::abline(h = original, lty = 2, col = "firebrick", lwd = gp$lwd %||% 1)
      graphics::legend("top", legend = c("a repetition", "the fit's own folds"),
                       pch = c(19, NA), lty = c(NA, 2), col = c("grey20", "firebrick"),
                       bty = "n", cex = 0.8, horiz = TRUE)
    },
    function(gp) {
      k <- nrow(tab)
      top <- max(tab$times)
      cols <- ifelse(tab$original, "firebrick", (gp$col %||% "grey70")[1])
      mids <- do.call(graphics::barplot, with_gp(
        list(height = tab$times, col = cols, yaxt = "n", ylim = c(0, top * 1.25),
             xlab = "setting (numbered as print() lists them)", ylab = "times chosen",
             main = gp$main %||% "Chosen settings"), gp, c("ylab", "xlab", "sub")))
      graphics::axis(2, at = count_ticks(top), las = 1)
      # every bar named: small labels, turned when there are many
      graphics::axis(1, at = mids, labels = seq_len(k), tick = FALSE, las = if (k > 12) 2 else 1,
                     cex.axis = if (k > 20) 0.6 else 0.9, gap.axis = 0)
      if (any(tab$original)) {
        graphics::legend("topright", legend = "the fit's own choice", fill = "firebrick",
                         bty = "n", cex = 0.8)
      }
    })
}

# The CV error of each model relative to the training mean's, the lowest in red; the axis
# label explains the marks (a legend would cover points or the line at 1).
comparison_panel <- function(x) {
  function(gp) {
    tab <- x$table
    ord <- rev(seq_len(nrow(tab)))
    rel <- tab$relative[ord]
    lim <- gp$xlim %||% range(c(rel, 1), na.rm = TRUE)
    do.call(graphics::dotchart, with_gp(
      list(x = rel, labels = tab$name[ord], xlim = lim, pch = gp$pch %||% 19,
           color = (gp$col %||% "black")[1],
           xlab = "CV error / CV error of the training mean (dashed: 1; red: the lowest)",
           main = gp$main %||% "Models on the same folds"),
      gp, c("xlab", "ylab", "cex")))
    graphics::abline(v = 1, lty = 2, col = "grey40")
    best <- which.min(rel)
    if (length(best)) graphics::points(rel[best], best, pch = 19, col = "firebrick", cex = 1.3)
  }
}
