# The task engine behind compare_fits, bands and repeat_cv.

test_that("tasks get their own streams: identical() on every plan, caller's generator kept", {
  skip_without_future()
  ns <- asNamespace("Quorvantel")
  streams <- ns$study_streams(42L, 6L)$tasks
  set.seed(3)
  before <- .Random.seed
  reference <- six_tasks("lapply")
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  expect_identical(reference$messages[4], "no luck with 4")
  expect_true(all(is.na(reference$messages[-4])))
  expect_null(reference$values[[4]])
  # Stream i is the i-th successor of the study's first stream, whoever runs it.
  expect_identical(reference$values[[2]][1:3],
                   c(2, 20.5, ns$with_rng(stats::runif(1), state = streams[[2]],
                                                    kind = ns$stream_kind)))
  results <- under_each_plan(function() six_tasks("future"))
  for (p in names(results)) expect_identical(results[[p]], reference, label = p)
})

test_that("progress is reported through progressr, one step per task, on both engines", {
  skip_without_future()
  skip_if_not_installed("progressr")
  ns <- asNamespace("Quorvantel")
  streams <- ns$study_streams(1L, 3L)$tasks
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  for (engine in c("lapply", "future")) {
    seen <- character()
    withCallingHandlers(ns$run_tasks(function(i, args, input) i, streams, label = "fit",
                                     engine = engine),
                        progression = function(c) {
                          if (identical(c$type, "update")) seen <<- c(seen, c$message)
                        })
    expect_identical(seen, sprintf("fit %d of 3", 1:3), label = engine)
  }
})

test_that("the study seed comes from the caller's generator when not given, and is checked", {
  ns <- asNamespace("Quorvantel")
  set.seed(9); a <- ns$study_seed(NULL)
  set.seed(9); b <- ns$study_seed(NULL)
  expect_identical(a, b)
  expect_identical(ns$study_streams(5L, 3L), ns$study_streams(5, 3L))
  for (bad in list("1", 1.5, c(1, 2), NA, Inf)) {
    expect_error(ns$study_seed(bad), "argument 'seed': a single whole number, or NULL")
  }
})

test_that("failed tasks are named in one warning and listed", {
  ns <- asNamespace("Quorvantel")
  msgs <- c(NA, "basis too large", NA, "singular")
  expect_warning(f <- ns$task_failures(msgs, c("a", "b", "c", "d"), "fit"),
                 paste0("2 of 4 fits failed \\(the others are kept\\):\n",
                        "  fit 2 \\('b'\\): basis too large\n  fit 4 \\('d'\\): singular"))
  expect_identical(f$task, c(2L, 4L))
  expect_silent(none <- ns$task_failures(c(NA_character_, NA), c("a", "b"), "fit"))
  expect_identical(nrow(none), 0L)
})

test_that("the shipped Slurm template renders the resources into sbatch lines", {
  skip_if_not_installed("brew")
  tmpl <- system.file("batchtools", "slurm.tmpl", package = "Quorvantel")
  expect_true(nzchar(tmpl))
  env <- list2env(list(job.name = "qv-7", log.file = "/scratch/logs/qv-7.log",
                       uri = "/scratch/reg/jobs/qv-7.rds",
                       resources = list(walltime = 1800, memory = 4096, ncpus = 2,
                                        partition = "short", r_libs = "/opt/R/lib")))
  out <- tempfile()
  brew::brew(tmpl, output = out, envir = env)
  script <- readLines(out)
  expect_true(all(c("#SBATCH --job-name=qv-7", "#SBATCH --time=30", "#SBATCH --cpus-per-task=2",
                    "#SBATCH --mem-per-cpu=4096", "#SBATCH --partition=short",
                    "#SBATCH --output=/scratch/logs/qv-7.log",
                    "export R_LIBS=/opt/R/lib${R_LIBS:+:$R_LIBS}",
                    "Rscript -e 'batchtools::doJobCollection(\"/scratch/reg/jobs/qv-7.rds\")'")
                  %in% script))
  # Optional resources left out leave no sbatch line behind.
  expect_false(any(grepl("--account", script)))
})

# ---- the studies on fitted models ------------------------------------------------------------

test_that("compare_fits, bands and repeat_cv give identical() results on every plan", {
  skip_without_future()
  d <- simulate_known_surface(40L, seed = 11)
  small <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), basis_y = bspline_spec(5),
                  tuning = tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = 1e-4),
                  folds = 4)
  larger <- fit_ff(d$x, d$y, basis_x = bspline_spec(8), basis_y = bspline_spec(5),
                   tuning = tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = 1e-4),
                   folds = 4)
  study <- function() list(
    compare = compare_fits(list(small = small, larger = larger), folds = 3, seed = 5),
    bands = bands(small, B = 6, seed = 5, type = "simultaneous"),
    repeat_cv = repeat_cv(small, times = 3, seed = 5))
  results <- under_each_plan(study)
  for (p in names(results)[-1]) expect_identical(results[[p]], results$sequential, label = p)
  # And the same seed given again in this process.
  expect_identical(study()$bands, results$sequential$bands)
})

test_that("compare_fits refits each model on one set of folds with its own search", {
  d <- simulate_known_surface(50L, seed = 3)
  tu <- tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = c(1e-6, 1e-2))
  f5 <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = 5)
  f8 <- fit_ff(d$x, d$y, basis_x = bspline_spec(8), tuning = tu, folds = 5)
  cmp <- compare_fits(list(five = f5, eight = f8), seed = 1)
  tab <- as.data.frame(cmp)
  expect_identical(tab$name, c("five", "eight"))
  expect_identical(cmp$folds, f5$folds)
  # Refitting the first model on its own folds reproduces it exactly; the second model, run
  # directly on those folds, gives the second row.
  expect_identical(tab$cv_error[1], f5$cv_error)
  expect_identical(cmp$fits$five$chosen, f5$chosen)
  direct <- fit_ff(d$x, d$y, basis_x = bspline_spec(8), tuning = tu, folds = f5$folds)
  expect_identical(tab$cv_error[2], direct$cv_error)
  expect_identical(unlist(tab[2, names(direct$chosen)]), vapply(direct$chosen, as.numeric, 0))
  expect_equal(tab$relative, tab$cv_error / tab$cv_error_mean)
  expect_true(all(is.na(tab$error)))
  # Given folds are used for every model.
  ids <- rep_len(1:3, 50L)
  cmp3 <- compare_fits(list(five = f5, eight = f8), folds = ids, seed = 1)
  expect_identical(cmp3$folds, unname(split(seq_len(50L), ids)))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_output(print(cmp), "Comparison of 2 models on the same 5 folds")
  expect_silent(plot(cmp))
})

test_that("a failing task is named with its message and the other tasks are kept", {
  d <- simulate_known_surface(40L, seed = 4)
  tu <- tuning_grid(tau = 1e-2, lambda = 1e-1, kappa = 1e-4)
  good <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = 4)
  too_big <- good
  too_big$settings$basis_x <- bspline_spec(30)   # 30 functions on a 20-point grid
  expect_warning(cmp <- compare_fits(list(good = good, too_big = too_big, again = good),
                                     seed = 2),
                 paste0("1 of 3 fits failed \\(the others are kept\\):\n",
                        "  fit 2 \\('too_big'\\): argument 'basis_x': 30 basis functions"))
  tab <- as.data.frame(cmp)
  expect_identical(is.na(tab$cv_error), c(FALSE, TRUE, FALSE))
  expect_identical(tab$cv_error[c(1, 3)], rep(good$cv_error, 2))
  expect_match(tab$error[2], "30 basis functions")
  expect_null(cmp$fits$too_big)
  expect_identical(cmp$failed$task, 2L)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(cmp))
  # When every refit fails there is nothing to form a band from.
  expect_error(suppressWarnings(bands(too_big, B = 3, seed = 1)),
               "fewer than 2 of the 3 refits succeeded; the first failure: argument 'basis_x'")
})

test_that("pointwise 95% bands cover a known surface at about their nominal rate", {
  # Eight simulated data sets (n = 200) with a known beta(s, t) and mu(t); B = 200 resamples
  # each, the fit's default bases and grids. Over 40 such data sets the pointwise band
  # covered 88% of the surface's 300 grid points and 86% of the intercept's 15 (these eight:
  # 93% and 81%): under 95%, because the penalized estimate is smoothed and the band
  # describes its spread around its own expectation, not the smoothing bias. The bounds
  # allow for that shortfall and for the spread of a mean over eight data sets (sd about
  # 0.015 for the surface, 0.04 for the intercept, whose 15 points move together); a band
  # that ignored the resampling or mixed up the resamples' rows would fall far outside.
  cover <- sapply(1:8, function(r) {
    d <- simulate_known_surface(200L, seed = r)
    f <- fit_ff(d$x, d$y, folds = make_folds(200L, 5L, seed = r))
    b <- bands(f, B = 200, seed = r)
    expect_identical(names(b$bands), c("intercept", "beta$x1"))
    bt <- b$bands[["beta$x1"]]
    mu <- b$bands$intercept
    c(beta = mean(bt$lower <= d$beta & d$beta <= bt$upper),
      intercept = mean(mu$lower <= d$mu & d$mu <= mu$upper))
  })
  expect_gt(mean(cover["beta", ]), 0.84)
  expect_lt(mean(cover["beta", ]), 0.99)
  expect_gt(mean(cover["intercept", ]), 0.7)
})

test_that("bands cover every coefficient element in its own shape, with the tuning fixed", {
  d <- simulate_known_surface(60L, seed = 8)
  z <- cbind(age = stats::rnorm(60L))
  f <- fit_ff(d$x, d$y, z = z, folds = 4,
              tuning = tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = 1e-4,
                                   delta = c(1e-2, 1)))
  cf <- coef(f)
  for (type in c("pointwise", "simultaneous")) {
    b <- bands(f, B = 10, type = type, seed = 3)
    expect_identical(b$tuning_fixed, f$chosen)
    expect_identical(b$B_used, 10L)
    expect_identical(names(b$bands), c("intercept", "beta$x1", "gamma"))
    expect_identical(b$bands$`beta$x1`$estimate, cf$beta$x1)
    for (el in b$bands) {
      expect_identical(attributes(el$lower), attributes(el$estimate))
      expect_true(all(el$lower <= el$upper))
    }
    if (type == "simultaneous") {
      # Symmetric about the estimate by construction.
      el <- b$bands$`beta$x1`
      expect_equal(el$upper - el$estimate, el$estimate - el$lower)
    }
  }
  expect_identical(dim(b$resamples), c(60L, 10L))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_output(print(b), "Tuning fixed at the fit's chosen values")
  expect_silent(plot(b))
  expect_silent(plot(b, which = "intercept"))
  expect_error(plot(b, which = "beta$x9"), "argument 'which': no element 'beta\\$x9'")
})

test_that("column quantiles agree with stats::quantile", {
  m <- matrix(stats::rnorm(37 * 50), 37)
  m[, 4] <- 2
  for (p in c(0.025, 0.5, 0.975)) {
    expect_equal(asNamespace("Quorvantel")$col_quantiles(m, p)[1, ],
                 apply(m, 2, stats::quantile, probs = p, names = FALSE), tolerance = 1e-14)
  }
})

test_that("repeat_cv repeats the search on fresh folds and counts the choices", {
  d <- simulate_known_surface(50L, seed = 6)
  tu <- tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = 1e-4)
  f <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = 5)
  r <- repeat_cv(f, times = 4, seed = 9)
  runs <- as.data.frame(r)
  expect_identical(nrow(runs), 4L)
  # as many folds as the fit: five, in the partitions its size gets by default
  expect_identical(lengths(r$folds), rep(length(f$folds), 4))
  expect_identical(length(f$folds), 5L * Quorvantel:::default_repeats(50))
  expect_false(identical(r$folds[[1]], r$folds[[2]]))
  # Each run is the fit's own search on that run's folds.
  direct <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = r$folds[[3]])
  expect_identical(runs$cv_error[3], direct$cv_error)
  expect_identical(runs$tau[3], direct$chosen$tau)
  expect_identical(sum(r$settings$times), 4L)
  expect_equal(r$cv_summary[["sd"]], stats::sd(runs$cv_error))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_output(print(r), "Cross-validation repeated on 4 fresh fold sets")
  expect_silent(plot(r))
})

test_that("bad arguments of the studies get messages that name them", {
  d <- simulate_known_surface(30L, seed = 2)
  tu <- tuning_grid(tau = 1e-2, lambda = 1e-1, kappa = 1e-4)
  f <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = 3)
  d2 <- simulate_known_surface(31L, seed = 2)
  f31 <- fit_ff(d2$x, d2$y, basis_x = bspline_spec(5), tuning = tu, folds = 3)
  other_y <- fit_ff(d$x, curves(d$y$values + 1, d$y$grid), basis_x = bspline_spec(5),
                    tuning = tu, folds = 3)
  cases <- list(
    list(quote(compare_fits(f)), "argument 'fits': a non-empty list of fitted models"),
    list(quote(compare_fits(list())), "argument 'fits': a non-empty list"),
    list(quote(compare_fits(list(a = f, a = f))), "the names must differ \\('a' is repeated\\)"),
    list(quote(compare_fits(list(a = f, b = 1))), "argument 'fits\\[\\[2\\]\\]': a fitted model"),
    list(quote(compare_fits(list(a = f, b = f31))), "'b' has 31 observations, but 'a' has 30"),
    list(quote(compare_fits(list(a = f, b = other_y))), "'b' was fitted to another response"),
    list(quote(compare_fits(list(a = f), folds = 40)), "argument 'folds'"),
    list(quote(compare_fits(list(a = f), seed = "x")), "argument 'seed'"),
    list(quote(bands(f, B = 1)), "argument 'B': a whole number of resamples, at least 2"),
    list(quote(bands(f, B = 2.5)), "argument 'B'"),
    list(quote(bands(f, level = 1)), "argument 'level': a number strictly between 0 and 1"),
    list(quote(bands(f, type = "joint")), "'arg' should be one of"),
    list(quote(bands(list(a = 1))), "argument 'fit': a fitted model \\(class 'qv_fit'\\)"),
    list(quote(repeat_cv(f, times = 0)), "argument 'times': a whole number of repetitions"),
    list(quote(repeat_cv(f, times = NA)), "argument 'times'"),
    # Counts beyond R's integers: one message, no coercion warning or NA further on.
    list(quote(bands(f, B = 3e9)),
         "argument 'B': 3e\\+09 resamples is more than 2147483647, the most a study can run"),
    list(quote(repeat_cv(f, times = 1e10)), "argument 'times': 1e\\+10 repetitions is more than"),
    list(quote(compare_fits(list(a = f), seed = 3e9)), "argument 'seed': a single whole number"),
    # A fit cross-validated on a one-fold list: the message names the fit, not an internal 'k'.
    list(quote(repeat_cv(one_fold, times = 2)),
         "argument 'fit': it was cross-validated on a single fold"))
  one_fold <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), tuning = tu, folds = list(1:10))
  for (case in cases) {
    expect_error(withCallingHandlers(eval(case[[1]]), warning = function(w) {
      stop("a warning on the way: ", conditionMessage(w))
    }), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("compare_fits stops when every refit fails", {
  d <- simulate_known_surface(30L, seed = 5)
  f <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), folds = 3,
              tuning = tuning_grid(tau = 1e-2, lambda = 1e-1, kappa = 1e-4))
  f$settings$basis_x <- bspline_spec(30)
  expect_error(compare_fits(list(a = f, b = f), seed = 1),
               "every refit failed, so there is nothing to compare; the first \\(a\\): argument 'basis_x'")
})

test_that("bands refuse a call above the memory budget, saying what it needs and how to lower it", {
  d <- simulate_known_surface(30L, seed = 5)
  f <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), folds = 3,
              tuning = tuning_grid(tau = 1e-2, lambda = 1e-1, kappa = 1e-4))
  # coef(f): an intercept of 15 values and a 20 x 15 surface, 315 values per resample; held
  # twice for 100 resamples, with the 30 x 100 resampled rows and four copies of one
  # resample's values (the estimate and the bands): 526,080 bytes.
  values <- sum(lengths(asNamespace("Quorvantel")$coef_leaves(coef(f))))
  expect_identical(values, 315L)
  old <- options(quorvantel.memory_budget = 5e5)
  on.exit(options(old))
  expect_error(bands(f, B = 100, seed = 1),
               paste0("bands\\(\\) would need about 526 kB of memory \\(2.52 kB per resample: ",
                      "coef\\(\\) has 315 values; B = 100 resamples\\), above the budget of 500 kB.*",
                      "options\\(quorvantel.memory_budget = 5.8e\\+05\\)"))
  # Within the budget the call runs.
  options(quorvantel.memory_budget = 6e5)
  expect_identical(bands(f, B = 100, seed = 1)$B_used, 100L)
  options(quorvantel.memory_budget = "lots")
  expect_error(bands(f, B = 10, seed = 1), "quorvantel.memory_budget\\)': a positive number")
  # The time, from the first refit: refused above a budget, and the same seed still gives
  # the same bands once the budget allows them.
  options(quorvantel.memory_budget = NULL, quorvantel.time_budget = 1e-9)
  expect_error(bands(f, B = 10, seed = 1),
               paste0("bands\\(\\): one refit took .* s, so the other 9 take about .* s on 1 worker, ",
                      "above the time budget of 1e-09 s; use fewer resamples"))
  options(quorvantel.time_budget = NULL)
  expect_identical(bands(f, B = 10, seed = 1), bands(f, B = 10, seed = 1))
})

test_that("a task out of memory stops the call on every engine instead of failing alone", {
  skip_without_future()
  ns <- asNamespace("Quorvantel")
  streams <- ns$study_streams(1L, 4L)$tasks
  # As R words it when an allocation fails.
  task <- function(i, args, input) {
    if (i == 2L) stop("cannot allocate vector of size 373.2 Mb")
    i
  }
  expected <- "resample 2 ran out of memory \\(cannot allocate vector of size 373.2 Mb\\)"
  expect_error(ns$run_tasks(task, streams, label = "resample", engine = "lapply"), expected)
  results <- under_each_plan(function() {
    # (batchtools keeps the registry of a failed job, and says so)
    tryCatch(suppressWarnings(ns$run_tasks(task, streams, label = "resample", engine = "future")),
             error = conditionMessage)
  })
  for (p in names(results)) expect_match(results[[p]], expected, label = p)
})

test_that("multisession workers load the package from a private library", {
  skip_without_future()
  out <- bands_from_private_library("future::plan(future::multisession, workers = 2)")
  expect_identical(trimws(utils::tail(out, 1)), "TRUE", info = paste(out, collapse = "\n"))
})

test_that("every family refits through its record; bands and repeat_cv run on each", {
  d <- simulate_known_surface(50L, seed = 12)
  x2 <- curves(t(apply(d$x$values, 1, cumsum)) / 20, d$x$grid)
  tu <- tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = c(1e-4, 1e-1))
  b5 <- bspline_spec(5)
  fits <- list(
    ff = fit_ff(d$x, d$y, basis_x = b5, tuning = tu, folds = 4),
    mo = fit_mo(d$x, d$y, basis_x = b5, tuning = tu, folds = 4),
    ffnl = fit_ff_nonlinear(d$x, d$y, basis_x = b5, tuning = tu, folds = 4),
    ffi = fit_ff_interaction(list(a = d$x, b = x2), d$y, basis_main = b5,
                             basis_inter = bspline_spec(4), tuning = tu, folds = 4),
    mo_scalar = fit_mo(d$x, d$y$values[, c(2, 8)], basis_x = b5, tuning = tu, folds = 4))
  set.seed(1)
  s32 <- seq(0, 1, length.out = 32)
  xw <- t(replicate(40, cumsum(stats::rnorm(32)) / 4))
  yw <- xw %*% outer(s32, s32, function(u, v) 4 * exp(-((u - 0.3)^2 + (v - 0.6)^2) / 0.004)) / 32 +
    matrix(stats::rnorm(40 * 32, sd = 0.1), 40)
  fits$ffw <- fit_ff_wavelet(curves(xw, s32), curves(yw, s32), folds = 4,
                             tuning = wavelet_tuning(alpha_x = c(0, 1), tau_x = 0, alpha_y = 0,
                                                     lambda_y = c(0, 0.1)))
  fits$sofw <- fit_sof_spiky(curves(xw, s32), yw[, 10], folds = 4,
                             tuning = spiky_tuning(alpha = c(0.25, 0.5), lower_bound = c(10, 1)))
  xg <- list(p1 = curves(xw[, 1:30], s32[1:30]), p2 = curves(xw[, 3:32], s32[3:32]))
  fits$sofg <- fit_sof_groupsparse(xg, yw[, c(10, 20)], folds = 4, seed = 1,
                                   tuning = groupsparse_tuning(eta = 1e-6, tau = c(0.1, 1),
                                                               lambda = 0.9))
  for (name in names(fits)) {
    f <- fits[[name]]
    # On the fit's own folds the refit is the fit, the group-sparse one too: its seed names
    # the default generator, so a task running under L'Ecuyer-CMRG draws the same starts.
    cmp <- compare_fits(stats::setNames(list(f), name), seed = 1)
    expect_identical(cmp$table$cv_error, f$cv_error, label = name)
    expect_identical(cmp$fits[[1]]$chosen, f$chosen, label = name)
    b <- bands(f, B = 4, seed = 2)
    leaves <- asNamespace("Quorvantel")$coef_leaves(coef(f))
    expect_identical(names(b$bands), names(leaves), label = name)
    expect_identical(lapply(b$bands, function(el) dim(el$lower)), lapply(leaves, dim),
                     label = name)
    expect_identical(b$B_used, 4L, label = name)
    r <- repeat_cv(f, times = 2, seed = 3)
    expect_true(all(is.na(r$runs$error)), label = name)
  }
  # Models of several families on the same curves, compared on the same folds.
  cmp <- compare_fits(fits[c("ff", "mo", "ffnl", "ffi")], seed = 4)
  expect_identical(cmp$table$family, c("ff", "mo", "ffnl", "ffi"))
  expect_false(anyNA(cmp$table$cv_error))
  # Interaction surfaces at chosen response points only, through coef()'s own argument.
  bi <- bands(fits$ffi, B = 3, seed = 5, times = d$y$grid[c(2, 9)])
  expect_identical(dim(bi$bands$`interaction$a:b`$upper)[3], 2L)
})
