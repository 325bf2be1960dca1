# Plain reference computations for the R layer's tests: trapezoid weights, B-spline bases on
# a grid rescaled to [0, 1], their quadrature Grams, and the standardisation of the fits,
# written out directly so that the tests compare the R layer with an independent build of
# the routines' inputs.

ref_trapezoid <- function(grid) {
  h <- diff(grid)
  (c(h, 0) + c(0, h)) / 2
}

ref_unit <- function(grid) (grid - min(grid)) / (max(grid) - min(grid))

ref_bspline <- function(grid, n_basis, derivs = 0, order = 4) {
  u <- ref_unit(grid)
  inner <- seq(0, 1, length.out = n_basis - order + 2)
  inner <- inner[-c(1, length(inner))]
  knots <- c(rep(0, order), inner, rep(1, order))
  t(splines::splineDesign(knots, u, ord = order, derivs = rep(derivs, length(u))))
}

# The basis, its Grams (J0, J2) by the trapezoid rule on [0, 1], and the unit weights.
ref_basis <- function(grid, n_basis) {
  w <- ref_trapezoid(ref_unit(grid))
  b0 <- ref_bspline(grid, n_basis)
  b2 <- ref_bspline(grid, n_basis, derivs = 2)
  gram <- function(b) {
    m <- b %*% diag(w) %*% t(b)
    (m + t(m)) / 2
  }
  list(values = b0, w = w, penalty = list(gram(b0), gram(b2)))
}

# Curves centred by their grand mean and divided by the root mean square deviation from the
# mean curve.
ref_standardise <- function(values) {
  centre <- mean(values)
  dev <- sweep(values, 2, colMeans(values))
  scale <- sqrt(mean(dev^2))
  list(values = (values - centre) / scale, centre = centre, scale = scale)
}

# Smooth random curves from a few sine and cosine terms, evaluated at `grid` (in [0, 1]).
ref_smooth_curves <- function(n, grid, n_terms = 4) {
  out <- matrix(0, n, length(grid))
  for (k in seq_len(n_terms)) {
    out <- out + outer(rnorm(n, sd = 1 / k), sin(2 * pi * k * grid)) +
      outer(rnorm(n, sd = 1 / k), cos(2 * pi * k * grid))
  }
  out + rnorm(n)
}

# Grids kept as given (no extension past an edge) and the minimum taken, so that fits match
# direct routine calls.
small_tuning <- function(...) {
  tuning_grid(tau = 10^c(-6, -3), lambda = 10^c(-3, -1, 1), kappa = 10^c(-7, -4),
              delta = c(0.1, 10), max_comp = 5, extend = 0, rule = "min", ...)
}
