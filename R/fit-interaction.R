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

quote_names <- function(x) paste0("'", x, "'", collapse = ", ")

# The user's `main` (TRUE, FALSE or predictor names) as p flags.
parse_main_effects <- function(main, names) {
  p <- length(names)
  if (is.logical(main) && length(main) == 1 && !is.na(main)) return(rep(as.integer(main), p))
  if (is.null(main) || (is.character(main) && length(main) == 0)) return(integer(p))
  if (!is.character(main) || anyNA(main)) {
    arg_error("main", "expected TRUE, FALSE or predictor names")
  }
  unknown <- setdiff(main, names)
  if (length(unknown)) {
    arg_error("main", sprintf("%s not among the predictors (%s)", quote_names(unknown),
                              quote_names(names)))
  }
  if (anyDuplicated(main)) {
    arg_error("main", sprintf("'%s' is given twice", main[anyDuplicated(main)]))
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
    arg_error("interactions", "expected TRUE, FALSE, strings \"a:b\" or a list of name pairs")
  }
  for (e in seq_along(parts)) {
    ab <- parts[[e]]
    if (length(ab) != 2 || any(!nzchar(ab))) {
      arg_error("interactions", sprintf("'%s' is not of the form \"a:b\"", labels[e]))
    }
    unknown <- setdiff(ab, names)
    if (length(unknown)) {
      arg_error("interactions", sprintf("'%s' names %s, not among the predictors (%s)",
                                        labels[e], quote_names(unknown), quote_names(names)))
    }
    if (ab[1] == ab[2]) {
      arg_error("interactions", sprintf("'%s' pairs predictor '%s' with itself; ", labels[e],
                                        ab[1]), "an interaction needs two different predictors")
    }
    jk <- sort(match(ab, names))
    r <- pair_row(jk[1], jk[2], p)
    if (flags[r] == 1) {
      arg_error("interactions", sprintf("'%s' is given twice", labels[e]))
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
      arg_error("interactions", "the stepwise search tries every interaction of the ",
                "candidate predictors; leave it at TRUE and choose the candidates with 'main'")
    }
    if (sum(main_index) < 2) {
      only <- if (sum(main_index) == 1) sprintf(" ('%s')", names[main_index == 1]) else ""
      arg_error("select", sprintf(
        "the stepwise search needs at least two candidate predictors, 'main' gives %d%s",
        sum(main_index), only))
    }
    return(list(main_index = main_index, inter_index = NULL))
  }
  inter_index <- parse_interactions(interactions, names)
  if (sum(main_index) + sum(inter_index) == 0) {
    stop("arguments 'main' and 'interactions': no effect is selected", call. = FALSE)
  }
  list(main_index = main_index, inter_index = inter_index)
}

# Predictor side. Main effects use `px` (prepare_predictors() with the main-effect basis); the
# interactions' marginal basis gets one common size too. The routines take one penalty pair
# for every main effect and one set of four for every interaction, so predictors on different
# grids share the mean of their Gram matrices (each predictor's own on a common grid).
interaction_design <- function(px, basis_inter, tuning) {
  check_basis_spec(basis_inter, "basis_inter")
  grids <- lapply(px$curves, `[[`, "grid")
  n_inter <- resolve_n_basis(basis_inter, lengths(grids), "basis_inter", names(grids))
  inter <- lapply(grids, function(g) basis_on_grid(basis_inter, g, n_inter))
  pair <- mean_penalty(lapply(inter, `[[`, "penalty"))
  j0 <- pair[[1]]
  j2 <- pair[[2]]
  list(lambda = tuning$lambda, tau = tuning$tau, n = px$n,
       d = px$n_basis, d_inter = n_inter^2,
       main_bases = lapply(px$bases, `[[`, "matrix"),
       inter_bases = lapply(inter, `[[`, "matrix"),
       main_penalty = px$penalty,
       # rows of an interaction block run over (first basis, second basis), the first slowest
       inter_penalty = list(kronecker(j0, j0), kronecker(j2, j0), kronecker(j0, j2),
                            kronecker(j2, j2)),
       main_out = lapply(px$bases, `[[`, "values"), inter_out = lapply(inter, `[[`, "values"))
}

# Response side: c = (M0 + kappa M1)^-1 H y, the penalized least-squares coefficients of a
# curve. The response columns come weighted by sqrt(w T) (prepare_response_curves()), so the
# basis B is weighted alike and H = B / T makes H y the trapezoid integral of the basis
# against the curve, matching M0; the routines' fold errors are then trapezoid integrals too.
# Output curves use the plain basis values, so coefficients and predictions come out
# unweighted. The adaptive fit measures each response coefficient curve by its roughness, M1.
interaction_response <- function(py, tuning) {
  b <- py$basis
  list(kappa = tuning$kappa, basis = b$response_matrix, size = b$penalty[[2]],
       projection = b$response_matrix / length(b$grid), penalty = b$penalty,
       out = b$values)
}

# Predictor curves go to the routines divided by their spread, not centred: the product of
# centred curves is another model (it moves terms between main effects and interactions, and
# a predictor without a main effect would get one).
interaction_x_values <- function(curves, scaling) {
  lapply(names(curves), function(name) curves[[name]]$values / scaling[[name]]$scale)
}

# The fixed-effects fit of the given flags, searched over tau and lambda as the other
# component fits are (R/search.R): one routine call per block of the grids, every kappa each
# time, so the profile holds every block evaluated. The adaptive routine weighs the effects by
# a first-stage fit of its shifted response; that stage is searched once here, as the plain
# fit of the same shifted response, and each block's first stage gets only its chosen (tau,
# lambda): with the full kappa grid that reproduces the first-stage fit, so with search =
# "grid" the chosen block is the routine's own full-grid result. A search that accepts no
# setting is an error. `unit` puts the routine's summed errors on the scale of cv_error.
interaction_search <- function(weights, x_list, y_mat, flags, design, response, folds,
                               max_comp, tuning, unit = 1) {
  main_index <- as.integer(flags$main_index)
  inter_index <- as.integer(flags$inter_index)
  yp <- interaction_y_param_list(response)
  x_param <- function(g) {
    d <- design
    d$tau <- g$tau
    d$lambda <- g$lambda
    interaction_x_param_list(d)
  }
  plain <- function(y) {
    force(y)
    function(g, folds, max_comp) {
      interaction_block(native_cv_fix_effects(list(), x_list, y, main_index, inter_index,
                                              x_param(g), yp, folds, max_comp,
                                              tuning$stop_ratio))
    }
  }
  names <- c("tau", "lambda", "kappa")
  run <- plain(y_mat)
  first <- NULL
  if (weights == "adaptive") {
    # the routine's own first stage takes the minimum over its grids
    stage <- tuning
    stage$search$rule <- "min"
    first <- run_component_search(plain(shifted_response(y_mat)), stage, names, folds,
                                  max_comp, design$n, 1)
    stage1 <- x_param(list(tau = first$raw$opt_tau, lambda = first$raw$opt_lambda))
    run <- function(g, folds, max_comp) {
      interaction_block(native_cv_fix_effects_adaptive(list(), x_list, y_mat, main_index,
                                                       inter_index, stage1, x_param(g), yp,
                                                       folds, max_comp, tuning$stop_ratio))
    }
  }
  searched <- run_component_search(run, tuning, names, folds, max_comp, design$n, unit)
  value <- searched$raw$value
  # the block's grid positions, as positions in the grids searched
  grids <- searched$search$record$grids
  fit <- value$fit_cv_fix_effects
  fit$opt_tau_index <- match(fit$opt_tau, grids$tau) - 1L
  fit$opt_lambda_index <- match(fit$opt_lambda, grids$lambda) - 1L
  value$fit_cv_fix_effects <- fit
  list(value = value, trace = c(first$trace, searched$trace), search = searched$search)
}

# A block's result as the search reads it; a block that accepts no setting has an infinite
# error, so that it never wins.
interaction_block <- function(value) {
  fit <- value$fit_cv_fix_effects
  ok <- fit$opt_K >= 1 && is.finite(fit$min_error) && fit$min_error < 1e20
  list(min_error = if (ok) fit$min_error else Inf, opt_tau = fit$opt_tau,
       opt_lambda = fit$opt_lambda, opt_kappa = fit$opt_kappa, opt_K = fit$opt_K,
       value = value)
}

# The response as the adaptive routine shifts it before its first stage: column c gains
# y_min + (y_max - y_min) t_c^2, t_c = c / (m_y - 1) (1 for a single column).
shifted_response <- function(y) {
  m <- ncol(y)
  t <- if (m == 1L) 1 else (seq_len(m) - 1) / (m - 1)
  lo <- min(y)
  hi <- max(y)
  y + rep(lo + (hi - lo) * t * t, each = nrow(y))
}

# The stepwise search over the candidate predictors `cand`, its flags mapped back to all p.
interaction_stepwise <- function(x_list, y_mat, cand, design, response, folds, max_comp,
                                 stop_ratio) {
  sub <- design
  for (e in c("main_bases", "inter_bases", "main_out", "inter_out")) sub[[e]] <- design[[e]][cand]
  xp <- interaction_x_param_list(sub)
  out <- with_trace(native_stepwise_adaptive(list(), x_list[cand], y_mat, xp, xp,
                                             interaction_y_param_list(response), folds,
                                             max_comp, stop_ratio))
  out$flags <- stepwise_flags(out$value, cand, length(x_list))
  out
}

#' Function-on-function regression with interaction effects
#'
#' Fits \deqn{y_j(t) = \mu(t) + \sum_i \int x_{ij}(s) \beta_i(s, t) ds +
#'   \sum_{a < b} \int\int x_{aj}(s) x_{bj}(r) \beta_{ab}(s, r, t) ds dr + e_j(t)}{
#'   y_j(t) = mu(t) + sum_i int x_ij(s) beta_i(s, t) ds
#'   + sum_(a < b) int int x_aj(s) x_bj(r) beta_ab(s, r, t) ds dr + e_j(t)}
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
#' predictor on its own; the grids are rescaled to \[0, 1\] for the penalties. Predictor
#' curves are divided by their spread (they are not centred: the product of centred curves
#' is another model) and the response is centred and scaled before the native call;
#' coefficients, predictions and errors are reported in the data's units.
#'
#' @param x predictor curves: a `qv_curves` object, a numeric matrix (one curve a row) or a
#'   named list of them (names `x1`, `x2`, ... when unnamed; names may not contain ":").
#'   In the formula form, the formula (see `formula`), whose terms give the effects: `a + b`
#'   two main effects, `a * b` (or `a + b + a:b`) with their interaction, `a:b` the
#'   interaction alone; with `select = "stepwise"` the main terms are the candidates. There
#'   `main` and `interactions` are not given, and `weights` keeps its meaning here.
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
#' @param tuning a [tuning_grid()]: tau, lambda and kappa grids, `max_comp`, `stop_ratio` and
#'   the search over tau and lambda (adaptive by default, one routine call per block of the
#'   grids with every kappa each time; `search = "grid"` one call per tau value, which gives
#'   the routine's own full-grid choice; the rule left open, the smallest CV error). With
#'   adaptive weights the routine's first stage is searched alike, once, and every block
#'   reuses its choice. On [weather] (temperature and its rate, 5 folds) the adaptive search
#'   took 0.5 s for fixed weights against 1.9 s for the one full-grid call, with the same
#'   choice, and 0.9 s against 3.7 s for adaptive weights (cross-validation error 0.0861
#'   against 0.0852).
#' @param folds an integer k (drawn as `tuning`'s `repeats` says, see [tuning_grid()]), a
#'   fold-id vector of length n, or a list of test-row vectors.
#' @param verbose print the routines' progress report (kept in `fit$trace` in any case).
#' @param ... not used; an error when given.
#' @return An object of class `c("qv_ffi", "qv_fit")`. Besides the elements of every fit
#'   (`call`, `settings`, `data`, `folds`, `tuning`, `chosen`, `at_edge`, `fitted`, `raw`,
#'   `trace`), `effects` holds the fitted effects: main effects by predictor name (`"a"`) and
#'   interactions as `"a:b"`; `cv_profile` one row per block the search evaluated (its
#'   chosen values, number of components and error, as for [fit_ff()]), shown by `summary()`
#'   and `plot(fit, which = "cv")`; `search` the record of the search; `stepwise` the
#'   stepwise routine's result (`select = "stepwise"`). `cv_error` is the cross-validation error the search minimised:
#'   the squared prediction error of the held-out curves, averaged over the response grid
#'   (trapezoid rule, grid rescaled to unit length) and over the held-out curves, in squared
#'   units of the response; `cv_error_mean` is the same for
#'   predicting each test curve by the mean of the training curves. With adaptive weights the
#'   search runs on the response plus a known smooth curve (so that the intercept has a
#'   roughness to weigh against), which adds the smoothing error of that curve to `cv_error`.
#' @seealso [coef.qv_ffi()], [predict.qv_ffi()], [plot.qv_ffi()]
#' @examples
#' # Log-precipitation of 35 Canadian stations from temperature and its rate of change
#' temp <- weather$temperature
#' rate <- curves(t(apply(temp$values, 1, function(v) diff(c(v[365], v)))), temp$grid)
#' x <- list(temp = temp, rate = rate)
#' fit <- fit_ff_interaction(x, weather$log_precipitation, folds = 5)
#' fit
#' dim(coef(fit)$interaction[["temp:rate"]])
#' plot(fit, which = "interaction")
#' # Formula form: both main effects and their interaction
#' d <- data.frame(log_precipitation = weather$log_precipitation, temp = temp, rate = rate)
#' fit_ff_interaction(log_precipitation ~ temp * rate, data = d, folds = 5)
#' @name fit_ff_interaction
#' @export
fit_ff_interaction.default <- function(x, y, main = TRUE, interactions = TRUE,
                                       weights = c("fixed", "adaptive"),
                                       select = c("none", "stepwise"), basis_main = bspline_spec(),
                                       basis_inter = bspline_spec(n_basis = 5),
                                       basis_y = bspline_spec(), tuning = tuning_grid(), folds = 5,
                                       verbose = FALSE, ...) {
  call <- generic_call(match.call(), "fit_ff_interaction")
  check_dots("fit_ff_interaction", ...)
  weights <- match.arg(weights)
  select <- match.arg(select)
  check_flag(verbose, "verbose")
  check_tuning(tuning)
  px <- prepare_predictors(x, basis_main, "x", "basis_main")
  n <- px$n
  check_predictor_names(names(px$curves))
  py <- prepare_response_curves(y, basis_y, n, fun = "fit_ff_interaction()",
                                ids = px$ids)
  flags <- parse_effects(main, interactions, names(px$curves), select)
  if (weights == "adaptive" && select == "none") check_adaptive_effects(flags)
  fold_list <- tuning_folds(folds, n, tuning)
  check_penalty_definite(px$penalty, tuning$tau, "basis_main", "the predictors")
  check_penalty_definite(py$basis$penalty, tuning$kappa, "basis_y", "'y'")
  design <- interaction_design(px, basis_inter, tuning)
  check_penalty_definite(design$inter_penalty[c(1, 2)], tuning$tau, "basis_inter",
                         "the predictors")
  response <- interaction_response(py, tuning)
  max_comp <- min(tuning$max_comp, n)
  x_list <- interaction_x_values(px$curves, px$scaling)

  trace <- character(0)
  stepwise <- NULL
  if (select == "stepwise") {
    stepwise <- interaction_stepwise(x_list, py$weighted, which(flags$main_index == 1), design,
                                     response, fold_list, max_comp, tuning$stop_ratio)
    trace <- stepwise$trace
    flags <- stepwise$flags
    if (weights == "adaptive") check_adaptive_effects(flags)
  }
  run <- interaction_search(weights, x_list, py$weighted, flags, design, response,
                            fold_list, max_comp, tuning,
                            unscale_cv_error(1, py$scaling$scale, sum(lengths(fold_list))))
  trace <- c(trace, run$trace)
  if (verbose && length(trace)) writeLines(trace)
  raw <- run$value$fit_cv_fix_effects
  model <- interaction_model(run$value, x_list, py$weighted, design, response)
  scaling <- list(x = px$scaling, y = py$scaling)
  chosen <- list(tau = raw$opt_tau, lambda = raw$opt_lambda, kappa = raw$opt_kappa,
                 n_comp = raw$opt_K)
  n_test <- sum(lengths(fold_list))
  new_qv_fit(
    family = "ffi", fit_fun = "fit_ff_interaction", call = call,
    settings = list(main = main, interactions = interactions, weights = weights,
                    select = select, basis_main = basis_main, basis_inter = basis_inter,
                    basis_y = basis_y, tuning = tuning),
    data = list(x = px$curves, y = py$curves, z = NULL),
    grids = list(x = lapply(px$curves, `[[`, "grid"), y = py$curves$grid),
    n_basis = list(x = predictor_n_basis(px), y = py$basis$n_basis),
    folds = fold_list, tuning = tuning, chosen = chosen,
    at_edge = values_at_edge(chosen, searched_grids(tuning, run$search), max_comp),
    cv_error = unscale_cv_error(raw$min_error, py$scaling$scale, n_test),
    cv_error_mean = mean_cv_error(py$weighted, fold_list, py$scaling$scale),
    cv_profile = run$search$profile,
    coefficients = interaction_coefficients(model, px$curves, py$curves$grid, scaling),
    scaling = scaling, max_comp = max_comp, raw = run$value, trace = trace,
    search = search_record(run$search), stepwise = stepwise$value,
    effects = effect_names(flags$main_index, flags$inter_index, names(px$curves)),
    flags = flags, n_basis_inter = as.integer(sqrt(design$d_inter)), model = model
  )
}

#' @exportS3Method fitted_values qv_ffi
fitted_values.qv_ffi <- function(fit) {
  x_list <- interaction_x_values(fit$data$x, fit$scaling$x)
  pred <- interaction_predict(fit, x_list)
  dimnames(pred) <- list(rownames(fit$data$y$values), grid_names(fit$data$y$grid))
  pred
}

# The fitted model in basis form, kept in R so that coef() and predict() need no further
# native call and no training data: the routine's coefficient functions, asked for on
# identity output bases, are the stacked coefficients themselves, in the response basis
# (main effect j: d x q; interaction k: L_a L_b x q, the first predictor's basis index
# slowest), and its intercept (q values) has absorbed the training means that the routine's
# prediction subtracts. Everything is linear in the output bases, so values on the grids
# are these times the bases.
interaction_model <- function(run, x_list, y_mat, design, response) {
  unit <- design
  unit$main_out <- lapply(design$main_out, function(b) diag(nrow(b)))
  unit$inter_out <- lapply(design$inter_out, function(b) diag(nrow(b)))
  unit_y <- response
  unit_y$out <- diag(nrow(response$out))
  res <- native_find_coef_ff_interaction(run$fit_cv_fix_effects, x_list, y_mat,
                                         interaction_x_param_list(unit),
                                         interaction_y_param_list(unit_y),
                                         run$y_penalty_inv)
  w_inter <- lapply(res$coef_inter, function(points) {
    vapply(points, function(m) as.vector(t(m)), numeric(length(points[[1]])))
  })
  list(intercept = res$intercept, main = res$main_effects + 1L, w_main = res$coef_main,
       pairs = res$inter_effects + 1L, w_inter = w_inter, design = design,
       response = response)
}

# The basis integrals of curves (one a row) against the rows of a routine's basis matrix.
basis_integrals <- function(basis, values) basis %*% t(values) / ncol(values)

# Predicted curves for predictor values already divided by the training spreads:
# (intercept + sum_j U_j' W_j + sum_k (U_a face-split U_b)' W_k) times the response basis.
interaction_predict <- function(fit, x_list) {
  m <- fit$model
  pred <- matrix(m$intercept, nrow(x_list[[1]]), length(m$intercept), byrow = TRUE)
  for (j in seq_along(m$main)) {
    i <- m$main[j]
    pred <- pred + crossprod(basis_integrals(m$design$main_bases[[i]], x_list[[i]]),
                             m$w_main[[j]])
  }
  for (k in seq_along(m$w_inter)) {
    ab <- m$pairs[k, ]
    ua <- basis_integrals(m$design$inter_bases[[ab[1]]], x_list[[ab[1]]])
    ub <- basis_integrals(m$design$inter_bases[[ab[2]]], x_list[[ab[2]]])
    v <- ua[rep(seq_len(nrow(ua)), each = nrow(ub)), , drop = FALSE] *
      ub[rep(seq_len(nrow(ub)), times = nrow(ua)), , drop = FALSE]
    pred <- pred + crossprod(v, m$w_inter[[k]])
  }
  fit$scaling$y$centre + fit$scaling$y$scale * (pred %*% m$response$out)
}

stepwise_flags <- function(result, cand, p) {
  check_accepted(sum(result$opt_main_index) + sum(result$opt_inter_index) > 0,
                 "the stepwise search found no model with", data = "the curves")
  main_index <- integer(p)
  main_index[cand] <- result$opt_main_index
  inter_index <- integer(nrow(interaction_pairs(p)))
  pairs <- result$inter_mat + 1L
  for (r in which(result$opt_inter_index == 1)) {
    inter_index[pair_row(cand[pairs[r, 1]], cand[pairs[r, 2]], p)] <- 1L
  }
  list(main_index = main_index, inter_index = inter_index)
}

# Coefficient functions on the user's grids and in the data's units, from the model in basis
# form (interaction_model()). The routines integrate over grids rescaled to [0, 1] and see
# predictors divided by their spread, hence the factors; the surface of a predictor without
# a main effect is zero. An interaction surface holds T_a x T_b values per response point,
# so interactions are evaluated only at the response points `at` (indices), and not at all
# for at = NULL.
interaction_coefficients <- function(model, x, y_grid, scaling, at = NULL) {
  sy <- scaling$y$scale
  factor <- vapply(names(x), function(name) {
    g <- x[[name]]$grid
    width <- grid_width(g)
    scaling$x[[name]]$scale * (if (width > 0) width else 1)
  }, 1)
  out_y <- model$response$out
  if (!is.null(at)) {
    out_x <- model$design$inter_out
    interaction <- lapply(seq_along(model$w_inter), function(k) {
      ab <- model$pairs[k, ]
      fa <- out_x[[ab[1]]]
      fb <- out_x[[ab[2]]]
      w <- model$w_inter[[k]] %*% out_y[, at, drop = FALSE]
      surfaces <- vapply(seq_along(at), function(c) {
        crossprod(fa, matrix(w[, c], nrow(fa), nrow(fb), byrow = TRUE) %*% fb)
      }, matrix(0, ncol(fa), ncol(fb)))
      array(surfaces * (sy / (factor[ab[1]] * factor[ab[2]])),
            dim = c(ncol(fa), ncol(fb), length(at)),
            dimnames = list(s = grid_names(x[[ab[1]]]$grid), r = grid_names(x[[ab[2]]]$grid),
                            t = grid_names(y_grid[at])))
    })
    names(interaction) <- paste(names(x)[model$pairs[, 1]], names(x)[model$pairs[, 2]],
                                sep = ":")[seq_len(nrow(model$pairs))]
    return(interaction)
  }
  t_names <- grid_names(y_grid)
  intercept <- scaling$y$centre + sy * drop(model$intercept %*% out_y)
  names(intercept) <- t_names
  beta <- lapply(names(x), function(name) {
    matrix(0, length(x[[name]]$grid), length(y_grid),
           dimnames = list(s = grid_names(x[[name]]$grid), t = t_names))
  })
  names(beta) <- names(x)
  for (j in seq_along(model$main)) {
    i <- model$main[j]
    beta[[i]][] <- crossprod(model$design$main_out[[i]], model$w_main[[j]] %*% out_y) *
      (sy / factor[i])
  }
  list(intercept = intercept, beta = beta)
}

# The interaction surfaces of a fit at the response points `at`.
fit_interactions <- function(fit, at) {
  interaction_coefficients(fit$model, fit$data$x, fit$data$y$grid, fit$scaling, at)
}

# Response grid indices nearest to the user's `times` (all points for NULL).
response_points <- function(times, grid, arg = "times") {
  if (is.null(times)) return(seq_along(grid))
  if (!is.numeric(times) || !length(times) || any(!is.finite(times))) {
    arg_error(arg, "expected points of the response grid (finite numbers)")
  }
  unique(vapply(times, function(t) which.min(abs(grid - t)), 1L))
}

#' Methods for interaction fits
#'
#' `coef()` returns a list with `intercept` (the intercept curve on the response grid), `beta`
#' (one matrix beta_i(s, t) per predictor, rows on the predictor's grid and columns on the
#' response grid; zero for a predictor without a main effect) and `interaction` (one array
#' beta_ab(s, r, t) per fitted interaction `"a:b"`, on the grids of `a`, `b` and the
#' response points `times`); grid values are the dimnames. For curves x_i with trapezoid
#' weights w_i on their grids the fitted response is intercept(t) + sum_i sum_s w_i(s) x_i(s)
#' beta_i(s, t) + sum_ab sum_s sum_r w_a(s) x_a(s) w_b(r) x_b(r) beta_ab(s, r, t). An
#' interaction array holds T_a x T_b values per response point (on 365-point grids about 1
#' MB per point, 390 MB for the whole year), so ask for a few `times` when the grids are long.
#'
#' `predict()` takes new curves in the form of the training `x` (the same predictor names and
#' grids) and returns one predicted curve per row; without `newdata` it returns the fitted
#' curves, which it equals on the training curves. `fitted()`, `residuals()`, `nobs()` and
#' `summary()` are those of every fit ([qv_fit-methods]); `print()` adds the fitted effects.
#' `plot()` draws the main-effect surfaces, the interaction surfaces as heat maps at a few
#' response points (`times`, default three points spread over the response grid; the slices
#' of one interaction share their colour key), or the observed against the fitted curves.
#'
#' @param object,x a fit from [fit_ff_interaction()].
#' @param newdata new predictor curves, in the form of the training `x`.
#' @param which what to plot: `"main"`, `"interaction"`, `"fitted"` or `"cv"` (the
#'   cross-validation error against each tuning value, for a search that reports more than
#'   the chosen setting).
#' @param n_curves for `plot(which = "fitted")`: the number of curves highlighted.
#' @param times response grid values at which the interaction surfaces are evaluated (the
#'   nearest grid points are used); `coef()` defaults to the whole response grid.
#' @param ... for `plot()`: graphical parameters, as for [plot.qv_fit()] (with several
#'   panels `main` is the page title; `zlim` sets the colour key's limits, which the slices
#'   of an interaction share by default); for the other methods nothing: an argument given
#'   there is an error that names it.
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
#' fit
#' cf <- coef(fit)
#' dim(cf$interaction[["a:b"]])
#' dim(coef(fit, times = 0.5)$interaction[["a:b"]])
#' all.equal(predict(fit, list(a = x1, b = x2)), fitted(fit))
#' plot(fit, which = "main")
#' plot(fit, which = "interaction")
#' @name qv_ffi-methods
NULL

#' @rdname qv_ffi-methods
#' @export
coef.qv_ffi <- function(object, times = NULL, ...) {
  check_dots("coef", ...)
  at <- response_points(times, object$data$y$grid)
  c(object$coefficients, list(interaction = fit_interactions(object, at)))
}

#' @rdname qv_ffi-methods
#' @export
print.qv_ffi <- function(x, ...) {
  check_dots("print", ...)
  NextMethod()
  is_main <- x$effects %in% names(x$data$x)
  cat(sprintf("Effects (%s weights%s):\n", x$settings$weights,
              if (x$settings$select == "stepwise") ", chosen by stepwise selection" else ""))
  cat(sprintf("  main effects: %s\n  interactions: %s\n", effect_list(x$effects[is_main]),
              effect_list(x$effects[!is_main])))
  invisible(x)
}

effect_list <- function(e) if (length(e)) paste(e, collapse = ", ") else "none"

#' @rdname qv_ffi-methods
#' @export
predict.qv_ffi <- function(object, newdata, ...) {
  check_dots("predict", ...)
  if (missing(newdata) || is.null(newdata)) return(fitted(object))
  x <- check_newdata(newdata, object)
  pred <- interaction_predict(object, interaction_x_values(x, object$scaling$x))
  dimnames(pred) <- list(rownames(x[[1]]$values), colnames(object$fitted))
  pred
}
