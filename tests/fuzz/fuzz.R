# Fuzzes every registered routine: valid arguments mutated one at a time. Each routine runs in
# its own R process under `timeout`, so a crash or a hang is counted instead of ending the run;
# after a crash the routine resumes at the next call.
#   Rscript tests/fuzz/fuzz.R [calls_per_routine] [seed] [seconds_per_routine] [routine ...]
# Prints, per routine, the calls made, R errors raised, results of the wrong shape (or errors
# without a clear message), hangs (calls slower than QV_FUZZ_CALL_LIMIT seconds, default 10, or
# killed by the timeout), repeated calls whose results differed, and crashes; ends with
# "fuzz: N passed, N failed" (one count per routine). A failing call can be replayed alone:
#   Rscript tests/fuzz/worker.R replay <routine> <seed> <call>
args <- commandArgs(trailingOnly = TRUE)
fuzz_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
calls <- if (length(args) >= 1) as.integer(args[[1]]) else 300L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
seconds <- if (length(args) >= 3) as.numeric(args[[3]]) else 60
only <- if (length(args) >= 4) args[-(1:3)] else character(0)
call_limit <- as.numeric(Sys.getenv("QV_FUZZ_CALL_LIMIT", "10"))
max_crashes <- 5L

source(file.path(fuzz_dir, "mutate.R"))
source(file.path(fuzz_dir, "cases.R"))
routines <- names(fuzz_cases())
if (length(only)) {
  unknown <- setdiff(only, routines)
  if (length(unknown)) stop("no fuzz case for: ", paste(unknown, collapse = ", "))
  routines <- intersect(routines, only)
}

worker <- file.path(fuzz_dir, "worker.R")
# QV_FUZZ_VALGRIND (valgrind's command line) runs every worker under it.
valgrind <- Sys.getenv("QV_FUZZ_VALGRIND")
worker_command <- if (nzchar(valgrind)) {
  Sys.setenv(QV_FUZZ_DIR = fuzz_dir)
  c(file.path(R.home("bin"), "R"), "-d", shQuote(valgrind), "--vanilla", "--slave", "-f",
    shQuote(worker), "--args")
} else {
  c(file.path(R.home("bin"), "Rscript"), shQuote(worker))
}
log_dir <- Sys.getenv("QV_FUZZ_LOG_DIR", file.path(tempdir(), "qv-fuzz"))
dir.create(log_dir, showWarnings = FALSE, recursive = TRUE)
passed <- 0L
failed <- 0L
header <- c("calls", "errors", "shape", "hang", "repeat", "crash")
cat(sprintf("%-32s %6s %6s %6s %5s %6s %5s %8s\n", "routine", header[1], header[2], header[3],
            header[4], header[5], header[6], "seconds"))
for (r in routines) {
  progress <- file.path(log_dir, paste0(r, ".progress"))
  unlink(c(progress, paste0(progress, ".messages"), Sys.glob(paste0(progress, ".stderr.*"))))
  started <- Sys.time()
  totals <- c(done = 0L, errors = 0L, shape = 0L, hang = 0L, repeat_diff = 0L)
  crash <- 0L
  from <- 1L
  notes <- character(0)
  repeat {
    left <- seconds - as.numeric(difftime(Sys.time(), started, units = "secs"))
    if (from > calls || left <= 0) break
    unlink(progress)
    stderr_file <- sprintf("%s.stderr.%d", progress, from)
    out <- suppressWarnings(system2(
      "timeout", c("-k", 10, ceiling(left + call_limit + 60), worker_command, "run", r, calls, seed, left,
                   call_limit, shQuote(progress), from),
      stdout = TRUE, stderr = stderr_file))
    status <- attr(out, "status")
    notes <- c(notes, grep("^(SHAPE|HANG|REPEAT) ", out, value = TRUE))
    line <- grep("^RESULT ", out, value = TRUE)
    if (length(line) == 1) {
      totals <- totals + as.integer(strsplit(trimws(line), " ")[[1]][-1])
      break
    }
    # The worker died: the progress file names the call it was in.
    last <- if (file.exists(progress)) readLines(progress, warn = FALSE) else character(0)
    at <- if (length(last)) as.integer(sub(" .*", "", last[1])) else NA_integer_
    what <- if (identical(as.integer(status), 124L)) "HANG (killed by timeout)" else
      sprintf("CRASH (status %s)", format(status))
    if (identical(as.integer(status), 124L)) totals[["hang"]] <- totals[["hang"]] + 1L
    else crash <- crash + 1L
    notes <- c(notes, sprintf("%s at call %s: %s", what, format(at), if (length(last)) last[1] else "?"))
    err <- head(grep("runtime error|ERROR: |Error", readLines(stderr_file, warn = FALSE),
                     value = TRUE), 3)
    if (length(err)) notes <- c(notes, paste("   ", err))
    # The counts of the calls before `at`, and the call that died.
    before <- grep("^COUNTS ", last, value = TRUE)
    if (length(before)) totals <- totals + as.integer(strsplit(before, " ")[[1]][-1])
    totals[["done"]] <- totals[["done"]] + 1L
    if (is.na(at) || crash + totals[["hang"]] >= max_crashes) break
    from <- at + 1L
  }
  bad <- crash > 0 || totals[["shape"]] > 0 || totals[["hang"]] > 0 || totals[["repeat_diff"]] > 0
  if (bad) failed <- failed + 1L else passed <- passed + 1L
  for (n in unique(head(notes, 8))) {
    cat("  ", n, "\n", sep = "")
  }
  if (any(grepl("^(SHAPE|HANG|REPEAT|CRASH)", notes))) {
    cat(sprintf("  replay one call: Rscript tests/fuzz/worker.R replay %s %d <call>\n", r, seed))
  }
  if (!bad && totals[["done"]] < calls) {
    cat(sprintf("  %s: only %d of %d calls within the time budget\n", r, totals[["done"]], calls))
  }
  cat(sprintf("%-32s %6d %6d %6d %5d %6d %5d %8.1f\n", r, totals[["done"]], totals[["errors"]],
              totals[["shape"]], totals[["hang"]], totals[["repeat_diff"]], crash,
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
}
cat(sprintf("fuzz: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
