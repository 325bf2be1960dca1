# The tuning search's cost as users meet it: default fit_ff (adaptive search) against one
# setting, the 1se rule and the full grid, side by side, at n = 20000 curves of 50 points (one
# predictor). Usage: Rscript bench/bench_tuning.R
# The choices' stability and held-out error on small samples: bench/stability.R.
suppressPackageStartupMessages(library(Quorvantel))
set.seed(1)
n <- 2e4
grid <- seq(0, 1, length.out = 50)
xv <- matrix(rnorm(n * 8), n) %*% t(sapply(1:8, function(k) sin(k * pi * grid)))
yv <- xv %*% outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t)) / 50 +
  matrix(rnorm(n * 50, sd = 0.2), n)
x <- curves(xv, grid)
y <- curves(yv, grid)
folds <- make_folds(n, 5, seed = 1)
runs <- list(one_setting = tuning_grid(tau = 1e-2, lambda = 1e-2, kappa = 1e-3),
             default = tuning_grid(), rule_1se = tuning_grid(rule = "1se"),
             full_grid = tuning_grid(search = "grid"))
base <- NA
for (name in names(runs)) {
  t <- system.time(fit <- fit_ff(x, y, tuning = runs[[name]], folds = folds))[["elapsed"]]
  if (name == "one_setting") base <- t
  cat(sprintf("%-12s %7.2f s  %5.1fx  blocks %3d  cv error %.6g\n", name, t, t / base,
              nrow(fit$cv_profile), fit$cv_error))
}
