# Fixtures of the wavelet and scalar-on-function fit tests: the standardisation and weights
# the R layer applies before a routine call, done here by hand.

# What the R layer hands the routines for a predictor: standardised by the grand mean and
# the root mean square deviation from the mean curve, each point weighted by m times its
# trapezoid weight on the grid rescaled to [0, 1] (`unit`).
standardised_weighted <- function(values, unit) {
  centre <- mean(values)
  spread <- sqrt(mean(sweep(values, 2, colMeans(values))^2))
  sweep((values - centre) / spread, 2, quadrature_weights_of(unit) * ncol(values), "*")
}

# Responses: centred and divided by the root mean square deviation, column by column.
standardised <- function(y) {
  y <- as.matrix(y)
  centred <- sweep(y, 2, colMeans(y))
  out <- sweep(centred, 2, sqrt(colMeans(centred^2)), "/")
  dimnames(out) <- NULL
  if (ncol(out) == 1L) out[, 1] else out
}

quadrature_weights_of <- function(grid) {
  h <- diff(grid)
  (c(h, 0) + c(0, h)) / 2
}

folds_as_matrix_of <- function(folds, n) {
  m <- matrix(0, n, length(folds))
  for (f in seq_along(folds)) m[folds[[f]], f] <- 1
  m
}
