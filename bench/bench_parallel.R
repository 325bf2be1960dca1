# bands(B = 200) on n = 2000 curves under plan(sequential) and under multisession with 1 and
# with 4 workers, in one run. Prints per plan the elapsed seconds, the peak resident memory of each worker and the CPU
# seconds each worker spent in the call, then the speed-up and whether the two runs gave
# identical bands. The machine's load average is printed too: on a shared machine the 4-worker
# run is only as fast as the idle cores allow, which the CPU seconds per worker make visible.
suppressPackageStartupMessages({
  library(Quorvantel)
  library(future)
})
n <- as.integer(Sys.getenv("BENCH_BANDS_N", "2000"))
B <- as.integer(Sys.getenv("BENCH_BANDS_B", "200"))

set.seed(1)
T_x <- as.integer(Sys.getenv("BENCH_BANDS_TX", "40"))
T_y <- as.integer(Sys.getenv("BENCH_BANDS_TY", "30"))
s <- seq(0, 1, length.out = T_x)
t <- seq(0, 1, length.out = T_y)
x <- matrix(stats::rnorm(n * 8L), n) %*% t(sapply(1:8, function(k) sin(k * pi * s) / k))
surface <- outer(s, t, function(s, t) sin(2 * pi * s) * cos(pi * t))
y <- x %*% surface / T_x + matrix(stats::rnorm(n * T_y, sd = 0.1), n)
fit <- fit_ff(curves(x, s), curves(y, t), folds = 5)

peak_mib <- function() {
  st <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", st, value = TRUE))) / 1024
}

# One future per worker, all in flight together, so that each lands on a different worker:
# its pid, peak resident memory and CPU seconds so far.
worker_stats <- function(workers) {
  fs <- lapply(seq_len(workers), function(i) future({
    Sys.sleep(1)
    cpu <- proc.time()
    c(pid = Sys.getpid(), peak = peak_mib(), cpu = cpu[["user.self"]] + cpu[["sys.self"]])
  }, globals = list(peak_mib = peak_mib)))
  v <- do.call(rbind, lapply(fs, value))
  v[order(v[, "pid"]), , drop = FALSE]
}

load_average <- function() scan("/proc/loadavg", what = "", n = 1L, quiet = TRUE)

cat(sprintf("bands(B = %d) on n = %d, %d x %d grid points, chosen %s\n", B, n, T_x, T_y,
            paste(sprintf("%s = %s", names(fit$chosen),
                          vapply(fit$chosen, function(v) format(v, digits = 3)[1], "")),
                  collapse = ", ")))
cat(sprintf("machine: %d cores, load average %s before the runs\n", parallel::detectCores(),
            load_average()))
cat(sprintf("%-16s %9s %-24s %s\n", "plan", "seconds", "peak MiB per worker",
            "CPU s per worker in bands()"))
runs <- list()
plan(sequential)
elapsed <- system.time(runs[["0"]] <- bands(fit, B = B, seed = 1))[["elapsed"]]
cat(sprintf("%-16s %9.1f\n", "sequential", elapsed))
runs$t0 <- elapsed
for (w in c(1L, 4L)) {
  plan(multisession, workers = w)
  before <- worker_stats(w)
  elapsed <- system.time(runs[[as.character(w)]] <- bands(fit, B = B, seed = 1))[["elapsed"]]
  after <- worker_stats(w)
  cpu <- after[, "cpu"] - before[, "cpu"]
  cat(sprintf("%-16s %9.1f %-24s %s\n", sprintf("multisession %d", w), elapsed,
              paste(sprintf("%.0f", after[, "peak"]), collapse = " "),
              paste(sprintf("%.1f", cpu), collapse = " ")))
  runs[[paste0("t", w)]] <- elapsed
  plan(sequential)
}
cat(sprintf(paste("speed-up on 4 workers: %.2fx against sequential, %.2fx against 1 worker;",
                  "identical bands on the three plans: %s; calling process peak %.0f MiB;",
                  "load average after: %s\n"),
            runs$t0 / runs$t4, runs$t1 / runs$t4,
            identical(runs[["0"]], runs[["1"]]) && identical(runs[["1"]], runs[["4"]]),
            peak_mib(), load_average()))
