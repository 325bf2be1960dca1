# Child process of the interrupt test: runs the long call of one fit of the table, reports
# when it starts and how it ended, then checks that the session still works.
#   Rscript interrupt-child.R <testthat dir> <routine> <status file>
args <- commandArgs(TRUE)
suppressMessages(library(Quorvantel))
for (f in list.files(args[1], "^helper-.*[.]R$", full.names = TRUE)) sys.source(f, globalenv())
routine <- args[2]
status <- args[3]
entry <- fit_table()[[routine]]
call_args <- entry$args(long = TRUE)
set.seed(7)
writeLines("started", status)
t0 <- proc.time()[["elapsed"]]
outcome <- tryCatch({
  fit_call(routine, call_args)
  "finished"
}, interrupt = function(e) "interrupted")
elapsed <- proc.time()[["elapsed"]] - t0
# The generator state is saved as the interrupted call left it, so drawing goes on normally,
# and a small call of the same fit runs to its end.
draw <- runif(1)
small <- tryCatch({
  fit_call(routine, entry$args())
  "ok"
}, error = conditionMessage)
writeLines(c(outcome, format(elapsed), small, format(is.finite(draw))), status)
