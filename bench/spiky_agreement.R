# Agreement of the spiky fit between two builds on the same data and folds: the chosen
# setting, and the largest entrywise relative differences of the cross-validation matrix and
# of the coefficient functions. The last column shows how build A's own rounding moves: the
# largest relative difference of its cross-validation matrix when the observations come in
# another order (same folds, mathematically the same matrix). Each fit runs in its own process.
# Usage: Rscript bench/spiky_agreement.R <library A> <library B>
args <- commandArgs(trailingOnly = TRUE)
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
cases <- c("spectra-2000", "spectra-2000-two-predictors", "spectra-400-small-lambda",
           "tecator-fat", "tecator-water",
           "tecator-protein", "tecator-two-predictors", "gasoline-octane")

run_case <- function(case, permuted) {
  suppressPackageStartupMessages(library(Quorvantel))
  source(file.path(dirname(self), "spiky_data.R"))
  spectra <- function(n) {
    d <- spiky_spectra(n)
    list(x = list(x = d$x), y = d$y, tuning = spiky_tuning())
  }
  d <- switch(case,
    "spectra-2000" = spectra(2000),
    "spectra-2000-two-predictors" = within(spectra(2000), {
      x <- list(absorbance = x$x, slope = t(apply(x$x, 1, diff)))
    }),
    "spectra-400-small-lambda" = within(spectra(400), tuning <- spiky_tuning(
      lambda = 10^seq(-14, -6), lower_bound = c(1, 0.01))),
    "tecator-fat" = list(x = list(x = tecator$absorbance$values), y = tecator$fat),
    "tecator-water" = list(x = list(x = tecator$absorbance$values), y = tecator$water),
    "tecator-protein" = list(x = list(x = tecator$absorbance$values), y = tecator$protein),
    "tecator-two-predictors" = {
      a <- tecator$absorbance$values
      list(x = list(absorbance = a, slope = t(apply(a, 1, diff))), y = tecator$fat)
    },
    "gasoline-octane" = {
      data("gasoline", package = "pls", envir = environment())
      list(x = list(x = matrix(unclass(gasoline$NIR), nrow(gasoline))), y = gasoline$octane)
    })
  if (is.null(d$tuning)) d$tuning <- spiky_tuning()
  n <- length(d$y)
  set.seed(2)
  folds <- split(sample(n), rep(1:5, length.out = n))
  names(folds) <- NULL
  if (permuted) {
    set.seed(3)
    perm <- sample(n)  # new row i is old row perm[i]
    d$x <- lapply(d$x, function(m) m[perm, , drop = FALSE])
    d$y <- d$y[perm]
    folds <- lapply(folds, function(f) match(f, perm))
  }
  x <- if (length(d$x) == 1) d$x[[1]] else d$x
  fit_sof_spiky(x, d$y, tuning = d$tuning, folds = folds)$raw
}

if (length(args) == 4 && args[[1]] == "run") {
  saveRDS(run_case(args[[2]], args[[4]] == "permuted"), args[[3]])
  quit(save = "no")
}
stopifnot(length(args) == 2)
rel <- function(a, b) max(ifelse(a == b, 0, abs(a - b) / pmax(abs(a), abs(b))))
fit_with <- function(lib, case, order) {
  f <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c(self, "run", case, f, order), env = paste0("R_LIBS=", lib))
  if (status != 0) stop("case ", case, " failed with library ", lib)
  readRDS(f)
}
cat(sprintf("%-26s %-8s %12s %12s %12s %14s\n", "case", "choices", "error_mat", "coef", "mu",
            "A reordered"))
for (case in cases) {
  a <- fit_with(args[[1]], case, "given")
  b <- fit_with(args[[2]], case, "given")
  a_perm <- fit_with(args[[1]], case, "permuted")
  keys <- c("opt_level", "opt_shift", "opt_lower_bound", "opt_level_vec", "opt_alpha",
            "opt_lambda")
  cat(sprintf("%-26s %-8s %12.2e %12.2e %12.2e %14.2e\n", case,
              if (identical(a[keys], b[keys])) "same" else "DIFFER",
              rel(a$error_mat, b$error_mat), max(mapply(rel, a$coef, b$coef)),
              rel(a$mu, b$mu),
              if (identical(a[keys], a_perm[keys])) rel(a$error_mat, a_perm$error_mat) else NA))
}
