## Function-on-function models with main effects and pairwise interactions of the predictors.

# Pairs (j, k), j <= k, in the order the routines number them: j ascending, then k from j.
interaction_pairs <- function(p) {
  do.call(rbind, lapply(seq_len(p), function(j) cbind(j, j:p, deparse.level = 0)))
}

pair_row <- function(j, k, p) {
  sum(p - seq_len(j - 1) + 1) + (k - j) + 1
}

effect_names <- function(main_index, inter_index, names) {
  pairs <- interaction_pairs(length(names))
  on <- pairs[inter_index == 1, , drop = FALSE]
  c(names[main_index == 1], paste(names[on[, 1]], names[on[, 2]], sep = ":"))
}

# The user's `main` (TRUE, FALSE or predictor names) as p flags.
parse_main_effects <- function(main, names) {
  p <- length(names)
  if (is.logical(main) && length(main) == 1 && !is.na(main)) return(rep(as.integer(main), p))
  if (is.null(main) || (is.character(main) && length(main) == 0)) return(integer(p))
  if (!is.character(main) || anyNA(main)) {
    stop("argument 'main': expected TRUE, FALSE or predictor names", call. = FALSE)
  }
  unknown <- setdiff(main, names)
  if (length(unknown)) {
    stop(sprintf("argument 'main': %s not among the predictors (%s)",
                 paste(sQuote(unknown, FALSE), collapse = ", "),
                 paste(sQuote(names, FALSE), collapse = ", ")), call. = FALSE)
  }
  if (anyDuplicated(main)) {
    stop(sprintf("argument 'main': '%s' is given twice", main[anyDuplicated(main)]),
         call. = FALSE)
  }
  as.integer(names %in% main)
}

# The user's `interactions` (TRUE, FALSE, "a:b" strings or a list of name pairs) as one flag
# per row of interaction_pairs(). TRUE means every pair of two different predictors.
parse_interactions <- function(interactions, names) {
  p <- length(names)
  pairs <- interaction_pairs(p)
  if (is.logical(interactions) && length(interactions) == 1 && !is.na(interactions)) {
    return(as.integer(interactions & pairs[, 1] != pairs[, 2]))
  }
  flags <- integer(nrow(pairs))
  if (is.null(interactions) || length(interactions) == 0) return(flags)
  if (is.character(interactions) && !anyNA(interactions)) {
    labels <- interactions
    parts <- strsplit(interactions, ":", fixed = TRUE)
  } else if (is.list(interactions) &&
             all(vapply(interactions, function(e) is.character(e) && !anyNA(e), TRUE))) {
    parts <- interactions
    labels <- vapply(interactions, paste, "", collapse = ":")
  } else {
    stop("argument 'interactions': expected TRUE, FALSE, strings \"a:b\" or a list of ",
         "name pairs", call. = FALSE)
  }
  for (e in seq_along(parts)) {
    ab <- parts[[e]]
    if (length(ab) != 2 || any(!nzchar(ab))) {
      stop(sprintf("argument 'interactions': '%s' is not of the form \"a:b\"", labels[e]),
           call. = FALSE)
    }
    unknown <- setdiff(ab, names)
    if (length(unknown)) {
      stop(sprintf("argument 'interactions': '%s' names %s, not among the predictors (%s)",
                   labels[e], paste(sQuote(unknown, FALSE), collapse = ", "),
                   paste(sQuote(names, FALSE), collapse = ", ")), call. = FALSE)
    }
    if (ab[1] == ab[2]) {
      stop(sprintf(paste("argument 'interactions': '%s' pairs predictor '%s' with itself;",
                         "an interaction needs two different predictors"), labels[e], ab[1]),
           call. = FALSE)
    }
    jk <- sort(match(ab, names))
    r <- pair_row(jk[1], jk[2], p)
    if (flags[r] == 1) {
      stop(sprintf("argument 'interactions': '%s' is given twice", labels[e]), call. = FALSE)
    }
    flags[r] <- 1L
  }
  flags
}

# Effects to fit (select = "none") or candidate predictors of the search (select = "stepwise").
parse_effects <- function(main, interactions, names, select) {
  main_index <- parse_main_effects(main, names)
  if (select == "stepwise") {
    if (!isTRUE(interactions)) {
      stop("argument 'interactions': the stepwise search tries every interaction of the ",
           "candidate predictors; leave it at TRUE and choose the candidates with 'main'",
           call. = FALSE)
    }
    if (sum(main_index) < 2) {
      stop(sprintf(paste("argument 'select': the stepwise search needs at least two",
                         "candidate predictors, 'main' gives %d%s"), sum(main_index),
                   if (sum(main_index) == 1) sprintf(" ('%s')", names[main_index == 1]) else ""),
           call. = FALSE)
    }
    return(list(main_index = main_index, inter_index = NULL))
  }
  inter_index <- parse_interactions(interactions, names)
  if (sum(main_index) + sum(inter_index) == 0) {
    stop("arguments 'main' and 'interactions': no effect is selected", call. = FALSE)
  }
  list(main_index = main_index, inter_index = inter_index)
}

# One basis on one grid, in the pieces the interaction routines take: the matrix handed to them
# (quadrature weights folded in), the plain values for the coefficient functions, and the
# penalty pair by the same quadrature.
interaction_basis <- function(spec, grid) {
  b <- basis_on_grid(spec, grid)
  list(weighted = b$basis, values = b$values, gram0 = b$penalty[[1]], gram2 = b$penalty[[2]])
}

mean_matrix <- function(ms) Reduce(`+`, ms) / length(ms)

# Predictor side. The routines take one penalty pair for every main effect and one set of four
# for every interaction, so predictors on different grids share the mean of their Gram
# matrices; on a common grid that is each predictor's own.
interaction_design <- function(grids, basis_main, basis_inter, tuning, n) {
  main <- lapply(grids, function(g) interaction_basis(basis_main, g))
  inter <- lapply(grids, function(g) interaction_basis(basis_inter, g))
  p0 <- mean_matrix(lapply(main, `[[`, "gram0"))
  p1 <- mean_matrix(lapply(main, `[[`, "gram2"))
  j0 <- mean_matrix(lapply(inter, `[[`, "gram0"))
  j2 <- mean_matrix(lapply(inter, `[[`, "gram2"))
  L <- nrow(j0)
  list(lambda = tuning$lambda, tau = tuning$tau, n = n,
       d = nrow(p0), d_inter = L * L,
       main_bases = lapply(main, `[[`, "weighted"),
       inter_bases = lapply(inter, `[[`, "weighted"),
       main_penalty = list(p0, p1),
       # rows of an interaction block run over (first basis, second basis), the first slowest
       inter_penalty = list(kronecker(j0, j0), kronecker(j2, j0), kronecker(j0, j2),
                            kronecker(j2, j2)),
       main_out = lapply(main, `[[`, "values"), inter_out = lapply(inter, `[[`, "values"))
}

# Response side: penalized least squares on the response basis, c = (M0 + kappa M1)^-1 H y,
# with H and M0 by the same quadrature so that a small kappa reproduces curves in the span of
# the basis. The adaptive fit measures the size of each response coefficient curve by its
# roughness, M1.
interaction_response <- function(grid, basis_y, tuning) {
  b <- interaction_basis(basis_y, grid)
  w <- quadrature_weights(grid)
  list(kappa = tuning$kappa, basis = b$values, size = b$gram2,
       projection = sweep(b$values, 2, w, `*`), penalty = list(b$gram0, b$gram2),
       out = b$values)
}

# Scalar units. Predictor curves are divided by their spread around the mean curve but not
# centred: a product of centred curves is another model (it moves terms between the main
# effects and the interactions). The response is shifted and scaled by scalars, which leaves
# the fit unchanged up to units (a constant curve is smoothed exactly).
curve_spread <- function(values) {
  s <- sqrt(mean(sweep(values, 2, colMeans(values))^2))
  if (!is.finite(s) || s <= 0) 1 else s
}

interaction_units <- function(x_values, y_values) {
  list(x = vapply(x_values, curve_spread, 1), y_centre = mean(y_values),
       y_scale = curve_spread(y_values))
}

scaled_x <- function(x_values, units) {
  Map(function(v, s) v / s, x_values, units$x)
}

# Squared error, per curve and grid point, of predicting each test row by the training mean.
mean_curve_cv_error <- function(y, folds) {
  total <- 0
  for (test in folds) {
    centre <- colMeans(y[-test, , drop = FALSE])
    total <- total + sum(sweep(y[test, , drop = FALSE], 2, centre)^2)
  }
  total / length(unlist(folds)) / ncol(y)
}

# A fixed-effects fit of the given flags; a fit that accepted no setting is an error here.
interaction_fixed_fit <- function(weights, x_list, y_mat, flags, design, response, folds,
                                  tuning) {
  run <- if (weights == "adaptive") native_cv_fix_effects_adaptive else native_cv_fix_effects
  out <- run(x_list, y_mat, flags$main_index, flags$inter_index, design, response, folds,
             tuning$max_comp, tuning$stop_ratio)
  fit <- out$value$fit_cv_fix_effects
  if (fit$opt_K < 1 || !is.finite(fit$min_error) || fit$min_error >= 1e20) {
    stop("no tuning setting gave a finite cross-validation error below 1e20; ",
         "check the curves and the tuning grids", call. = FALSE)
  }
  out
}

#' Function-on-function regression with interaction effects
#'
#' Fits \deqn{y_j(t) = \mu(t) + \sum_i \int x_{ij}(s) \beta_i(s, t) ds +
#'   \sum_{a < b} \int\int x_{aj}(s) x_{bj}(r) \beta_{ab}(s, r, t) ds dr + e_j(t)}
#' with main effects of chosen predictors and pairwise interaction surfaces, by penalized
#' components chosen by cross-validation over tau (roughness of the coefficient functions),
#' lambda (ridge level of the components), kappa (roughness of the response curves) and the
#' number of components.
#'
#' With `weights = "adaptive"` the model is fitted twice: the first fit's coefficient sizes
#' give every effect its own penalty weight (relative to the first main effect) and every
#' component its own response-penalty weight. With `select = "stepwise"` the effects are chosen
#' by a stepwise search that starts from all main effects of the candidate predictors and adds
#' or removes one main effect or interaction per step while the cross-validation error
#' decreases (at most 20 steps; the search also tries the quadratic terms `a:a`); the selected
#' model is then fitted with the chosen `weights`.
#'
#' Integrals over the grids use trapezoid weights, so curves may sit on uneven grids, each
#' predictor on its own. Predictor curves are divided by their spread and the response is
#' shifted and scaled before the native call; coefficients, predictions and errors are
#' reported in the data's units.
#'
#' @param x predictor curves: a `qv_curves` object, a numeric matrix (one curve a row) or a
#'   named list of them (names `x1`, `x2`, ... when unnamed; names may not contain ":").
#' @param y response curves: a `qv_curves` object or a numeric matrix, one row per curve.
#' @param main main effects: `TRUE` (every predictor), `FALSE` (none) or predictor names. With
#'   `select = "stepwise"`, the candidate predictors of the search (at least two).
#' @param interactions interactions: `TRUE` (every pair of two different predictors), `FALSE`
#'   (none), strings `"a:b"` or a list of name pairs. Must stay `TRUE` with `select =
#'   "stepwise"`.
#' @param weights `"fixed"` (all penalty weights 1) or `"adaptive"`.
#' @param select `"none"` (fit the given effects) or `"stepwise"`.
#' @param basis_main basis of the main-effect surfaces along each predictor's grid (a
#'   [bspline_spec()]; one size for all predictors).
#' @param basis_inter marginal basis of the interaction surfaces; an interaction surface at a
#'   response point has `n_basis^2` coefficients, so keep it small.
#' @param basis_y basis of the response curves.
#' @param tuning a [tuning_grid()]: tau, lambda and kappa grids, `max_comp`, `stop_ratio`.
#' @param folds an integer k, a fold-id vector of length n, or a list of test-row vectors.
#' @param verbose print the routines' progress report (kept in `fit$trace` in any case).
#' @param ... not used; an error when given.
#' @return An object of class `c("qv_ffi", "qv_fit")`. Besides the elements of every fit
#'   (`call`, `settings`, `data`, `folds`, `tuning`, `chosen`, `at_edge`, `fitted`, `raw`,
#'   `trace`), `effects` holds the fitted effects: main effects by predictor name (`"a"`) and
#'   interactions as `"a:b"`. `cv_error` is the cross-validation error the search minimised:
#'   squared error per curve and grid point (the sum over grid points divided by their number),
#'   averaged over the curves, in squared response units; `cv_error_mean` is the same for
#'   predicting each test curve by the mean of the training curves. With adaptive weights the
#'   search runs on the response plus a known smooth curve (so that the intercept has a
#'   roughness to weigh against), which adds the smoothing error of that curve to `cv_error`.
#' @seealso [coef.qv_ffi()], [predict.qv_ffi()], [plot.qv_ffi()]
#' @examples
#' set.seed(1)
#' s <- seq(0, 1, length.out = 25)
#' n <- 60
#' x1 <- t(replicate(n, cumsum(rnorm(25)) / 5))
#' x2 <- t(replicate(n, sin(2 * pi * (s + runif(1))) * rnorm(1)))
#' signal <- (x1 %*% outer(s, s, function(u, v) sin(pi * u) * v)) / 25 +
#'   outer(rowMeans(x1) * rowMeans(x2), s)
#' y <- signal + matrix(rnorm(n * 25, sd = 0.05), n)
#' fit <- fit_ff_interaction(list(a = x1, b = x2), y, folds = 4)
#' fit
#' dim(coef(fit)$interaction[["a:b"]])
#' @export
fit_ff_interaction <- function(x, y, main = TRUE, interactions = TRUE,
                               weights = c("fixed", "adaptive"),
                               select = c("none", "stepwise"),
                               basis_main = bspline_spec(), basis_inter = bspline_spec(n_basis = 5),
                               basis_y = bspline_spec(), tuning = tuning_grid(), folds = 5,
                               verbose = FALSE, ...) {
  call <- match.call()
  if (...length()) {
    stop(sprintf("unused argument(s): %s", paste(names(list(...)), collapse = ", ")),
         call. = FALSE)
  }
  weights <- match.arg(weights)
  select <- match.arg(select)
  xs <- as_curve_list(x, arg = "x")
  ys <- interaction_response_curves(y)
  n <- nrow(ys$values)
  check_interaction_inputs(xs, ys)
  nm <- names(xs)
  flags <- parse_effects(main, interactions, nm, select)
  folds <- resolve_folds(folds, n, arg = "folds")
  units <- interaction_units(lapply(xs, `[[`, "values"), ys$values)
  x_scaled <- scaled_x(lapply(xs, `[[`, "values"), units)
  y_scaled <- (ys$values - units$y_centre) / units$y_scale
  design <- interaction_design(lapply(xs, `[[`, "grid"), basis_main, basis_inter, tuning, n)
  response <- interaction_response(ys$grid, basis_y, tuning)
  if (weights == "adaptive" && select == "none") check_adaptive_effects(flags, nm)

  trace <- character(0)
  search <- NULL
  if (select == "stepwise") {
    cand <- which(flags$main_index == 1)
    sub <- design
    for (e in c("main_bases", "inter_bases", "main_out", "inter_out")) sub[[e]] <- design[[e]][cand]
    search <- native_stepwise_adaptive(x_scaled[cand], y_scaled, sub, response, folds,
                                       tuning$max_comp, tuning$stop_ratio)
    trace <- search$trace
    flags <- stepwise_flags(search$value, cand, length(nm))
    if (weights == "adaptive") check_adaptive_effects(flags, nm)
  }
  out <- interaction_fixed_fit(weights, x_scaled, y_scaled, flags, design, response, folds,
                               tuning)
  trace <- c(trace, out$trace)
  fit <- out$value$fit_cv_fix_effects
  y_penalty_inv <- out$value$y_penalty_inv
  natives <- list(design = design, response = response, fit = fit,
                  y_penalty_inv = y_penalty_inv, y = y_scaled, x = x_scaled)
  coefs <- interaction_coefficients(natives, units, xs, ys, nm)
  fitted <- units$y_centre + units$y_scale *
    native_pred_ff_inter(fit, y_scaled, x_scaled, design, response, y_penalty_inv)
  dimnames(fitted) <- list(rownames(ys$values), format_grid(ys$grid))

  chosen <- list(tau = fit$opt_tau, lambda = fit$opt_lambda, kappa = fit$opt_kappa,
                 n_comp = fit$opt_K)
  obj <- list(
    call = call, family = "ffi", fit_fun = "fit_ff_interaction",
    settings = list(main = main, interactions = interactions, weights = weights,
                    select = select, basis_main = basis_main, basis_inter = basis_inter,
                    basis_y = basis_y, tuning = tuning),
    data = list(x = xs, y = ys, z = NULL),
    folds = folds, tuning = tuning, chosen = chosen,
    at_edge = interaction_at_edge(fit, tuning, n),
    cv_error = fit$min_error / n * units$y_scale^2,
    cv_error_mean = mean_curve_cv_error(ys$values, folds),
    effects = effect_names(flags$main_index, flags$inter_index, nm),
    flags = flags, fitted = fitted, coefficients = coefs,
    raw = list(fit = out$value, search = if (is.null(search)) NULL else search$value),
    trace = trace, units = units, natives = natives)
  class(obj) <- c("qv_ffi", "qv_fit")
  if (verbose) writeLines(trace)
  obj
}

stepwise_flags <- function(result, cand, p) {
  if (sum(result$opt_main_index) + sum(result$opt_inter_index) == 0) {
    stop("the stepwise search found no model with a finite cross-validation error below ",
         "1e20; check the curves and the tuning grids", call. = FALSE)
  }
  main_index <- integer(p)
  main_index[cand] <- result$opt_main_index
  inter_index <- integer(nrow(interaction_pairs(p)))
  pairs <- result$inter_mat + 1L
  on <- which(result$opt_inter_index == 1)
  for (r in on) {
    inter_index[pair_row(cand[pairs[r, 1]], cand[pairs[r, 2]], p)] <- 1L
  }
  list(main_index = main_index, inter_index = inter_index)
}

check_adaptive_effects <- function(flags, names) {
  if (sum(flags$main_index) == 0 && sum(flags$inter_index) > 1) {
    stop("argument 'weights': adaptive weights are relative to the first main effect, so ",
         "a model with two or more interactions needs at least one main effect",
         call. = FALSE)
  }
}

interaction_at_edge <- function(fit, tuning, n) {
  edge <- function(value, grid) length(grid) > 1 && (value == min(grid) || value == max(grid))
  out <- c(tau = edge(fit$opt_tau, tuning$tau), lambda = edge(fit$opt_lambda, tuning$lambda),
           kappa = edge(fit$opt_kappa, tuning$kappa),
           n_comp = fit$opt_K == min(tuning$max_comp, n) && fit$opt_K > 1)
  names(out)[out]
}

# Coefficient functions on the user's grids, in the data's units.
interaction_coefficients <- function(natives, units, xs, ys, names) {
  raw <- native_find_coef_ff_interaction(natives$fit, natives$x, natives$y, natives$design,
                                         natives$response, natives$y_penalty_inv)
  g_y <- format_grid(ys$grid)
  intercept <- units$y_centre + units$y_scale * raw$intercept
  names(intercept) <- g_y
  beta <- lapply(seq_along(xs), function(i) {
    matrix(0, length(xs[[i]]$grid), length(ys$grid),
           dimnames = list(s = format_grid(xs[[i]]$grid), t = g_y))
  })
  names(beta) <- names
  for (j in seq_along(raw$main_effects)) {
    i <- raw$main_effects[j] + 1L
    beta[[i]][] <- raw$coef_main[[j]] * (units$y_scale / units$x[i])
  }
  interaction <- lapply(seq_along(raw$coef_inter), function(k) {
    ab <- raw$inter_effects[k, ] + 1L
    slices <- raw$coef_inter[[k]]
    out <- array(unlist(slices, use.names = FALSE),
                 dim = c(dim(slices[[1]]), length(slices)),
                 dimnames = list(s = format_grid(xs[[ab[1]]]$grid),
                                 r = format_grid(xs[[ab[2]]]$grid), t = g_y))
    out * (units$y_scale / (units$x[ab[1]] * units$x[ab[2]]))
  })
  names(interaction) <- if (nrow(raw$inter_effects)) {
    paste(names[raw$inter_effects[, 1] + 1L], names[raw$inter_effects[, 2] + 1L], sep = ":")
  } else {
    character(0)
  }
  list(intercept = intercept, beta = beta, interaction = interaction)
}

#' Methods for interaction fits
#'
#' `coef()` returns a list with `intercept` (the intercept curve on the response grid), `beta`
#' (one matrix beta_i(s, t) per predictor, rows on the predictor's grid and columns on the
#' response grid; zero for a predictor without a main effect) and `interaction` (one array
#' beta_ab(s, r, t) per fitted interaction `"a:b"`, on the grids of `a`, `b` and the
#' response); grid values are the dimnames. `predict()` takes new curves in the form of the
#' training `x` (the same predictor names and grids) and returns one predicted curve per row;
#' without `newdata` it returns the fitted curves. `plot()` draws the main-effect surfaces,
#' the interaction surfaces as slices at a few response points (`times`, default three
#' points spread over the response grid) or the observed against the fitted curves.
#'
#' @param object,x a fit from [fit_ff_interaction()].
#' @param newdata new predictor curves, in the form of the training `x`.
#' @param which what to plot: `"main"`, `"interaction"` or `"fitted"`.
#' @param times response grid values at which the interaction surfaces are shown (the
#'   nearest grid points are used).
#' @param ... not used.
#' @return `coef()`: a list as above; `predict()`: an n_new x T_y matrix; `print()` and
#'   `plot()`: the fit, invisibly.
#' @examples
#' set.seed(2)
#' s <- seq(0, 1, length.out = 20)
#' x1 <- t(replicate(40, cumsum(rnorm(20)) / 4))
#' x2 <- t(replicate(40, cos(2 * pi * (s + runif(1))) * rnorm(1)))
#' y <- outer(rowMeans(x1), s) + outer(rowMeans(x1 * x2), 1 - s) +
#'   matrix(rnorm(800, sd = 0.05), 40)
#' fit <- fit_ff_interaction(list(a = x1, b = x2), y, folds = 4)
#' names(coef(fit)$interaction)
#' all.equal(predict(fit, list(a = x1, b = x2)), fitted(fit))
#' plot(fit, which = "interaction")
#' @name qv_ffi-methods
NULL

#' @rdname qv_ffi-methods
#' @export
print.qv_ffi <- function(x, ...) {
  nm <- names(x$data$x)
  is_main <- x$effects %in% nm
  cat("Function-on-function interaction model (fit_ff_interaction)\n")
  cat(sprintf("  %d curves; predictors: %s; weights: %s; selection: %s\n", nobs(x),
              paste(nm, collapse = ", "), x$settings$weights, x$settings$select))
  cat(sprintf("  main effects: %s\n", effect_list(x$effects[is_main])))
  cat(sprintf("  interactions: %s\n", effect_list(x$effects[!is_main])))
  ch <- x$chosen
  cat(sprintf("  chosen: tau = %s, lambda = %s, kappa = %s, %d component%s\n",
              format(ch$tau, digits = 4), format(ch$lambda, digits = 4),
              format(ch$kappa, digits = 4), ch$n_comp, if (ch$n_comp == 1) "" else "s"))
  cat(sprintf("  cross-validation error %s (training mean curve: %s)\n",
              format(x$cv_error, digits = 4), format(x$cv_error_mean, digits = 4)))
  if (length(x$at_edge)) {
    cat(sprintf("  at the edge of its grid: %s\n", paste(x$at_edge, collapse = ", ")))
  }
  invisible(x)
}

effect_list <- function(e) if (length(e)) paste(e, collapse = ", ") else "none"

#' @rdname qv_ffi-methods
#' @export
coef.qv_ffi <- function(object, ...) object$coefficients

#' @rdname qv_ffi-methods
#' @export
predict.qv_ffi <- function(object, newdata, ...) {
  if (missing(newdata) || is.null(newdata)) return(object$fitted)
  xs <- check_newdata_curves(object, newdata)
  nat <- object$natives
  pred <- native_pred_ff_inter(nat$fit, nat$y, scaled_x(lapply(xs, `[[`, "values"),
                                                         object$units),
                               nat$design, nat$response, nat$y_penalty_inv)
  pred <- object$units$y_centre + object$units$y_scale * pred
  dimnames(pred) <- list(rownames(xs[[1]]$values), colnames(object$fitted))
  pred
}

#' @rdname qv_ffi-methods
#' @export
plot.qv_ffi <- function(x, which = c("main", "interaction", "fitted"), times = NULL, ...) {
  which <- match.arg(which)
  co <- coef(x)
  nm <- names(x$data$x)
  grid_y <- x$data$y$grid
  if (which == "fitted") {
    plot_observed_fitted(x)
    return(invisible(x))
  }
  if (which == "main") {
    shown <- intersect(nm, x$effects)
    if (!length(shown)) stop("argument 'which': the model has no main effect", call. = FALSE)
    old <- graphics::par(mfrow = grid_layout(length(shown)))
    on.exit(graphics::par(old))
    for (a in shown) {
      surface_image(x$data$x[[a]]$grid, grid_y, co$beta[[a]],
                    main = sprintf("main effect of %s", a), xlab = sprintf("s (%s)", a),
                    ylab = "t (response)")
    }
    return(invisible(x))
  }
  if (!length(co$interaction)) {
    stop("argument 'which': the model has no interaction", call. = FALSE)
  }
  if (is.null(times)) times <- grid_y[unique(round(stats::quantile(seq_along(grid_y),
                                                                     c(1, 3, 5) / 6)))]
  if (!is.numeric(times) || anyNA(times) || !length(times)) {
    stop("argument 'times': expected response grid values", call. = FALSE)
  }
  at <- unique(vapply(times, function(t) which.min(abs(grid_y - t)), 1L))
  old <- graphics::par(mfrow = c(length(co$interaction), length(at)))
  on.exit(graphics::par(old))
  for (e in names(co$interaction)) {
    ab <- strsplit(e, ":", fixed = TRUE)[[1]]
    for (c in at) {
      surface_image(x$data$x[[ab[1]]]$grid, x$data$x[[ab[2]]]$grid,
                    co$interaction[[e]][, , c],
                    main = sprintf("%s at t = %s", e, format(grid_y[c], digits = 3)),
                    xlab = sprintf("s (%s)", ab[1]), ylab = sprintf("r (%s)", ab[2]))
    }
  }
  invisible(x)
}

grid_layout <- function(k) c(ceiling(k / ceiling(sqrt(k))), ceiling(sqrt(k)))

fixed_tuning.qv_ffi <- function(fit) {
  tuning_grid(tau = fit$chosen$tau, lambda = fit$chosen$lambda, kappa = fit$chosen$kappa,
              max_comp = fit$chosen$n_comp, stop_ratio = 0)
}

interaction_response_curves <- function(y) {
  ys <- as_curve_list(y, arg = "y")
  if (length(ys) != 1) {
    stop(sprintf("argument 'y': expected one set of response curves, got a list of %d",
                 length(ys)), call. = FALSE)
  }
  ys[[1]]
}

# Effects are named "a" and "a:b", so a predictor name must not hold ":".
check_interaction_inputs <- function(xs, ys) {
  nm <- names(xs)
  bad <- grep(":", nm, fixed = TRUE, value = TRUE)
  if (length(bad)) {
    stop(sprintf(paste("argument 'x': predictor name '%s' contains \":\", which separates",
                       "the two predictors of an interaction"), bad[1]), call. = FALSE)
  }
  if (anyDuplicated(nm)) {
    stop(sprintf("argument 'x': predictor name '%s' is used twice", nm[anyDuplicated(nm)]),
         call. = FALSE)
  }
  n <- nrow(ys$values)
  for (i in seq_along(xs)) {
    if (nrow(xs[[i]]$values) != n) {
      stop(sprintf("argument 'y': %d rows, but 'x' ('%s') has %d", n, nm[i],
                   nrow(xs[[i]]$values)), call. = FALSE)
    }
  }
  invisible(NULL)
}
