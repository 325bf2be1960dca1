# Times one cross-validated fit on the medium case and prints its time and R's heap peak.
# Usage: Rscript bench/bench_fits.R <fit> [n], fit one of: setup, ff_sig, ff_sig_with_scalar, mof,
# nonlinear, fix_effects, fix_effects_adaptive, stepwise, spike ("setup" builds the data only:
# the baseline for the process's peak memory).
# Medium case: n = 500 observations, p = 2 predictors, curves on 60 points, 7 basis functions,
# 3 tau x 4 lambda x 3 kappa (x 2 delta for the covariate fit), 5 folds, max_comp 10. The
# interaction fits use the same curves (main effects on 7, interactions on 4 x 4 functions,
# responses on 7 functions, 2 tau x 4 lambda x 3 kappa); the sparse wavelet fit uses D4 tables
# of level 2 on both sides (16 predictor and 16 response combinations).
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
  fix_effects = function() interaction_call("C_cv_fix_effects"),
  fix_effects_adaptive = function() interaction_call("C_cv_fix_effects_adaptive"),
  stepwise = function() interaction_call("C_stepwise_adaptive"),
  spike = function() {
    # D4 scaling function and wavelet tables, by the test suite's cascade algorithm.
    source("tests/testthat/helper-wavelets.R", local = TRUE)
    tab <- daubechies_table(3, 4)
    t_x <- list(grid, grid)
    x_param <- list(NULL, c(0, 0.5), c(0, 1), 2L, tab, 3L, wavelet_boundaries(2, 3), c(0.1, 1))
    y_param <- list(grid, c(0, 0.5), 0, 2L, tab, 3L, wavelet_boundaries(2, 3), c(0, 1))
    fold_mat <- matrix(0L, n, 5)
    for (f in 1:5) fold_mat[folds[[f]], f] <- 1L
    call("c_cv_ff_spike", t_x, x_list, y, x_param, y_param, fold_mat, max_comp, stop_ratio)
  },
  stop("unknown fit '", fit, "'"))

# The interaction fits: main effects on the 7 basis functions, interactions on 4 x 4, output
# grids of 10 points, responses on the 7 basis functions of their grid.
interaction_call <- function(name) {
  b4 <- bspline(grid, 4)
  p4 <- penalty_pair(4)
  q_pen <- list(kronecker(p4[[1]], p4[[1]]), kronecker(p4[[2]], p4[[1]]),
                kronecker(p4[[1]], p4[[2]]), kronecker(p4[[2]], p4[[2]]))
  out <- seq(0, 1, length.out = 10)
  xp <- list(2L, lambda, n, list(basis, basis), pen, c(q, 16), list(b4, b4), q_pen, tau[1:2],
             NULL, list(bspline(out, q), bspline(out, q)), list(bspline(out, 4), bspline(out, 4)))
  yp <- list(NULL, kappa, NULL, basis, pen[[1]], basis / 60, pen, bspline(out, q))
  switch(name,
    C_cv_fix_effects = call(name, list(), x_list, y, c(1L, 1L), c(0L, 1L, 0L), xp, yp, folds,
                            max_comp, stop_ratio),
    C_cv_fix_effects_adaptive = call(name, list(), x_list, y, c(1L, 1L), c(0L, 1L, 0L), xp, xp,
                                     yp, folds, max_comp, stop_ratio),
    C_stepwise_adaptive = call(name, list(), x_list, y, xp, xp, yp, folds, max_comp,
                               stop_ratio))
}

invisible(gc(reset = TRUE))
sink(nullfile())  # progress lines of the interaction fits
elapsed <- system.time(res <- run())[["elapsed"]]
sink()
heap <- sum(gc()[, 6])  # "max used" in Mb, R's own heap only (native buffers not included)
# The fits name their chosen count and error differently; the console lines of the interaction
# fits are not part of the timing report.
summary_of <- function(res) {
  if (is.null(res) || !is.list(res)) return("")
  k <- res$opt_K %||% res$opt_comp
  e <- res$min_error %||% res$min_cv_mat
  if (is.null(k) || is.null(e)) return("")
  sprintf("   (K = %d, min_error %.4g)", as.integer(k[1]), min(e))
}
`%||%` <- function(a, b) if (is.null(a)) b else a
cat(sprintf("%-20s n %6d time %8.3f s   R heap peak %6.1f Mb%s\n", fit, n, elapsed, heap,
            summary_of(res)))
