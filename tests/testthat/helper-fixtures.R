# Shared fixtures: B-spline bases and penalties, smooth curves, folds.
library(Quorvantel)

qv_call <- function(name, ...) {
  .Call(paste0("_Quorvantel_", name), ..., PACKAGE = "Quorvantel")
}

# Cubic B-spline basis with equally spaced knots, evaluated on `grid`:
# an n_basis x length(grid) matrix (row a = basis function a).
bspline_basis <- function(grid, n_basis, range = c(0, 1), derivs = 0) {
  stopifnot(n_basis >= 4)
  n_inner <- n_basis - 4
  inner <- seq(range[1], range[2], length.out = n_inner + 2)[-c(1, n_inner + 2)]
  knots <- c(rep(range[1], 4), inner, rep(range[2], 4))
  t(splines::splineDesign(knots, grid, ord = 4, derivs = rep(derivs, length(grid)),
                          outer.ok = TRUE))
}

# Penalty pair (J0, J2): Gram matrices of the basis and of its second derivative, by Simpson's
# rule on a fine grid. J0 is symmetric positive definite, J2 positive semi-definite.
penalty_pair <- function(n_basis, range = c(0, 1), n_quad = 801) {
  g <- seq(range[1], range[2], length.out = n_quad)
  h <- diff(range) / (n_quad - 1)
  w <- h / 3 * c(1, rep(c(4, 2), length.out = n_quad - 2), 1)
  gram <- function(b) {
    m <- b %*% (w * t(b))
    (m + t(m)) / 2
  }
  list(gram(bspline_basis(g, n_basis, range, 0)), gram(bspline_basis(g, n_basis, range, 2)))
}

# n smooth random curves on `grid` (rows), from a few random Fourier terms.
random_smooth_curves <- function(n, grid, n_terms = 4) {
  out <- matrix(0, n, length(grid))
  for (k in seq_len(n_terms)) {
    a <- rnorm(n, sd = 1 / k)
    b <- rnorm(n, sd = 1 / k)
    out <- out + outer(a, sin(2 * pi * k * grid)) + outer(b, cos(2 * pi * k * grid))
  }
  out + rnorm(n)
}

# A partition of 1..n into k folds, each fold's rows in shuffled order.
shuffled_folds <- function(n, k) {
  id <- sample(rep(seq_len(k), length.out = n))
  lapply(seq_len(k), function(f) {
    rows <- which(id == f)
    as.integer(rows[sample.int(length(rows))])
  })
}

# The same partition as an n x F 0/1 integer matrix.
fold_matrix <- function(folds, n) {
  m <- matrix(0L, n, length(folds))
  for (f in seq_along(folds)) m[folds[[f]], f] <- 1L
  m
}

# A small function-on-function data set with its settings lists laid out as the fits read them:
# x_param (lambda [[2]], bases [[4]], penalty pair [[5]], tau [[6]], delta [[9]]) and y_param
# (kappa [[2]], basis [[4]], penalty pair [[7]]).
ff_case <- function(n = 24, p = 2, n_grid = 15, q = 5, q_y = 5, n_folds = 3,
                    lambda = c(0.01, 0.1), tau = c(1e-4, 1e-2), kappa = c(1e-4, 1e-2),
                    delta = c(0.1, 1), seed = 1) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = n_grid)
  x_list <- lapply(seq_len(p), function(i) random_smooth_curves(n, grid))
  y <- Reduce(`+`, lapply(seq_len(p), function(i) {
    x_list[[i]] %*% outer(grid, grid, function(s, t) i * sin(pi * s) * cos(pi * t)) / n_grid
  })) + matrix(rnorm(n * n_grid, sd = 0.2), n)
  basis <- bspline_basis(grid, q)
  list(t_x_list = rep(list(grid), p), x_list = x_list, y = y,
       x_param = list(0, lambda, 0, rep(list(basis), p), penalty_pair(q), tau, 0, 0, delta),
       y_param = list(0, kappa, 0, bspline_basis(grid, q_y), 0, 0, penalty_pair(q_y)),
       folds = shuffled_folds(n, n_folds))
}

ff_call <- function(case, max_comp = 3, stop_ratio = 0.05) {
  qv_call("C_cv_ff_sig", case$t_x_list, case$x_list, case$y, case$x_param, case$y_param,
          case$folds, as.integer(max_comp), stop_ratio)
}

# The nonlinear fit's inputs built from an ff_case: stacked basis coefficients x_mat, the
# settings lists (d [[1]], P0 [[2]], P1 [[3]], lambda [[5]], tau [[6]]) and the fold indicator.
nonlinear_case <- function(case) {
  xp <- case$x_param
  x_mat <- do.call(rbind, lapply(seq_along(case$x_list), function(i)
    xp[[4]][[i]] %*% t(case$x_list[[i]]) / ncol(case$x_list[[i]])))
  list(x_mat = x_mat, y = case$y,
       x_param = list(length(case$x_list), xp[[5]][[1]], xp[[5]][[2]], 0, xp[[2]], xp[[6]]),
       y_param = case$y_param, fold_mat = fold_matrix(case$folds, nrow(case$y)),
       folds = lapply(case$folds, sort))
}

nonlinear_call <- function(nc, max_comp = 4, stop_ratio = 1e-3) {
  qv_call("C_cv_nonlinear_ff", nc$x_mat, nc$y, nc$x_param, nc$y_param, nc$fold_mat,
          as.integer(max_comp), stop_ratio)
}

# Spiky function-on-function curves on a dyadic grid: each predictor curve carries four sharp
# bumps of random heights on a rough background (predictor = "smooth": four smooth waves of
# those heights instead), and the response holds sharp bumps at other places whose heights
# are those of the first three predictor terms, plus noise. The relation is of rank three;
# the noise is about a sixth of the response's variance at the default sizes.
spiky_ff_case <- function(seed = 1, n = 150, m = 64, noise = 0.1, background = 0.1,
                          predictor = c("spiky", "smooth")) {
  predictor <- match.arg(predictor)
  set.seed(seed)
  s <- seq(0, 1, length.out = m)
  bumps <- function(centres, width) t(vapply(centres, function(c) exp(-((s - c) / width)^2),
                                             numeric(m)))
  heights <- matrix(rnorm(n * 4), n)
  shapes <- if (predictor == "spiky") bumps(c(0.2, 0.45, 0.7, 0.85), 0.015) else
    rbind(sin(pi * s), cos(pi * s), sin(2 * pi * s), cos(2 * pi * s))
  x <- heights %*% shapes + background * t(replicate(n, cumsum(rnorm(m))))
  signal <- heights[, 1:3] %*% (c(1, -0.8, 0.6) * bumps(c(0.15, 0.4, 0.6), 0.02))
  y <- signal + matrix(rnorm(n * m, sd = noise), n)
  list(x = curves(x, s), y = curves(y, s), signal = signal, n = n, m = m)
}
