# Wavelet fixtures: tables of Daubechies scaling functions and wavelets on a dyadic grid, the
# level boundaries of a basis, and a plain R evaluation of the basis for comparisons.

# Orthonormal Daubechies filter with support length N (N = 3: two vanishing moments,
# N = 5: three), normalised so that sum(h) = sqrt(2).
daubechies_filter <- function(N) {
  if (N == 3) {
    s3 <- sqrt(3)
    return(c(1 + s3, 3 + s3, 3 - s3, 1 - s3) / (4 * sqrt(2)))
  }
  if (N == 5) {
    s10 <- sqrt(10)
    a <- sqrt(5 + 2 * s10)
    return(c(1 + s10 + a, 5 + s10 + 3 * a, 10 - 2 * s10 + 2 * a, 10 - 2 * s10 - 2 * a,
             5 + s10 - 3 * a, 1 + s10 - a) / (16 * sqrt(2)))
  }
  stop("only N = 3 and N = 5 are tabulated")
}

# phi and psi on the c = N 2^r + 1 points s / 2^r (s = 0 .. N 2^r) of their support [0, N], by
# the cascade algorithm: the values at the integers are the eigenvector of the two-scale
# relation for eigenvalue 1 (summing to 1); each pass of phi(x) = sqrt(2) sum_k h_k phi(2x - k)
# halves the spacing, since 2x - k lies on the previous grid. Then
# psi(x) = sqrt(2) sum_k g_k phi(2x - k) with g_k = (-1)^k h_(N - k).
# Returns the c x 2 table (column 1 phi, column 2 psi).
daubechies_table <- function(N, r) {
  h <- daubechies_filter(N)
  two_scale <- function(coef, prev, s, half) {
    # sqrt(2) sum_k coef_k prev(s - k half), prev indexed from 0, zero outside its range
    idx <- s - (0:N) * half
    ok <- idx >= 0 & idx < length(prev)
    sqrt(2) * sum(coef[ok] * prev[idx[ok] + 1])
  }
  # phi at the integers 0 .. N: phi(i) = sqrt(2) sum_j h_(2i - j) phi(j)
  m <- sqrt(2) * outer(0:N, 0:N, function(i, j) {
    k <- 2 * i - j
    ifelse(k >= 0 & k <= N, h[pmin(pmax(k, 0), N) + 1], 0)
  })
  e <- eigen(m)
  v <- Re(e$vectors[, which.min(abs(e$values - 1))])
  phi <- v / sum(v)
  for (q in seq_len(r)) {
    # phi(s / 2^q) = sqrt(2) sum_k h_k phi((s - k 2^(q-1)) / 2^(q-1))
    phi <- vapply(0:(N * 2^q), function(s) two_scale(h, phi, s, 2^(q - 1)), 0)
  }
  g <- (-1)^(0:N) * rev(h)
  # psi(s / 2^r) = sqrt(2) sum_k g_k phi((2s - k 2^r) / 2^r)
  psi <- vapply(0:(N * 2^r), function(s) two_scale(g, phi, 2 * s, 2^r), 0)
  cbind(phi = phi, psi = psi)
}

# Level boundaries of the basis of maximal level J with support N: b[1] = 2N, then
# b[L + 1] = b[L] + 2^L + N - 1.
wavelet_boundaries <- function(J, N) {
  b <- 2L * N
  for (L in seq_len(J)) b <- c(b, b[length(b)] + 2L^L + N - 1L)
  as.integer(b)
}

# The level-J basis on the points t, evaluated in plain R by linear interpolation in the table
# (zero outside the open support): one row per function, in basis order.
wavelet_basis_r <- function(table, N, J, t) {
  grid <- seq(0, N, length.out = nrow(table))
  interp <- function(vals, x) {
    out <- stats::approx(grid, vals, xout = x, rule = 2)$y
    out[!(x > 0 & x < N)] <- 0
    out
  }
  rows <- list()
  for (k in (1 - N):0) rows[[length(rows) + 1]] <- interp(table[, 1], t - k)
  for (l in 0:J) {
    for (k in (1 - N):(2^l - 1)) {
      rows[[length(rows) + 1]] <- 2^(l / 2) * interp(table[, 2], 2^l * t - k)
    }
  }
  do.call(rbind, rows)
}
