# Runs the R test suite against the installed package and prints "R: N passed, N failed"
# (one count per test block; QV_TEST_SUITE names the suite in that line instead of "R").
# Exits non-zero when any block fails or errors.
suppressPackageStartupMessages(library(testthat))
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args)) args[[1]] else NULL
res <- testthat::test_dir("tests/testthat", filter = filter, reporter = "summary",
                          stop_on_failure = FALSE, stop_on_warning = FALSE,
                          load_package = "none")
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
passed <- sum(!bad & !skipped)
failed <- sum(bad)
suite <- Sys.getenv("QV_TEST_SUITE", "R")
cat(sprintf("%s: %d passed, %d failed, %d skipped\n", suite, passed, failed, sum(skipped)))
quit(status = if (failed > 0) 1 else 0)
