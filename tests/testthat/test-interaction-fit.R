# Fixed-effects interaction fits, plain and adaptive, against the plain R reference of
# helper-interaction.R. The reference differs from the library only by rounding (LAPACK solves
# against Eigen's, a different product order); through the power iterations and the adaptive
# weights that stays below 1e-9 relative, so the comparisons use 1e-8.
tol <- 1e-8

fix_effects <- function(pr, main_index, inter_index, max_comp = 3L, stop_ratio = 0.001,
                        xp = pr$x_param_list, yp = pr$y_param_list, y = pr$y,
                        folds = pr$folds) {
  qv_call("C_cv_fix_effects", list(), pr$x_list, y, as.integer(main_index),
          as.integer(inter_index), xp, yp, folds, as.integer(max_comp), stop_ratio)
}

adaptive <- function(pr, main_index, inter_index, max_comp = 3L, stop_ratio = 0.001,
                     xp1 = pr$x_param_list, xp = pr$x_param_list, yp = pr$y_param_list,
                     y = pr$y) {
  qv_call("C_cv_fix_effects_adaptive", list(), pr$x_list, y, as.integer(main_index),
          as.integer(inter_index), xp1, xp, yp, pr$folds, as.integer(max_comp), stop_ratio)
}

expect_fit_matches <- function(fit, ref) {
  expect_equal(fit$min_error, ref$min_error, tolerance = tol)
  for (nm in c("opt_K", "opt_lambda_index", "opt_tau_index", "opt_kappa_index")) {
    expect_identical(fit[[nm]], as.integer(ref[[nm]]), info = nm)
  }
  expect_identical(fit$opt_lambda, ref$opt_lambda)
  expect_identical(fit$opt_tau, ref$opt_tau)
  expect_identical(fit$opt_kappa, ref$opt_kappa)
  expect_equal(fit$opt_T, ref$opt_T, tolerance = tol)
  expect_equal(fit$opt_z, ref$opt_z, tolerance = tol)
  expect_equal(fit$opt_max_value, ref$opt_max_value, tolerance = tol)
}

fit_names <- c("inter_mat", "main_index", "inter_index", "min_error", "opt_K", "opt_lambda",
               "opt_lambda_index", "opt_tau", "opt_tau_index", "opt_kappa", "opt_kappa_index",
               "opt_T", "opt_z", "opt_max_value", "G_mean_main_list", "G_mean_inter_list")

test_that("both fixed-effects routines are registered in table order", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_C_cv_fix_effects_adaptive" = 11L,
                "_Quorvantel_C_cv_fix_effects" = 10L, "_Quorvantel_max_eig" = 1L)
  expect_equal(counts[names(expected)], expected)
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})

test_that("the plain fit agrees with the reference and returns the documented layout", {
  pr <- interaction_problem()
  out <- NULL
  lines <- capture.output(out <- fix_effects(pr, c(1, 1), c(0, 1, 0)))
  expect_identical(lines, c("**CV procedure for nonadaptive fitting**",
                            "**(used to determine the adaptive constants)**"))
  expect_named(out, c("fit_cv_fix_effects", "y_penalty_inv"))
  fit <- out$fit_cv_fix_effects
  expect_named(fit, fit_names)
  ref <- ref_cv(pr$x_list, pr$y, pr$x_param_list, pr$y_param_list, pr$folds, c(1, 1),
                c(0, 1, 0), 3, 0.001)
  expect_fit_matches(fit, ref)
  expect_identical(fit$inter_mat, matrix(c(0L, 0L, 1L, 0L, 1L, 1L), 3))
  expect_identical(fit$main_index, c(1L, 1L))
  expect_identical(fit$inter_index, c(0L, 1L, 0L))
  expect_type(fit$opt_K, "integer")
  expect_type(fit$opt_max_value, "double")
  # means of every block, interaction rows laid out as (a - 1) * L_k + b
  blocks <- ref_blocks(pr$x_list, pr$x_param_list)
  expect_equal(fit$G_mean_main_list, blocks$mean_main, tolerance = 1e-12)
  expect_equal(fit$G_mean_inter_list, blocks$mean_inter, tolerance = 1e-12)
  # scores are the stacked design applied to the unwhitened weight vectors
  expect_equal(fit$opt_T, t(ref$design) %*% fit$opt_z, tolerance = tol)
  # penalty inverses: one list per kappa value, max_comp + 1 unit-multiplier slots
  inv <- out$y_penalty_inv
  expect_length(inv, 2)
  expect_true(all(lengths(inv) == 4))
  m <- pr$y_param_list[[7]]
  for (l in 1:2) for (t in 1:4) {
    expect_equal(inv[[l]][[t]], solve(m[[1]] + pr$y_param_list[[2]][l] * m[[2]]), tolerance = 1e-10)
  }
})

test_that("three predictors: the pair table, main effects alone and an interaction alone", {
  pr <- interaction_problem(n = 12, p = 3, lambda = 1, tau = c(0.1, 1), kappa = 1e-3, seed = 4)
  capture.output(out <- fix_effects(pr, c(1, 0, 1), rep(0, 6)))
  f <- out$fit_cv_fix_effects
  expect_identical(f$inter_mat, cbind(c(0L, 0L, 0L, 1L, 1L, 2L), c(0L, 1L, 2L, 1L, 2L, 2L)))
  expect_equal(nrow(f$opt_z), 2 * 4)
  expect_length(f$G_mean_inter_list, 6)
  ref <- ref_cv(pr$x_list, pr$y, pr$x_param_list, pr$y_param_list, pr$folds, c(1, 0, 1),
                rep(0, 6), 3, 0.001)
  expect_fit_matches(f, ref)
  capture.output(out <- fix_effects(pr, c(0, 0, 0), c(0, 0, 1, 0, 0, 0)))
  f <- out$fit_cv_fix_effects
  expect_equal(nrow(f$opt_z), 16)
  ref <- ref_cv(pr$x_list, pr$y, pr$x_param_list, pr$y_param_list, pr$folds, c(0, 0, 0),
                c(0, 0, 1, 0, 0, 0), 3, 0.001)
  expect_fit_matches(f, ref)
})

test_that("ties go to the earliest tau, lambda and kappa value", {
  pr <- interaction_problem(n = 12, p = 1, lambda = c(1, 1), tau = c(0.3, 0.3),
                            kappa = c(0.01, 0.01), seed = 5)
  capture.output(out <- fix_effects(pr, 1, 1, max_comp = 2L))
  f <- out$fit_cv_fix_effects
  expect_identical(c(f$opt_tau_index, f$opt_lambda_index, f$opt_kappa_index), c(0L, 0L, 0L))
  expect_identical(f$inter_mat, matrix(0L, 1, 2))
})

test_that("a fit that finds no finite error says so unmistakably", {
  pr <- interaction_problem(n = 10, p = 1, seed = 6)
  xp <- pr$x_param_list
  xp[[9]] <- numeric(0)
  capture.output(out <- fix_effects(pr, 1, 0, xp = xp))
  f <- out$fit_cv_fix_effects
  expect_named(f, fit_names)
  expect_identical(f$min_error, Inf)
  expect_identical(f$opt_K, 0L)
  expect_identical(f$opt_tau_index, NA_integer_)
  expect_identical(f$opt_lambda, NA_real_)
  expect_equal(dim(f$opt_T), c(10L, 0L))
  expect_error(capture.output(adaptive(pr, 1, 0, xp1 = xp)), "found no finite error")
})

test_that("the adaptive fit agrees with the reference: shift, multipliers, weights", {
  pr <- interaction_problem(seed = 1)
  xp1 <- pr$x_param_list
  xp1[[2]] <- 1
  xp1[[9]] <- 0.1
  out <- NULL
  lines <- capture.output(out <- adaptive(pr, c(1, 1), c(0, 1, 0), max_comp = 5L, xp1 = xp1))
  expect_identical(lines, c("**CV procedure for nonadaptive fitting**",
                            "**(used to determine the adaptive constants)**",
                            "**CV procedure for adaptive fitting**"))
  ref <- ref_adaptive(pr$x_list, pr$y, xp1, pr$x_param_list, pr$y_param_list, pr$folds,
                      c(1, 1), c(0, 1, 0), 5, 0.001)
  # the reference's first main effect keeps (1, 1), the others differ from 1
  expect_identical(ref$wm[1, ], c(1, 1))
  expect_true(all(abs(c(ref$wm[2, ], ref$wi) - 1) > 0.01))
  expect_lt(ref$fit1$opt_K, 5)
  expect_fit_matches(out$fit_cv_fix_effects, ref)
  inv <- out$y_penalty_inv
  expect_equal(inv, ref$inv, tolerance = tol)
  # slots beyond the first stage's K repeat its last multiplier
  K <- ref$fit1$opt_K
  for (l in 1:2) for (t in (K + 2):6) expect_identical(inv[[l]][[t]], inv[[l]][[K + 1]])
  # the multiplier of slot t is recovered from the inverse: M0 + a_t kappa M1
  m <- pr$y_param_list[[7]]
  a <- sapply(1:6, function(t) {
    s <- solve(inv[[2]][[t]]) - m[[1]]
    sum(s * m[[2]]) / sum(m[[2]]^2) / pr$y_param_list[[2]][2]
  })
  expect_equal(a, ref$mult, tolerance = 1e-6)  # recovered through an inverse of an inverse
  expect_equal(a[1], 1, tolerance = 1e-6)
})

test_that("the adaptive fit keeps unit weights for one effect and shifts a one-column response", {
  pr <- interaction_problem(n = 12, p = 1, m_y = 1, q = 4, lambda = 1, tau = c(0.1, 1),
                            seed = 7)
  pr$y_param_list[[4]] <- matrix(c(0.4, 0.3, 0.2, 0.1), 4)
  pr$y_param_list[[6]] <- pr$y_param_list[[4]]
  # one component: a rank-one response Gram matrix leaves later components undetermined
  capture.output(out <- adaptive(pr, 1, 0, max_comp = 1L))
  ref <- ref_adaptive(pr$x_list, pr$y, pr$x_param_list, pr$x_param_list, pr$y_param_list,
                      pr$folds, 1, 0, 1, 0.001)
  expect_identical(ref$wm, matrix(1, 1, 2))
  expect_fit_matches(out$fit_cv_fix_effects, ref)
  # with m_y = 1 the shift adds the largest entry: the same as the reference on y + max(y)
  ref_shift <- ref_cv(pr$x_list, pr$y + max(pr$y), pr$x_param_list, pr$y_param_list,
                      pr$folds, 1, 0, 1, 0.001, mult = ref$mult)
  expect_fit_matches(out$fit_cv_fix_effects, ref_shift)
})

test_that("bad input is an R error naming the argument", {
  pr <- interaction_problem(n = 10, p = 2, seed = 8)
  xp <- pr$x_param_list
  yp <- pr$y_param_list
  cases <- list(
    list(main = c(1, 1, 0), inter = c(0, 0, 0), msg = "argument 'main_index': expected 2 flags, got 3"),
    list(main = c(1, 1), inter = c(0, 1), msg = "argument 'inter_index': expected 3 flags, got 2"),
    list(main = c(1, 2), inter = c(0, 0, 0), msg = "argument 'main_index': entry 2 is 2, flags must be 0 or 1"),
    list(main = c(1, NA), inter = c(0, 0, 0), msg = "entry 2 is NA"),
    list(main = c(0, 0), inter = c(0, 0, 0), msg = "no effect is selected"),
    list(main = c(1, 1), inter = c(0, 0, 0), max_comp = 0L, msg = "argument 'max_comp': must be at least 1"),
    list(xp = replace(xp, 6, list(c(4, 9))), msg = "interaction (1,2) is selected, its bases give 16 rows but 'x_param_list'[[6]] gives D_I = 9"),
    list(xp = replace(xp, 6, list(c(5, 16))), msg = "main effect 1 is selected, its basis has 4 rows but 'x_param_list'[[6]] gives d = 5"),
    list(xp = replace(xp, 6, list(4)), msg = "expected the two block sizes"),
    list(xp = replace(xp, 3, list(11)), msg = "argument 'x_param_list'[[3]] (n): expected 10 (the rows of 'y_mat'), got 11"),
    list(xp = replace(xp, 1, list(3)), msg = "argument 'x_param_list'[[1]] (p): expected 2"),
    list(xp = { x <- xp; x[[4]][[2]] <- x[[4]][[2]][, -1]; x },
         msg = "argument 'x_param_list'[[4]][[2]]: expected 17 columns (the grid of 'x_list'[[2]]), got 16"),
    list(xp = { x <- xp; x[[7]][[1]] <- x[[7]][[1]][, -1]; x }, msg = "argument 'x_param_list'[[7]][[1]]: expected 15 columns"),
    list(xp = { x <- xp; x[[4]] <- x[[4]][1]; x }, msg = "argument 'x_param_list'[[4]] (main-effect bases): expected 2 matrices, got 1"),
    list(xp = { x <- xp; x[[5]][[2]] <- diag(3); x }, msg = "argument 'x_param_list'[[5]][[2]]: expected a 4 x 4 matrix, got 3 x 3"),
    list(xp = { x <- xp; x[[8]][[4]] <- diag(3); x }, msg = "argument 'x_param_list'[[8]][[4]]: expected a 16 x 16 matrix"),
    list(xp = xp[1:8], msg = "Index out of bounds: [index=8; extent=8]."),
    list(yp = replace(yp, 6, list(yp[[6]][, -1])), msg = "argument 'y_param_list'[[6]] (H): expected 11 columns, got 10"),
    list(yp = replace(yp, 4, list(yp[[4]][-1, ])), msg = "argument 'y_param_list'[[4]] (B): expected a 5 x 11 matrix"),
    list(yp = { y <- yp; y[[7]][[1]] <- diag(2); y }, msg = "argument 'y_param_list'[[7]][[1]]: expected a 5 x 5 matrix"),
    list(folds = list(c(1L, 11L)), msg = "argument 'fold_list', fold 1: row 11 is outside 1..10"),
    list(folds = list(c(2L, 2L)), msg = "argument 'fold_list', fold 1: row 2 is repeated"),
    list(folds = list(1:10), msg = "leaves no training rows"),
    list(y = pr$y[-1, ], msg = "argument 'x_list'[[1]]: expected 9 rows (the rows of 'y_mat'), got 10"),
    list(y = matrix(0, 10, 0), msg = "argument 'y_mat': expected at least one row and one column"))
  # cs[["..."]] rather than cs$...: `$` would match "y" to "yp" partially
  pick <- function(cs, name, default) if (is.null(cs[[name]])) default else cs[[name]]
  for (cs in cases) {
    args <- list(pr, pick(cs, "main", c(1, 1)), pick(cs, "inter", c(0, 1, 0)),
                 max_comp = pick(cs, "max_comp", 3L), xp = pick(cs, "xp", xp),
                 yp = pick(cs, "yp", yp), y = pick(cs, "y", pr$y),
                 folds = pick(cs, "folds", pr$folds))
    expect_error(capture.output(do.call(fix_effects, args)), cs$msg, fixed = TRUE, info = cs$msg)
  }
  expect_error(qv_call("C_cv_fix_effects", list(), list(), pr$y, integer(0), integer(0), xp,
                       yp, pr$folds, 3L, 0.001), "argument 'x_list': expected at least one")
})

test_that("adaptive-only checks: the stage-1 settings, the size matrix, interactions alone", {
  pr <- interaction_problem(n = 10, p = 2, seed = 9)
  xp <- pr$x_param_list
  expect_error(capture.output(adaptive(pr, c(1, 1), c(0, 0, 0), xp1 = replace(xp, 3, list(9)))),
               "argument 'x_param_list_stage1'[[3]] (n): expected 10", fixed = TRUE)
  expect_error(capture.output(adaptive(pr, c(1, 1), c(0, 1, 0),
                                       xp1 = replace(xp, 6, list(c(4, 4))))),
               "but 'x_param_list_stage1'[[6]] gives D_I = 4", fixed = TRUE)
  expect_error(capture.output(adaptive(pr, c(0, 0), c(1, 0, 1))),
               "at least one main effect must be selected with several interactions")
  # a single interaction needs no reference
  capture.output(out <- adaptive(pr, c(0, 0), c(0, 1, 0)))
  expect_identical(out$fit_cv_fix_effects$inter_index, c(0L, 1L, 0L))
  yp <- pr$y_param_list
  expect_error(capture.output(adaptive(pr, c(1, 1), c(0, 0, 0), yp = replace(yp, 5, list(diag(3))))),
               "argument 'y_param_list'[[5]]: expected an empty or a 5 x 5 matrix", fixed = TRUE)
  # an empty size matrix gives every response curve size 0: the multipliers are undefined
  expect_error(capture.output(adaptive(pr, c(1, 1), c(0, 0, 0),
                                       yp = replace(yp, 5, list(matrix(0, 0, 0))))),
               "the response multipliers are not finite")
})
