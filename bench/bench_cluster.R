# bands(B = 20) of the weather fit on a Slurm cluster through the package's job template: the
# tasks chunked into 4 jobs, into the package's default number of jobs, and one job per task,
# beside the sequential plan in this process. Prints the seconds of each and whether every run
# gave the sequential bands. Needs a running cluster (tools/cluster-up.sh starts a local one):
#   R_LIBS=.lib Rscript bench/bench_cluster.R
suppressPackageStartupMessages({
  library(Quorvantel)
  library(future)
})
B <- as.integer(Sys.getenv("BENCH_CLUSTER_B", "20"))
options(future.cache.path = tempfile("qv-bench-"))
fit <- fit_ff(weather$temperature, weather$log_precipitation, folds = 5)
template <- system.file("batchtools", "slurm.tmpl", package = "Quorvantel")
plan(sequential)
seconds <- system.time(reference <- bands(fit, B = B, seed = 1))[["elapsed"]]
cat(sprintf("bands(B = %d), weather fit; machine load average %s\n", B,
            scan("/proc/loadavg", what = "", n = 1L, quiet = TRUE)))
cat(sprintf("%-34s %8s %s\n", "plan", "seconds", "identical to sequential"))
cat(sprintf("%-34s %8.1f %s\n", "sequential", seconds, "-"))
runs <- list(list("Slurm, 4 jobs (workers = 4)", 4L),
             list("Slurm, the package's default jobs", NULL),
             list(sprintf("Slurm, one job per task (%d)", B), B))
for (r in runs) {
  if (is.null(r[[2]])) {
    plan(future.batchtools::batchtools_slurm, template = template)
  } else {
    plan(future.batchtools::batchtools_slurm, template = template, workers = r[[2]])
  }
  seconds <- system.time(b <- bands(fit, B = B, seed = 1))[["elapsed"]]
  cat(sprintf("%-34s %8.1f %s\n", r[[1]], seconds, identical(b, reference)))
}
plan(sequential)
