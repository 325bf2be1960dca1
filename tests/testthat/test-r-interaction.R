# fit_ff_interaction(): the R front end of the interaction models.

trapezoid <- function(grid) {
  h <- diff(grid)
  c(h, 0) / 2 + c(0, h) / 2
}

# Three predictors on one grid; the response depends on x1, x2 and x1:x2 only. The true
# surfaces are returned on the grid, integrals taken by the trapezoid rule.
sim_interaction <- function(n = 80, m = 21, seed = 1, sd = 0.1) {
  set.seed(seed)
  s <- seq(0, 1, length.out = m)
  curve <- function() {
    a <- matrix(rnorm(n * 3), n)
    a[, 1] + outer(a[, 2], sin(pi * s)) + outer(a[, 3], cos(pi * s))
  }
  x <- setNames(lapply(1:3, function(i) curve()), c("x1", "x2", "x3"))
  wx <- lapply(x, function(v) v * rep(trapezoid(s), each = n))
  b1 <- outer(s, s, function(u, t) cos(pi * u) * (1 + t))
  b2 <- outer(s, s, function(u, t) sin(pi * u) * sin(pi * t))
  b12 <- array(0, c(m, m, m))
  signal <- wx$x1 %*% b1 + wx$x2 %*% b2
  for (k in seq_len(m)) {
    b12[, , k] <- outer(s, s) * 2 * s[k]
    signal[, k] <- signal[, k] + rowSums((wx$x1 %*% b12[, , k]) * wx$x2)
  }
  list(x = x, y = signal + matrix(rnorm(n * m, sd = sd), n), signal = signal, b12 = b12,
       grid = s)
}

# The full grid: its chosen block is the routine's own full-grid result.
small_tuning <- function() tuning_grid(tau = c(1e-3, 1e-1), lambda = c(1e-2, 1), kappa = 1e-4,
                                       max_comp = 4, search = "grid")

# What a fit handed the routines: the predictors divided by their spreads, the weighted
# standardised response, and the settings kept in the model.
routine_inputs <- function(fit) {
  py <- Quorvantel:::prepare_response_curves(fit$data$y, fit$settings$basis_y, nobs(fit))
  list(x = Quorvantel:::interaction_x_values(fit$data$x, fit$scaling$x), y = py$weighted,
       design = fit$model$design, response = fit$model$response)
}

# The positional settings lists of the routines, laid out here from the fit's named pieces.
x_params <- function(d) {
  list(length(d$main_bases), d$lambda, d$n, d$main_bases, d$main_penalty, c(d$d, d$d_inter),
       d$inter_bases, d$inter_penalty, d$tau, NULL, d$main_out, d$inter_out)
}
y_params <- function(r) {
  list(NULL, r$kappa, NULL, r$basis, r$size, r$projection, r$penalty, r$out)
}

test_that("fixed, adaptive and stepwise fits are the direct routine calls", {
  d <- sim_interaction(n = 40, m = 15, seed = 2)
  folds <- make_folds(40, 4, seed = 1)
  for (w in c("fixed", "adaptive")) {
    fit <- fit_ff_interaction(d$x, d$y, main = c("x1", "x3"), interactions = "x1:x2",
                              weights = w, tuning = small_tuning(), folds = folds)
    nat <- routine_inputs(fit)
    xp <- x_params(nat$design)
    yp <- y_params(nat$response)
    flags <- list(c(1L, 0L, 1L), c(0L, 1L, 0L, 0L, 0L, 0L))
    lines <- capture.output(direct <- if (w == "fixed") {
      qv_call("C_cv_fix_effects", list(), unname(nat$x), nat$y, flags[[1]], flags[[2]], xp,
              yp, fit$folds, 4L, fit$tuning$stop_ratio)
    } else {
      qv_call("C_cv_fix_effects_adaptive", list(), unname(nat$x), nat$y, flags[[1]],
              flags[[2]], xp, xp, yp, fit$folds, 4L, fit$tuning$stop_ratio)
    })
    # the adaptive blocks' first stage runs on the first-stage choice alone, which agrees
    # with the routine's full-grid first stage to rounding
    if (w == "fixed") expect_identical(fit$raw, direct) else
      expect_equal(fit$raw, direct, tolerance = 1e-9)
    direct <- fit$raw
    # one routine call per tau, and for adaptive weights the first stage searched alike
    expect_setequal(fit$trace, lines)
    expect_identical(fit$effects, c("x1", "x3", "x1:x2"))
    # predictors go in divided by their spread, the response standardised by scalars with
    # its columns weighted by sqrt(trapezoid weight x number of points)
    sx <- vapply(fit$scaling$x, `[[`, 1, "scale")
    sy <- fit$scaling$y$scale
    cy <- fit$scaling$y$centre
    expect_equal(nat$x[[2]], d$x$x2 / sx[["x2"]])
    expect_equal(nat$y, (d$y - cy) / sy * rep(sqrt(15 * trapezoid(d$grid)), each = 40))
    co <- qv_call("C_find_coef_ff_interaction", direct$fit_cv_fix_effects, unname(nat$x),
                  nat$y, xp, yp, direct$y_penalty_inv)
    expect_equal(unname(coef(fit)$intercept), cy + sy * co$intercept)
    expect_equal(unname(coef(fit)$beta$x3), co$coef_main[[2]] * sy / sx[["x3"]])
    expect_equal(unname(coef(fit)$interaction[["x1:x2"]][, , 5]),
                 co$coef_inter[[1]][[5]] * sy / (sx[["x1"]] * sx[["x2"]]))
    pred <- qv_call("C_pred_ff_inter", direct$fit_cv_fix_effects, nat$y, unname(nat$x), xp,
                    yp, direct$y_penalty_inv)
    expect_equal(unname(fitted(fit)), cy + sy * pred)
    # new curves: the model kept in R predicts what the routine predicts from the training
    # design
    new <- lapply(d$x, function(v) 0.5 * v[1:5, , drop = FALSE] + 0.1)
    pred_new <- qv_call("C_pred_ff_inter", direct$fit_cv_fix_effects, nat$y,
                        unname(Map(`/`, new, sx)), xp, yp, direct$y_penalty_inv)
    expect_equal(unname(predict(fit, new)), cy + sy * pred_new, tolerance = 1e-12)
  }
  # stepwise over the candidates x1, x2: the search sees only those two predictors
  fit <- fit_ff_interaction(d$x, d$y, main = c("x1", "x2"), select = "stepwise",
                            tuning = small_tuning(), folds = folds)
  nat <- routine_inputs(fit)
  sub <- nat$design
  for (e in c("main_bases", "inter_bases", "main_out", "inter_out")) sub[[e]] <- sub[[e]][1:2]
  xp <- x_params(sub)
  lines <- capture.output(direct <- qv_call("C_stepwise_adaptive", list(), unname(nat$x[1:2]),
                                            nat$y, xp, xp, y_params(nat$response),
                                            fit$folds, 4L, fit$tuning$stop_ratio))
  expect_identical(fit$stepwise, direct)
  expect_identical(fit$trace[seq_along(lines)], lines)
  expect_identical(fit$flags$main_index, c(direct$opt_main_index, 0L))
  capture.output(refit <- qv_call("C_cv_fix_effects", list(), unname(nat$x), nat$y,
                                  fit$flags$main_index, fit$flags$inter_index,
                                  x_params(nat$design), y_params(nat$response), fit$folds, 4L,
                                  fit$tuning$stop_ratio))
  expect_identical(fit$raw, refit)
})

test_that("coefficients and predictions are the model's integrals on the user's grids", {
  d <- sim_interaction(n = 40, m = 15, seed = 3)
  # an uneven grid for x2 and a response in other units
  g2 <- seq(0, 1, length.out = 15)^1.5
  x <- list(x1 = curves(d$x$x1, d$grid), x2 = curves(d$x$x2, g2 * 10), x3 = d$x$x3)
  y <- curves(1e9 * d$y + 3e9, d$grid * 365)
  fit <- fit_ff_interaction(x, y, interactions = c("x1:x2", "x2:x3"), tuning = small_tuning(),
                            folds = 4)
  co <- coef(fit)
  expect_named(co, c("intercept", "beta", "interaction"))
  expect_named(co$beta, c("x1", "x2", "x3"))
  expect_named(co$interaction, c("x1:x2", "x2:x3"))
  expect_identical(dim(co$interaction[["x1:x2"]]), c(15L, 15L, 15L))
  expect_identical(dimnames(co$interaction[["x1:x2"]])$r, as.character(signif(g2 * 10, 10)))
  expect_identical(names(co$intercept), as.character(signif(d$grid * 365, 10)))
  wx <- lapply(list(x$x1$values, x$x2$values, x$x3), function(v) v)
  w <- list(trapezoid(d$grid), trapezoid(g2 * 10), trapezoid(d$grid))
  wv <- Map(function(v, q) v * rep(q, each = nrow(v)), wx, w)
  expected <- matrix(co$intercept, 40, 15, byrow = TRUE)
  for (i in 1:3) expected <- expected + wv[[i]] %*% co$beta[[i]]
  for (k in 1:15) {
    expected[, k] <- expected[, k] +
      rowSums((wv[[1]] %*% co$interaction[["x1:x2"]][, , k]) * wv[[2]]) +
      rowSums((wv[[2]] %*% co$interaction[["x2:x3"]][, , k]) * wv[[3]])
  }
  expect_equal(unname(fitted(fit)), unname(expected), tolerance = 1e-8)
  # interaction surfaces at chosen response points are the slices of the full array
  part <- coef(fit, times = c(366, 26))$interaction
  expect_equal(part[["x2:x3"]], co$interaction[["x2:x3"]][, , c(15, 2)], tolerance = 1e-12)
  expect_error(coef(fit, times = NA), "argument 'times': expected points of the response grid")
  expect_identical(predict(fit, x), fitted(fit))
  expect_equal(predict(fit, lapply(x, function(e) {
    if (is.matrix(e)) e[5:6, , drop = FALSE] else curves(e$values[5:6, ], e$grid)
  })), fitted(fit)[5:6, ], tolerance = 1e-10)
  expect_equal(unname(residuals(fit)), y$values - unname(fitted(fit)))
  # units do not matter: the same settings are chosen as for the data in units of 1
  fit1 <- fit_ff_interaction(list(x1 = x$x1, x2 = curves(d$x$x2 / 7, g2 * 10), x3 = x$x3),
                             curves(d$y, d$grid * 365), interactions = c("x1:x2", "x2:x3"),
                             tuning = small_tuning(), folds = fit$folds)
  expect_identical(fit1$chosen, fit$chosen)
  expect_equal(fit$cv_error, 1e18 * fit1$cv_error, tolerance = 1e-6)
  expect_equal(co$interaction[["x1:x2"]], 1e9 / 7 * coef(fit1)$interaction[["x1:x2"]],
               tolerance = 1e-6)
})

test_that("stepwise selection keeps exactly x1, x2 and x1:x2 and finds the surface", {
  d <- sim_interaction(n = 80, m = 21, seed = 1)
  fit <- fit_ff_interaction(d$x, d$y, select = "stepwise", folds = 5)
  expect_identical(fit$effects, c("x1", "x2", "x1:x2"))
  expect_gt(cor(c(coef(fit)$interaction[["x1:x2"]]), c(d$b12)), 0.9)
  expect_true(all(coef(fit)$beta$x3 == 0))
  expect_lt(fit$cv_error, 0.05 * fit$cv_error_mean)
  expect_true(any(grepl("finally selected main effecs 1 2", fit$trace, fixed = TRUE)))
  expect_silent(fit_ff_interaction(d$x, d$y, select = "stepwise", folds = fit$folds))
  expect_output(fit_ff_interaction(d$x, d$y, select = "stepwise", folds = fit$folds,
                                   verbose = TRUE), "Step  1", fixed = TRUE)
})

test_that("weather: temperature and its rate of change predict held-out stations", {
  day <- weather$temperature$grid
  temp <- weather$temperature$values
  rate <- (temp[, c(2:365, 1)] - temp[, c(365, 1:364)]) / 2
  lp <- weather$log_precipitation$values
  set.seed(4)
  test <- sample(35, 7)
  x <- list(temp = curves(temp[-test, ], day), rate = curves(rate[-test, ], day))
  fit <- fit_ff_interaction(x, curves(lp[-test, ], day), folds = 7)
  pred <- predict(fit, list(temp = curves(temp[test, ], day), rate = curves(rate[test, ], day)))
  baseline <- sweep(lp[test, ], 2, colMeans(lp[-test, ]))
  # measured: 0.053 against 0.120 for the training mean curve (fit_ff on temperature: 0.068)
  expect_lt(mean((pred - lp[test, ])^2), 0.8 * mean(baseline^2))
})

test_that("bad effect specifications and settings are errors naming the argument", {
  d <- sim_interaction(n = 30, m = 11, seed = 5)
  x <- d$x
  cases <- list(
    list(args = list(main = "x9"), msg = "argument 'main': 'x9' not among the predictors ('x1', 'x2', 'x3')"),
    list(args = list(main = c("x1", "x1")), msg = "argument 'main': 'x1' is given twice"),
    list(args = list(main = NA), msg = "argument 'main': expected TRUE, FALSE or predictor names"),
    list(args = list(interactions = "x1:x9"), msg = "argument 'interactions': 'x1:x9' names 'x9', not among the predictors"),
    list(args = list(interactions = "x2:x2"), msg = "argument 'interactions': 'x2:x2' pairs predictor 'x2' with itself"),
    list(args = list(interactions = list(c("x3", "x3"))), msg = "'x3:x3' pairs predictor 'x3' with itself"),
    list(args = list(interactions = "x1"), msg = "argument 'interactions': 'x1' is not of the form \"a:b\""),
    list(args = list(interactions = "x1:x2:x3"), msg = "'x1:x2:x3' is not of the form"),
    list(args = list(interactions = c("x1:x2", "x2:x1")), msg = "argument 'interactions': 'x2:x1' is given twice"),
    list(args = list(interactions = 3), msg = "argument 'interactions': expected TRUE, FALSE"),
    list(args = list(main = FALSE, interactions = FALSE), msg = "arguments 'main' and 'interactions': no effect is selected"),
    list(args = list(select = "stepwise", main = "x2"), msg = "argument 'select': the stepwise search needs at least two candidate predictors, 'main' gives 1 ('x2')"),
    list(args = list(select = "stepwise", x = x["x1"]), msg = "needs at least two candidate predictors, 'main' gives 1 ('x1')"),
    list(args = list(select = "stepwise", interactions = FALSE), msg = "argument 'interactions': the stepwise search tries every interaction"),
    list(args = list(weights = "adaptive", main = FALSE, interactions = c("x1:x2", "x1:x3")),
         msg = "argument 'weights': adaptive weights are relative to the first main effect"),
    list(args = list(weights = "random"), msg = "'arg' should be one of"),
    list(args = list(select = "all"), msg = "'arg' should be one of"),
    list(args = list(nfolds = 3), msg = "argument 'nfolds' is not used by fit_ff_interaction(); did you mean 'folds'?"),
    list(args = list(y = d$y[-1, ]), msg = "argument 'y': 29 rows, but 'x' has 30"),
    list(args = list(x = replace(x, 2, list(replace(x$x2, c(4, 9), Inf)))),
         msg = "argument 'x[[2]]': Inf values in rows 4, 9"),
    list(args = list(folds = 31), msg = "argument 'folds': 31 folds, but there are only 30 observations"),
    list(args = list(folds = list(c(1, 31))), msg = "argument 'folds': fold 1: row 31 is outside 1..30"),
    list(args = list(tuning = list(tau = 1)), msg = "argument 'tuning': expected tuning_grid(), got list"),
    list(args = list(basis_inter = bspline_spec(n_basis = 12)),
         msg = "argument 'basis_inter': 12 basis functions, but the grid of 'x1' has only 11 points"),
    list(args = list(basis_main = 5), msg = "argument 'basis_main': expected a basis from bspline_spec()"),
    list(args = list(verbose = NA), msg = "argument 'verbose': expected TRUE or FALSE"),
    list(args = list(x = setNames(x, c("a:b", "c", "d"))), msg = "argument 'x': predictor name 'a:b' contains \":\"")
  )
  for (cs in cases) {
    args <- list(x = x, y = d$y, tuning = small_tuning(), folds = 3)
    args[names(cs$args)] <- cs$args
    expect_error(do.call(fit_ff_interaction, args), cs$msg, fixed = TRUE, info = cs$msg)
  }
})

test_that("a fit or a search that accepts no setting is an error, not a result", {
  d <- sim_interaction(n = 20, m = 11, seed = 6)
  fit <- fit_ff_interaction(d$x, d$y, main = "x1", interactions = FALSE,
                            tuning = small_tuning(), folds = 3)
  nat <- routine_inputs(fit)
  design <- nat$design
  design$tau <- numeric(0)
  tuning <- fit$tuning
  tuning$tau <- numeric(0)
  for (w in c("fixed", "adaptive")) {
    expect_error(Quorvantel:::interaction_search(w, nat$x, nat$y, fit$flags, design,
                                                 nat$response, fit$folds, 4L, tuning),
                 "no tuning setting gave a finite cross-validation error", info = w)
  }
  # a block whose routine accepts nothing never wins the search
  raw <- fit$raw
  raw$fit_cv_fix_effects$min_error <- 1e20
  expect_identical(Quorvantel:::interaction_block(raw)$min_error, Inf)
  expect_error(Quorvantel:::interaction_stepwise(nat$x, nat$y, 1:3, design, nat$response,
                                                 fit$folds, 4L, 0.001),
               "the stepwise search found no model with a finite cross-validation error")
})

test_that("every method runs and returns the documented shape", {
  d <- sim_interaction(n = 30, m = 11, seed = 7)
  fit <- fit_ff_interaction(d$x, d$y, main = c("x1", "x2"), interactions = "x1:x2",
                            tuning = small_tuning(), folds = 3)
  expect_s3_class(fit, c("qv_ffi", "qv_fit"), exact = TRUE)
  out <- capture.output(print(fit))
  expect_match(out, "main effects: x1, x2", fixed = TRUE, all = FALSE)
  expect_match(out, "interactions: x1:x2", fixed = TRUE, all = FALSE)
  expect_match(out, "tau = 0.001, lambda = ", fixed = TRUE, all = FALSE)
  expect_identical(fit$effects, c("x1", "x2", "x1:x2"))
  expect_identical(dim(fitted(fit)), c(30L, 11L))
  expect_identical(dim(residuals(fit)), c(30L, 11L))
  expect_identical(nobs(fit), 30L)
  expect_output(print(summary(fit)), "R-squared")
  expect_identical(dim(coef(fit)$beta$x1), c(11L, 11L))
  expect_true(all(coef(fit)$beta$x3 == 0))
  expect_identical(dim(predict(fit, d$x)), c(30L, 11L))
  expect_identical(fit$chosen[c("tau", "lambda", "kappa", "n_comp")],
                   list(tau = fit$raw$fit_cv_fix_effects$opt_tau,
                        lambda = fit$raw$fit_cv_fix_effects$opt_lambda,
                        kappa = fit$raw$fit_cv_fix_effects$opt_kappa,
                        n_comp = fit$raw$fit_cv_fix_effects$opt_K))
  # the settings refit the same model
  again <- do.call(fit$fit_fun, c(list(x = d$x, y = d$y), fit$settings, list(folds = fit$folds)))
  expect_identical(again$raw, fit$raw)
  ft <- Quorvantel:::fixed_tuning(fit)
  refit <- fit_ff_interaction(d$x, d$y, main = c("x1", "x2"), interactions = "x1:x2",
                              tuning = ft, folds = fit$folds)
  expect_identical(refit$chosen, fit$chosen)
  expect_equal(fitted(refit), fitted(fit), tolerance = 1e-10)
  pdf(NULL)
  on.exit(dev.off())
  for (w in c("main", "interaction", "fitted")) expect_identical(plot(fit, which = w), fit)
  expect_identical(plot(fit, which = "interaction", times = c(0, 1)), fit)
  main_only <- fit_ff_interaction(d$x, d$y, interactions = FALSE, tuning = small_tuning(),
                                  folds = 3)
  expect_error(plot(main_only, which = "interaction"), "the model has no interaction")
  expect_identical(coef(main_only)$interaction, setNames(list(), character(0)))
})

test_that("new curves must match the training predictors", {
  d <- sim_interaction(n = 30, m = 11, seed = 8)
  fit <- fit_ff_interaction(d$x, d$y, tuning = small_tuning(), folds = 3)
  cases <- list(
    list(d$x[1:2], "argument 'newdata': predictors 'x1', 'x2', but the model was fitted with 'x1', 'x2', 'x3'"),
    list(setNames(d$x, c("a", "x2", "x3")), "argument 'newdata': predictors 'a', 'x2', 'x3'"),
    list(lapply(d$x, function(v) curves(v[, -1], seq(0.1, 1, length.out = 10))),
         "argument 'newdata$x1': predictor 'x1' covers [0.1, 1], but the model was fitted on [0, 1]"),
    list(replace(d$x, 2, list(curves(d$x$x2, seq(0.5, 2, length.out = 11)))),
         "argument 'newdata$x2': predictor 'x2' covers [0.5, 2], but the model was fitted on [0, 1]"))
  for (cs in cases) expect_error(predict(fit, cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  # the names decide, not the order
  expect_equal(predict(fit, d$x[c(3, 1, 2)]), fitted(fit), tolerance = 1e-12)
})

test_that("the cross-validation profile holds every block the search evaluated", {
  d <- sim_interaction(n = 30, m = 11, seed = 8)
  folds <- make_folds(30, 3, seed = 2)
  grid <- tuning_grid(tau = 10^c(-4, -2, 0), lambda = 10^c(-2, 0), kappa = c(1e-4, 1e-2),
                      max_comp = 3, search = "grid")
  fit <- fit_ff_interaction(d$x, d$y, main = c("x1", "x2"), interactions = "x1:x2",
                            tuning = grid, folds = folds)
  prof <- fit$cv_profile
  # one block per tau, each holding every lambda and kappa: its row is the routine run on
  # that tau alone, on the scale of cv_error
  expect_identical(prof$tau, grid$tau)
  expect_identical(prof$settings, rep(2L, 3))
  nat <- routine_inputs(fit)
  unit <- fit$scaling$y$scale^2 / 30
  for (i in seq_along(grid$tau)) {
    design <- nat$design
    design$tau <- grid$tau[i]
    capture.output(one <- qv_call("C_cv_fix_effects", list(), unname(nat$x), nat$y,
                                  fit$flags$main_index, fit$flags$inter_index,
                                  x_params(design), y_params(nat$response), folds, 3L,
                                  grid$stop_ratio)$fit_cv_fix_effects)
    expect_equal(prof$error[i], one$min_error * unit, info = i)
    expect_identical(prof$lambda[i], one$opt_lambda)
    expect_identical(prof$n_comp[i], one$opt_K)
  }
  expect_equal(fit$cv_error, min(prof$error))
  expect_identical(fit$raw$fit_cv_fix_effects$opt_tau_index,
                   which(grid$tau == fit$chosen$tau) - 1L)

  # the default adaptive search: more than the chosen row, a summary line per parameter and
  # the profile plot, for fixed and adaptive weights
  for (w in c("fixed", "adaptive")) {
    ad <- fit_ff_interaction(d$x, d$y, main = c("x1", "x2"), interactions = "x1:x2",
                             weights = w, tuning = tuning_grid(max_comp = 3), folds = folds)
    expect_gt(nrow(ad$cv_profile), 4L)
    expect_equal(ad$cv_error, min(ad$cv_profile$error), info = w)
    out <- capture.output(print(summary(ad)))
    for (p in c("tau", "lambda", "kappa", "components")) {
      expect_match(out, paste0("^  ", p, ": "), all = FALSE, info = paste(w, p))
    }
    expect_match(out, "adaptive search", all = FALSE, fixed = TRUE)
    grDevices::pdf(NULL)
    expect_identical(plot(ad, which = "cv"), ad)
    grDevices::dev.off()
  }
})
