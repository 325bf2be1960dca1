# Renders every help page in man/ to text, as ?topic shows it in a terminal, and fails on
# what a reader would see as broken: a backslash left in the text (raw LaTeX such as
# \hat\beta, or an escape gone wrong), text lost to an Rd comment (a "%" that is not written
# "\%" starts a comment and cuts the rest of the line), and any warning of the Rd parser.
# Prints "help pages: N passed, N failed" and exits non-zero on a failure.
args <- commandArgs(trailingOnly = TRUE)
man_dir <- if (length(args)) args[[1]] else "man"
pages <- list.files(man_dir, pattern = "[.]Rd$", full.names = TRUE)

# A "%" starts a comment unless an odd number of backslashes stands before it.
comment_starts <- function(line) {
  hits <- gregexpr("%", line, fixed = TRUE)[[1]]
  if (hits[1] < 0) return(integer())
  hits[vapply(hits, function(at) {
    before <- substr(line, 1L, at - 1L)
    slashes <- nchar(before) - nchar(sub("\\\\+$", "", before))
    slashes %% 2L == 0L
  }, logical(1))]
}

page_problems <- function(path) {
  problems <- character()
  source <- readLines(path, warn = FALSE)
  for (k in seq_along(source)) {
    starts <- comment_starts(source[k])
    # roxygen's header lines are whole-line comments, written on purpose
    if (length(starts) && !(starts[1] == 1L && grepl("^% ", source[k]))) {
      problems <- c(problems, sprintf("line %d: text after a '%%' is an Rd comment and is lost: %s",
                                      k, trimws(source[k])))
    }
  }
  parse_warnings <- character()
  rd <- withCallingHandlers(tools::parse_Rd(path),
                            warning = function(w) {
                              parse_warnings <<- c(parse_warnings, conditionMessage(w))
                              invokeRestart("muffleWarning")
                            })
  problems <- c(problems, parse_warnings)
  text <- utils::capture.output(tools::Rd2txt(rd, options = list(underline_titles = FALSE)))
  stray <- grep("\\\\", text, value = TRUE)
  if (length(stray)) {
    problems <- c(problems, paste("a backslash in the rendered text:", trimws(stray)))
  }
  problems
}

failed <- 0L
for (path in pages) {
  problems <- page_problems(path)
  if (length(problems)) {
    failed <- failed + 1L
    cat(sprintf("FAIL %s\n", basename(path)), paste0("  ", problems, "\n"), sep = "")
  }
}
cat(sprintf("help pages: %d passed, %d failed\n", length(pages) - failed, failed))
quit(status = if (failed > 0L) 1L else 0L)
