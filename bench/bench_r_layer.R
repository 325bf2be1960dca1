# Times fit_ff() against the direct C_cv_ff_sig call it makes, on the medium case's data and
# settings (two predictors on 60 points, 7 basis functions, 3 tau x 4 lambda x 3 kappa,
# 5 folds, max_comp 10); the fastest of three runs. Usage: Rscript bench/bench_r_layer.R <mode> <n>, mode one of:
#   setup   builds the data only (the baseline of the process's peak memory);
#   direct  builds the routine's inputs as fit_ff() does (untimed), then times the call alone;
#   fit_ff  times fit_ff() from the curves to the fitted object (inputs, call, coefficients,
#           fitted curves, cross-validation error of the mean).
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args)) args[[1]] else "fit_ff"
n <- if (length(args) >= 2) as.integer(args[[2]]) else 1000L

set.seed(1)
grid <- seq(0, 1, length.out = 60)
source("demo/bases.R")
x <- lapply(1:2, function(i) curves(matrix(rnorm(n * 12), n) %*% bspline(grid, 12), grid))
names(x) <- c("x1", "x2")
surface <- outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t))
y <- curves((x[[1]]$values + 0.5 * x[[2]]$values) %*% surface / 60 +
              matrix(rnorm(n * 60, sd = 0.2), n), grid)
tuning <- tuning_grid(tau = 10^c(-6, -4, -2), lambda = 10^c(-3, -2, -1, 0),
                      kappa = 10^c(-7, -5, -3), max_comp = 10, stop_ratio = 1e-3)
folds <- make_folds(n, 5, seed = 1)
spec <- bspline_spec(7)

run <- switch(mode,
  setup = function() NULL,
  direct = {
    qv <- asNamespace("Quorvantel")
    px <- qv$prepare_predictors(x, spec)
    py <- qv$prepare_response_curves(y, spec, n)
    x_param <- qv$ff_x_param_list(tuning$lambda, lapply(px$bases, `[[`, "matrix"),
                                  px$penalty, tuning$tau)
    y_param <- qv$ff_y_param_list(tuning$kappa, py$basis$response_matrix, py$basis$penalty)
    t_x <- list(grid, grid)
    x_std <- unname(px$std)
    function() .Call("_Quorvantel_C_cv_ff_sig", t_x, x_std, py$weighted, x_param, y_param,
                     folds, 10L, 1e-3, PACKAGE = "Quorvantel")
  },
  fit_ff = function() fit_ff(x, y, basis_x = spec, basis_y = spec, tuning = tuning,
                             folds = folds),
  stop("unknown mode '", mode, "'"))

# The fastest of three runs: the machine is shared, and the slower runs measure the others.
invisible(gc(reset = TRUE))
elapsed <- Inf
for (rep in 1:3) elapsed <- min(elapsed, system.time(res <- run())[["elapsed"]])
heap <- sum(gc()[, 6])
k <- if (is.null(res)) NA else if (inherits(res, "qv_fit")) res$chosen$n_comp else res$opt_K
cat(sprintf("%-8s n %6d time %8.2f s   R heap peak %6.1f Mb%s\n", mode, n, elapsed, heap,
            if (is.na(k)) "" else sprintf("   (K = %d)", k)))
