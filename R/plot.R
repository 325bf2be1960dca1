# Base-graphics plots of curve data and of fitted models.

# A diverging palette with its breaks centred at 0, for coefficient surfaces.
diverging_colours <- function(values, n = 64L) {
  m <- max(abs(values), .Machine$double.eps)
  list(col = grDevices::hcl.colors(n, "Blue-Red 3"),
       breaks = seq(-m, m, length.out = n + 1L))
}

#' Plot curve data
#'
#' Draws the curves against their grid.
#' @param x A "qv_curves" object.
#' @param col,lty Colour and line type of the curves.
#' @param xlab,ylab,main Axis labels and title.
#' @param ... Passed to [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' plot(weather$temperature)
#' @export
plot.qv_curves <- function(x, col = grDevices::adjustcolor("grey20", 0.5), lty = 1,
                           xlab = "grid", ylab = if (is.null(x$name)) "value" else x$name,
                           main = "", ...) {
  graphics::matplot(x$grid, t(x$values), type = "l", col = col, lty = lty, xlab = xlab,
                    ylab = ylab, main = main, ...)
  invisible(x)
}

#' Plot a fitted model
#'
#' Base-graphics views of a fit: `"surface"` draws each coefficient surface beta_i(s, t) as
#' a heat map with contours on the real grids (a diverging palette centred at 0, so blue is
#' negative and red positive); `"intercept"` the intercept curve (and covariate effect
#' curves); `"fitted"` observed (points) against fitted (lines) curves for a few
#' observations.
#'
#' @param x A fitted model.
#' @param which Which views to draw, any of "surface", "intercept", "fitted".
#' @param n_curves Number of observations shown by the "fitted" view.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' fit <- fit_ff(gait$hip, gait$knee, folds = 5)
#' plot(fit)
#' plot(fit, which = "fitted")
#' @export
plot.qv_fit <- function(x, which = c("surface", "intercept", "fitted"), n_curves = 6,
                        ...) {
  which <- match.arg(which, several.ok = TRUE)
  cf <- coef(x)
  panels <- list()
  if ("surface" %in% which) panels <- c(panels, surface_panels(x, cf))
  if ("intercept" %in% which) panels <- c(panels, intercept_panels(x, cf))
  if ("fitted" %in% which) panels <- c(panels, list(function() fitted_panel(x, n_curves)))
  draw_panels(panels)
  invisible(x)
}

# One panel per coefficient surface (a matrix) or coefficient curve (a vector); arrays hold
# one surface per slice along their third dimension.
surface_panels <- function(x, cf) {
  panels <- list()
  for (name in names(cf$beta)) {
    b <- cf$beta[[name]]
    if (length(dim(b)) == 3L) {
      slices <- dimnames(b)[[3]]
      for (k in seq_len(dim(b)[3])) {
        panels <- c(panels, list(local({
          s <- x$data$x[[name]]$grid
          m <- b[, , k]
          title <- sprintf("%s, %s", name, slices[k])
          function() draw_surface(s, x$grids$y, m, title)
        })))
      }
    } else if (is.matrix(b) && inherits(x$data$y, "qv_curves")) {
      panels <- c(panels, list(local({
        s <- x$data$x[[name]]$grid
        m <- b
        title <- sprintf("beta: %s", name)
        function() draw_surface(s, x$grids$y, m, title)
      })))
    } else {
      panels <- c(panels, list(local({
        s <- x$data$x[[name]]$grid
        m <- as.matrix(b)
        title <- sprintf("beta: %s", name)
        function() {
          graphics::matplot(s, m, type = "l", lty = 1, xlab = name, ylab = "coefficient",
                            main = title)
          graphics::abline(h = 0, col = "grey60", lty = 3)
        }
      })))
    }
  }
  panels
}

draw_surface <- function(s, t, m, title) {
  pal <- diverging_colours(m)
  # a raster has no seams between cells, but needs equally spaced grids
  graphics::image(s, t, m, col = pal$col, breaks = pal$breaks, xlab = "s (predictor grid)",
                  ylab = "t (response grid)", main = title,
                  useRaster = equally_spaced(s) && equally_spaced(t))
  graphics::contour(s, t, m, add = TRUE, drawlabels = TRUE, col = "grey25", labcex = 0.6)
}

intercept_panels <- function(x, cf) {
  panels <- list()
  if (length(cf$intercept) > 1L) {
    t <- if (inherits(x$data$y, "qv_curves")) x$data$y$grid else seq_along(cf$intercept)
    panels <- c(panels, list(function() {
      graphics::plot(t, cf$intercept, type = "l", xlab = "t (response grid)",
                     ylab = "intercept", main = "Intercept")
    }))
  }
  if (!is.null(cf$gamma)) {
    panels <- c(panels, list(function() {
      t <- x$data$y$grid
      graphics::matplot(t, t(cf$gamma), type = "l", lty = seq_len(nrow(cf$gamma)),
                        col = seq_len(nrow(cf$gamma)), xlab = "t (response grid)",
                        ylab = "effect per unit", main = "Covariate effects")
      graphics::abline(h = 0, col = "grey60", lty = 3)
      graphics::legend("topright", legend = rownames(cf$gamma), lty = seq_len(nrow(cf$gamma)),
                       col = seq_len(nrow(cf$gamma)), bty = "n", cex = 0.8)
    }))
  }
  panels
}

fitted_panel <- function(x, n_curves) {
  y <- response_values(x)
  fit <- fitted(x)
  if (inherits(x$data$y, "qv_curves")) {
    rows <- seq_len(min(n_curves, nrow(y)))
    t <- x$data$y$grid
    cols <- grDevices::hcl.colors(length(rows), "Dark 3")
    graphics::matplot(t, t(y[rows, , drop = FALSE]), type = "p", pch = 20, cex = 0.4,
                      col = cols, xlab = "t (response grid)", ylab = "response",
                      main = "Observed (points) and fitted (lines)")
    graphics::matlines(t, t(fit[rows, , drop = FALSE]), lty = 1, col = cols)
  } else {
    graphics::plot(as.vector(fit), as.vector(y), xlab = "fitted", ylab = "observed",
                   main = "Observed against fitted")
    graphics::abline(0, 1, col = "grey50", lty = 2)
  }
}

# Draws the panels (functions of no argument) on one page, `cols` to a row, and restores the
# device's layout.
draw_panels <- function(panels, cols = ceiling(sqrt(length(panels)))) {
  if (length(panels) > 1L) {
    old <- graphics::par(mfrow = c(ceiling(length(panels) / cols), cols))
    on.exit(graphics::par(old))
  }
  for (draw in panels) draw()
}

# ---- scalar-on-function fits ----

#' @rdname qv_sof-methods
#' @export
plot.qv_sofw <- function(x, which = c("coef", "fitted"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  draw_sof_plots(x, which, function(name) {
    grid <- x$data$x[[name]]$grid
    # breakpoints k / 2^L of the finest chosen level on the predictor's grid
    marks <- grid[1] + grid_width(grid) * seq(0, 1, by = 2^-x$chosen$level)
    graphics::rug(marks, col = "grey40")
    graphics::mtext(sprintf("wavelet levels 0-%d (shift %g)", x$chosen$level, x$chosen$shift),
                    side = 3, line = 0.2, cex = 0.7)
  })
}

# Coefficient-function panels (with `decorate(name)` called on each) and the observed
# against fitted panel.
draw_sof_plots <- function(x, which, decorate = NULL) {
  panels <- list()
  cf <- coef(x)
  if ("coef" %in% which) {
    for (name in names(cf$beta)) {
      panels <- c(panels, list(local({
        nm <- name
        function() {
          b <- as.matrix(cf$beta[[nm]])
          grid <- x$data$x[[nm]]$grid
          graphics::matplot(grid, b, type = "l", lty = 1, col = seq_len(ncol(b)), xlab = sprintf("s (grid of %s)", nm),
                            ylab = "coefficient function", main = sprintf("beta: %s", nm))
          graphics::abline(h = 0, col = "grey60", lty = 3)
          if (ncol(b) > 1L) {
            graphics::legend("topright", legend = colnames(b), lty = 1, col = seq_len(ncol(b)),
                             bty = "n", cex = 0.8)
          }
          if (!is.null(decorate)) decorate(nm)
        }
      })))
    }
  }
  if ("fitted" %in% which) panels <- c(panels, list(function() fitted_panel(x, 0L)))
  draw_panels(panels)
  invisible(x)
}

#' @rdname qv_sof-methods
#' @export
plot.qv_sofg <- function(x, which = c("coef", "fitted"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  draw_sof_plots(x, which)
}

# ---- interaction fits ----

#' @rdname qv_ffi-methods
#' @export
plot.qv_ffi <- function(x, which = c("main", "interaction", "fitted"), times = NULL, ...) {
  which <- match.arg(which)
  cf <- x$coefficients
  grid_y <- x$data$y$grid
  panels <- list()
  if (which == "fitted") {
    panels <- list(function() fitted_panel(x, 6))
  } else if (which == "main") {
    shown <- intersect(names(x$data$x), x$effects)
    if (!length(shown)) arg_error("which", "the model has no main effect")
    panels <- lapply(shown, function(a) {
      function() draw_surface(x$data$x[[a]]$grid, grid_y, cf$beta[[a]],
                              sprintf("main effect: %s", a))
    })
  } else {
    if (!any(grepl(":", x$effects, fixed = TRUE))) {
      arg_error("which", "the model has no interaction")
    }
    if (is.null(times)) {
      times <- grid_y[unique(round(1 + (length(grid_y) - 1) * c(1, 3, 5) / 6))]
    }
    at <- response_points(times, grid_y)
    cf$interaction <- fit_interactions(x, at)
    for (e in names(cf$interaction)) {
      ab <- strsplit(e, ":", fixed = TRUE)[[1]]
      for (k in seq_along(at)) {
        panels <- c(panels, list(local({
          m <- cf$interaction[[e]][, , k]
          title <- sprintf("%s at t = %s", e, format(grid_y[at[k]], digits = 3))
          s <- x$data$x[[ab[1]]]$grid
          r <- x$data$x[[ab[2]]]$grid
          labels <- sprintf("%s (grid of %s)", c("s", "r"), ab)
          function() {
            pal <- diverging_colours(m)
            graphics::image(s, r, m, col = pal$col, breaks = pal$breaks, xlab = labels[1],
                            ylab = labels[2], main = title)
            graphics::contour(s, r, m, add = TRUE, col = "grey25", labcex = 0.6)
          }
        })))
      }
    }
  }
  cols <- if (which == "interaction") length(panels) / length(cf$interaction) else
    ceiling(sqrt(length(panels)))
  draw_panels(panels, cols)
  invisible(x)
}
