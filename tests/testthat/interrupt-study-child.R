# Child process of the study interrupt test: under plan(multisession) with two workers, writes
# the workers' PIDs, starts bands() on a fit whose refits keep both workers busy for a minute
# or more, and reports how the call ended; then checks that the session's plan still works.
#   Rscript interrupt-study-child.R <status file>
status <- commandArgs(TRUE)[1]
suppressMessages(library(Quorvantel))
future::plan(future::multisession, workers = 2)
pids <- unlist(future.apply::future_lapply(1:2, function(i) {
  Sys.sleep(0.5)
  Sys.getpid()
}, future.seed = TRUE))
set.seed(1)
n <- 400L
s <- seq(0, 1, length.out = 40)
x <- curves(matrix(stats::rnorm(n * 40), n), s)
y <- curves(x$values %*% outer(s, s) / 40 + matrix(stats::rnorm(n * 40, sd = 0.1), n), s)
fit <- fit_ff(x, y, folds = 5)
writeLines(c("started", paste(unique(pids), collapse = " ")), status)
outcome <- tryCatch({
  bands(fit, B = 3000, seed = 1)
  "finished"
}, interrupt = function(e) "interrupted")
after <- tryCatch(future::value(future::future(21 * 2)), error = conditionMessage)
writeLines(c(outcome, format(after)), paste0(status, ".end"))
