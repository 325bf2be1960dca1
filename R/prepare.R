# Shared preparation of a fit's data: predictors and responses standardised and put on their
# bases, covariates standardised, and the way back from the routines' scale to the user's.

# Functional predictors: a named list of qv_curves, each standardised by its own centre and
# scale and evaluated on one common basis size; the routines take one penalty pair for all
# predictors, the mean of their quadrature Grams (the same pair when they share a grid).
prepare_predictors <- function(x, spec, arg = "x", basis_arg = "basis_x") {
  x <- as_curve_list(x, arg)
  check_basis_spec(spec, basis_arg)
  n_points <- vapply(x, function(cv) length(cv$grid), integer(1))
  n_basis <- resolve_n_basis(spec, n_points, basis_arg, names(x))
  bases <- lapply(x, function(cv) basis_on_grid(spec, cv$grid, n_basis))
  scaling <- lapply(names(x), function(name) {
    curve_scaling(x[[name]]$values, if (length(x) == 1L) arg else sprintf("%s$%s", arg, name))
  })
  names(scaling) <- names(x)
  std <- lapply(names(x), function(name) {
    standardise_curves(x[[name]]$values, scaling[[name]])
  })
  names(std) <- names(x)
  penalty <- mean_penalty(lapply(bases, `[[`, "penalty"))
  list(curves = x, n = nrow(x[[1]]$values), ids = rownames(x[[1]]$values),
       n_basis = n_basis, bases = bases, scaling = scaling, std = std, penalty = penalty)
}

# A functional response: one qv_curves object, standardised by scalars, with its columns
# weighted so that the routines' mean over grid points is the trapezoid rule (see
# basis_on_grid()).
prepare_response_curves <- function(y, spec, n, arg = "y", basis_arg = "basis_y",
                                    ref_arg = "x", fun = "this fit", ids = NULL) {
  y <- check_response_curves(y, n, arg, fun)
  y <- as_curve_list(y, arg)[[1]]
  check_basis_spec(spec, basis_arg)
  check_same_rows(nrow(y$values), n, arg, ref_arg)
  check_same_ids(rownames(y$values), ids, arg, ref_arg)
  n_basis <- resolve_n_basis(spec, length(y$grid), basis_arg, arg)
  basis <- basis_on_grid(spec, y$grid, n_basis)
  scaling <- curve_scaling(y$values, arg)
  weighted <- standardise_curves(y$values, scaling) *
    rep(basis$response_weights, each = n)
  list(curves = y, basis = basis, scaling = scaling, weighted = weighted, grid = y$grid,
       n_basis = n_basis, error_scale = scaling$scale, unweight = 1 / basis$response_weights)
}

# Scalar covariates: checked, then standardised column by column.
prepare_covariates <- function(z, n, arg = "z", ref_arg = "x", ids = NULL) {
  if (is.null(z)) return(NULL)
  z <- check_covariates(z, n, arg, ref_arg, ids)
  scaling <- column_scaling(z)
  std <- standardise_columns(z, scaling)
  list(values = z, scaling = scaling, std = std)
}

# ---- scaling: centres and scales of curves, columns and responses, and the way back ----

# Root mean square of the deviations `dev` (a matrix), taken on values divided by their
# largest magnitude when the squares could overflow or underflow, so that curves in any
# units get their spread (1e-300 and 1e300 alike); `m` is max |dev|.
rms_deviation <- function(dev, m = max_abs(dev)) {
  if (m > 1e-150 && m < 1e150) return(sqrt(mean(dev^2)))
  if (m == 0 || !is.finite(m)) return(m * 0)
  m * sqrt(mean((dev / m)^2))
}

# The largest magnitude, from the extremes: abs() would copy the matrix.
max_abs <- function(values) max(-min(values), max(values))

# The same per column.
rms_columns <- function(dev) {
  m <- apply(abs(dev), 2, max)
  plain <- sqrt(colMeans(dev^2))
  far <- !(m > 1e-150 & m < 1e150) & m > 0 & is.finite(m)
  if (any(far)) {
    plain[far] <- m[far] * sqrt(colMeans(sweep(dev[, far, drop = FALSE], 2, m[far], "/")^2))
  }
  plain
}

# A spread is no variation when it vanishes against the values' own magnitude `size` (an
# exact zero, or rounding noise of constant values); units never decide it.
no_variation <- function(spread, size) {
  !is.finite(spread) | spread <= 1e-12 * size
}

# Centre and scale of one block of curves, as scalars: the grand mean, and the root mean
# square deviation from the mean curve (the variation the regression uses). Curves that do
# not vary across observations cannot be scaled and are refused.
curve_scaling <- function(values, arg) {
  centre <- mean(values)
  if (!is.finite(centre)) arg_error(arg, "the curves are too large to average (their sum overflows)")
  spread <- rms_deviation(values - rep(colMeans(values), each = nrow(values)))
  if (no_variation(spread, max_abs(values))) {
    arg_error(arg, "the curves do not vary across observations")
  }
  list(centre = centre, scale = spread)
}

# Column-wise centre and scale of scalar covariates or responses; a constant column keeps
# scale 1 (it then carries no information and gets a zero coefficient) and is marked in
# `constant`.
column_scaling <- function(values) {
  centre <- colMeans(values)
  spread <- rms_columns(values - rep(centre, each = nrow(values)))
  constant <- no_variation(spread, apply(abs(values), 2, max))
  spread[constant] <- 1
  list(centre = centre, scale = spread, constant = constant)
}

# Curves standardised by a scalar centre and scale; columns by their own.
standardise_curves <- function(values, scaling) (values - scaling$centre) / scaling$scale

standardise_columns <- function(values, scaling) {
  sweep(sweep(values, 2, scaling$centre), 2, scaling$scale, "/")
}

# The intercept of a model on the user's scale takes up the centre of a predictor standardised
# by a scalar centre: the integral of that constant curve against the predictor's
# coefficient function `coef` (rows on its grid), by the trapezoid rule on its grid.
absorb_centre <- function(intercept, scaling, grid, coef) {
  intercept - scaling$centre * drop(crossprod(quadrature_weights(grid), coef))
}

# Per-observation cross-validation errors on the response's own scale: the routines' error
# is summed over test rows, on the standardised, weighted response; `n_test` test rows in all.
unscale_cv_error <- function(error, response_scale, n_test) {
  error * response_scale^2 / n_test
}

# The same measure for predicting every test row by the training mean, on the same folds, on
# the weighted standardised response `weighted` (columns already weighted); per observation,
# on the response's scale.
mean_cv_error <- function(weighted, folds, response_scale) {
  total <- colSums(weighted)
  n <- nrow(weighted)
  err <- 0
  for (rows in folds) {
    test <- weighted[rows, , drop = FALSE]
    train_mean <- (total - colSums(test)) / (n - length(rows))
    err <- err + sum((test - rep(train_mean, each = length(rows)))^2) / ncol(weighted)
  }
  err * response_scale^2 / sum(lengths(folds))
}

grid_names <- function(grid) as.character(signif(grid, 10))

# Coefficient surfaces on the user's scale from coefficients of the standardised model:
# beta_i(s, t) per unit of s, gamma_k(t) per unit of z_k, and the intercept that absorbs the
# centres, so that
#   y(t) = intercept(t) + sum_i sum_s w_i(s) x_i(s) beta_i(s, t) + sum_k z_k gamma_k(t)
# with w_i = quadrature_weights(grid of predictor i). `to_response` maps the routine's response
# coefficients (rows) to values on the response grid: the response basis, or NULL when the
# routine worked on the grid values themselves (then `py$unweight` undoes the column weights).
ff_coefficients <- function(px, py, mu, beta, gamma = NULL, pz = NULL,
                            to_response = py$basis$values) {
  on_grid <- function(m) {
    m <- as.matrix(m)
    if (is.null(to_response)) sweep(m, 2, py$unweight, "*") else m %*% to_response
  }
  sy <- py$scaling$scale
  t_names <- py$names
  if (is.null(t_names)) t_names <- grid_names(py$grid)
  intercept <- sy * drop(on_grid(matrix(mu, 1))) + py$scaling$centre
  surfaces <- vector("list", length(px$curves))
  names(surfaces) <- names(px$curves)
  for (i in seq_along(px$curves)) {
    grid <- px$curves[[i]]$grid
    width <- grid_width(grid)
    surface <- crossprod(px$bases[[i]]$values, on_grid(beta[[i]])) /
      (px$scaling[[i]]$scale * width)
    surface <- sweep(surface, 2, sy, "*")
    dimnames(surface) <- list(s = grid_names(grid), t = t_names)
    intercept <- absorb_centre(intercept, px$scaling[[i]], grid, surface)
    surfaces[[i]] <- surface
  }
  out <- list(intercept = intercept, beta = surfaces)
  if (!is.null(gamma)) {
    g <- on_grid(t(gamma))
    g <- sweep(sweep(g, 1, pz$scaling$scale, "/"), 2, sy, "*")
    dimnames(g) <- list(colnames(pz$values), t_names)
    out$intercept <- intercept - drop(pz$scaling$centre %*% g)
    out$gamma <- g
  }
  names(out$intercept) <- t_names
  out
}

# Predictions of a linear model from its coefficients (see ff_coefficients()): x a named
# list of qv_curves matching the coefficient surfaces, z a matrix of covariates or NULL.
# The quadrature weights scale the rows of each surface rather than the columns of the curves,
# and the intercept is added column by column, so that at large n the prediction is the only
# n x T matrix formed (with one product per further predictor).
linear_predict <- function(coefs, x, z = NULL) {
  n <- nrow(x[[1]]$values)
  intercept <- coefs$intercept
  pred <- NULL
  for (name in names(coefs$beta)) {
    cv <- x[[name]]
    term <- cv$values %*% (quadrature_weights(cv$grid) * as.matrix(coefs$beta[[name]]))
    pred <- if (is.null(pred)) term else pred + term
  }
  if (is.null(pred)) pred <- matrix(0, n, length(intercept))
  if (!is.null(coefs$gamma)) pred <- pred + z %*% coefs$gamma
  for (j in seq_along(intercept)) pred[, j] <- pred[, j] + intercept[[j]]
  dimnames(pred) <- list(rownames(x[[1]]$values), names(intercept))
  pred
}
