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
