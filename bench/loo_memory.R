# Leave-one-out memory: one cross-validated fit with n folds of one row each, on curves of T
# points. Prints the fit's time and a digest of its result (to compare builds); run it under
# /usr/bin/time -v for the process's peak resident memory (bench/run.sh does).
# Usage: Rscript bench/loo_memory.R <fit> <n> <T>, fit one of: setup, ff_sig, mof, nonlinear,
# fix_effects ("setup" builds the data only: the baseline of the process's memory).
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
fit <- args[[1]]
n <- as.integer(args[[2]])
n_grid <- as.integer(args[[3]])

set.seed(1)
grid <- seq(0, 1, length.out = n_grid)
q <- 5
source("demo/bases.R")
basis <- bspline(grid, q)
x_list <- lapply(1:2, function(i) matrix(rnorm(n * 8), n) %*% bspline(grid, 8))
surface <- outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t))
y <- (x_list[[1]] + 0.5 * x_list[[2]]) %*% surface / n_grid +
  matrix(rnorm(n * n_grid, sd = 0.2), n)
folds <- as.list(seq_len(n))
pen <- penalty_pair(q)
x_param <- list(0, 0.1, 0, list(basis, basis), pen, 1e-4, 0, 0, 1)
y_param <- list(0, c(1e-5, 1e-3), 0, basis, 0, 0, pen)
max_comp <- 3L
stop_ratio <- 1e-3

call <- function(name, ...) .Call(paste0("_Quorvantel_", name), ..., PACKAGE = "Quorvantel")
run <- switch(fit,
  setup = function() NULL,
  ff_sig = function() call("C_cv_ff_sig", list(grid, grid), x_list, y, x_param, y_param,
                           folds, max_comp, stop_ratio),
  mof = function() call("C_cv_mof", list(grid, grid), x_list, y, x_param, folds, max_comp,
                        stop_ratio),
  nonlinear = function() {
    x_mat <- rbind(basis %*% t(x_list[[1]]), basis %*% t(x_list[[2]])) / n_grid
    fold_mat <- diag(n)
    storage.mode(fold_mat) <- "integer"
    call("C_cv_nonlinear_ff", x_mat, y, list(2, pen[[1]], pen[[2]], 0, 0.1, 1e-4), y_param,
         fold_mat, max_comp, stop_ratio)
  },
  stop("unknown fit: ", fit))
elapsed <- system.time(res <- run())[["elapsed"]]
digest <- if (is.null(res)) "-" else format(res$min_error, digits = 15)
cat(sprintf("%s n = %d T = %d time %.2f s min_error %s\n", fit, n, n_grid, elapsed, digest))
