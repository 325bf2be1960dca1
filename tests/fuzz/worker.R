# One routine's share of the fuzz run (started by fuzz.R), or the replay of one call.
#   Rscript worker.R run <routine> <calls> <seed> <seconds> <call_limit> <progress_file> <from>
#   Rscript worker.R replay <routine> <seed> <call>
# Call i draws its valid arguments and its mutation from set.seed(call_seed(seed, i)) alone, so
# any call can be replayed without the ones before it. Call 1 is the unmutated valid call.
# A call that returns is repeated from the same generator state and must give an identical
# result (a result holding uninitialised memory would differ); a call slower than
# `call_limit` seconds counts as a hang.
a <- commandArgs(trailingOnly = TRUE)
# Started as `Rscript worker.R`, or by the driver as `R -d valgrind -f worker.R`, which gives
# the directory in QV_FUZZ_DIR.
fuzz_dir <- Sys.getenv("QV_FUZZ_DIR")
if (!nzchar(fuzz_dir)) fuzz_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
mode <- a[[1]]
routine <- a[[2]]
suppressPackageStartupMessages(library(Quorvantel))
source(file.path(fuzz_dir, "mutate.R"))
source(file.path(fuzz_dir, "cases.R"))
case <- fuzz_cases()[[routine]]
if (is.null(case)) stop("no fuzz case for routine '", routine, "'")
fn <- paste0("_Quorvantel_", routine)

call_seed <- function(seed, i) as.integer((seed * 100003 + i) %% .Machine$integer.max)

make_call <- function(seed, i) {
  set.seed(call_seed(seed, i))
  valid <- case$args()
  ctx <- list(n = attr(valid, "n"))
  attr(valid, "n") <- NULL
  if (i == 1L) list(args = valid, label = "valid") else mutate_args(valid, ctx)
}

invoke <- function(args, quiet = TRUE) {
  if (quiet) {
    sink(nullfile())
    on.exit(sink())
  }
  tryCatch(list(ok = TRUE, value = do.call(.Call, c(list(fn), args, list(PACKAGE = "Quorvantel")))),
           error = function(e) list(ok = FALSE, message = conditionMessage(e)))
}

if (mode == "replay") {
  seed <- as.integer(a[[3]])
  i <- as.integer(a[[4]])
  m <- make_call(seed, i)
  cat("call", i, "of seed", seed, ":", m$label, "\n")
  str(m$args)
  res <- invoke(m$args, quiet = FALSE)
  if (res$ok) str(res$value) else cat("R error:", res$message, "\n")
  quit(status = 0)
}

calls <- as.integer(a[[3]])
seed <- as.integer(a[[4]])
seconds <- as.numeric(a[[5]])
call_limit <- as.numeric(a[[6]])
progress <- a[[7]]
from <- as.integer(a[[8]])
messages <- new.env()
returned <- character(0)
counts <- c(done = 0L, errors = 0L, shape = 0L, hang = 0L, repeat_diff = 0L)
report <- function(kind, i, label, detail = "") {
  cat(kind, i, label, detail, "\n")
}
deadline <- Sys.time() + seconds
i <- from
while (i <= calls && Sys.time() < deadline) {
  writeLines(c(paste(i, "(arguments being built)"),
               paste("COUNTS", paste(counts, collapse = " "))), progress)
  m <- make_call(seed, i)
  state <- .Random.seed
  # The call in progress and the counts before it, for the driver should this process die.
  writeLines(c(paste(i, m$label), paste("COUNTS", paste(counts, collapse = " "))), progress)
  started <- proc.time()[["elapsed"]]
  res <- invoke(m$args)
  took <- proc.time()[["elapsed"]] - started
  counts[["done"]] <- counts[["done"]] + 1L
  if (took > call_limit) {
    counts[["hang"]] <- counts[["hang"]] + 1L
    report("HANG", i, m$label, sprintf("(%.2f s)", took))
  }
  if (!res$ok) {
    counts[["errors"]] <- counts[["errors"]] + 1L
    msg <- res$message
    # Messages that differ only in their numbers are reviewed together.
    key <- if (nzchar(msg)) gsub("-?[0-9][0-9.]*(e[-+]?[0-9]+)?", "#", msg) else "<empty>"
    if (is.null(messages[[key]])) messages[[key]] <- list(example = msg, labels = character(0))
    messages[[key]]$labels <- c(messages[[key]]$labels, m$label)
    if (i == 1L) {
      # the unmutated call must succeed
      counts[["shape"]] <- counts[["shape"]] + 1L
      report("SHAPE", i, m$label, paste("the valid call failed:", msg))
    } else if (!nzchar(msg) || grepl("c++ exception (unknown reason)", msg, fixed = TRUE)) {
      counts[["shape"]] <- counts[["shape"]] + 1L
      report("SHAPE", i, m$label, paste("unclear error:", msg))
    }
  } else {
    returned <- c(returned, m$label)
    # Only the unmutated call must have the specified shape; mutated calls that still return
    # must at least return the kind of object the routine promises.
    if (!isTRUE(case$check(res$value)) && (i == 1L || !isTRUE(case$kind(res$value)))) {
      counts[["shape"]] <- counts[["shape"]] + 1L
      report("SHAPE", i, m$label)
    }
    assign(".Random.seed", state, envir = globalenv())
    again <- invoke(m$args)
    if (!isTRUE(again$ok) || !identical(again$value, res$value)) {
      counts[["repeat_diff"]] <- counts[["repeat_diff"]] + 1L
      report("REPEAT", i, m$label, "a repeated call gave a different result")
    }
  }
  i <- i + 1L
}
# The distinct error messages, each with the number of calls and a few of the mutations that
# raised it, for reviewing that every message is clear.
msg_file <- paste0(progress, ".messages")
keys <- ls(messages, all.names = TRUE)
lines <- vapply(keys, function(k) {
  labels <- messages[[k]]$labels
  sprintf("%5d  %s\n       from %s", length(labels), messages[[k]]$example,
          paste(head(unique(labels), 3), collapse = "; "))
}, "")
cat(lines, file = msg_file, sep = "\n", append = from > 1L)
# The mutations after which a result came back.
kinds <- table(returned)
cat(sprintf("returned %5d  %s", as.integer(kinds), names(kinds)), file = msg_file, sep = "\n",
    append = TRUE)
cat("RESULT", counts, "\n")
