# Real curves: predict the log-precipitation curve of a Canadian weather station from its
# temperature curve (daily averages at 35 stations, Environment Canada, 1960-1994; the data
# set ships in inst/extdata). Leave-one-station-out cross-validation with C_cv_ff_sig.
suppressPackageStartupMessages(library(Quorvantel))
env <- new.env()
load(system.file("extdata", "CanadianWeather.rda", package = "Quorvantel"), envir = env)
weather <- env$CanadianWeather
temp <- t(weather$dailyAv[, , 1])        # 35 stations x 365 days
log_prec <- t(weather$dailyAv[, , 3])    # log10 precipitation
n <- nrow(temp)
day <- (seq_len(365) - 0.5) / 365
source("demo/bases.R")
q <- 11
basis <- bspline(day, q)
x_param <- list(NULL, 10^seq(-4, 0), NULL, list(basis), penalty_pair(q), 10^c(-6, -4, -2))
y_param <- list(NULL, 10^c(-7, -5, -3), NULL, basis, NULL, NULL, penalty_pair(q))
folds <- as.list(seq_len(n))   # leave one station out

fit <- .Call("_Quorvantel_C_cv_ff_sig", list(day), list(temp), log_prec, x_param, y_param,
             folds, 8L, 1e-3, PACKAGE = "Quorvantel")
# The same folds scored by the mean curve of the other stations.
mean_error <- sum(vapply(seq_len(n), function(i) {
  sum((log_prec[i, ] - colMeans(log_prec[-i, ]))^2) / 365
}, numeric(1)))
cat(sprintf("Canadian weather, %d stations: chosen tau = %g, lambda = %g, kappa = %g, K = %d\n",
            n, fit$opt_tau, fit$opt_lambda, fit$opt_kappa, fit$opt_K))
cat(sprintf("leave-one-out error: fit %.2f, mean curve %.2f (ratio %.2f)\n",
            fit$min_error, mean_error, fit$min_error / mean_error))
