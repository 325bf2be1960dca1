# Stepwise selection, coefficient functions and prediction of interaction models, against the
# plain R reference of helper-interaction.R. Tolerances as in test-interaction-fit.R: the
# reference differs only by rounding, below 1e-9 relative after the power iterations.
tol <- 1e-8

stepwise <- function(pr, max_comp = 3L, stop_ratio = 0.001, xp = pr$x_param_list,
                     spare = pr$x_param_list) {
  qv_call("C_stepwise_adaptive", list(), pr$x_list, pr$y, xp, spare, pr$y_param_list,
          pr$folds, as.integer(max_comp), stop_ratio)
}

fixed_fit <- function(pr, main_index, inter_index, max_comp = 3L) {
  capture.output(out <- qv_call("C_cv_fix_effects", list(), pr$x_list, pr$y,
                                as.integer(main_index), as.integer(inter_index),
                                pr$x_param_list, pr$y_param_list, pr$folds,
                                as.integer(max_comp), 0.001))
  out
}

find_coef <- function(pr, out, x_list = pr$x_list, xp = pr$x_param_list,
                      yp = pr$y_param_list, fit = out$fit_cv_fix_effects,
                      inv = out$y_penalty_inv) {
  qv_call("C_find_coef_ff_interaction", fit, x_list, pr$y, xp, yp, inv)
}

predict_new <- function(pr, out, x_new, xp = pr$x_param_list, yp = pr$y_param_list,
                        fit = out$fit_cv_fix_effects, inv = out$y_penalty_inv) {
  qv_call("C_pred_ff_inter", fit, pr$y, x_new, xp, yp, inv)
}

test_that("the three routines are registered in table order", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_C_cv_fix_effects" = 10L, "_Quorvantel_C_pred_ff_inter" = 6L,
                "_Quorvantel_C_stepwise_adaptive" = 9L,
                "_Quorvantel_C_find_coef_ff_interaction" = 6L, "_Quorvantel_max_eig" = 1L)
  expect_equal(counts[names(expected)], expected)
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})

test_that("the stepwise search follows the reference, line for line", {
  pr <- interaction_problem()
  out <- NULL
  lines <- capture.output(out <- stepwise(pr))
  ref <- ref_stepwise(pr, 3, 0.001)
  expect_identical(lines, ref$lines)
  expect_named(out, c("opt_main_index", "opt_inter_index", "inter_mat"))
  expect_identical(out$opt_main_index, ref$main)
  expect_identical(out$opt_inter_index, ref$inter)
  expect_identical(out$inter_mat, matrix(c(0L, 0L, 1L, 0L, 1L, 1L), 3))
  expect_identical(lines[1:5], c(paste0(strrep("#", 66), " "), "Step  1",
                                 "** CV procedure for calculation of CV error** ",
                                 "min_cv_error 1e+20", lines[5]))
  # this search ends on a model worse than the best one: the best flags are returned
  expect_false(identical(ref$last$inter, as.numeric(ref$inter)) &&
                 identical(ref$last$main, as.numeric(ref$main)))
})

test_that("three predictors: rows of main effects and interaction pairs in the report", {
  pr <- interaction_problem(n = 16, p = 3, lambda = 1, tau = 0.1, seed = 3)
  lines <- capture.output(out <- stepwise(pr))
  ref <- ref_stepwise(pr, 3, 0.001)
  expect_identical(lines, ref$lines)
  expect_identical(out$opt_main_index, ref$main)
  expect_identical(out$opt_inter_index, ref$inter)
  expect_true(all(c("the main effecs after this step= 1 2 3", "finally selected main effecs 1 2 3",
                    "finally selected interation effecs=", "(2,3)") %in% lines))
})

test_that("with one predictor the only candidate is the interaction (0, 0)", {
  pr <- interaction_problem(n = 12, p = 1, lambda = 1, tau = c(0.1, 1), seed = 11)
  lines <- capture.output(out <- stepwise(pr))
  ref <- ref_stepwise(pr, 3, 0.001)
  expect_identical(lines, ref$lines)
  expect_identical(out$opt_main_index, ref$main)
  expect_identical(out$opt_inter_index, ref$inter)
  expect_true("(1,1)" %in% lines)
})

test_that("a search whose first error is not finite selects nothing", {
  pr <- interaction_problem(n = 10, p = 2, seed = 12)
  xp <- pr$x_param_list
  xp[[9]] <- numeric(0)
  lines <- capture.output(out <- stepwise(pr, xp = xp))
  sep <- paste0(strrep("#", 66), " ")
  expect_identical(lines, c(sep, "Step  1", "** CV procedure for calculation of CV error** ",
                            "min_cv_error 1e+20", "current_cv_error inf", sep,
                            "finally selected main effecs is empty",
                            "finally selected interation effecs is empty!", sep))
  expect_identical(out$opt_main_index, integer(0))
  expect_identical(out$opt_inter_index, integer(0))
})

test_that("coefficient functions: layout, and intercept corrections equal to the mean terms", {
  pr <- interaction_problem(seed = 13)
  out <- fixed_fit(pr, c(1, 1), c(0, 1, 1))
  fit <- out$fit_cv_fix_effects
  co <- find_coef(pr, out)
  expect_named(co, c("intercept", "main_effects", "coef_main", "inter_effects", "coef_inter"))
  expect_identical(co$main_effects, c(0L, 1L))
  expect_identical(co$inter_effects, rbind(c(0L, 1L), c(1L, 1L)))
  xp <- pr$x_param_list
  yp <- pr$y_param_list
  n <- nrow(pr$y)
  cf <- ref_coef_rows(fit, pr$y, yp, out$y_penalty_inv, yp[[8]])
  K <- fit$opt_K
  w <- fit$opt_z %*% diag(1 / sqrt(colSums(fit$opt_T^2)), K) %*% cf[-1, , drop = FALSE] / sqrt(n)
  d <- 4
  di <- 16
  expected <- cf[1, ] / sqrt(n)
  for (j in 1:2) {
    wj <- w[(j - 1) * d + 1:d, ]
    expect_equal(co$coef_main[[j]], t(xp[[11]][[j]]) %*% wj, tolerance = tol)
    expected <- expected - drop(t(wj) %*% fit$G_mean_main_list[[j]])
  }
  for (k in 1:2) {
    r <- c(2, 3)[k]
    a <- fit$inter_mat[r, 1] + 1
    b <- fit$inter_mat[r, 2] + 1
    wk <- w[2 * d + (k - 1) * di + 1:di, ]
    expect_length(co$coef_inter[[k]], 7)
    for (c in c(1, 7)) {
      m <- matrix(wk[, c], 4, 4, byrow = TRUE)  # entry (r, s) = w[r L_b + s]
      expect_equal(co$coef_inter[[k]][[c]], t(xp[[12]][[a]]) %*% m %*% xp[[12]][[b]],
                   tolerance = tol)
    }
    expected <- expected - drop(t(wk) %*% fit$G_mean_inter_list[[r]])
  }
  # the pair (2, 2) has both axes on predictor 2's output grid
  expect_equal(dim(co$coef_inter[[2]][[1]]), c(11L, 11L))
  expect_equal(dim(co$coef_inter[[1]][[1]]), c(10L, 11L))
  expect_equal(co$intercept, expected, tolerance = tol)
})

test_that("on the training grids, prediction is the intercept plus Riemann sums of the curves", {
  pr <- interaction_problem(seed = 14)
  out <- fixed_fit(pr, c(1, 1), c(0, 1, 1))
  # output grids equal to the training grids: output bases are the training bases
  xp <- pr$x_param_list
  xp[[11]] <- xp[[4]]
  xp[[12]] <- xp[[7]]
  yp <- pr$y_param_list
  yp[[8]] <- yp[[4]]
  co <- find_coef(pr, out, xp = xp, yp = yp)
  pred <- predict_new(pr, out, pr$x_list, xp = xp, yp = yp)
  x <- pr$x_list
  m <- vapply(x, ncol, 1)
  expected <- matrix(co$intercept, nrow(pr$y), ncol(pr$y), byrow = TRUE)
  for (j in 1:2) expected <- expected + x[[j]] %*% co$coef_main[[j]] / m[j]
  for (k in 1:2) {
    ab <- co$inter_effects[k, ] + 1
    for (c in seq_len(ncol(pr$y))) {
      s <- co$coef_inter[[k]][[c]]
      expected[, c] <- expected[, c] +
        rowSums((x[[ab[1]]] %*% s) * x[[ab[2]]]) / m[ab[1]] / m[ab[2]]
    }
  }
  expect_equal(dim(pred), dim(pr$y))
  expect_equal(pred, expected, tolerance = tol)
  # one new observation gives one row, the same as in the batch
  one <- predict_new(pr, out, lapply(pr$x_list, function(m) m[3, , drop = FALSE]), xp = xp,
                     yp = yp)
  expect_equal(dim(one), c(1L, ncol(pr$y)))
  expect_equal(one, pred[3, , drop = FALSE], tolerance = 1e-12)
})

test_that("a fit without interactions has none, and prediction never reads their means", {
  pr <- interaction_problem(seed = 15)
  out <- fixed_fit(pr, c(0, 1), c(0, 0, 0))
  co <- find_coef(pr, out)
  expect_identical(co$coef_inter, list())
  expect_identical(dim(co$inter_effects), c(0L, 2L))
  expect_identical(co$main_effects, 1L)
  fit <- out$fit_cv_fix_effects
  pred <- predict_new(pr, out, pr$x_list)
  fit$G_mean_inter_list <- list()
  fit$G_mean_main_list[[1]] <- "not read"
  expect_identical(predict_new(pr, out, pr$x_list, fit = fit), pred)
  # prediction by hand: centred design of the new rows against the fit's weight vectors
  g <- pr$x_param_list[[4]][[2]] %*% t(pr$x_list[[2]]) / ncol(pr$x_list[[2]])
  g <- (g - out$fit_cv_fix_effects$G_mean_main_list[[2]]) / sqrt(nrow(pr$y))
  s <- sqrt(colSums(fit$opt_T^2))
  t_new <- sweep(t(g) %*% fit$opt_z, 2, s, "/")
  cf <- ref_coef_rows(fit, pr$y, pr$y_param_list, out$y_penalty_inv, pr$y_param_list[[8]])
  expect_equal(pred, cbind(1 / sqrt(nrow(pr$y)), t_new) %*% cf, tolerance = tol)
})

test_that("bad fits, curves, settings and inverses are R errors", {
  pr <- interaction_problem(n = 10, seed = 16)
  out <- fixed_fit(pr, c(1, 1), c(0, 1, 0))
  fit <- out$fit_cv_fix_effects
  inv <- out$y_penalty_inv
  k <- fit$opt_K
  both <- function(...) {
    list(function() find_coef(pr, out, ...), function() predict_new(pr, out, pr$x_list, ...))
  }
  cases <- list(
    list(both(fit = fit[setdiff(names(fit), "opt_z")]), "Index out of bounds: [index='opt_z']."),
    list(both(fit = unname(fit)), "Object was created without names."),
    list(both(fit = replace(fit, "opt_z", list(fit$opt_z[-1, , drop = FALSE]))),
         "argument 'fit', 'opt_z': the selected effects need 24 rows, got 23"),
    list(both(fit = replace(fit, "opt_T", list(fit$opt_T[-1, , drop = FALSE]))),
         "argument 'fit', 'opt_T': expected 10 rows (the rows of 'y_mat'), got 9"),
    list(both(fit = replace(fit, "opt_T", list(cbind(fit$opt_T, 1)))),
         sprintf("'opt_T' has %d columns but 'opt_z' has %d", k + 1, k)),
    list(both(fit = replace(fit, "main_index", list(c(1L, 1L, 0L)))),
         "argument 'fit$main_index': expected 2 flags, got 3"),
    list(both(fit = replace(fit, "inter_mat", list(fit$inter_mat + 1L))),
         "argument 'fit', 'inter_mat': row 2 names predictor 2, not one of 0..1"),
    list(both(fit = replace(fit, "opt_kappa_index", list(NA_integer_))),
         "the fit's kappa index NA is not among them"),
    list(both(inv = inv[seq_len(fit$opt_kappa_index)]),
         sprintf("has %d entries, the fit's kappa index %d is not among them",
                 fit$opt_kappa_index, fit$opt_kappa_index)),
    list(both(inv = lapply(inv, function(l) l[seq_len(k)])),
         sprintf("has %d matrices, the fit's %d components need %d", k, k, k + 1)),
    list(both(inv = lapply(inv, function(l) lapply(l, function(m) m[-1, ]))),
         "argument 'y_penalty_inv'[[")
  )
  for (cs in cases) {
    for (f in cs[[1]]) expect_error(f(), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
  xp <- pr$x_param_list
  yp <- pr$y_param_list
  expect_error(find_coef(pr, out, xp = replace(xp, 3, list(11))),
               "argument 'x_param_list'[[3]] (n): expected 10", fixed = TRUE)
  expect_error(find_coef(pr, out, xp = { x <- xp; x[[11]][[1]] <- x[[11]][[1]][-1, ]; x }),
               "argument 'x_param_list'[[11]][[1]]: expected 4 rows (d), got 3", fixed = TRUE)
  expect_error(find_coef(pr, out, xp = xp[1:11]), "Index out of bounds: [index=11; extent=11].",
               fixed = TRUE)
  expect_error(find_coef(pr, out, xp = replace(xp, 9, list("a"))), "Not compatible")
  expect_error(find_coef(pr, out, yp = replace(yp, 8, list(yp[[8]][-1, ]))),
               "argument 'y_param_list'[[8]] (output basis): expected 5 rows, got 4", fixed = TRUE)
  expect_error(find_coef(pr, out, x_list = pr$x_list[1]),
               "argument 'x_list': expected 2 predictor matrices, got 1", fixed = TRUE)
  expect_error(find_coef(pr, out, x_list = lapply(pr$x_list, function(m) m[-1, ])),
               "argument 'x_list'[[1]]: expected 10 rows, got 9", fixed = TRUE)
  # new curves: a common number of rows, the training grids
  x_new <- lapply(pr$x_list, function(m) m[1:3, ])
  expect_error(predict_new(pr, out, list(x_new[[1]], pr$x_list[[2]])),
               "argument 'x_list_new'[[2]]: expected 3 rows, got 10", fixed = TRUE)
  expect_error(predict_new(pr, out, list(x_new[[1]], x_new[[2]][, -1])),
               "argument 'x_list_new'[[2]]: expected 17 columns (the training grid of predictor 2), got 16",
               fixed = TRUE)
  expect_error(predict_new(pr, out, x_new[1]), "expected 2 predictor matrices, got 1")
  expect_error(predict_new(pr, out, x_new,
                           fit = replace(fit, "G_mean_inter_list", list(list(1, 2, 3)))),
               "'G_mean_inter_list'[[2]]: expected length 16 (D_I), got 1", fixed = TRUE)
  # a fit that found no setting cannot be used
  xp0 <- xp
  xp0[[9]] <- numeric(0)
  capture.output(none <- qv_call("C_cv_fix_effects", list(), pr$x_list, pr$y, c(1L, 1L),
                                 c(0L, 0L, 0L), xp0, yp, pr$folds, 3L, 0.001))
  expect_error(find_coef(pr, none), "the fit's kappa index NA is not among them")
})

test_that("the stepwise search checks its settings before any work", {
  pr <- interaction_problem(n = 10, seed = 17)
  xp <- pr$x_param_list
  expect_error(stepwise(pr, spare = xp[1:8]), "Index out of bounds: [index=8; extent=8].",
               fixed = TRUE)
  # every interaction is a candidate, so every pair must give D_I rows
  bad <- xp
  bad[[7]][[2]] <- bad[[7]][[2]][-1, ]
  expect_error(capture.output(stepwise(pr, xp = bad)),
               "interaction (1,2) is a candidate, its bases give 12 rows", fixed = TRUE)
  expect_error(capture.output(stepwise(pr, max_comp = 0L)), "argument 'max_comp': must be at least 1")
  expect_error(capture.output(stepwise(pr, xp = replace(xp, 3, list(9)))),
               "argument 'x_param_list'[[3]] (n): expected 10", fixed = TRUE)
})
