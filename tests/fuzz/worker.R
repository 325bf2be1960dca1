# One routine's share of the fuzz run (started by fuzz.R).
#   Rscript worker.R <routine> <calls> <seed> <seconds> <progress_file>
a <- commandArgs(trailingOnly = TRUE)
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
routine <- a[[1]]
calls <- as.integer(a[[2]])
seed <- as.integer(a[[3]])
seconds <- as.numeric(a[[4]])
progress <- a[[5]]
suppressPackageStartupMessages(library(Quorvantel))
source(file.path(here, "mutate.R"))
source(file.path(here, "cases.R"))
case <- fuzz_cases()[[routine]]
set.seed(seed)
fn <- paste0("_Quorvantel_", routine)
sink_con <- file(nullfile(), open = "w")
done <- 0L
errors <- 0L
bad_shape <- 0L
deadline <- Sys.time() + seconds
while (done < calls && Sys.time() < deadline) {
  valid <- case$args()
  m <- if (done == 0L) list(args = valid, label = "valid") else mutate_args(valid)
  cat(m$label, "\n", file = progress)
  sink(sink_con)
  res <- tryCatch(list(ok = TRUE, value = do.call(.Call, c(list(fn), m$args,
                                                           list(PACKAGE = "Quorvantel")))),
                  error = function(e) list(ok = FALSE, message = conditionMessage(e)))
  sink()
  done <- done + 1L
  if (!res$ok) {
    errors <- errors + 1L
    if (!nzchar(res$message)) {
      bad_shape <- bad_shape + 1L
      cat("SHAPE", m$label, ": empty error message\n")
    }
  } else if (!isTRUE(case$check(res$value))) {
    # Only the unmutated call must have the specified shape; mutated calls that still return
    # must at least return the kind of object the routine promises.
    if (m$label == "valid" || !isTRUE(case$kind(res$value))) {
      bad_shape <- bad_shape + 1L
      cat("SHAPE", m$label, "\n")
    }
  }
}
close(sink_con)
cat("RESULT", done, errors, bad_shape, "\n")
