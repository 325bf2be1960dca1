# Compares the fit results of the two kernel builds: selections identical, numbers equal to
# 1e-8 relative (the structured path reorders the arithmetic of every projection).
a <- commandArgs(trailingOnly = TRUE)
fast <- readRDS(a[[1]])
ref <- readRDS(a[[2]])
passed <- 0L
failed <- 0L
selection <- function(nm) grepl("^opt|K$|index|comp$", nm)
for (case in names(ref)) {
  x <- fast[[case]]
  y <- ref[[case]]
  problems <- character(0)
  if (is.null(x)) problems <- "missing"
  for (nm in names(y)) {
    if (selection(nm) && !is.matrix(y[[nm]]) && !is.list(y[[nm]])) {
      if (!identical(x[[nm]], y[[nm]])) problems <- c(problems, sprintf("%s differs", nm))
    } else {
      eq <- all.equal(unlist(x[[nm]]), unlist(y[[nm]]), tolerance = 1e-8, check.attributes = FALSE)
      if (!isTRUE(eq)) problems <- c(problems, sprintf("%s: %s", nm, paste(eq, collapse = "; ")))
    }
  }
  if (length(problems)) {
    failed <- failed + 1L
    cat(sprintf("  %s: %s\n", case, paste(problems, collapse = " | ")))
  } else {
    passed <- passed + 1L
  }
}
cat(sprintf("kernel paths: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
