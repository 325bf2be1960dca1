# fit_ff with default settings on large n: one predictor and the response on 50-point curves,
# the default tuning grid (or a few settings), 5 folds. Each run is its own process, so the
# peak resident memory /usr/bin/time reports is this run's.
# Usage: Rscript bench/ff_large.R <mode> <n> [grid], mode one of:
#   data    draws the curves into build/ff_large_<n>.rds (once; the other modes read them);
#   setup   reads the curves only (the process's baseline);
#   inputs  builds the curves and the routine's inputs as fit_ff() does (the R layer's share);
#   direct  the same, then times the C_cv_ff_sig call alone;
#   fit_ff  times fit_ff() from the curves to the fitted object.
# grid: "default" (tuning_grid(): 15 tau x 14 lambda x 12 kappa) or "few" (2 tau x 14 lambda x
# 12 kappa). The line printed gives the seconds per (tau, lambda, kappa) setting too.
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
mode <- args[[1]]
n <- as.integer(args[[2]])
grid_name <- if (length(args) >= 3) args[[3]] else "default"

# The curves are drawn once per n into build/ (without compression), so that every run's peak
# holds the data and not the temporaries of drawing them.
grid <- seq(0, 1, length.out = 50)
data_file <- file.path("build", sprintf("ff_large_%d.rds", n))
if (!file.exists(data_file)) {
  set.seed(1)
  source("demo/bases.R")
  xv <- matrix(rnorm(n * 8), n) %*% bspline(grid, 8)
  surface <- outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t))
  yv <- xv %*% surface / 50 + matrix(rnorm(n * 50, sd = 0.2), n)
  dir.create("build", showWarnings = FALSE)
  saveRDS(list(x = xv, y = yv), data_file, compress = FALSE)
  if (mode == "data") quit(save = "no")
}
values <- readRDS(data_file)
x <- curves(values$x, grid)
y <- curves(values$y, grid)
rm(values)
tuning <- switch(grid_name, default = tuning_grid(), few = tuning_grid(tau = 10^c(-4, -2)),
                 stop("unknown grid '", grid_name, "'"))
n_settings <- length(tuning$tau) * length(tuning$lambda) * length(tuning$kappa)
folds <- make_folds(n, 5, seed = 1)
spec <- bspline_spec()

prepared <- function() {
  qv <- asNamespace("Quorvantel")
  px <- qv$prepare_predictors(list(x = x), spec)
  py <- qv$prepare_response_curves(y, spec, n)
  x_param <- qv$ff_x_param_list(tuning$lambda, lapply(px$bases, `[[`, "matrix"), px$penalty,
                                tuning$tau)
  y_param <- qv$ff_y_param_list(tuning$kappa, py$basis$response_matrix, py$basis$penalty)
  list(t_x = list(grid), x_std = unname(px$std), y = py$weighted, x_param = x_param,
       y_param = y_param, max_comp = as.integer(min(tuning$max_comp, n)))
}
run <- switch(mode,
  data = , setup = function() NULL,
  inputs = { p <- prepared(); function() NULL },
  direct = {
    p <- prepared()
    function() .Call("_Quorvantel_C_cv_ff_sig", p$t_x, p$x_std, p$y, p$x_param, p$y_param,
                     folds, p$max_comp, tuning$stop_ratio, PACKAGE = "Quorvantel")
  },
  fit_ff = function() fit_ff(list(x = x), y, basis_x = spec, basis_y = spec, tuning = tuning,
                             folds = folds),
  stop("unknown mode '", mode, "'"))

elapsed <- system.time(res <- run())[["elapsed"]]
k <- if (is.null(res)) NA else if (inherits(res, "qv_fit")) res$chosen$n_comp else res$opt_K
err <- if (is.null(res)) NA else if (inherits(res, "qv_fit")) NA else res$min_error
cat(sprintf("%-7s n %8d time %9.2f s   per setting %8.4f s%s\n", mode, n, elapsed,
            elapsed / n_settings,
            if (is.na(k)) "" else sprintf("   (K = %d, min_error %.17g)", k, err)))
