# Times one fit_sof_spiky() call with default settings on simulated 128-point spectra and
# prints its time, the chosen setting and the cross-validation error (so that two builds can
# be compared on the same data and folds).
# Usage: Rscript bench/spiky.R <n> ("setup" as a second argument builds the data only).
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[[1]]) else 20000L
setup_only <- length(args) >= 2 && args[[2]] == "setup"

set.seed(1)
grid <- seq(0, 1, length.out = 128)
# Smooth absorbance-like spectra: random mixtures of 12 broad bands plus a little noise.
centres <- seq(0.05, 0.95, length.out = 12)
bands <- t(vapply(centres, function(c) exp(-((grid - c) / 0.08)^2), numeric(128)))
x <- matrix(rnorm(n * 12), n) %*% bands + matrix(rnorm(n * 128, sd = 0.02), n)
# A coefficient function with one sharp spike and one broad bump.
beta <- 8 * exp(-((grid - 0.3) / 0.01)^2) + 2 * exp(-((grid - 0.7) / 0.1)^2)
y <- drop(x %*% beta) / 128 + rnorm(n, sd = 0.1)
if (setup_only) {
  cat(sprintf("spiky setup n = %d: time 0 s\n", n))
  quit(save = "no")
}
set.seed(2)
t0 <- proc.time()[["elapsed"]]
fit <- fit_sof_spiky(x, y)
sec <- proc.time()[["elapsed"]] - t0
ch <- fit$chosen
cat(sprintf("spiky n = %d: time %.2f s; chosen level %d shift %g lower_bound %g alpha %g lambda %g; cv_error %.12g\n",
            n, sec, ch$level, ch$shift, ch$lower_bound, ch$alpha, ch$lambda, fit$cv_error))
