# Fuzzes every registered routine: valid arguments mutated one at a time. Each routine runs in
# its own R process, so a crash is counted instead of ending the run.
#   Rscript tests/fuzz/fuzz.R [calls_per_routine] [seed] [seconds_per_routine] [routine ...]
# Prints, per routine, the calls made, R errors raised, results of the wrong shape and crashes,
# and ends with "N passed, N failed" (one count per routine).
args <- commandArgs(trailingOnly = TRUE)
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
calls <- if (length(args) >= 1) as.integer(args[[1]]) else 300L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
seconds <- if (length(args) >= 3) as.numeric(args[[3]]) else 60
only <- if (length(args) >= 4) args[-(1:3)] else character(0)

source(file.path(here, "cases.R"))
routines <- names(fuzz_cases())
if (length(only)) routines <- intersect(routines, only)

rscript <- file.path(R.home("bin"), "Rscript")
worker <- file.path(here, "worker.R")
log_dir <- file.path(tempdir(), "qv-fuzz")
dir.create(log_dir, showWarnings = FALSE)
passed <- 0L
failed <- 0L
cat(sprintf("%-40s %6s %6s %6s %6s %8s\n", "routine", "calls", "errors", "shape", "crash", "seconds"))
for (r in routines) {
  progress <- file.path(log_dir, paste0(r, ".progress"))
  started <- Sys.time()
  out <- suppressWarnings(system2("timeout", c(seconds * 2 + 60, rscript, shQuote(worker), r,
                                             calls, seed, seconds,
                                             shQuote(progress)),
                                  stdout = TRUE, stderr = FALSE))
  status <- attr(out, "status")
  line <- grep("^RESULT ", out, value = TRUE)
  if (length(line) == 1) {
    f <- as.integer(strsplit(line, " ")[[1]][-1])
    crash <- 0L
  } else {
    f <- c(NA, NA, NA)
    crash <- 1L
    last <- if (file.exists(progress)) readLines(progress, warn = FALSE) else "?"
    cat(sprintf("  crash in %s (status %s) after: %s\n", r, format(status), tail(last, 1)))
  }
  bad <- crash > 0 || is.na(f[3]) || f[3] > 0
  if (!bad && f[1] < calls) {
    cat(sprintf("  %s: only %d of %d calls within the time budget\n", r, f[1], calls))
  }
  if (bad) failed <- failed + 1L else passed <- passed + 1L
  shape_lines <- grep("^SHAPE ", out, value = TRUE)
  if (length(shape_lines)) cat(paste0("  ", head(shape_lines, 5), "\n"), sep = "")
  cat(sprintf("%-40s %6s %6s %6s %6d %8.1f\n", r, f[1], f[2], f[3], crash,
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
cat(sprintf("fuzz: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
