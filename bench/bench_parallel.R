# bands(B = 200) on n = 2000 curves, in one run: under plan(sequential), under multisession
# with 1 worker and with 4 workers, the 4 workers timed twice: on their first call (each
# worker loads the package then) and again (warm, as every later call of the session). Prints
# per plan the elapsed seconds, the peak resident memory of each worker and the CPU seconds
# each worker spent in the call, then the speed-ups and whether every run gave identical
# bands. The machine's load average is printed too: on a shared machine the 4-worker run is
# only as fast as the idle cores allow, which the CPU seconds per worker make visible.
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
cat(sprintf("%-20s %5s %-24s %s\n", "plan", "seconds", "peak MiB per worker",
            "CPU s per worker in bands()"))
runs <- list()
seconds <- c()
row <- function(label, value, elapsed, stats = NULL) {
  runs[[label]] <<- value
  seconds[[label]] <<- elapsed
  cat(sprintf("%-20s %7.2f %-24s %s\n", label, elapsed,
              if (is.null(stats)) "" else paste(sprintf("%.0f", stats$peak), collapse = " "),
              if (is.null(stats)) "" else paste(sprintf("%.2f", stats$cpu), collapse = " ")))
}
plan(sequential)
elapsed <- system.time(value <- bands(fit, B = B, seed = 1))[["elapsed"]]
row("sequential", value, elapsed)
for (w in c(1L, 4L)) {
  plan(multisession, workers = w)
  for (call in if (w == 1L) "" else c(" first", " again")) {
    before <- worker_stats(w)
    elapsed <- system.time(value <- bands(fit, B = B, seed = 1))[["elapsed"]]
    after <- worker_stats(w)
    row(sprintf("multisession %d%s", w, call), value, elapsed,
        list(peak = after[, "peak"], cpu = after[, "cpu"] - before[, "cpu"]))
  }
  plan(sequential)
}
same <- all(vapply(runs, identical, NA, runs[[1]]))
cat(sprintf(paste("speed-up on 4 workers against sequential: %.2fx on their first call, %.2fx",
                  "warm; against 1 worker: %.2fx first, %.2fx warm\n"),
            seconds[["sequential"]] / seconds[["multisession 4 first"]],
            seconds[["sequential"]] / seconds[["multisession 4 again"]],
            seconds[["multisession 1"]] / seconds[["multisession 4 first"]],
            seconds[["multisession 1"]] / seconds[["multisession 4 again"]]))
cat(sprintf("identical bands on every plan: %s; calling process peak %.0f MiB; load average after: %s\n",
            same, peak_mib(), load_average()))
