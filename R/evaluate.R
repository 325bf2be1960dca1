# Coefficient functions evaluated at points of the user's choice, through the bases the
# model was fitted in (not by interpolating the values on the fitted grids).

# The families whose coefficients are B-spline expansions on both sides (or, for the
# multiple-output fit, on the predictor side), kept in the routine's raw result.
basis_families <- c("ff", "mo")

# Coefficients of a fit at `grid_x` (points of each predictor's range: a vector for one
# predictor, a named list for several) and `grid_y` (points of the response's range); NULL
# keeps the fitted grid.
coefficients_at <- function(fit, grid_x = NULL, grid_y = NULL) {
  if (!fit$family %in% basis_families) {
    arg_error(if (!is.null(grid_x)) "grid_x" else "grid_y",
              sprintf("the %s keeps its coefficients on its fitted grids only; evaluation at other points needs a fit in B-spline bases (fit_ff(), fit_mo())",
                      tolower(family_title(fit$family))))
  }
  grids_x <- fit$grids$x
  at_x <- evaluation_points_x(grid_x, grids_x)
  curve_response <- inherits(fit$data$y, "qv_curves")
  if (!is.null(grid_y) && (fit$family == "mo" || !curve_response)) {
    arg_error("grid_y", "this fit works on the response's grid values (no response basis): its coefficients exist on the fitted response grid only")
  }
  spec_x <- fit$settings$basis_x
  px <- list(curves = lapply(grids_x, function(g) list(grid = g)), scaling = fit$scaling$x,
             bases = lapply(names(grids_x), function(name) {
               basis_on_grid(spec_x, grids_x[[name]], fit$n_basis$x[[name]])
             }))
  names(px$bases) <- names(grids_x)
  raw <- fit$raw
  gamma <- raw$gamma.expan.coef
  pz <- if (!is.null(fit$data$z)) list(scaling = fit$scaling$z, values = fit$data$z)
  if (fit$family == "mo") {
    py <- mo_response_pieces(fit)
    to_response <- NULL
  } else {
    g_y <- fit$grids$y
    points_y <- if (is.null(grid_y)) g_y else check_points(grid_y, range(g_y), "grid_y")
    to_response <- t(basis_at(fit$settings$basis_y, fit$n_basis$y, range(g_y), points_y))
    py <- list(scaling = fit$scaling$y, grid = points_y, names = grid_names(points_y))
  }
  out <- ff_coefficients(px, py, raw$mu.expan.coef, raw$beta.expan.coef, gamma, pz,
                         to_response = to_response)
  # the surfaces at the chosen predictor points: the same expansion, other basis values
  for (name in names(at_x)) {
    g <- grids_x[[name]]
    fitted_rows <- t(px$bases[[name]]$values)
    new_rows <- basis_at(spec_x, fit$n_basis$x[[name]], range(g), at_x[[name]])
    # beta(s, .) = B(s)' K for one K: recover K from the fitted rows by least squares (the
    # basis matrix on the fitted grid has full column rank)
    k <- qr.solve(fitted_rows, out$beta[[name]])
    surface <- new_rows %*% k
    dimnames(surface) <- list(s = grid_names(at_x[[name]]), t = colnames(out$beta[[name]]))
    out$beta[[name]] <- surface
  }
  out
}

# The multiple-output fit's response side: its values are on the grid (or are outputs).
mo_response_pieces <- function(fit) {
  y <- fit$data$y
  if (inherits(y, "qv_curves")) {
    g <- y$grid
    width <- grid_width(g)
    u <- if (width > 0) (g - g[1]) / width else 0
    w <- if (width > 0) quadrature_weights(u) else 1
    return(list(scaling = fit$scaling$y, grid = g, unweight = 1 / sqrt(w * length(g))))
  }
  list(scaling = fit$scaling$y, grid = seq_len(NCOL(y)), names = colnames(y),
       unweight = rep(1, NCOL(y)))
}

# The predictor points asked for, checked against each predictor's fitted range: a vector for
# a fit with one predictor, else a named list (predictors left out keep their grid).
evaluation_points_x <- function(grid_x, grids_x) {
  if (is.null(grid_x)) return(list())
  if (!is.list(grid_x)) {
    if (length(grids_x) != 1L) {
      arg_error("grid_x", sprintf("the model has %d predictors: give a named list of points (%s)",
                                  length(grids_x), paste(names(grids_x), collapse = ", ")))
    }
    grid_x <- stats::setNames(list(grid_x), names(grids_x))
  }
  if (is.null(names(grid_x)) || !all(names(grid_x) %in% names(grids_x))) {
    arg_error("grid_x", sprintf("expected points for the predictors %s",
                                paste0("'", names(grids_x), "'", collapse = ", ")))
  }
  out <- lapply(names(grid_x), function(name) {
    label <- if (length(grids_x) == 1L) "grid_x" else sprintf("grid_x$%s", name)
    check_points(grid_x[[name]], range(grids_x[[name]]), label)
  })
  names(out) <- names(grid_x)
  out
}

# Points inside a fitted range [lo, hi]: finite numbers; outside is an error naming `arg`.
check_points <- function(points, limits, arg) {
  if (!is.numeric(points) || !length(points) || any(!is.finite(points))) {
    arg_error(arg, "expected finite numeric points")
  }
  tol <- 1e-10 * max(1, diff(limits))
  outside <- points < limits[1] - tol | points > limits[2] + tol
  if (any(outside)) {
    arg_error(arg, sprintf("%g is outside the fitted range [%g, %g]", points[outside][1],
                           limits[1], limits[2]))
  }
  as.double(pmin(pmax(points, limits[1]), limits[2]))
}
