# B-spline bases: an unevaluated description, and its evaluation on a curve's own grid with
# the quadrature weights folded in and the penalty Grams built by the same quadrature.

#' B-spline basis settings
#'
#' Describes the B-spline basis used to represent the curves of one side of a fit
#' (predictor or response). The basis is evaluated on each curve's own grid when the model
#' is fitted: `n_basis` B-splines of order `order` with equally spaced knots on the grid's
#' range (splines::splineDesign), and the penalty pair used by the roughness penalties: the
#' Gram matrix of the basis and that of its derivative of order `penalty`. Both Grams and the
#' integrals of the curves against the basis use the same trapezoid rule on the curve's grid
#' (rescaled to \[0, 1\], so that the tuning values do not depend on the grid's units).
#'
#' The default size, `n_basis = NULL`, is `min(T, 40, max(20, ceiling(T / 20)))` for T grid
#' points (20 points give 20 functions, 365 give 20, 1000 give 40), checked on the shipped
#' data: on `gait` (20 points), 5 functions give about 1.7 times the leave-one-out error of
#' the mean curve, 10 give 0.58 and 15 to 20 give 0.56 to 0.59 of it with the roughness
#' penalty then chosen inside its grid; on `weather` (365 points) the error changes little
#' between 10 and 37 functions.
#'
#' @param n_basis Number of basis functions (at least `order`, at most the number of grid
#'   points), or NULL for the default rule above.
#' @param order Order of the splines (4: cubic).
#' @param penalty Order of the derivative whose squared integral is the roughness penalty
#'   (below `order`).
#' @return An object of class "qv_bspline_spec".
#' @examples
#' bspline_spec()
#' bspline_spec(n_basis = 12)
#' @export
bspline_spec <- function(n_basis = NULL, order = 4, penalty = 2) {
  order <- check_count(order, "order", lower = 1)
  penalty <- check_count(penalty, "penalty", lower = 0, upper = order - 1)
  if (!is.null(n_basis)) n_basis <- check_count(n_basis, "n_basis", lower = order)
  structure(list(n_basis = n_basis, order = order, penalty = penalty),
            class = "qv_bspline_spec")
}

#' @export
print.qv_bspline_spec <- function(x, ...) {
  check_dots("print", ...)
  size <- if (is.null(x$n_basis)) "default number of" else as.character(x$n_basis)
  cat(sprintf("<B-spline basis> %s functions of order %d, penalty on derivative %d\n",
              size, x$order, x$penalty))
  invisible(x)
}

# The default basis size for a grid of n_points points (see ?bspline_spec).
default_n_basis <- function(n_points, order = 4L) {
  as.integer(min(n_points, 40L, max(20L, order, ceiling(n_points / 20))))
}

# The number of functions a spec gives on grids of the given lengths; one common size for all
# (the routines use one basis size for every predictor).
resolve_n_basis <- function(spec, n_points, arg, curves_arg) {
  n_basis <- if (is.null(spec$n_basis)) {
    min(vapply(n_points, default_n_basis, integer(1), order = spec$order))
  } else {
    spec$n_basis
  }
  short <- which(n_points < n_basis)
  if (length(short)) {
    arg_error(arg, sprintf("%d basis functions, but the grid of '%s' has only %d points",
                           n_basis, curves_arg[short[1]], n_points[short[1]]))
  }
  if (n_basis < spec$order) {
    arg_error(arg, sprintf("the grid of '%s' has %d points, fewer than the order %d of the splines",
                           curves_arg[1], min(n_points), spec$order))
  }
  as.integer(n_basis)
}

# The length of a grid's range.
grid_width <- function(grid) grid[length(grid)] - grid[1]

# The grid mapped to [0, 1] (all zeros for a single point).
unit_grid <- function(grid) {
  width <- grid_width(grid)
  if (width > 0) (grid - grid[1]) / width else rep(0, length(grid))
}

# TRUE when the points are equally spaced: spacings that differ by less than 1e-6 of the
# grid's range are rounding (grids written with 7 significant digits). The one test of
# evenness, for fits that need it, rasters and print.
equally_spaced <- function(grid) {
  length(grid) < 3L || diff(range(diff(grid))) <= 1e-6 * grid_width(grid)
}

# The Gram matrix of basis functions (rows of `b`) under quadrature weights `w`: every
# penalty and Gram handed to the routines is built by it, on the curve's own grid.
quadrature_gram <- function(b, w) {
  m <- b %*% (w * t(b))
  (m + t(m)) / 2
}

# The penalty pair shared by curves on different grids: the mean of their pairs (the same
# pair when they share a grid); `pairs` a list of list(J0, Jd).
mean_penalty <- function(pairs) {
  lapply(1:2, function(k) Reduce(`+`, lapply(pairs, `[[`, k)) / length(pairs))
}

# The roughness penalty J0 + p Jd of a pair at the value p.
penalty_matrix <- function(pair, p) pair[[1]] + p * pair[[2]]

# Evaluates a B-spline spec on a grid. Returns
#   values:   n_basis x T plain basis values (row a = basis function a);
#   weights:  trapezoid weights of the grid rescaled to [0, 1] (they sum to 1);
#   matrix:   the basis matrix handed to the routines for predictor curves: values times
#             weights times T, so that the routines' sum over grid points divided by T is the
#             trapezoid integral;
#   response_weights, response_matrix: for a response on this grid the routines' plain mean
#             over grid points is made a quadrature by multiplying response columns (and the
#             basis) by sqrt(weights * T); the coefficients then stay those of the plain basis;
#   penalty:  list(J0, Jd), the Grams of the basis and of its derivative of order
#             spec$penalty, by the same quadrature on the same grid.
basis_on_grid <- function(spec, grid, n_basis = NULL) {
  if (is.null(n_basis)) n_basis <- resolve_n_basis(spec, length(grid), "basis", "curves")
  width <- grid_width(grid)
  u <- unit_grid(grid)
  n_inner <- n_basis - spec$order
  inner <- if (n_inner > 0) seq(0, 1, length.out = n_inner + 2)[-c(1, n_inner + 2)] else NULL
  knots <- c(rep(0, spec$order), inner, rep(1, spec$order))
  design <- function(deriv) {
    t(splines::splineDesign(knots, u, ord = spec$order, derivs = rep(deriv, length(u)),
                            outer.ok = TRUE))
  }
  values <- design(0L)
  rough <- if (spec$penalty == 0L) values else design(spec$penalty)
  w <- quadrature_weights(u)
  if (width == 0) w <- 1
  n_points <- length(grid)
  gram <- function(b) quadrature_gram(b, w)
  list(spec = spec, grid = grid, n_basis = n_basis, values = values, weights = w,
       matrix = values * rep(w * n_points, each = n_basis),
       response_weights = sqrt(w * n_points),
       response_matrix = values * rep(sqrt(w * n_points), each = n_basis),
       penalty = list(gram(values), gram(rough)))
}
