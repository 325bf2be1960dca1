# Bases and penalties used by the demos and the benchmarks.

# Cubic B-splines with equally spaced knots on [0, 1], evaluated on `grid`: one row per basis
# function.
bspline <- function(grid, n_basis, derivs = 0) {
  inner <- seq(0, 1, length.out = n_basis - 2)[-c(1, n_basis - 2)]
  knots <- c(rep(0, 4), inner, rep(1, 4))
  t(splines::splineDesign(knots, grid, ord = 4, derivs = rep(derivs, length(grid))))
}

# Gram matrices of the basis (J0) and of its second derivatives (J2), by Simpson's rule.
penalty_pair <- function(n_basis) {
  g <- seq(0, 1, length.out = 801)
  w <- (1 / 800) / 3 * c(1, rep(c(4, 2), length.out = 799), 1)
  gram <- function(b) b %*% (w * t(b))
  list(gram(bspline(g, n_basis)), gram(bspline(g, n_basis, derivs = 2)))
}
