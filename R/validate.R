# Argument checks shared by every fit. Each check raises an error that names the user's
# argument and says what was expected, before any native call.

# Raises "argument '<arg>': <message>" without the internal call in the message header.
arg_error <- function(arg, ...) {
  stop(sprintf("argument '%s': %s", arg, paste0(...)), call. = FALSE)
}

# "rows 3, 17, 20 (and 4 more)": the first offending rows of a check.
describe_rows <- function(rows, shown = 5L) {
  head <- paste(rows[seq_len(min(length(rows), shown))], collapse = ", ")
  more <- if (length(rows) > shown) sprintf(" (and %d more)", length(rows) - shown) else ""
  paste0(if (length(rows) == 1L) "row " else "rows ", head, more)
}

# Every value finite: NA, NaN and Inf are reported with the rows that hold them; nothing is
# dropped silently.
check_finite_values <- function(values, arg) {
  if (!is.numeric(values) && !is.logical(values)) {
    arg_error(arg, "expected numeric values, got ", class(values)[1])
  }
  # A finite sum rules out Inf without a logical copy of the values (the common clean case);
  # an overflowing sum only sends clean values through the exact check below.
  if (anyNA(values) || !is.finite(sum(values))) {
    bad <- !is.finite(values)
  } else {
    bad <- FALSE
  }
  if (any(bad)) {
    rows <- if (is.matrix(values)) which(rowSums(bad) > 0) else which(bad)
    arg_error(arg, "NA, NaN or Inf values in ", describe_rows(rows),
              "; remove those observations or fill the gaps first")
  }
  invisible(values)
}

# A grid: finite numbers, strictly increasing, one per column of the values.
check_grid <- function(grid, n_points, arg) {
  if (!is.numeric(grid) || !is.null(dim(grid)) && length(dim(grid)) > 1L) {
    arg_error(arg, "the grid must be a numeric vector")
  }
  if (length(grid) != n_points) {
    arg_error(arg, sprintf("the grid has %d points, but the values have %d columns",
                           length(grid), n_points))
  }
  if (any(!is.finite(grid))) arg_error(arg, "the grid holds NA, NaN or Inf values")
  if (n_points > 1L && any(diff(grid) <= 0)) {
    at <- which(diff(grid) <= 0)[1]
    arg_error(arg, sprintf("the grid must be strictly increasing (point %d is %g, point %d is %g)",
                           at, grid[at], at + 1L, grid[at + 1L]))
  }
  invisible(as.double(grid))
}

# Observation counts that must agree: "argument 'y': 34 rows, but 'x' has 35".
check_same_rows <- function(n, n_ref, arg, ref_arg) {
  if (n != n_ref) arg_error(arg, sprintf("%d rows, but '%s' has %d", n, ref_arg, n_ref))
  invisible(TRUE)
}

# A single whole number in [lower, upper].
check_count <- function(value, arg, lower = 1, upper = Inf) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
      value != round(value)) {
    arg_error(arg, "expected a single whole number")
  }
  if (value < lower || value > upper) {
    arg_error(arg, sprintf("must lie in %g..%g, got %g", lower, upper, value))
  }
  as.integer(value)
}

# A single logical TRUE or FALSE.
check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    arg_error(arg, "expected TRUE or FALSE")
  }
  value
}

# Scalar covariates: a numeric matrix or data frame with one row per curve, columns named
# ("z1", "z2", ... when unnamed). Non-numeric columns are refused rather than coded silently.
check_covariates <- function(z, n, arg = "z", ref_arg = "x") {
  if (is.data.frame(z)) {
    numeric_col <- vapply(z, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (!all(numeric_col)) {
      arg_error(arg, sprintf("column '%s' is not numeric; code factors as numeric columns first (for example with model.matrix())",
                             names(z)[!numeric_col][1]))
    }
    z <- as.matrix(z)
    storage.mode(z) <- "double"
  }
  if (is.numeric(z) && is.null(dim(z))) z <- matrix(z, ncol = 1L)
  if (!is.numeric(z) || !is.matrix(z)) {
    arg_error(arg, "expected a numeric matrix or data frame, one row per curve")
  }
  if (ncol(z) == 0L) arg_error(arg, "has no columns")
  check_same_rows(nrow(z), n, arg, ref_arg)
  check_finite_values(z, arg)
  if (is.null(colnames(z))) colnames(z) <- paste0("z", seq_len(ncol(z)))
  storage.mode(z) <- "double"
  z
}

# The settings the function-on-function fits check alike, in this order: the tuning grid, the
# verbose flag, the folds, the predictors' penalty pair and, given response curves `py`, the
# response basis' pair. Returns the fold list and the cap on the number of components.
ff_settings <- function(tuning, verbose, folds, n, px, py = NULL) {
  check_tuning(tuning)
  check_flag(verbose, "verbose")
  fold_list <- resolve_folds(folds, n)
  check_penalty_definite(px$penalty, tuning$tau, "basis_x", "the predictors")
  if (!is.null(py)) check_penalty_definite(py$basis$penalty, tuning$kappa, "basis_y", "'y'")
  list(folds = fold_list, max_comp = min(tuning$max_comp, n))
}
