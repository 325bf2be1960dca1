# Ctrl-C stops a long fit: every fit polls for a user interrupt between folds, tuning values and
# components and ends with R's interrupt, its matrices released and the generator state saved.
# Each fit runs in a child R process that is sent SIGINT one second into a call that would work
# for 20 seconds or more; before, every fit ran to its end and the result was thrown away.

run_interrupted <- function(routine) {
  status <- tempfile("interrupt-")
  on.exit(unlink(status))
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- sprintf("R_LIBS=%s %s %s %s %s %s > /dev/null 2>&1 & echo $!",
                 shQuote(paste(c(dirname(system.file(package = "Quorvantel")), .libPaths()),
                               collapse = ":")), shQuote(rscript),
                 shQuote(test_path("interrupt-child.R")), shQuote(test_path(".")), routine,
                 shQuote(status))
  pid <- as.integer(system(cmd, intern = TRUE))
  wait_for <- function(lines, seconds) {
    limit <- Sys.time() + seconds
    while (Sys.time() < limit) {
      got <- if (file.exists(status)) readLines(status, warn = FALSE) else character(0)
      if (length(got) >= lines) return(got)
      Sys.sleep(0.02)
    }
    tools::pskill(pid, tools::SIGKILL)
    character(0)
  }
  expect_identical(wait_for(1, 60)[1], "started", label = paste(routine, "start"))
  Sys.sleep(1)
  tools::pskill(pid, tools::SIGINT)
  # a generous limit for loaded machines: the calls work for 20 s or more
  wait_for(4, 60)
}

test_that("every fit stops on SIGINT long before its end and the session goes on", {
  skip_on_os("windows")
  time_scale <- as.numeric(Sys.getenv("QV_TEST_TIME_SCALE", "1"))
  for (routine in names(fit_table())) {
    got <- run_interrupted(routine)
    expect_identical(got[c(1, 3, 4)], c("interrupted", "ok", "TRUE"), label = routine)
    # seconds from the start of the call to its end: one second, then the interrupt (an
    # instrumented build, several times slower between its polls, sets a larger scale)
    expect_lt(as.numeric(got[2]), 10 * time_scale, label = routine)
  }
})
