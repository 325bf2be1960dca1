# Compares the outcomes of the fixed calls (calls.R) on the installed package with the recorded
# baseline, with identical(): values, error messages and classes, warnings, console lines and the
# generator's state after each call. One count per routine; prints "identity: N passed, N failed".
identity_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
suppressPackageStartupMessages(library(Quorvantel))
source(file.path(identity_dir, "calls.R"))
baseline <- readRDS(file.path(identity_dir, "baseline.rds"))
outcomes <- identity_outcomes()
routine_of <- function(keys) sub(" .*", "", keys)
stopifnot(identical(names(outcomes), names(baseline)))
passed <- 0L
failed <- 0L
for (routine in unique(routine_of(names(baseline)))) {
  keys <- names(baseline)[routine_of(names(baseline)) == routine]
  differ <- keys[!vapply(keys, function(k) identical(outcomes[[k]], baseline[[k]]), logical(1))]
  if (length(differ)) {
    failed <- failed + 1L
    for (k in head(differ, 3)) {
      cat(sprintf("DIFFERS %s (%s)\n", k, baseline[[k]]$label))
      for (part in union(names(baseline[[k]]), names(outcomes[[k]]))) {
        if (!identical(baseline[[k]][[part]], outcomes[[k]][[part]])) {
          cat("  ", part, ": ", paste(format(all.equal(baseline[[k]][[part]], outcomes[[k]][[part]])),
                                      collapse = "; "), "\n", sep = "")
        }
      }
    }
  } else {
    passed <- passed + 1L
  }
}
cat(sprintf("identity: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
