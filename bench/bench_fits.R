# Times one cross-validated fit on the medium case and prints its time and R's heap peak.
# Usage: Rscript bench/bench_fits.R <fit> [n], fit one of: setup, ff_sig, ff_sig_with_scalar, mof,
# nonlinear ("setup" builds the data only: the baseline for the process's peak memory).
# Medium case: n = 500 observations, p = 2 predictors, curves on 60 points, 7 basis functions,
# 3 tau x 4 lambda x 3 kappa (x 2 delta for the covariate fit), 5 folds, max_comp 10.
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
fit <- if (length(args)) args[[1]] else "ff_sig"

set.seed(1)
n <- if (length(args) >= 2) as.integer(args[[2]]) else 500L
grid <- seq(0, 1, length.out = 60)
q <- 7
source("demo/bases.R")
basis <- bspline(grid, q)
x_list <- lapply(1:2, function(i) matrix(rnorm(n * 12), n) %*% bspline(grid, 12))
surface <- outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t))
y <- (x_list[[1]] + 0.5 * x_list[[2]]) %*% surface / 60 + matrix(rnorm(n * 60, sd = 0.2), n)
z <- cbind(rnorm(n), runif(n))
lambda <- 10^c(-3, -2, -1, 0)
tau <- 10^c(-6, -4, -2)
kappa <- 10^c(-7, -5, -3)
delta <- c(0.1, 1)
folds <- split(sample(n), rep(1:5, length.out = n))
names(folds) <- NULL
pen <- penalty_pair(q)
x_param <- list(0, lambda, 0, list(basis, basis), pen, tau, 0, 0, delta)
y_param <- list(0, kappa, 0, basis, 0, 0, pen)
max_comp <- 10L
stop_ratio <- 1e-3

call <- function(name, ...) .Call(paste0("_Quorvantel_", name), ..., PACKAGE = "Quorvantel")
run <- switch(fit,
  setup = function() NULL,
  ff_sig = function() call("C_cv_ff_sig", list(grid, grid), x_list, y, x_param, y_param,
                           folds, max_comp, stop_ratio),
  ff_sig_with_scalar = function() call("C_cv_ff_sig_with_scalar", list(grid, grid), x_list, y,
                                       z, x_param, y_param, folds, max_comp, stop_ratio),
  mof = function() call("C_cv_mof", list(grid, grid), x_list, y, x_param, folds, max_comp,
                        stop_ratio),
  nonlinear = function() {
    # stacked predictor coefficients, predictor k in rows k*q .. k*q+q-1
    x_mat <- do.call(rbind, lapply(x_list, function(x) basis %*% t(x) / 60))
    fold_mat <- matrix(0L, n, 5)
    for (f in 1:5) fold_mat[folds[[f]], f] <- 1L
    call("C_cv_nonlinear_ff", x_mat, y, list(2L, pen[[1]], pen[[2]], 0, lambda, tau),
         y_param, fold_mat, max_comp, stop_ratio)
  },
  stop("unknown fit '", fit, "'"))

invisible(gc(reset = TRUE))
elapsed <- system.time(res <- run())[["elapsed"]]
heap <- sum(gc()[, 6])  # "max used" in Mb, R's own heap only (native buffers not included)
cat(sprintf("%-20s n %6d time %8.2f s   R heap peak %6.1f Mb%s\n", fit, n, elapsed, heap,
            if (is.null(res)) "" else sprintf("   (K = %d, min_error %.4g)", res$opt_K,
                                              res$min_error)))
