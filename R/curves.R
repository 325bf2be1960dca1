# Curve data: a matrix of values (one curve a row) on the grid of its columns. Curves
# observed at different points share the union of their grids, with NA where a curve has
# no observation; the rows are the curves' ids.

#' Curve data on a grid
#'
#' `curves()` bundles curves: a numeric matrix with one curve a row and the strictly
#' increasing grid of its columns. Every fit accepts such an object, a plain numeric matrix
#' (taken as observed on `grid = seq(0, 1, length.out = ncol)`) or, for several functional
#' predictors, a named list of them, each with its own grid.
#'
#' Grids may be unevenly spaced: the fits integrate by the trapezoid rule on the grid given
#' here.
#'
#' **Gaps and a grid per curve.** A curve object stores every curve on one grid, the union
#' of the points at which any curve was observed; NA marks a point at which a curve was not
#' observed (NaN counts as NA, Inf is an error). So the values matrix is itself the record
#' of which points were observed (see [observed()]). Curves each observed on their own
#' points come in as a list of value vectors with a list of grids of the same lengths (or
#' in long format through [as_curves()]). For very irregular designs (each curve at its own
#' random times) the union grid has up to one column per observation; bring such curves
#' onto a common, coarser grid with [smooth_curves()] (its `grid` argument), which every
#' fit needs anyway for curves with gaps. A curve without any observed value is an error
#' that names it; only selecting rows by NA (as `merge(all.x = TRUE)` does for rows without
#' a match) gives such a missing curve, which [smooth_curves()] and the fits refuse by name.
#'
#' **Curves as R data.** `dim()` is (curves x grid points), so `nrow()`, `ncol()` and
#' `NROW()` work; the row names of the values are the curves' ids (`rownames()`). `length()`
#' is *not* redefined: a curve object is a list of its fields, and `length()` counts them;
#' use `nrow()` for the number of curves. `[` selects curves and grid points, `c()` and
#' `rbind()` stack curves on one grid, `as.data.frame()` gives the long format back (or,
#' inside [data.frame()], a column of curves), and `mean()`, `summary()`, `head()`,
#' `format()`, `print()` and `plot()` have methods. A curve object can be a column of a
#' data frame: `df$temperature <- weather$temperature` or
#' `data.frame(id = 1:35, temperature = weather$temperature)`; the column follows the
#' frame's rows through `[`, `head()`, `subset()`, `merge()` (inner and `all.x`) and
#' `split()` and prints one short summary per curve. `rbind()` of such data frames is an
#' error (it would lengthen the column as a plain vector): `rbind()` the curve columns and
#' rebuild the frame.
#'
#' @param values A numeric matrix, n curves x T grid points (a vector is one curve; NA marks
#'   a point not observed), or a list of numeric vectors, one curve each, with `grid` a list
#'   of their grids.
#' @param grid The T grid points, strictly increasing; default T equally spaced points on
#'   \[0, 1\]. With `values` a list: a list of one grid per curve (each strictly increasing,
#'   as long as its curve).
#' @param name Optional label of the curves (used as the predictor's name in fits when the
#'   curves are not given in a named list).
#' @param label,unit Optional axis label and unit of the values (for plots), e.g.
#'   `label = "temperature", unit = "deg C"`.
#' @return An object of class "qv_curves": a list with `values` (n x T matrix, NA at points
#'   not observed, row names the ids), `grid`, `name`, `label` and `unit`; curves made by
#'   [smooth_curves()] also carry `smoothing`, the record of that step.
#' @seealso [as_curves()] for long data frames, [smooth_curves()] to fill gaps, [fit_ff()].
#' @examples
#' temp <- weather$temperature
#' temp
#' dim(temp)
#' x <- curves(matrix(rnorm(30), 3), grid = c(0, 0.1, 0.3, 0.6, 0.8, 0.9, 1, 1.5, 2, 3))
#' x[2:3]
#' # two curves, each on its own points
#' g <- curves(list(a = c(1, 2, 4), b = c(0, 3)), grid = list(c(0, 1, 3), c(0.5, 3)))
#' g$values
#' @export
curves <- function(values, grid = NULL, name = NULL, label = NULL, unit = NULL) {
  if (is.list(values) && !is.data.frame(values)) {
    return(curves_from_list(values, grid, name, label, unit))
  }
  if (is.list(grid)) {
    arg_error("grid", "a list of grids (one per curve) needs 'values' as a list of curves")
  }
  new_curves(values, grid, name, arg = "values", grid_arg = "grid", label = label,
             unit = unit)
}

# Curves each on its own grid: values on the union of the grids, NA elsewhere.
curves_from_list <- function(values, grid, name, label, unit) {
  if (length(values) == 0L) arg_error("values", "the list of curves is empty")
  if (!is.list(grid) || length(grid) != length(values)) {
    arg_error("grid", sprintf("with 'values' a list of %d curves, expected a list of %d grids",
                              length(values), length(values)))
  }
  for (k in seq_along(values)) {
    if (!is.numeric(values[[k]]) && !(is.logical(values[[k]]) && all(is.na(values[[k]])))) {
      arg_error("values", sprintf("curve %d is not a numeric vector", k))
    }
    check_grid(grid[[k]], length(values[[k]]), sprintf("grid[[%d]]", k))
  }
  points <- sort(unique(unlist(grid, use.names = FALSE)))
  m <- matrix(NA_real_, length(values), length(points),
              dimnames = list(names(values), NULL))
  for (k in seq_along(values)) m[k, match(grid[[k]], points)] <- values[[k]]
  new_curves(m, points, name, arg = "values", grid_arg = "grid", label = label, unit = unit)
}

# The constructor behind curves(), as_curves() and the methods; `arg` and `grid_arg` name
# the user's arguments in errors.
new_curves <- function(values, grid = NULL, name = NULL, arg = "values", grid_arg = arg,
                       label = NULL, unit = NULL, smoothing = NULL,
                       allow_missing = FALSE) {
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
  # Assigned only when they change: an assignment copies the caller's matrix, which for a
  # million curves is a matrix too many.
  if (storage.mode(values) != "double") storage.mode(values) <- "double"
  check_curve_values(values, arg, allow_missing)
  if (is.null(grid)) grid <- seq(0, 1, length.out = ncol(values))
  if (!is.numeric(grid) && !is.null(grid)) {
    arg_error(grid_arg, sprintf("the grid must be numeric (the points at which the curves were observed), got %s%s",
                                class(grid)[1],
                                if (is.character(grid) || is.factor(grid))
                                  "; for labels such as month names give their positions (1, 2, ...) as the grid" else ""))
  }
  grid <- check_grid(grid, ncol(values), grid_arg)
  if (!is.null(colnames(values))) colnames(values) <- NULL
  list_fields <- list(name = name, label = label, unit = unit)
  for (field in names(list_fields)) {
    v <- list_fields[[field]]
    if (!is.null(v) && (!is.character(v) || length(v) != 1L || is.na(v))) {
      arg_error(field, "expected a single character string")
    }
  }
  structure(list(values = values, grid = grid, name = name, label = label, unit = unit,
                 smoothing = smoothing), class = "qv_curves")
}

# Values of curves: NA marks a gap, Inf is an error, and every curve needs at least one
# observed value (the error names the first such curves).
check_curve_values <- function(values, arg, allow_missing = FALSE) {
  if (!anyNA(values) && is.finite(sum(values))) return(invisible(values))
  infinite <- is.infinite(values)
  if (any(infinite)) {
    arg_error(arg, "Inf values in ", describe_rows(which(rowSums(infinite) > 0)),
              "; mark points not observed as NA")
  }
  if (allow_missing) return(invisible(values))
  empty <- which(rowSums(!is.na(values)) == 0L)
  if (length(empty)) {
    arg_error(arg, sprintf("%s no observed value (%s)",
                           if (length(empty) == 1L) "a curve has" else "curves have",
                           describe_curves(empty, rownames(values))))
  }
  invisible(values)
}

# "curve 'Victoria' (row 3)" / "curves 'a' (row 1), 'c' (row 3)": the first curves of a check.
describe_curves <- function(rows, ids = NULL, shown = 5L) {
  first <- rows[seq_len(min(length(rows), shown))]
  each <- if (is.null(ids)) sprintf("row %d", first) else sprintf("'%s' (row %d)", ids[first], first)
  more <- if (length(rows) > shown) sprintf(" and %d more", length(rows) - shown) else ""
  paste0(if (length(rows) == 1L) "curve " else "curves ", paste(each, collapse = ", "), more)
}

#' Which points of curves were observed
#'
#' @param x A "qv_curves" object.
#' @return A logical matrix like `x$values`: TRUE where the curve was observed. For curves
#'   made complete by [smooth_curves()], the points observed before smoothing.
#' @examples
#' x <- curves(rbind(c(1, NA, 3), c(NA, 2, 2)))
#' observed(x)
#' @export
observed <- function(x) {
  if (!inherits(x, "qv_curves")) arg_error("x", "expected a qv_curves object, got ", class(x)[1])
  if (!is.null(x$smoothing$observed)) return(x$smoothing$observed)
  !is.na(x$values)
}

#' Make curve data from a matrix or a long data frame
#'
#' `as_curves()` turns a matrix (one curve a row) or a long data frame (one row per curve
#' and grid point) into a "qv_curves" object. In a long data frame each curve may be
#' observed at its own points (the curves then share the union of those points as their
#' grid, NA marking the points a curve lacks), and rows whose value is NA are points not
#' observed; each (curve, point) pair may occur once. Curves with gaps are brought onto a
#' complete grid by [smooth_curves()] (the fits do that themselves).
#'
#' @param x A matrix, a data frame in long format, or a "qv_curves" object (returned as is).
#' @param grid For a matrix: the grid of its columns (default equally spaced on \[0, 1\]).
#' @param name Optional label of the curves.
#' @param label,unit Optional axis label and unit of the values.
#' @param id,arg,value For a long data frame: the names of its columns holding the curve
#'   identifier, the grid point (numeric) and the value.
#' @param ... Not used (an error if given).
#' @return A "qv_curves" object; for a data frame the curves are in order of first
#'   appearance of their id (the ids become row names) and the grid is sorted.
#' @examples
#' long <- data.frame(id = rep(c("a", "b"), each = 4), t = rep(c(0, 1, 3, 4), 2),
#'                    y = c(1, 2, 2, 1, 0, 1, 1, 0))
#' as_curves(long, id = "id", arg = "t", value = "y")$values
#' # chicks weighed on their own days, some stopping early
#' cw <- as_curves(as.data.frame(ChickWeight), id = "Chick", arg = "Time", value = "weight")
#' cw
#' @export
as_curves <- function(x, ...) UseMethod("as_curves")

#' @rdname as_curves
#' @export
as_curves.qv_curves <- function(x, ...) {
  check_dots("as_curves", ...)
  x
}

#' @rdname as_curves
#' @export
as_curves.default <- function(x, grid = NULL, name = NULL, label = NULL, unit = NULL, ...) {
  check_dots("as_curves", ...)
  new_curves(x, grid, name, arg = "x", grid_arg = "grid", label = label, unit = unit)
}

#' @rdname as_curves
#' @export
as_curves.data.frame <- function(x, grid = NULL, name = NULL, id = "id", arg = "arg",
                                 value = "value", label = NULL, unit = NULL, ...) {
  check_dots("as_curves", ...)
  if (!is.null(grid)) {
    arg_error("grid", "a long data frame carries its grid in the column named by 'arg'")
  }
  columns <- list(id = id, arg = arg, value = value)
  for (what in names(columns)) {
    col <- columns[[what]]
    if (!is.character(col) || length(col) != 1L || is.na(col)) {
      arg_error(what, sprintf("expected one column name of 'x', got %s",
                              if (is.character(col)) paste0(length(col), " names") else class(col)[1]))
    }
    if (!col %in% names(x)) {
      arg_error(what, sprintf("'x' has no column '%s' (columns: %s)", col,
                              paste(names(x), collapse = ", ")))
    }
  }
  ids <- x[[id]]
  args <- x[[arg]]
  vals <- x[[value]]
  if (!is.numeric(args)) {
    arg_error("arg", sprintf("column '%s' must be numeric (the points of the grid), got %s",
                             arg, class(args)[1]))
  }
  if (!is.numeric(vals) && !(is.logical(vals) && all(is.na(vals)))) {
    arg_error("value", sprintf("column '%s' must be numeric, got %s", value, class(vals)[1]))
  }
  if (anyNA(ids)) {
    arg_error("id", sprintf("column '%s' holds NA in %s; every row needs the curve it belongs to",
                            id, describe_rows(which(is.na(ids)))))
  }
  if (anyNA(args) || any(is.infinite(args))) {
    arg_error("arg", sprintf("column '%s' holds NA or Inf in %s; every row needs the point it was observed at",
                             arg, describe_rows(which(!is.finite(args)))))
  }
  if (any(is.infinite(vals))) {
    arg_error("value", sprintf("column '%s' holds Inf in %s", value,
                               describe_rows(which(is.infinite(vals)))))
  }
  id_levels <- unique(ids)
  if (is.factor(ids)) id_levels <- droplevels(id_levels)
  row <- match(ids, id_levels)
  grid_points <- sort(unique(args))
  col <- match(args, grid_points)
  cell <- (col - 1) * length(id_levels) + row
  if (anyDuplicated(cell)) {
    dup <- which(duplicated(cell))[1]
    arg_error("x", sprintf("curve '%s' has more than one value at %s = %g",
                           ids[dup], arg, args[dup]))
  }
  values <- matrix(NA_real_, length(id_levels), length(grid_points),
                   dimnames = list(as.character(id_levels), NULL))
  values[cell] <- vals
  new_curves(values, grid_points, name, arg = "x", label = label, unit = unit)
}

#' @export
dim.qv_curves <- function(x) dim(x$values)

#' @export
dimnames.qv_curves <- function(x) list(rownames(x$values), NULL)

#' @export
`dimnames<-.qv_curves` <- function(x, value) {
  ids <- if (is.null(value)) NULL else value[[1]]
  if (!is.null(ids) && length(ids) != nrow(x$values)) {
    arg_error("value", sprintf("%d ids for %d curves", length(ids), nrow(x$values)))
  }
  rownames(x$values) <- ids
  x
}

#' Subset, combine and convert curve data
#'
#' `x[i]` and `x[i, ]` select curves (rows), `x[, j]` grid points and `x[i, j]` both; the
#' result is always a curve object (`drop` is accepted, as data frames pass it, and does
#' not turn one curve into a vector). Selecting points that leave a curve without an
#' observed value is an error naming the curve. `c()` and `rbind()` stack curves observed on
#' the same grid (an error naming the argument otherwise). `head()` and `tail()` take the
#' first or last curves.
#'
#' @param x,... "qv_curves" objects (for `c()`, `rbind()`); for `head()`/`tail()`, `...`
#'   is not used.
#' @param i Curves to keep (indices, ids or logical), as for matrix rows.
#' @param j Grid points to keep (indices or logical).
#' @param drop Ignored (see above).
#' @param n Number of curves for `head()`/`tail()`.
#' @param deparse.level Not used (as for matrices).
#' @return A "qv_curves" object.
#' @examples
#' weather$temperature[1:5]
#' weather$temperature[c("Victoria", "Resolute"), 1:31]
#' both <- rbind(gait$hip[1:3], gait$hip[4:6])
#' dim(both)
#' head(weather$temperature, 3)
#' @export
`[.qv_curves` <- function(x, i, j, ..., drop = FALSE) {
  check_dots("[", ...)
  values <- x$values
  grid <- x$grid
  smoothing <- x$smoothing
  if (!missing(i)) {
    if (is.character(i) && !all(i %in% rownames(values))) {
      arg_error("i", sprintf("no curve with id '%s'", setdiff(i, rownames(values))[1]))
    }
    if (is.numeric(i) && any(abs(i) > nrow(values), na.rm = TRUE)) {
      arg_error("i", sprintf("selects curves beyond the %d there are", nrow(values)))
    }
    rows <- seq_len(nrow(values))
    names(rows) <- rownames(values)
    # NA selects a missing curve (as data frames do for rows that have no match)
    rows <- rows[i]
    values <- values[rows, , drop = FALSE]
    smoothing <- subset_smoothing(smoothing, rows, NULL)
  }
  if (!missing(j)) {
    cols <- seq_along(grid)[j]
    if (anyNA(cols)) arg_error("j", sprintf("selects points beyond the %d there are", length(grid)))
    values <- values[, cols, drop = FALSE]
    grid <- grid[cols]
    smoothing <- subset_smoothing(smoothing, NULL, cols)
  }
  new_curves(values, grid, x$name, arg = "x", label = x$label, unit = x$unit,
             smoothing = smoothing, allow_missing = TRUE)
}

#' @export
`is.na<-.qv_curves` <- function(x, value) {
  values <- x$values
  values[value, ] <- NA_real_
  x$values <- values
  x$smoothing <- NULL
  x
}

# rbind() of data frames lengthens each matrix-like column as a plain vector, which would
# scramble a curve object's fields: refuse it.
#' @export
`length<-.qv_curves` <- function(x, value) {
  stop("curve objects cannot be lengthened as vectors (as rbind() of data frames with curve columns does); rbind() the curve columns themselves and rebuild the frame", call. = FALSE)
}

# The smoothing record of selected curves (rows) or points (cols).
subset_smoothing <- function(s, rows, cols) {
  if (is.null(s)) return(NULL)
  if (!is.null(rows)) {
    for (field in c("n_points", "lambda", "edf", "borrowed")) {
      if (!is.null(s[[field]])) s[[field]] <- s[[field]][rows]
    }
    if (!is.null(s$observed)) s$observed <- s$observed[rows, , drop = FALSE]
  }
  if (!is.null(cols) && !is.null(s$observed)) s$observed <- s$observed[, cols, drop = FALSE]
  s
}

#' @rdname sub-.qv_curves
#' @export
c.qv_curves <- function(...) {
  items <- list(...)
  labels <- dots_labels(match.call(expand.dots = FALSE)$...)
  combine_curves(items, labels)
}

#' @rdname sub-.qv_curves
#' @export
rbind.qv_curves <- function(..., deparse.level = 1) {
  items <- list(...)
  labels <- dots_labels(match.call(expand.dots = FALSE)$...)
  combine_curves(items, labels)
}

# How the user wrote each argument of c()/rbind(): its name if given, else the expression.
dots_labels <- function(exprs) {
  # rbind()'s dispatch passes its deparse.level first, and the arguments as ..1, ..2, ...
  exprs <- exprs[!vapply(exprs, identical, logical(1), quote(deparse.level))]
  given <- names(exprs)
  vapply(seq_along(exprs), function(k) {
    if (!is.null(given) && nzchar(given[k])) given[k] else
      paste(deparse(exprs[[k]], width.cutoff = 60L)[1], collapse = "")
  }, character(1))
}

combine_curves <- function(items, labels) {
  items <- items[!vapply(items, is.null, logical(1))]
  if (!length(items)) arg_error("...", "nothing to combine")
  first <- items[[1]]
  for (k in seq_along(items)) {
    it <- items[[k]]
    if (!inherits(it, "qv_curves")) {
      arg_error(labels[k], "expected a qv_curves object, got ", class(it)[1])
    }
    if (length(it$grid) != length(first$grid) ||
        max(abs(it$grid - first$grid)) > 1e-8 * max(1, diff(range(first$grid)))) {
      arg_error(labels[k], sprintf("its grid (%d points in [%g, %g]) differs from that of '%s' (%d points in [%g, %g]); bring the curves onto one grid first (smooth_curves(x, grid = ...))",
                                   length(it$grid), it$grid[1], it$grid[length(it$grid)],
                                   labels[1], length(first$grid), first$grid[1],
                                   first$grid[length(first$grid)]))
    }
    if (!identical(it$unit, first$unit)) {
      arg_error(labels[k], sprintf("its unit '%s' differs from '%s' of '%s'",
                                   format(it$unit), format(first$unit), labels[1]))
    }
  }
  values <- do.call(rbind, lapply(items, `[[`, "values"))
  new_curves(values, first$grid, first$name, arg = "...", label = first$label,
             unit = first$unit)
}

#' @rdname sub-.qv_curves
#' @importFrom utils head
#' @export
head.qv_curves <- function(x, n = 6L, ...) {
  check_dots("head", ...)
  n <- check_count(n, "n", lower = 0)
  x[seq_len(min(n, nrow(x$values)))]
}

#' @rdname sub-.qv_curves
#' @importFrom utils tail
#' @export
tail.qv_curves <- function(x, n = 6L, ...) {
  check_dots("tail", ...)
  n <- check_count(n, "n", lower = 0)
  total <- nrow(x$values)
  x[seq_len(min(n, total)) + total - min(n, total)]
}

#' Curve data as a data frame
#'
#' Called directly, `as.data.frame()` gives the long format: one row per observed point,
#' with columns `id` (the row names, or the row numbers when there are none), `arg` (the
#' grid point) and `value`; gaps are left out, so `as_curves()` of the result gives the
#' curves back. [data.frame()] calls it with `optional = TRUE` for each of its arguments,
#' and then gets a data frame with the curves as one column (one curve a row), which is
#' what makes `data.frame(id = 1:35, temperature = weather$temperature)` a frame with a
#' curve column. `long` decides between the two explicitly.
#'
#' @param x A "qv_curves" object.
#' @param row.names Row names of the one-column frame (default the curves' ids, when they
#'   are unique); for the long format NULL.
#' @param optional As for [as.data.frame()]: TRUE (as data.frame() gives it) leaves the
#'   column unnamed and selects the one-column form by default.
#' @param ... Passed by [data.frame()] (such as `stringsAsFactors`); otherwise not used.
#' @param long TRUE for the long format, FALSE for the one-column frame.
#' @return A data frame.
#' @examples
#' head(as.data.frame(gait$knee))
#' df <- data.frame(child = rownames(gait$knee), knee = gait$knee)
#' head(df, 3)
#' @export
as.data.frame.qv_curves <- function(x, row.names = NULL, optional = FALSE, ...,
                                    long = !optional) {
  check_flag(long, "long")
  extra <- setdiff(names(list(...)), c("stringsAsFactors", "cut.names", "col.names",
                                       "fix.empty.names", "check.names"))
  if (length(extra) || (...length() && is.null(names(list(...))))) check_dots("as.data.frame", ...)
  if (long) {
    if (!is.null(row.names)) arg_error("row.names", "the long format numbers its rows itself")
    v <- x$values
    ids <- rownames(v)
    if (is.null(ids)) ids <- seq_len(nrow(v))
    keep <- which(!is.na(v))
    row <- (keep - 1L) %% nrow(v) + 1L
    col <- (keep - 1L) %/% nrow(v) + 1L
    ord <- order(row, col)
    return(data.frame(id = ids[row[ord]], arg = x$grid[col[ord]], value = v[keep[ord]],
                      stringsAsFactors = FALSE))
  }
  n <- nrow(x$values)
  if (is.null(row.names)) {
    ids <- rownames(x$values)
    row.names <- if (!is.null(ids) && !anyDuplicated(ids) && !anyNA(ids)) ids else
      .set_row_names(n)
  } else if (length(row.names) != n) {
    arg_error("row.names", sprintf("%d names for %d curves", length(row.names), n))
  }
  value <- list(x)
  if (!optional) names(value) <- if (is.null(x$name)) "curves" else x$name
  structure(value, row.names = row.names, class = "data.frame")
}

#' @export
as.matrix.qv_curves <- function(x, ...) x$values

#' @rdname sub-.qv_curves
#' @param digits Significant digits of the values shown by `format()`.
#' @export
format.qv_curves <- function(x, digits = 3L, ...) {
  # print.data.frame passes digits = NULL
  if (is.null(digits)) digits <- 3L
  v <- x$values
  n_obs <- rowSums(!is.na(v))
  lo <- suppressWarnings(apply(v, 1, min, na.rm = TRUE))
  hi <- suppressWarnings(apply(v, 1, max, na.rm = TRUE))
  points <- ifelse(n_obs == ncol(v), sprintf("%d pts", n_obs),
                   sprintf("%d/%d pts", n_obs, ncol(v)))
  out <- sprintf("<%s: %s..%s>", points, as.character(signif(lo, digits)),
                 as.character(signif(hi, digits)))
  out[n_obs == 0L] <- "<missing>"
  names(out) <- rownames(v)
  out
}

#' @export
print.qv_curves <- function(x, ...) {
  label <- if (is.null(x$name)) "" else sprintf(" '%s'", x$name)
  even <- equally_spaced(x$grid)
  cat(sprintf("<qv_curves%s> %d curve%s on %d %s grid points in [%g, %g]\n", label,
              nrow(x$values), if (nrow(x$values) == 1L) "" else "s", length(x$grid),
              if (even) "equally spaced" else "unevenly spaced", x$grid[1],
              x$grid[length(x$grid)]))
  if (!is.null(x$label) || !is.null(x$unit)) {
    cat(sprintf("  values: %s\n", axis_label(x, "value")))
  }
  gaps <- is.na(x$values)
  if (any(gaps)) {
    n_gappy <- sum(rowSums(gaps) > 0)
    cat(sprintf("  gaps: %d of %d curves lack points (%.1f%% of the values missing); smooth_curves() fills them\n",
                n_gappy, nrow(gaps), 100 * mean(gaps)))
  }
  if (!is.null(x$smoothing)) cat("  ", smoothing_line(x$smoothing), "\n", sep = "")
  invisible(x)
}

# "temperature (deg C)": the axis label of the values.
axis_label <- function(x, default) {
  text <- if (!is.null(x$label)) x$label else if (!is.null(x$name)) x$name else default
  if (!is.null(x$unit)) sprintf("%s (%s)", text, x$unit) else text
}

#' Mean and summary of curve data
#'
#' `mean()` is the pointwise mean curve over the curves observed at each point (gaps are
#' skipped; a point observed by no curve is NA). `summary()` describes the curves (how many,
#' on how many points, how many points each curve has) and the distribution of their
#' observed values; inside `summary()` of a data frame it gives the value quantiles.
#'
#' @param x,object A "qv_curves" object.
#' @param ... Passed by [summary.data.frame()]; otherwise not used.
#' @return `mean()`: a "qv_curves" object holding one curve, named "mean". `summary()`: an
#'   object of class "summary.qv_curves" (a quantile table of the values with the curves'
#'   description as attributes).
#' @examples
#' plot(mean(weather$temperature))
#' summary(gait$knee)
#' @export
mean.qv_curves <- function(x, ...) {
  check_dots("mean", ...)
  v <- x$values
  counts <- colSums(!is.na(v))
  m <- colSums(v, na.rm = TRUE) / counts
  m[counts == 0L] <- NA_real_
  new_curves(matrix(m, 1L, dimnames = list("mean", NULL)), x$grid, x$name, arg = "x",
             label = x$label, unit = x$unit)
}

#' @rdname mean.qv_curves
#' @export
summary.qv_curves <- function(object, ...) {
  v <- object$values
  q <- stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), na.rm = TRUE, names = FALSE)
  out <- c(q[1:3], mean(v, na.rm = TRUE), q[4:5])
  names(out) <- c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max.")
  n_obs <- rowSums(!is.na(v))
  structure(out, class = c("summary.qv_curves", "summaryDefault", "table"),
            n_curves = nrow(v), grid = object$grid, n_points = n_obs,
            label = axis_label(object, "value"), smoothing = object$smoothing)
}

#' @export
print.summary.qv_curves <- function(x, ...) {
  grid <- attr(x, "grid")
  n_obs <- attr(x, "n_points")
  cat(sprintf("%d curves on %d grid points in [%g, %g]\n", attr(x, "n_curves"), length(grid),
              grid[1], grid[length(grid)]))
  if (all(n_obs == length(grid))) {
    cat("every curve observed at every point\n")
  } else {
    cat(sprintf("points per curve: min %d, median %g, max %d; %d curves with gaps\n",
                min(n_obs), stats::median(n_obs), max(n_obs), sum(n_obs < length(grid))))
  }
  if (!is.null(attr(x, "smoothing"))) cat(smoothing_line(attr(x, "smoothing")), "\n", sep = "")
  cat(sprintf("values, %s:\n", attr(x, "label")))
  print(stats::setNames(as.numeric(x), names(x)), ...)
  invisible(x)
}

# Trapezoid weights of a grid: sum_k w_k f(grid_k) approximates the integral of f over the
# grid's range (a single point weighs 1).
quadrature_weights <- function(grid) {
  n_points <- length(grid)
  if (n_points == 1L) return(1)
  h <- diff(grid)
  (c(h, 0) + c(0, h)) / 2
}

# A qv_curves object, a numeric matrix, or a (named) list of them -> a named list of
# qv_curves ("x1", "x2", ... where no name is given), every value checked; curves with gaps
# are smoothed onto their grid (smooth_curves()) unless `fill` is FALSE.
as_curve_list <- function(x, arg = "x", fill = TRUE) {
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
      out[[k]] <- new_curves(item$values, item$grid, item$name, arg = label,
                             label = item$label, unit = item$unit, smoothing = item$smoothing)
    } else if (is.data.frame(item) || is.matrix(item) || is.numeric(item)) {
      out[[k]] <- new_curves(item, NULL, NULL, arg = label)
    } else {
      arg_error(label, "expected a qv_curves object or a numeric matrix, got ",
                class(item)[1])
    }
    # the routines need every value: curves with gaps (or each on their own points) go
    # through the smoothing step, which keeps its record on the curves
    if (fill && anyNA(out[[k]]$values)) out[[k]] <- smooth_onto(out[[k]], arg = label)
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
  for (k in seq_along(out)[-1]) {
    check_same_ids(rownames(out[[k]]$values), rownames(out[[1]]$values),
                   sprintf("%s$%s", arg, labels[k]), sprintf("%s$%s", arg, labels[1]))
  }
  names(out) <- labels
  out
}
