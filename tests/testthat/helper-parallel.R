# Plans under which the studies must give identical() results. Multisession workers load the
# package from this session's library paths; batchtools' local backend keeps its registries
# in a temporary directory instead of ./.future.
parallel_plans <- function() {
  plans <- list(sequential = function() future::plan(future::sequential))
  for (w in c(1L, 2L, 4L)) {
    plans[[sprintf("multisession_%d", w)]] <- local({
      w <- w
      function() future::plan(future::multisession, workers = w, rscript_libs = .libPaths())
    })
  }
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    plans$batchtools_local <- function() future::plan(future.batchtools::batchtools_local)
  }
  plans
}

# Runs study() under every plan; returns the results by plan name, the plan reset afterwards.
under_each_plan <- function(study) {
  old_plan <- future::plan()
  old_opt <- options(future.cache.path = tempfile("qv-future-"), future.delete = TRUE)
  on.exit({
    future::plan(old_plan)
    options(old_opt)
  })
  lapply(parallel_plans(), function(set_plan) {
    set_plan()
    study()
  })
}

skip_without_future <- function() {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
}

# Curves with a known coefficient surface and intercept: x from five sine modes, y(t) the
# trapezoid integral of x(s) beta(s, t) over s, plus mu(t) and noise.
simulate_known_surface <- function(n, seed, T_x = 20L, T_y = 15L, noise = 0.3) {
  set.seed(seed)
  s <- seq(0, 1, length.out = T_x)
  t <- seq(0, 1, length.out = T_y)
  modes <- sapply(1:5, function(k) sqrt(2) * sin(k * pi * s))
  x <- matrix(stats::rnorm(n * 5L), n) %*% (t(modes) / (1:5))
  beta <- outer(s, t, function(s, t) 2 * sin(pi * s) * cos(pi * t / 2))
  w <- c(0.5, rep(1, T_x - 2L), 0.5) / (T_x - 1L)
  mu <- sin(2 * pi * t)
  y <- sweep(x %*% (w * beta), 2, mu, "+") + matrix(stats::rnorm(n * T_y, sd = noise), n)
  list(x = curves(x, s), y = curves(y, t), beta = beta, mu = mu)
}

# Runs, in an R process without R_LIBS, library(Quorvantel, lib.loc =) from the installed
# package's library, then bands() under the sequential plan and again after `plan_lines` (R
# code setting a plan): neither the process nor its workers have the package's library on
# their paths. Returns the output, whose last line is "TRUE" when both bands are identical().
bands_from_private_library <- function(plan_lines) {
  lib <- dirname(system.file(package = "Quorvantel"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("library(Quorvantel, lib.loc = %s)", deparse(lib)),
    "f <- fit_ff(weather$temperature, weather$log_precipitation, folds = 3)",
    "ref <- bands(f, B = 4, seed = 2)",
    plan_lines,
    "cat(identical(bands(f, B = 4, seed = 2), ref), '\\n')"), script)
  system2("env", c("-u", "R_LIBS", file.path(R.home("bin"), "Rscript"), script),
          stdout = TRUE, stderr = TRUE)
}

# Six tasks of the engine under streams of seed 42, drawing numbers of every kind, with shared
# and per-task arguments; task 4 fails.
six_tasks <- function(engine) {
  ns <- asNamespace("Quorvantel")
  task <- function(i, args, input) {
    if (i == 4L) stop("no luck with ", i)
    c(i, args$offset + input, stats::runif(2), stats::rnorm(1), sample.int(100, 1))
  }
  ns$run_tasks(task, ns$study_streams(42L, 6L)$tasks, list(offset = 0.5),
               inputs = as.list(10 * (1:6)), engine = engine)
}
