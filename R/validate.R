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

# Pairing by id: when the curves of 'x' carry ids (row names) and so does the other input,
# they must name the same observations in the same order; otherwise rows pair by position.
check_same_ids <- function(ids, ref_ids, arg, ref_arg = "x") {
  if (is.null(ids) || is.null(ref_ids) || length(ids) != length(ref_ids)) {
    return(invisible(TRUE))
  }
  ids <- as.character(ids)
  ref_ids <- as.character(ref_ids)
  differ <- which(ids != ref_ids | is.na(ids) != is.na(ref_ids))
  if (!length(differ)) return(invisible(TRUE))
  shown <- differ[seq_len(min(3L, length(differ)))]
  pairs <- paste(sprintf("row %d is '%s' but '%s' in '%s'", shown, ids[shown], ref_ids[shown],
                         ref_arg), collapse = "; ")
  arg_error(arg, sprintf("its ids (row names) differ from those of '%s' in %d row%s (%s)%s",
                         ref_arg, length(differ), if (length(differ) == 1L) "" else "s", pairs,
                         if (setequal(ids, ref_ids)) sprintf("; the same ids in another order: reorder by the ids of '%s'", ref_arg) else ""))
}

# A single whole number in [lower, upper]; counts are R integers, so the upper end is at most
# 2^31 - 1 (a larger value would become NA).
check_count <- function(value, arg, lower = 1, upper = Inf) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) ||
      value != round(value)) {
    arg_error(arg, "expected a single whole number")
  }
  upper <- min(upper, .Machine$integer.max)
  if (value < lower || value > upper) {
    arg_error(arg, sprintf("must lie in %s..%s, got %s", format(lower, scientific = FALSE),
                           format(upper, scientific = FALSE), format(value, digits = 15)))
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
check_covariates <- function(z, n, arg = "z", ref_arg = "x", ids = NULL) {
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
  check_same_ids(rownames(z), ids, arg, ref_arg)
  check_finite_values(z, arg)
  if (is.null(colnames(z))) colnames(z) <- paste0("z", seq_len(ncol(z)))
  storage.mode(z) <- "double"
  z
}

# A search that accepted no setting is an error, not a result: "<what> with a finite
# cross-validation error; check <data> and the tuning grids".
check_accepted <- function(accepted, what = "no tuning setting gave", data = "the data") {
  if (!isTRUE(accepted)) {
    stop(sprintf("%s a finite cross-validation error; check %s and the tuning grids", what,
                 data), call. = FALSE)
  }
  invisible(TRUE)
}

# The settings the function-on-function fits check alike, in this order: the tuning grid, the
# verbose flag, the folds, the predictors' penalty pair and, given response curves `py`, the
# response basis' pair. Returns the fold list and the cap on the number of components.
ff_settings <- function(tuning, verbose, folds, n, px, py = NULL) {
  check_tuning(tuning)
  check_flag(verbose, "verbose")
  fold_list <- tuning_folds(folds, n, tuning)
  check_penalty_definite(px$penalty, tuning$tau, "basis_x", "the predictors")
  if (!is.null(py)) check_penalty_definite(py$basis$penalty, tuning$kappa, "basis_y", "'y'")
  list(folds = fold_list, max_comp = min(tuning$max_comp, n))
}

# Scalar responses: a numeric vector, or a matrix / data frame with one column per response;
# returned as an n x m matrix with column names ("y" or "y1", "y2", ... when unnamed).
check_scalar_response <- function(y, n, arg = "y", several = TRUE, ids = NULL) {
  if (is.data.frame(y)) {
    numeric_col <- vapply(y, is.numeric, logical(1))
    if (!all(numeric_col)) {
      arg_error(arg, sprintf("column '%s' is not numeric", names(y)[!numeric_col][1]))
    }
    y <- as.matrix(y)
  }
  if (inherits(y, "qv_curves") || is.list(y) || !is.numeric(y) ||
      (!is.null(dim(y)) && length(dim(y)) != 2L)) {
    arg_error(arg, "expected a numeric vector of scalar responses",
              if (several) " or a matrix with one column per response" else "")
  }
  if (is.null(dim(y))) y <- matrix(y, ncol = 1L, dimnames = list(names(y), "y"))
  if (!several && ncol(y) != 1L) {
    arg_error(arg, sprintf("expected one scalar response, got %d columns", ncol(y)))
  }
  if (ncol(y) == 0L) arg_error(arg, "has no columns")
  check_same_rows(nrow(y), n, arg, "x")
  check_same_ids(rownames(y), ids, arg)
  check_finite_values(y, arg)
  if (is.null(colnames(y))) {
    colnames(y) <- if (ncol(y) == 1L) "y" else paste0("y", seq_len(ncol(y)))
  }
  storage.mode(y) <- "double"
  constant <- column_scaling(y)$constant
  if (any(constant)) {
    arg_error(arg, sprintf("response '%s' does not vary across observations (every value is %g)",
                           colnames(y)[constant][1], y[1, which(constant)[1]]))
  }
  y
}

# A roughness penalty J0 + p J2 must be positive definite at the smallest p of its grid for
# the routines' whitening; a basis too rich for its grid makes J0 singular.
check_penalty_definite <- function(penalty, values, arg, what) {
  m <- penalty_matrix(penalty, min(values))
  ok <- tryCatch({
    chol(m)
    TRUE
  }, error = function(e) FALSE)
  if (!ok) {
    arg_error(arg, sprintf("the %d basis functions cannot be told apart on the grid of %s (their Gram matrix is singular); use fewer basis functions",
                           nrow(m), what))
  }
  invisible(TRUE)
}

# A basis description from bspline_spec().
check_basis_spec <- function(spec, arg) {
  if (!inherits(spec, "qv_bspline_spec")) {
    arg_error(arg, "expected a basis from bspline_spec(), got ", class(spec)[1])
  }
  spec
}

# Adaptive weights need a main effect to be relative to.
check_adaptive_effects <- function(flags) {
  if (sum(flags$main_index) == 0 && sum(flags$inter_index) > 1) {
    arg_error("weights", "adaptive weights are relative to the first main effect, so a ",
              "model with two or more interactions needs at least one main effect")
  }
}

# Effects are named "a" and "a:b", so a predictor name must not hold ":".
check_predictor_names <- function(names) {
  bad <- grep(":", names, fixed = TRUE, value = TRUE)
  if (length(bad)) {
    arg_error("x", sprintf("predictor name '%s' contains \":\", which separates the two ",
                           bad[1]), "predictors of an interaction")
  }
  if (anyDuplicated(names)) {
    arg_error("x", sprintf("predictor name '%s' is used twice", names[anyDuplicated(names)]))
  }
}

# New predictor curves for a fitted model: the same predictor names as in the fit; curves on
# another grid or with gaps are brought onto the fitted grid by the smoothing step.
check_newdata <- function(newdata, fit, arg = "newdata") {
  # a formula fit finds its curves in a data frame's columns by name
  if (is_formula_fit(fit) && is.data.frame(newdata)) newdata <- formula_newdata(fit, newdata, arg)$x
  train <- fit$data$x
  single <- inherits(newdata, "qv_curves") || is.matrix(newdata) || is.data.frame(newdata)
  x <- as_curve_list(newdata, arg, fill = FALSE)
  # one predictor: its curves may come alone or in an unnamed list
  unnamed <- single || (is.list(newdata) && is.null(names(newdata)))
  if (unnamed && length(train) == 1L && length(x) == 1L) names(x) <- names(train)
  if (!setequal(names(x), names(train)) || length(x) != length(train)) {
    arg_error(arg, sprintf("predictors %s, but the model was fitted with %s",
                           paste0("'", names(x), "'", collapse = ", "),
                           paste0("'", names(train), "'", collapse = ", ")))
  }
  x <- x[names(train)]
  for (name in names(train)) {
    g_new <- x[[name]]$grid
    g_fit <- train[[name]]$grid
    same <- length(g_new) == length(g_fit) &&
      max(abs(g_new - g_fit)) <= 1e-8 * max(abs(g_fit))
    label <- if (length(train) == 1L) arg else sprintf("%s$%s", arg, name)
    if (same && !anyNA(x[[name]]$values)) {
      x[[name]]$grid <- g_fit
    } else {
      tol <- 1e-10 * max(1, diff(range(g_fit)))
      if (g_new[1] > g_fit[1] + tol || g_new[length(g_new)] < g_fit[length(g_fit)] - tol) {
        arg_error(label, sprintf("predictor '%s' covers [%g, %g], but the model was fitted on [%g, %g]; new curves must cover the fitted range",
                                 name, g_new[1], g_new[length(g_new)], g_fit[1],
                                 g_fit[length(g_fit)]))
      }
      x[[name]] <- smooth_onto(x[[name]], grid = g_fit, arg = label, grid_arg = label)
    }
  }
  x
}

# Covariates for new curves: required exactly when the fit has covariates, matched by name.
check_new_covariates <- function(z, fit, n, arg = "z") {
  train <- fit$data$z
  if (is.null(train)) {
    if (!is.null(z)) arg_error(arg, "the model was fitted without covariates")
    return(NULL)
  }
  if (is.null(z)) {
    arg_error(arg, sprintf("the model has covariates (%s); give their values for the new curves",
                           paste(colnames(train), collapse = ", ")))
  }
  z <- check_covariates(z, n, arg, "newdata")
  if (ncol(z) != ncol(train)) {
    arg_error(arg, sprintf("%d columns, but the model has %d covariates", ncol(z), ncol(train)))
  }
  if (!all(colnames(train) %in% colnames(z))) {
    if (all(grepl("^z[0-9]+$", colnames(z)))) colnames(z) <- colnames(train) else
      arg_error(arg, sprintf("columns %s, but the model's covariates are %s",
                             paste(colnames(z), collapse = ", "),
                             paste(colnames(train), collapse = ", ")))
  }
  z[, colnames(train), drop = FALSE]
}

# Arguments that reached a method's `...` and that nothing uses are an error naming the first,
# with the closest argument of the caller as a hint: "argument 'lamda' is not used by
# tuning_grid(); did you mean 'lambda'?". `fun` is the name users call.
check_dots <- function(fun, ...) {
  if (...length() == 0L) return(invisible(TRUE))
  given <- names(list(...))
  if (is.null(given)) given <- character(...length())
  if (!nzchar(given[1])) {
    stop(sprintf("%s() got an unnamed argument that it does not use", fun), call. = FALSE)
  }
  known <- setdiff(names(formals(sys.function(sys.parent()))), "...")
  hint <- ""
  if (length(known)) {
    distance <- utils::adist(given[1], known, ignore.case = TRUE)[1, ]
    best <- which.min(distance)
    hint <- if (distance[best] <= max(2L, nchar(given[1]) %/% 3L)) {
      sprintf("; did you mean '%s'?", known[best])
    } else {
      sprintf("; its arguments are %s", paste0("'", known, "'", collapse = ", "))
    }
  }
  stop(sprintf("argument '%s' is not used by %s()%s", given[1], fun, hint), call. = FALSE)
}

# Response curves for the function-on-function fits, one set of them. A vector of n numbers
# (or a one-column matrix) is a scalar response, which these fits do not take: say so and name
# the fits that do, rather than report a row count.
check_response_curves <- function(y, n, arg = "y", fun = "this fit") {
  if (is.list(y) && !inherits(y, "qv_curves") && !is.data.frame(y)) {
    if (length(y) != 1L) arg_error(arg, "expected one set of response curves, not a list")
    y <- y[[1]]
  }
  scalar <- if (inherits(y, "qv_curves")) ncol(y$values) == 1L else
    (is.numeric(y) && (is.null(dim(y)) || (length(dim(y)) == 2L && ncol(y) == 1L)))
  if (scalar && NROW(y) == n) {
    arg_error(arg, sprintf("%d numbers, one per observation: a scalar response, which %s does not take (it fits response curves); for scalar responses use fit_mo(), fit_sof_spiky() or fit_sof_groupsparse()",
                           n, fun))
  }
  y
}
