# Simulated absorbance-like spectra on 128 points for the spiky fit's benchmarks: random
# mixtures of 12 broad bands plus a little noise, and a response through a coefficient function
# with one sharp spike and one broad bump.
spiky_spectra <- function(n) {
  set.seed(1)
  grid <- seq(0, 1, length.out = 128)
  centres <- seq(0.05, 0.95, length.out = 12)
  bands <- t(vapply(centres, function(c) exp(-((grid - c) / 0.08)^2), numeric(128)))
  x <- matrix(rnorm(n * 12), n) %*% bands + matrix(rnorm(n * 128, sd = 0.02), n)
  beta <- 8 * exp(-((grid - 0.3) / 0.01)^2) + 2 * exp(-((grid - 0.7) / 0.1)^2)
  list(x = x, y = drop(x %*% beta) / 128 + rnorm(n, sd = 0.1))
}
