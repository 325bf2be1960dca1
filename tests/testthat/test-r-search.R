# The tuning search on surfaces whose minimum is known: it must find what the full grid finds,
# extend a grid past the edge where the minimum lies beyond it, and apply the choice rule as
# documented.

# A block evaluator over an error surface f(log10 tau, log10 lambda, cap): like a routine, it
# returns the first strict minimum of its sub-grid in loop order (tau outer, lambda inner)
# and counts its calls.
surface_evaluator <- function(f, n_comp = function(a, b) 2L) {
  calls <- 0L
  list(evaluate = function(block) {
    calls <<- calls + 1L
    best <- list(error = 1e20)
    for (tau in block$values$tau) for (lambda in block$values$lambda) {
      k <- n_comp(log10(tau), log10(lambda))
      if (!is.null(block$max_comp)) k <- min(k, block$max_comp)
      e <- f(log10(tau), log10(lambda), k)
      if (e < best$error) best <- list(error = e, chosen = list(tau = tau, lambda = lambda),
                                       n_comp = k)
    }
    best
  }, calls = function() calls)
}

no_spread <- function(chosen, n_comp) list(errors = c(1, 1), sizes = c(1L, 1L))

axes <- list(tau = 10^seq(-10, 4), lambda = 10^seq(-10, 3))

test_that("the adaptive search finds the full grid's choice where the surface has a clear minimum, in a fraction of the cells", {
  bowls <- list(
    centre = function(a, b, k) 1 + (a + 3)^2 + (b - 1)^2,
    # a tilted valley: the penalties trade off against each other
    valley = function(a, b, k) 1 + 0.1 * (a + b + 4)^2 + 0.02 * (a - 2)^2,
    near_edge = function(a, b, k) 1 + (a - 3)^2 + 0.5 * (b + 9)^2
  )
  for (name in names(bowls)) {
    full <- surface_evaluator(bowls[[name]])
    grid <- Quorvantel:::tune_search(axes, full$evaluate, no_spread,
                                     Quorvantel:::search_control("grid", rule = "min"))
    adaptive <- surface_evaluator(bowls[[name]])
    found <- Quorvantel:::tune_search(axes, adaptive$evaluate, no_spread,
                                      Quorvantel:::search_control(rule = "min", extend = 0))
    expect_identical(found$chosen, grid$chosen, info = name)
    expect_identical(found$error, grid$error, info = name)
    expect_equal(nrow(grid$profile), 15L, info = name)
    cells <- sum(found$profile$settings)
    expect_lt(cells, 0.3 * 15 * 14)
  }
})

test_that("a minimum beyond the grid's edge extends the grid by geometric steps, up to the limit, and the fit records it", {
  # the minimum at tau = 1e6, two steps past the top
  beyond <- function(a, b, k) 1 + (a - 6)^2 + (b + 2)^2
  ev <- surface_evaluator(beyond)
  out <- Quorvantel:::tune_search(axes, ev$evaluate, no_spread,
                                  Quorvantel:::search_control(rule = "min"))
  expect_equal(out$chosen$tau, 1e6)
  expect_equal(out$chosen$lambda, 1e-2)
  ext <- out$record$extended
  expect_length(ext, 1L)
  expect_identical(ext[[1]]$axis, "tau")
  expect_identical(ext[[1]]$side, "high")
  expect_equal(ext[[1]]$values, c(1e5, 1e6, 1e7))
  expect_equal(range(out$record$grids$tau), c(1e-10, 1e7))
  expect_true("extend" %in% out$profile$stage)
  # A limit of one step stops at 1e5; no extension leaves the grid as given.
  one <- Quorvantel:::tune_search(axes, surface_evaluator(beyond)$evaluate, no_spread,
                                  Quorvantel:::search_control(rule = "min", extend = 1))
  expect_equal(one$chosen$tau, 1e5)
  none <- Quorvantel:::tune_search(axes, surface_evaluator(beyond)$evaluate, no_spread,
                                   Quorvantel:::search_control(rule = "min", extend = 0))
  expect_equal(none$chosen$tau, 1e4)
  expect_length(none$record$extended, 0L)
})

test_that("the one-standard-error rule picks larger penalties and fewer components within the tolerance, and the minimum otherwise", {
  # shallow in tau above -3, and the error falls slowly with more components
  f <- function(a, b, k) 10 + 0.01 * pmax(a + 3, 0) + (a < -3) * (a + 3)^2 + (b + 4)^2 +
    0.05 * (6 - k)
  nk <- function(a, b) 6L
  # fold errors 4.9, 5.1 (one row each) give a standard error of the summed error of
  # 2 * sd(c(4.9, 5.1)) / sqrt(2) = 0.2
  spread <- function(chosen, n_comp) list(errors = c(4.9, 5.1), sizes = c(1L, 1L))
  minimum <- Quorvantel:::tune_search(axes, surface_evaluator(f, nk)$evaluate, spread,
                                      Quorvantel:::search_control(rule = "min", extend = 0))
  expect_equal(minimum$chosen, list(tau = 1e-3, lambda = 1e-4, n_comp = 6L))
  rule <- Quorvantel:::tune_search(axes, surface_evaluator(f, nk)$evaluate, spread,
                                   Quorvantel:::search_control(rule = "1se", tolerance = 1, extend = 0))
  expect_equal(rule$record$se, 0.2, tolerance = 1e-12)
  expect_equal(rule$record$threshold, 10.2, tolerance = 1e-12)
  # within 0.2 of 10: the largest tau evaluated with error <= 10.2 is 10^(4 * ...)
  picked <- rule$chosen
  expect_gt(picked$tau, minimum$chosen$tau)
  expect_lte(f(log10(picked$tau), log10(picked$lambda), picked$n_comp), 10.2 + 1e-12)
  expect_lt(picked$n_comp, 6L)
  # no evaluated setting with a larger tau, or with fewer components at the picked
  # penalties, is within the tolerance
  prof <- rule$profile
  expect_false(any(prof$tau > picked$tau & prof$error <= 10.2))
  expect_false(f(log10(picked$tau), log10(picked$lambda), picked$n_comp - 1L) <= 10.2)
  # a zero tolerance keeps the minimum's error
  zero <- Quorvantel:::tune_search(axes, surface_evaluator(f, nk)$evaluate, spread,
                                   Quorvantel:::search_control(rule = "1se", tolerance = 0,
                                                               extend = 0))
  expect_equal(zero$error, minimum$error)
})

test_that("the one-standard-error rule steps up to the largest penalties within the tolerance that the search did not evaluate", {
  # the summed error's standard error is 0.2 (as above); both surfaces have their minimum
  # 10 at tau = 1e-3, lambda = 1e-4
  spread <- function(chosen, n_comp) list(errors = c(4.9, 5.1), sizes = c(1L, 1L))
  cases <- list(
    # flat in lambda up to 1 at every tau: the coarse block at tau = 1e4 holds lambda 1e-3
    # and 10, so only steps from its best reach lambda = 1
    list(f = function(a, b, k) 10 + 0.01 * pmax(a + 3, 0) + (a < -3) * (a + 3)^2 +
           0.01 * pmax(b + 4, 0) + (b < -4) * (b + 4)^2 + (b > 0) * 0.5 * b,
         tau = 1e4, lambda = 1),
    # within the tolerance up to tau = 100, which no coarse block holds
    list(f = function(a, b, k) 10 + 0.02 * pmax(a + 3, 0) + (a < -3) * (a + 3)^2 +
           (a > 2) + (b + 4)^2,
         tau = 100, lambda = 1e-4)
  )
  for (case in cases) {
    rule <- Quorvantel:::tune_search(axes, surface_evaluator(case$f)$evaluate, spread,
                                     Quorvantel:::search_control(rule = "1se", tolerance = 1, extend = 0))
    expect_equal(rule$minimum[c("tau", "lambda")], list(tau = 1e-3, lambda = 1e-4))
    expect_equal(rule$chosen[c("tau", "lambda")], list(tau = case$tau, lambda = case$lambda))
    expect_lte(rule$error, rule$record$threshold)
    expect_true("rule" %in% rule$profile$stage)
  }
})

test_that("search settings and costs are checked", {
  expect_error(Quorvantel:::search_control("random"),
               "argument 'search': expected one of \"adaptive\", \"grid\"")
  expect_error(Quorvantel:::search_control(rule = "max"), "argument 'rule'")
  expect_error(Quorvantel:::search_control(tolerance = -1), "argument 'tolerance'")
  expect_error(Quorvantel:::search_control(extend = 1e10), "argument 'extend'")
  expect_error(Quorvantel:::check_search_cost(2e6, 1000, 5),
               "about 4.0 hours \\(2,000,000 settings.* above the budget of 10 minutes; .*options\\(Quorvantel.tuning_budget")
  old <- options(Quorvantel.tuning_budget = 1e9)
  on.exit(options(old))
  expect_silent(Quorvantel:::check_search_cost(2e6, 1000, 5))
})

test_that("tuning makers name a mistyped argument and the nearest one, and refuse several values where one is meant", {
  cases <- list(
    list(quote(tuning_grid(lamda = 1)),
         "argument 'lamda' is not used by tuning_grid(); did you mean 'lambda'?"),
    list(quote(spiky_tuning(lamda = 1)),
         "argument 'lamda' is not used by spiky_tuning(); did you mean 'lambda'?"),
    list(quote(groupsparse_tuning(stop_ratoi = 0)),
         "argument 'stop_ratoi' is not used by groupsparse_tuning(); did you mean 'stop_ratio'?"),
    list(quote(wavelet_tuning(lamda_x = 1)),
         "argument 'lamda_x' is not used by wavelet_tuning(); did you mean 'lambda_x'?"),
    list(quote(tuning_grid(zzzzzzzz = 1)),
         "argument 'zzzzzzzz' is not used by tuning_grid(); its arguments are 'tau', "),
    list(quote(groupsparse_tuning(stop_ratio = c(0.1, 0.5))),
         "argument 'stop_ratio': expected a single non-negative number, got 2 values"),
    list(quote(wavelet_tuning(stop_ratio = c(0.1, 0.5))),
         "argument 'stop_ratio': expected a single non-negative number, got 2 values"),
    list(quote(tuning_grid(stop_ratio = c(0.1, 0.5))),
         "argument 'stop_ratio': expected a single non-negative number, got 2 values"),
    list(quote(tuning_grid(search = "full")), "argument 'search': expected one of"),
    list(quote(fit_ff(gait$hip, gait$knee, tuning = spiky_tuning())),
         "argument 'tuning': expected tuning_grid(), got spiky_tuning()"),
    list(quote(fit_mo(gait$hip, gait$knee, tuning = wavelet_tuning())),
         "argument 'tuning': expected tuning_grid(), got wavelet_tuning()"),
    list(quote(fit_ff_wavelet(gait$hip, gait$knee, tuning = tuning_grid())),
         "argument 'tuning': expected wavelet_tuning(), got tuning_grid()")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("a search above the time budget is refused before any routine runs, with its estimate", {
  old <- options(Quorvantel.tuning_budget = 1)
  on.exit(options(old))
  big <- tuning_grid(tau = 10^seq(-10, 4, length.out = 300), lambda = 10^seq(-10, 3, length.out = 300),
                     search = "grid")
  expect_error(fit_ff(gait$hip, gait$knee, tuning = big, folds = 4),
               "about .* \\(90,000 settings of the searched grids, 4 folds repeated 10 times, 39 observations\\), above the budget of 1 s")
  options(Quorvantel.tuning_budget = "a lot")
  expect_error(fit_ff(gait$hip, gait$knee, folds = 4), "option 'Quorvantel.tuning_budget'")
})

test_that("the search gives identical fits under sequential and multisession plans", {
  skip_without_future()
  tg <- tuning_grid(tau = 10^seq(-6, 0), lambda = 10^seq(-3, 1), kappa = c(1e-6, 1e-3),
                    max_comp = 4, rule = "1se")
  folds <- make_folds(39, 4, seed = 2)
  fits <- under_each_plan(function() fit_ff(gait$hip, gait$knee, tuning = tg, folds = folds))
  for (name in names(fits)[-1]) {
    for (el in c("chosen", "cv_error", "cv_profile", "search", "raw")) {
      expect_identical(fits[[name]][[el]], fits[[1]][[el]], info = paste(name, el))
    }
  }
})

test_that("choose_fit fits every candidate on the same folds and keeps the smallest error", {
  folds <- make_folds(35, 5, seed = 1)
  tg <- tuning_grid(tau = 10^c(-4, -1, 2), lambda = 10^c(-6, -3), kappa = 1e-5, max_comp = 3)
  ch <- choose_fit(weather$temperature, weather$log_precipitation, folds = folds, tuning = tg)
  expect_s3_class(ch, "qv_choice")
  lin <- fit_ff(weather$temperature, weather$log_precipitation, tuning = tg, folds = folds)
  nl <- fit_ff_nonlinear(weather$temperature, weather$log_precipitation, tuning = tg,
                         folds = folds)
  expect_identical(ch$table$candidate, c("fit_ff", "fit_ff_nonlinear"))
  expect_identical(ch$table$cv_error, c(lin$cv_error, nl$cv_error))
  expect_identical(ch$fit$fit_fun, c("fit_ff", "fit_ff_nonlinear")[which.min(ch$table$cv_error)])
  expect_identical(ch$folds, folds)
  expect_output(print(ch), "Chosen by cross-validation on the same 5 folds")
  expect_error(choose_fit(weather$temperature, weather$log_precipitation, candidates = "lm"),
               "argument 'candidates': 'lm' is not a fit of this package")
  expect_error(choose_fit(weather$temperature, weather$log_precipitation, basis_value = 3,
                          folds = folds),
               "argument 'basis_value': is not an argument of fit_ff()", fixed = TRUE)
})

test_that("defaults set by the data: fit_mo's basis size for scalar outputs, the group-sparse basis and tau grid by the number of predictors", {
  folds <- make_folds(60, 4, seed = 1)
  x <- tecator$absorbance[1:60]
  tg <- tuning_grid(tau = 10^c(-6, -3), lambda = 10^c(-4, -1), max_comp = 4)
  fit <- fit_mo(x, tecator$fat[1:60], tuning = tg, folds = folds)
  choice <- fit$basis_choice
  expect_identical(choice$n_basis, seq(10L, 60L, by = 10L))
  expect_identical(fit$n_basis$x[[1]], choice$n_basis[which.min(choice$cv_error)])
  expect_identical(unname(fit$cv_error), min(choice$cv_error))
  same <- fit_mo(x, tecator$fat[1:60], basis_x = bspline_spec(n_basis = fit$n_basis$x[[1]]),
                 tuning = tg, folds = folds)
  expect_identical(same$coefficients, fit$coefficients)
  # curve responses keep the basis default
  expect_null(fit_mo(gait$hip, gait$knee, tuning = tg, folds = 4)$basis_choice)

  gs <- fit_sof_groupsparse(x, tecator$fat[1:60], folds = folds, seed = 1,
                            tuning = groupsparse_tuning(eta = 1e-6, lambda = 0.9, max_comp = 3))
  expect_identical(gs$n_basis$x[[1]], 30L)
  expect_identical(gs$tuning$tau, c(10^(-6:0), 3))
})

test_that("repeated partitions in one fit: the choice minimises the partitions' summed errors, and the errors stay per held-out observation", {
  x <- weather$temperature
  y <- weather$log_precipitation
  folds <- make_folds(35, 5, seed = 4, repeats = 3)
  parts <- lapply(0:2, function(r) folds[r * 5 + 1:5])
  # one component, so that every partition's error at a setting is that of the same model
  grid <- expand.grid(tau = 10^c(-4, 0, 3), lambda = 10^c(-3, 1))
  one <- function(tau, lambda, f) {
    fit_ff(x, y, tuning = tuning_grid(tau = tau, lambda = lambda, kappa = 1e-5, max_comp = 1,
                                      extend = 0), folds = f)
  }
  separate <- lapply(seq_len(nrow(grid)), function(i) {
    lapply(parts, function(f) one(grid$tau[i], grid$lambda[i], f))
  })
  mean_error <- vapply(separate, function(fs) mean(vapply(fs, `[[`, 0, "cv_error")), 0)
  fit <- fit_ff(x, y, tuning = tuning_grid(tau = unique(grid$tau), lambda = unique(grid$lambda),
                                           kappa = 1e-5, max_comp = 1, extend = 0,
                                           search = "grid", rule = "min"), folds = folds)
  best <- which.min(mean_error)
  expect_equal(fit$chosen[c("tau", "lambda")], list(tau = grid$tau[best], lambda = grid$lambda[best]))
  expect_equal(fit$cv_error, mean_error[best], tolerance = 1e-10)
  expect_equal(fit$cv_error_mean,
               mean(vapply(separate[[best]], `[[`, 0, "cv_error_mean")), tolerance = 1e-12)
  expect_equal(fit$cv_profile$error[fit$cv_profile$tau == fit$chosen$tau &
                                      fit$cv_profile$lambda == fit$chosen$lambda],
               mean_error[best], tolerance = 1e-10)
  expect_identical(fit$search$repeats, 3L)
  expect_identical(fit$folds, folds)
  expect_output(print(fit), "Chosen by 5-fold cross-validation repeated 3 times")
  # predict on the training curves is the fitted curves
  expect_equal(predict(fit, x), fitted(fit), tolerance = 1e-12)
  # the studies keep the partitions: five folds, three times over
  rcv <- repeat_cv(fit, times = 2, seed = 1)
  expect_identical(lengths(rcv$folds), c(15L, 15L))
  expect_identical(vapply(rcv$folds, Quorvantel:::fold_repeats, 0L), c(3L, 3L))
  cmp <- compare_fits(list(a = fit), folds = 5, seed = 2)
  expect_identical(Quorvantel:::fold_repeats(cmp$folds), 3L)
  expect_output(print(cmp), "on the same 5 folds repeated 3 times")
})

test_that("repeats drawn from a count follow the tuning, by n when it leaves them open", {
  expect_identical(vapply(c(35, 39, 100, 200, 267, 20000), Quorvantel:::default_repeats, 0L),
                   c(10L, 10L, 4L, 2L, 1L, 1L))
  tg <- tuning_grid(tau = 1e-2, lambda = 1e-2, kappa = 1e-5, max_comp = 2, extend = 0)
  set.seed(7)
  fit <- fit_ff(weather$temperature, weather$log_precipitation, tuning = tg, folds = 4)
  expect_identical(fit$folds, make_folds(35, 4, seed = 7, repeats = 10))
  one <- fit_ff(weather$temperature, weather$log_precipitation, folds = 4,
                tuning = tuning_grid(tau = 1e-2, lambda = 1e-2, kappa = 1e-5, max_comp = 2,
                                     extend = 0, repeats = 1))
  expect_length(one$folds, 4L)
  expect_null(attr(one$folds, "repeats"))
  expect_output(print(one), "Chosen by 4-fold cross-validation:")
  expect_output(print(tuning_grid(repeats = 3)), "3 fold partitions")
})

test_that("make_folds draws whole partitions one after the other, and bad repeats are refused naming the argument", {
  folds <- make_folds(11, 3, seed = 5, repeats = 4)
  expect_length(folds, 12L)
  expect_identical(attr(folds, "repeats"), 4L)
  for (r in 0:3) expect_identical(sort(unlist(folds[r * 3 + 1:3])), 1:11)
  expect_identical(folds[1:3], make_folds(11, 3, seed = 5))
  expect_identical(Quorvantel:::resolve_folds(folds, 11), folds)
  bad <- list(
    list(quote(make_folds(10, 2, repeats = 0)), "argument 'repeats': must lie in 1..100, got 0"),
    list(quote(make_folds(10, 2, repeats = 2.5)), "argument 'repeats': expected a single whole number"),
    list(quote(tuning_grid(repeats = 101)), "argument 'repeats': must lie in 1..100, got 101"),
    list(quote(tuning_grid(repeats = "3")), "argument 'repeats': expected a single whole number"),
    list(quote(fit_ff(weather$temperature, weather$log_precipitation,
                      folds = structure(make_folds(35, 5, seed = 1), repeats = 2L))),
         "argument 'folds': its attribute 'repeats' must be a whole number dividing the 5 folds"),
    list(quote(fit_ff(weather$temperature, weather$log_precipitation,
                      folds = structure(c(make_folds(35, 2, seed = 1), list(1:3, 3:5)),
                                        repeats = 2L))),
         "argument 'folds': repeat 2 (folds 3..4) holds row 3 in two folds")
  )
  for (case in bad) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("the one-standard-error rule takes the spread within each partition and sums it over the partitions", {
  f <- function(a, b, k) 10 + 0.01 * pmax(a + 3, 0) + (a < -3) * (a + 3)^2 + (b + 4)^2
  # two partitions of two one-row folds: 2 * sd / sqrt(2) is 0.2 in the first, 0.4 in the
  # second; the summed error's standard error 0.6
  spread <- function(chosen, n_comp) {
    list(errors = c(4.9, 5.1, 4.8, 5.2), sizes = rep(1L, 4), `repeat` = c(1L, 1L, 2L, 2L))
  }
  rule <- Quorvantel:::tune_search(axes, surface_evaluator(f)$evaluate, spread,
                                   Quorvantel:::search_control(rule = "1se", tolerance = 1, extend = 0))
  expect_equal(rule$record$se, 0.6, tolerance = 1e-12)
  expect_equal(rule$record$threshold, 10.6, tolerance = 1e-12)
})

test_that("the rule left open is 1se for fit_ff on small samples and the minimum elsewhere", {
  tg <- tuning_grid(tau = 10^c(-4, 0), lambda = 10^c(-3, 0), kappa = 1e-5, max_comp = 3,
                    extend = 0)
  expect_null(tg$search$rule)
  small <- fit_ff(gait$hip, gait$knee, tuning = tg, folds = 4)
  expect_identical(small$search$rule, "1se")
  expect_identical(small$search$tolerance, 0.5)
  expect_lte(small$cv_error, small$search$threshold + 1e-12)
  nonlinear <- fit_ff_nonlinear(gait$hip, gait$knee, tuning = tg, folds = 4)
  expect_identical(nonlinear$search$rule, "min")
  set.seed(3)
  x <- matrix(rnorm(300 * 12), 300)
  y <- x %*% matrix(rnorm(12 * 10), 12) / 12 + matrix(rnorm(3000), 300)
  large <- fit_ff(x, y, tuning = tg, folds = 3)
  expect_identical(large$search$rule, "min")
  expect_equal(large$cv_error, min(large$cv_profile$error), tolerance = 1e-14)
})
