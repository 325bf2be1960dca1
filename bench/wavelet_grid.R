# Held-out accuracy and grid edges of fit_ff_wavelet() on simulated spiky curves, for the
# default tuning grids and for others: over several seeds and train/test splits, the
# held-out squared error relative to that of the training mean curve, the time of a fit, and
# how often each chosen value lies at an edge of its grid.
# Usage: Rscript bench/wavelet_grid.R [seeds] (run from the package root; default 6 seeds).
suppressPackageStartupMessages(library(Quorvantel))
source("tests/testthat/helper-fixtures.R")
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args)) seq_len(as.integer(args[[1]])) else 1:6

grids <- list(
  # the defaults before lambda_x reached below 1e-4
  previous = wavelet_tuning(lambda_x = 10^seq(-4, 2)),
  default = wavelet_tuning(),
  wide = wavelet_tuning(alpha_x = c(0, 0.5, 1, 2, 4), tau_x = c(0, 1, 4, 16, 64),
                        lambda_x = 10^seq(-10, 2), lambda_y = c(0, 0.01, 0.1, 1, 10)))
cases <- list(
  "spiky, 64 points" = list(m = 64, noise = 0.1, background = 0.1),
  "spiky, 128 points" = list(m = 128, noise = 0.1, background = 0.1),
  "spiky, quiet" = list(m = 64, noise = 0.03, background = 0.1),
  "spiky, rough background" = list(m = 64, noise = 0.1, background = 0.3),
  "smooth x, spiky y" = list(m = 64, noise = 0.1, background = 0.1, predictor = "smooth"))

rows <- list()
for (case in names(cases)) {
  for (seed in seeds) {
    d <- do.call(spiky_ff_case, c(list(seed = seed, n = 150), cases[[case]]))
    train <- sample(150, 100)
    folds <- make_folds(100, 5, seed = seed)
    held <- d$y$values[-train, ]
    base <- mean(sweep(held, 2, colMeans(d$y$values[train, ]))^2)
    for (g in names(grids)) {
      t0 <- proc.time()[["elapsed"]]
      fit <- fit_ff_wavelet(d$x[train], d$y[train], tuning = grids[[g]], folds = folds)
      sec <- proc.time()[["elapsed"]] - t0
      ratio <- mean((held - predict(fit, d$x[-train]))^2) / base
      rows[[length(rows) + 1L]] <- data.frame(
        case = case, grid = g, seed = seed, ratio = ratio, time = sec,
        noise_ratio = mean((held - d$signal[-train, ])^2) / base,
        n_comp = fit$chosen$n_comp, edge = paste(fit$at_edge, collapse = ","))
    }
  }
}
res <- do.call(rbind, rows)
cat("Held-out error / training mean's error, fit time and grid edges (100 training curves, 50 held out, 5 folds)\n")
for (case in names(cases)) {
  for (g in names(grids)) {
    r <- res[res$case == case & res$grid == g, ]
    edges <- unlist(strsplit(r$edge[nzchar(r$edge)], ","))
    cat(sprintf("%-24s %-8s ratio median %.3f max %.3f (noise alone %.3f); time %.1f s; at an edge in %d/%d fits%s\n",
                case, g, median(r$ratio), max(r$ratio), median(r$noise_ratio), median(r$time),
                sum(nzchar(r$edge)), nrow(r),
                if (length(edges)) paste0(" (", paste(names(table(edges)), table(edges), sep = " x", collapse = ", "), ")") else ""))
  }
}
