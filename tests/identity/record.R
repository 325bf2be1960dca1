# Records the outcomes of the fixed calls (calls.R) from the installed package into
# tests/identity/baseline.rds. Run it on the build whose behaviour is the reference:
#   R_LIBS=<library> Rscript tests/identity/record.R
identity_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(f))
})
suppressPackageStartupMessages(library(Quorvantel))
source(file.path(identity_dir, "calls.R"))
outcomes <- identity_outcomes()
saveRDS(outcomes, file.path(identity_dir, "baseline.rds"), compress = "xz")
cat(length(outcomes), "outcomes recorded\n")
