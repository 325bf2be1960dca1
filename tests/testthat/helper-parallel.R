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
  old_opt <- options(future.cache.path = tempfile("qv-future-"))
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
