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
    (x[[name]]$values - scaling[[name]]$centre) / scaling[[name]]$scale
  })
  names(std) <- names(x)
  penalty <- Reduce(function(a, b) list(a[[1]] + b[[1]], a[[2]] + b[[2]]),
                    lapply(bases, `[[`, "penalty"))
  penalty <- lapply(penalty, function(m) m / length(bases))
  list(curves = x, n = nrow(x[[1]]$values), n_basis = n_basis, bases = bases,
       scaling = scaling, std = std, penalty = penalty)
}

# A functional response: one qv_curves object, standardised by scalars, with its columns
# weighted so that the routines' mean over grid points is the trapezoid rule (see
# basis_on_grid()).
prepare_response_curves <- function(y, spec, n, arg = "y", basis_arg = "basis_y",
                                    ref_arg = "x") {
  if (is.list(y) && !inherits(y, "qv_curves") && !is.data.frame(y)) {
    if (length(y) != 1L) arg_error(arg, "expected one set of response curves, not a list")
    y <- y[[1]]
  }
  y <- as_curve_list(y, arg)[[1]]
  check_basis_spec(spec, basis_arg)
  check_same_rows(nrow(y$values), n, arg, ref_arg)
  n_basis <- resolve_n_basis(spec, length(y$grid), basis_arg, arg)
  basis <- basis_on_grid(spec, y$grid, n_basis)
  scaling <- curve_scaling(y$values, arg)
  weighted <- (y$values - scaling$centre) / scaling$scale *
    rep(basis$response_weights, each = n)
  list(curves = y, basis = basis, scaling = scaling, weighted = weighted, grid = y$grid,
       n_basis = n_basis, error_scale = scaling$scale, unweight = 1 / basis$response_weights)
}

# Scalar covariates: checked, then standardised column by column.
prepare_covariates <- function(z, n, arg = "z", ref_arg = "x") {
  if (is.null(z)) return(NULL)
  z <- check_covariates(z, n, arg, ref_arg)
  scaling <- column_scaling(z)
  std <- sweep(sweep(z, 2, scaling$centre), 2, scaling$scale, "/")
  list(values = z, scaling = scaling, std = std)
}

# A roughness penalty J0 + p J2 must be positive definite at the smallest p of its grid for
# the routines' whitening; a basis too rich for its grid makes J0 singular.
check_penalty_definite <- function(penalty, values, arg, what) {
  m <- penalty[[1]] + min(values) * penalty[[2]]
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
    width <- grid[length(grid)] - grid[1]
    surface <- crossprod(px$bases[[i]]$values, on_grid(beta[[i]])) /
      (px$scaling[[i]]$scale * width)
    surface <- sweep(surface, 2, sy, "*")
    dimnames(surface) <- list(s = grid_names(grid), t = t_names)
    intercept <- intercept - px$scaling[[i]]$centre *
      drop(crossprod(quadrature_weights(grid), surface))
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
linear_predict <- function(coefs, x, z = NULL) {
  n <- nrow(x[[1]]$values)
  intercept <- coefs$intercept
  pred <- matrix(intercept, n, length(intercept), byrow = TRUE)
  for (name in names(coefs$beta)) {
    cv <- x[[name]]
    w <- quadrature_weights(cv$grid)
    pred <- pred + (cv$values * rep(w, each = n)) %*% as.matrix(coefs$beta[[name]])
  }
  if (!is.null(coefs$gamma)) pred <- pred + z %*% coefs$gamma
  dimnames(pred) <- list(rownames(x[[1]]$values), names(intercept))
  pred
}

# New predictor curves for a fitted model: the same predictor names and grids as in the fit.
check_newdata <- function(newdata, fit, arg = "newdata") {
  train <- fit$data$x
  single <- inherits(newdata, "qv_curves") || is.matrix(newdata) || is.data.frame(newdata)
  x <- as_curve_list(newdata, arg)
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
    if (length(g_new) != length(g_fit)) {
      arg_error(arg, sprintf("predictor '%s' has %d grid points, but the model was fitted on %d",
                             name, length(g_new), length(g_fit)))
    }
    if (max(abs(g_new - g_fit)) > 1e-8 * max(1, diff(range(g_fit)))) {
      arg_error(arg, sprintf("the grid of predictor '%s' differs from the one the model was fitted on",
                             name))
    }
    x[[name]]$grid <- g_fit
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
