# Curve data: a matrix of values (one curve a row) with the grid it was observed on.

#' Curve data on a grid
#'
#' `curves()` bundles curves observed on a common grid: a numeric matrix with one curve a
#' row and the strictly increasing grid of its columns. Every fit accepts such an object, a
#' plain numeric matrix (taken as observed on `grid = seq(0, 1, length.out = ncol)`) or, for
#' several functional predictors, a named list of them, each with its own grid.
#'
#' Grids may be unevenly spaced: the fits integrate by the trapezoid rule on the grid given
#' here. NA, NaN or Inf values are an error that names the offending rows; nothing is dropped
#' silently.
#'
#' @param values A numeric matrix, n curves x T grid points (a vector is one curve).
#' @param grid The T grid points, strictly increasing; default T equally spaced points on
#'   \[0, 1\].
#' @param name Optional label of the curves (used as the predictor's name in fits when the
#'   curves are not given in a named list).
#' @return An object of class "qv_curves": a list with `values` (n x T matrix), `grid` and
#'   `name`.
#' @seealso [as_curves()] for long data frames, [fit_ff()].
#' @examples
#' temp <- weather$temperature
#' temp
#' x <- curves(matrix(rnorm(30), 3), grid = c(0, 0.1, 0.3, 0.6, 0.8, 0.9, 1, 1.5, 2, 3))
#' x[2:3]
#' @export
curves <- function(values, grid = NULL, name = NULL) {
  new_curves(values, grid, name, arg = "values")
}

# The constructor behind curves() and as_curves(); `arg` names the user's argument in errors.
new_curves <- function(values, grid = NULL, name = NULL, arg = "values") {
  if (is.data.frame(values)) values <- as.matrix(values)
  if ((is.numeric(values) || is.logical(values)) && is.null(dim(values))) {
    values <- matrix(values, nrow = 1L, dimnames = list(NULL, names(values)))
  }
  if (!(is.numeric(values) || is.logical(values)) || !is.matrix(values)) {
    arg_error(arg, "expected a numeric matrix with one curve a row, got ", class(values)[1])
  }
  if (nrow(values) == 0L || ncol(values) == 0L) {
    arg_error(arg, sprintf("the curves matrix is empty (%d x %d)", nrow(values), ncol(values)))
  }
  storage.mode(values) <- "double"
  check_finite_values(values, arg)
  if (is.null(grid)) grid <- seq(0, 1, length.out = ncol(values))
  grid <- check_grid(grid, ncol(values), arg)
  if (!is.null(name) && (!is.character(name) || length(name) != 1L || is.na(name))) {
    arg_error("name", "expected a single character string")
  }
  structure(list(values = values, grid = grid, name = name), class = "qv_curves")
}

#' Make curve data from a matrix or a long data frame
#'
#' `as_curves()` turns a matrix (one curve a row) or a long data frame (one row per curve
#' and grid point) into a "qv_curves" object. A long data frame must hold every curve on
#' the same grid, each (curve, grid point) pair once.
#'
#' @param x A matrix, a data frame in long format, or a "qv_curves" object (returned as is).
#' @param grid For a matrix: the grid of its columns (default equally spaced on \[0, 1\]).
#' @param name Optional label of the curves.
#' @param id,arg,value For a long data frame: the names of its columns holding the curve
#'   identifier, the grid point and the value.
#' @param ... Not used.
#' @return A "qv_curves" object; for a data frame the curves are in order of first
#'   appearance of their id (the ids become row names) and the grid is sorted.
#' @examples
#' long <- data.frame(id = rep(c("a", "b"), each = 4), t = rep(c(0, 1, 3, 4), 2),
#'                    y = c(1, 2, 2, 1, 0, 1, 1, 0))
#' as_curves(long, id = "id", arg = "t", value = "y")$values
#' @export
as_curves <- function(x, ...) UseMethod("as_curves")

#' @rdname as_curves
#' @export
as_curves.qv_curves <- function(x, ...) x

#' @rdname as_curves
#' @export
as_curves.default <- function(x, grid = NULL, name = NULL, ...) {
  new_curves(x, grid, name, arg = "x")
}

#' @rdname as_curves
#' @export
as_curves.data.frame <- function(x, grid = NULL, name = NULL, id = "id", arg = "arg",
                                 value = "value", ...) {
  for (col in c(id, arg, value)) {
    if (!is.character(col) || length(col) != 1L || !col %in% names(x)) {
      arg_error("x", sprintf("has no column '%s' (columns: %s)", col,
                             paste(names(x), collapse = ", ")))
    }
  }
  ids <- x[[id]]
  args <- x[[arg]]
  vals <- x[[value]]
  if (!is.numeric(args)) arg_error("x", sprintf("column '%s' must be numeric", arg))
  if (!is.numeric(vals)) arg_error("x", sprintf("column '%s' must be numeric", value))
  id_levels <- unique(ids)
  grid_points <- sort(unique(args))
  row <- match(ids, id_levels)
  col <- match(args, grid_points)
  cell <- (col - 1) * length(id_levels) + row
  if (anyDuplicated(cell)) {
    dup <- which(duplicated(cell))[1]
    arg_error("x", sprintf("curve '%s' has more than one value at %s = %g",
                           ids[dup], arg, args[dup]))
  }
  counts <- tabulate(row, length(id_levels))
  if (any(counts != length(grid_points))) {
    short <- id_levels[counts != length(grid_points)]
    arg_error("x", sprintf("every curve needs a value at each of the %d grid points; curve%s %s lack%s some",
                           length(grid_points), if (length(short) > 1L) "s" else "",
                           paste(utils::head(short, 5), collapse = ", "),
                           if (length(short) > 1L) "" else "s"))
  }
  values <- matrix(NA_real_, length(id_levels), length(grid_points),
                   dimnames = list(as.character(id_levels), NULL))
  values[cell] <- vals
  new_curves(values, if (is.null(grid)) grid_points else grid, name, arg = "x")
}

#' @export
print.qv_curves <- function(x, ...) {
  label <- if (is.null(x$name)) "" else sprintf(" '%s'", x$name)
  even <- equally_spaced(x$grid)
  cat(sprintf("<qv_curves%s> %d curve%s on %d %s grid points in [%g, %g]\n", label,
              nrow(x$values), if (nrow(x$values) == 1L) "" else "s", length(x$grid),
              if (even) "equally spaced" else "unevenly spaced", x$grid[1],
              x$grid[length(x$grid)]))
  invisible(x)
}

#' Subset curve data
#'
#' Selects curves (rows) and, optionally, grid points.
#' @param x A "qv_curves" object.
#' @param i Curves to keep (indices, names or logical), as for matrix rows.
#' @param j Grid points to keep (indices or logical).
#' @param ... Not used.
#' @return A "qv_curves" object.
#' @examples
#' weather$temperature[1:5]
#' @export
`[.qv_curves` <- function(x, i, j, ...) {
  values <- x$values
  grid <- x$grid
  if (!missing(i)) values <- values[i, , drop = FALSE]
  if (!missing(j)) {
    values <- values[, j, drop = FALSE]
    grid <- grid[j]
  }
  new_curves(values, grid, x$name, arg = "x")
}

#' @export
as.matrix.qv_curves <- function(x, ...) x$values

# Trapezoid weights of a grid: sum_k w_k f(grid_k) approximates the integral of f over the
# grid's range (a single point weighs 1).
quadrature_weights <- function(grid) {
  n_points <- length(grid)
  if (n_points == 1L) return(1)
  h <- diff(grid)
  (c(h, 0) + c(0, h)) / 2
}

# A qv_curves object, a numeric matrix, or a (named) list of them -> a named list of
# qv_curves ("x1", "x2", ... where no name is given), every value checked.
as_curve_list <- function(x, arg = "x") {
  single <- inherits(x, "qv_curves") || is.matrix(x) || is.data.frame(x) ||
    (is.numeric(x) && is.null(dim(x)))
  items <- if (single) list(x) else x
  if (!is.list(items) || length(items) == 0L) {
    arg_error(arg, "expected curves: a qv_curves object, a numeric matrix or a list of them")
  }
  given <- names(items)
  if (is.null(given)) given <- rep("", length(items))
  if (anyNA(given)) {
    arg_error(arg, sprintf("predictor %d of the list has the name NA; name every predictor (or none)",
                           which(is.na(given))[1]))
  }
  out <- vector("list", length(items))
  labels <- character(length(items))
  for (k in seq_along(items)) {
    item <- items[[k]]
    label <- if (length(items) == 1L) arg else sprintf("%s[[%d]]", arg, k)
    if (inherits(item, "qv_curves")) {
      out[[k]] <- new_curves(item$values, item$grid, item$name, arg = label)
    } else if (is.data.frame(item) || is.matrix(item) || is.numeric(item)) {
      out[[k]] <- new_curves(item, NULL, NULL, arg = label)
    } else {
      arg_error(label, "expected a qv_curves object or a numeric matrix, got ",
                class(item)[1])
    }
    labels[k] <- if (nzchar(given[k])) given[k] else if (!is.null(out[[k]]$name) &&
                                                         length(items) == 1L) {
      out[[k]]$name
    } else {
      paste0("x", k)
    }
  }
  if (anyDuplicated(labels)) {
    arg_error(arg, sprintf("predictor names must be distinct ('%s' repeats)",
                           labels[duplicated(labels)][1]))
  }
  n <- vapply(out, function(cv) nrow(cv$values), integer(1))
  if (any(n != n[1])) {
    k <- which(n != n[1])[1]
    arg_error(arg, sprintf("predictor '%s' has %d curves, but '%s' has %d", labels[k], n[k],
                           labels[1], n[1]))
  }
  names(out) <- labels
  out
}
