# Regressions for the faults the fuzz driver (tests/fuzz) and the sanitizer builds found: each
# input once crashed, allocated without bound, tripped a sanitizer or gave an unclear message.

small_hd <- function(seed = 5, n = 10) {
  set.seed(seed)
  grid <- seq(0, 1, length.out = 8)
  pen <- penalty_pair(4, n_quad = 101)
  list(x = lapply(1:2, function(j) random_smooth_curves(n, grid, 2)), y = matrix(rnorm(n * 2), n),
       basis = rep(list(t(bspline_basis(grid, 4))), 2),
       params = list(NULL, 0.1, pen[[1]], pen[[2]], 4, NULL, cbind(1, 0.3)),
       folds = shuffled_folds(n, 3), n = n)
}

run_small_hd <- function(d, max_comp, thresh, y = d$y) {
  set.seed(1)
  out <- NULL
  console <- capture.output(out <- qv_call("cv_hd_msof", d$x, y, d$basis, d$params, d$folds,
                                           max_comp, thresh))
  attr(out, "console") <- console
  out
}

test_that("a max_comp beyond the observations is capped at their number", {
  # .Machine$integer.max components were allocated up front (std::bad_alloc, or an
  # out-of-memory abort under the address sanitizer); 1e6 with thresh = 0 would have run for
  # hours. There are never more components than observations, so both give the fit of
  # max_comp = n.
  d <- small_hd()
  at_n <- run_small_hd(d, d$n, 0)
  # at most n components; here fewer, since the centred scores of n observations span at most
  # n - 1 dimensions and the extraction ends at the first component that cannot be orthogonal
  # to the earlier ones
  expect_lte(ncol(at_n$Beta), d$n)
  expect_true(any(startsWith(attr(at_n, "console"), "components stopped")))
  for (huge in list(.Machine$integer.max, 1e9, 1e6)) {
    expect_identical(run_small_hd(d, huge, 0), at_n)
  }
  # with a stopping threshold the rule decides, exactly as for a small max_comp
  expect_identical(run_small_hd(d, .Machine$integer.max, 0.05), run_small_hd(d, d$n, 0.05))
})

test_that("cv_hd_msof rejects responses without columns", {
  # Every product with the empty responses went through Eigen's matrix-vector kernel with a
  # null data pointer (undefined behaviour reported by the sanitizer build).
  d <- small_hd()
  expect_error(run_small_hd(d, 2L, 0.05, y = d$y[, 0, drop = FALSE]),
               "argument 'y_mat': expected at least one column (one per response), got 0",
               fixed = TRUE)
})

test_that("integer arguments given as NA are reported as NA", {
  d <- small_hd()
  cases <- list(
    list(function() run_small_hd(d, NA_integer_, 0.05), "argument 'max_comp': must be at least 1, got NA"),
    list(function() run_small_hd(d, NaN, 0.05), "argument 'max_comp': must be at least 1, got NA"),
    list(function() { d$params[[5]] <- NA; run_small_hd(d, 2L, 0.05) },
         "argument 'param_list'[[5]] (number of basis functions): must be at least 1, got NA"),
    list(function() qv_call("max_H", c(1, 2, 3), diag(3)[, 1:2], c(0, 0), NA_integer_, 1, 0.5),
         "argument 'k_tail': must lie in 1..3, got NA"),
    list(function() qv_call("get_pred_msof", list(), 1, diag(2), diag(2), diag(2), list(),
                            list(), diag(2), NA_integer_, 2L, 1L),
         "argument 'n_new': must not be negative, got NA"),
    list(function() qv_call("get_pred_msof", list(), 1, diag(2), diag(2), diag(2), list(),
                            list(), diag(2), 2L, NA_integer_, 1L),
         "argument 'n_basis': must be at least 1, got NA"))
  for (cs in cases) expect_error(suppressWarnings(cs[[1]]()), cs[[2]], fixed = TRUE)
})

test_that("a spiky fit whose wavelet design has rank 0 predicts the training means", {
  # An all-zero wavelet table makes every weighted design 0; the factors of rank 0 went into
  # products with a null data pointer (undefined behaviour under the sanitizer build).
  set.seed(4)
  n <- 12
  t_list <- lapply(c(17, 9), function(m) seq(0, 1, length.out = m))
  x_list <- lapply(t_list, function(t) random_smooth_curves(n, t))
  y <- rnorm(n)
  folds <- list(1:4, 5:8, 9:12)
  tab <- daubechies_table(3, 3) * 0
  r <- qv_call("c_cv_spiky_scalar_on_function", t_list, x_list, y,
               spiky_params(c(0.5, 1), c(0.1, 1), 2, tab, 3, c(1, 0.1)), folds)
  held_out <- sum(vapply(folds, function(te) sum((y[te] - mean(y[-te]))^2), 0))
  # sums of the same squares in another order: rounding only
  expect_equal(r$error_mat, matrix(held_out, 2, 2), tolerance = 1e-12)
  expect_identical(r$coef, list(numeric(17), numeric(9)))
  # the mean taken in another order: rounding only
  expect_equal(r$mu, mean(y), tolerance = 1e-14)
})

test_that("every fit gives the result of max_comp = n for a larger max_comp", {
  # Before the cap, .Machine$integer.max and 1e9 went into allocations sized by max_comp
  # (std::bad_alloc in every fit; the adaptive interaction fit's 1e9 response penalty inverses
  # were killed by the out-of-memory killer), and a stopping ratio of 0 looped over them.
  outcome <- function(f) {
    out <- NULL
    msg <- tryCatch({
      capture.output(out <- f())
      NULL
    }, error = conditionMessage)
    if (is.null(msg)) out else msg
  }
  ff <- ff_case(n = 12, p = 2, n_grid = 9, q = 4, q_y = 4, lambda = 0.1, tau = 1e-3,
                kappa = 1e-3)
  nc <- nonlinear_case(ff)
  zs <- cbind(seq(-1, 1, length.out = 12), (1:12) %% 3)
  pr <- interaction_problem(n = 10, m = c(9, 11), m_y = 7, lambda = 1, tau = 0.1, kappa = 1e-3)
  xp <- pr$x_param_list
  yp <- pr$y_param_list
  set.seed(3)
  t_x <- list((1:16 - 0.5) / 16)
  x <- list(random_smooth_curves(12, t_x[[1]], 2))
  tab <- daubechies_table(3, 3)
  sp_param <- list(NULL, 0.5, 0, 1L, tab, 3L, wavelet_boundaries(1, 3), 1)
  y_sp <- x[[1]] + 0.1 * matrix(rnorm(12 * 16), 12)
  fits <- list(
    C_cv_ff_sig = function(k) qv_call("C_cv_ff_sig", ff$t_x_list, ff$x_list, ff$y, ff$x_param,
                                      ff$y_param, ff$folds, k, 0),
    C_cv_ff_sig_with_scalar = function(k) qv_call("C_cv_ff_sig_with_scalar", ff$t_x_list,
                                                  ff$x_list, ff$y, zs, ff$x_param, ff$y_param,
                                                  ff$folds, k, 0),
    C_cv_mof = function(k) qv_call("C_cv_mof", ff$t_x_list, ff$x_list, ff$y, ff$x_param,
                                   ff$folds, k, 0),
    C_cv_nonlinear_ff = function(k) qv_call("C_cv_nonlinear_ff", nc$x_mat, nc$y, nc$x_param,
                                            nc$y_param, nc$fold_mat, k, 0),
    c_cv_ff_spike = function(k) qv_call("c_cv_ff_spike", t_x, x, y_sp, sp_param,
                                        c(list(t_x[[1]]), sp_param[-1]),
                                        fold_matrix(list(1:4, 5:8, 9:12), 12), k, 0),
    C_cv_fix_effects = function(k) qv_call("C_cv_fix_effects", list(), pr$x_list, pr$y,
                                           c(1L, 1L), c(0L, 1L, 0L), xp, yp, pr$folds, k, 0.001),
    C_cv_fix_effects_adaptive = function(k) {
      qv_call("C_cv_fix_effects_adaptive", list(), pr$x_list, pr$y, c(1L, 1L), c(0L, 1L, 0L),
              xp, xp, yp, pr$folds, k, 0.001)
    },
    C_stepwise_adaptive = function(k) qv_call("C_stepwise_adaptive", list(), pr$x_list, pr$y,
                                              xp, xp, yp, pr$folds, k, 0.001))
  for (name in names(fits)) {
    n <- if (startsWith(name, "C_cv_fix") || name == "C_stepwise_adaptive") 10L else 12L
    at_n <- outcome(function() fits[[name]](n))
    expect_false(is.character(at_n), info = name)
    for (huge in list(.Machine$integer.max, 1e9)) {
      expect_identical(outcome(function() fits[[name]](huge)), at_n, info = name)
    }
  }
})

test_that("prediction and coefficients reject a predictor whose two bases lie on different grids", {
  # The curves were checked against the interaction basis only; a main-effect basis with another
  # number of columns then read past the curves (heap overflow under the address sanitizer).
  pr <- interaction_problem(n = 10, m = c(9, 11), m_y = 7, lambda = 1, tau = 0.1, kappa = 1e-3)
  capture.output(out <- qv_call("C_cv_fix_effects", list(), pr$x_list, pr$y, c(1L, 1L),
                                c(0L, 1L, 0L), pr$x_param_list, pr$y_param_list, pr$folds, 2L,
                                0.001))
  xp <- pr$x_param_list
  xp[[4]][[1]] <- cbind(xp[[4]][[1]], 0)
  msg <- paste("argument 'x_param_list'[[7]][[1]]: expected 10 columns (as",
               "'x_param_list'[[4]][[1]], the training grid of predictor 1), got 9")
  expect_error(qv_call("C_pred_ff_inter", out$fit_cv_fix_effects, pr$y,
                       lapply(pr$x_list, head, 3), xp, pr$y_param_list, out$y_penalty_inv),
               msg, fixed = TRUE)
  expect_error(qv_call("C_find_coef_ff_interaction", out$fit_cv_fix_effects, pr$x_list, pr$y,
                       xp, pr$y_param_list, out$y_penalty_inv), msg, fixed = TRUE)
})

test_that("penalties that are not positive definite are errors naming the argument and value", {
  # The factorizations were not checked: a negative-definite predictor penalty gave a
  # normal-looking fit, a singular response penalty a finite error beside non-finite
  # coefficients.
  tab <- fit_table()
  negate <- function(pair) list(-pair[[1]], pair[[2]])
  singular <- function(pair) list(0 * pair[[1]], pair[[2]])  # J2 vanishes on straight lines
  cases <- list(
    list("C_cv_ff_sig", "x_param_list", 5, negate,
         "argument 'x_param_list'[[5]]: J0 + tau J2 is not positive definite for tau = 0.0001"),
    list("C_cv_ff_sig", "y_param_list", 7, singular,
         "argument 'y_param_list'[[7]]: J0 + kappa J2 is not positive definite for kappa = 0.0001"),
    list("C_cv_ff_sig_with_scalar", "x_param_list", 5, negate,
         "argument 'x_param_list'[[5]]: J0 + tau J2 is not positive definite for tau = 0.0001"),
    list("C_cv_mof", "param_list", 5, negate,
         "argument 'param_list'[[5]]: K0 + tau K1 is not positive definite for tau = 0.0001"),
    list("C_cv_nonlinear_ff", "y_param_list", 7, singular,
         "argument 'y_param_list'[[7]]: Q0 + kappa Q1 is not positive definite for kappa = 0.0001"),
    list("C_cv_fix_effects", "x_param_list", 5, negate, paste(
      "argument 'x_param_list'[[5]]: the weighted P0 + tau P1 of main-effect block 1 is not",
      "positive definite for tau = 0.01")))
  for (cs in cases) {
    args <- tab[[cs[[1]]]]$args()
    args[[cs[[2]]]][[cs[[3]]]] <- cs[[4]](args[[cs[[2]]]][[cs[[3]]]])
    expect_error(fit_call(cs[[1]], args), cs[[5]], fixed = TRUE, label = cs[[1]])
  }
  nl <- tab$C_cv_nonlinear_ff$args()
  nl$x_param_list[[2]] <- -nl$x_param_list[[2]]
  expect_error(fit_call("C_cv_nonlinear_ff", nl),
               "arguments 'x_param_list'[[2]], [[3]]: P0 + tau P1 is not positive definite for tau = 0.0001",
               fixed = TRUE)
  hd <- tab$cv_hd_msof$args()
  hd$param_list[[3]] <- -hd$param_list[[3]]
  expect_error(fit_call("cv_hd_msof", hd),
               "arguments 'param_list'[[3]], [[4]]: K0 + eta K1 is not positive definite for eta = 0.01",
               fixed = TRUE)
  # a later value of the grid is named when only it fails: J0 - 0.5 J2 stays positive
  # definite for the first tau only
  ff <- tab$C_cv_ff_sig$args()
  j <- ff$x_param_list[[5]]
  ff$x_param_list[[5]] <- list(j[[1]], -j[[2]] / max(eigen(j[[2]])$values) * min(eigen(j[[1]])$values) * 200)
  expect_error(fit_call("C_cv_ff_sig", ff),
               "argument 'x_param_list'[[5]]: J0 + tau J2 is not positive definite for tau = 0.01",
               fixed = TRUE)
})

test_that("a wavelet level beyond the grid is an error before anything is allocated", {
  # J = 26 asked for 2^26 basis functions per curve (std::bad_alloc, or minutes of work that
  # could not be interrupted), with no argument named.
  tab <- fit_table()
  spiky <- tab$c_cv_spiky_scalar_on_function$args()
  spike <- tab$c_cv_ff_spike$args()
  at_level <- function(settings, J) {
    settings[[4]] <- as.integer(J)
    settings[[7]] <- wavelet_boundaries(min(J, 28), 3)
    settings
  }
  cases <- list(
    list("c_cv_spiky_scalar_on_function", "x_param_list", 26,
         "argument 'x_param_list'[[4]] (J): level 26 has 2^26 finest wavelets, more than the 17 points"),
    list("c_cv_ff_spike", "x_param_list", 26,
         "argument 'x_param_list'[[4]] (J): level 26 has 2^26 finest wavelets, more than the 16 points"),
    list("c_cv_ff_spike", "y_param_list", 5,
         "argument 'y_param_list'[[4]] (J): level 5 has 2^5 finest wavelets, more than the 16 points"),
    list("c_cv_ff_spike", "y_param_list", 2000000000,
         paste("argument 'y_param_list'[[4]] (J): level 2000000000 has 2^2000000000 finest wavelets,",
               "more than the 16 points of the grid it is evaluated on (the basis would need about",
               "2^2000000001 functions per curve)")))
  for (cs in cases) {
    args <- if (cs[[1]] == "c_cv_ff_spike") spike else spiky
    args[[cs[[2]]]] <- at_level(args[[cs[[2]]]], cs[[3]])
    expect_error(fit_call(cs[[1]], args), cs[[4]], fixed = TRUE, label = paste(cs[[1]], cs[[3]]))
  }
  # the largest level the grids allow still fits: 2^4 = 16 response grid points
  spike$y_param_list <- at_level(spike$y_param_list, 4)
  expect_named(fit_call("c_cv_ff_spike", spike))
})
