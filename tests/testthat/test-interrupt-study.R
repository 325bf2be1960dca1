# Ctrl-C during a study under plan(multisession): the workers stop computing for the abandoned
# call (before, they went on with their chunks for many seconds at full CPU and the next
# future waited for them). A child R process runs bands() on two workers and is sent SIGINT
# while both compute; the workers' CPU time must then stop growing. Nothing here times the
# computation itself: only whether the workers go on with it.

# CPU seconds (user + system) of a process so far, or NA once it is gone.
cpu_seconds <- function(pid) {
  stat <- file.path("/proc", pid, "stat")
  line <- tryCatch(readLines(stat, warn = FALSE), error = function(e) NULL,
                   warning = function(w) NULL)
  if (!length(line)) return(NA_real_)
  # Fields after the command name, which sits in parentheses and may hold spaces.
  fields <- strsplit(sub(".*\\) ", "", line), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100   # utime and stime, in the usual 100 ticks a second
}

test_that("an interrupted study leaves no multisession worker computing for it", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"), "needs /proc to read the workers' CPU time")
  skip_without_future()
  status <- tempfile("interrupt-study-")
  on.exit(unlink(c(status, paste0(status, ".end"))), add = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(c(dirname(system.file(package = "Quorvantel")), .libPaths()), collapse = ":")
  cmd <- sprintf("R_LIBS=%s %s %s %s > /dev/null 2>&1 & echo $!", shQuote(libs),
                 shQuote(rscript), shQuote(test_path("interrupt-study-child.R")),
                 shQuote(status))
  pid <- as.integer(system(cmd, intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  poll <- function(file, lines, seconds) {
    limit <- Sys.time() + seconds
    while (Sys.time() < limit) {
      got <- if (file.exists(file)) readLines(file, warn = FALSE) else character(0)
      if (length(got) >= lines) return(got)
      Sys.sleep(0.05)
    }
    character(0)
  }
  got <- poll(status, 2, 120)
  expect_identical(got[1], "started")
  workers <- as.integer(strsplit(got[2], " ")[[1]])
  expect_length(workers, 2L)
  on.exit(for (w in workers) tools::pskill(w, tools::SIGKILL), add = TRUE)
  # Both workers compute the study before the interrupt (a loaded machine may take a while
  # to give them the CPU: wait until each has gained half a second).
  start <- vapply(workers, cpu_seconds, 0)
  limit <- Sys.time() + 60
  repeat {
    gained <- vapply(workers, cpu_seconds, 0) - start
    if (all(gained > 0.5, na.rm = FALSE) || Sys.time() > limit) break
    Sys.sleep(0.1)
  }
  expect_true(all(gained > 0.5), label = "both workers computing before the interrupt")
  tools::pskill(pid, tools::SIGINT)
  # A worker that is gone, or whose CPU time no longer grows over a second and a half,
  # computes nothing. The workers get 2 s to stop, and on a loaded machine (where the
  # interrupt itself may wait for the CPU) up to 10 s; a worker left on its chunk computes
  # for far longer.
  Sys.sleep(2)
  limit <- Sys.time() + 8
  repeat {
    before <- vapply(workers, cpu_seconds, 0)
    Sys.sleep(1.5)
    after <- vapply(workers, cpu_seconds, 0)
    still <- !is.na(after) & (is.na(before) | after - before > 0.1)
    if (!any(still) || Sys.time() > limit) break
  }
  expect_false(any(still), label = "a worker still computing 10 s after the interrupt")
  end <- poll(paste0(status, ".end"), 2, 60)
  # The call ended by the interrupt, and the session's plan runs a new future afterwards.
  expect_identical(end, c("interrupted", "42"))
})
