# Daubechies wavelet tables for the wavelet fits: filter coefficients by spectral factorisation,
# scaling function and wavelet by the cascade algorithm, and the level layout of a basis.

#' Daubechies wavelet basis for the wavelet fits
#'
#' Tabulates the Daubechies scaling function \eqn{\phi} and mother wavelet \eqn{\psi} with
#' `vanishing` vanishing moments (extremal phase, the classical Daubechies choice) on a dyadic
#' grid over their support, in the layout the wavelet fits hand to the native routines. The
#' filter coefficients are computed by spectral factorisation of the Daubechies polynomial; the
#' tables by the cascade algorithm, which is exact at the dyadic points: the values at the
#' integers are the eigenvector of the two-scale relation for eigenvalue 1, and each pass of
#' \eqn{\phi(x) = \sqrt 2 \sum_k h_k \phi(2x - k)} halves the spacing. The wavelet is
#' \eqn{\psi(x) = \sqrt 2 \sum_k (-1)^k h_{N-k} \phi(2x - k)}.
#'
#' The basis of maximal level \eqn{J} on a curve's domain (mapped to \eqn{[0, 1]}) consists of
#' the \eqn{N} scaling functions \eqn{\phi(t - k)} and, for each level \eqn{l = 0, \dots, J},
#' the \eqn{2^l + N - 1} wavelets \eqn{2^{l/2} \psi(2^l t - k)} whose support meets the domain.
#' Levels 0 (with the scaling functions) to \eqn{J} are the level labels of the fits.
#'
#' The fits evaluate the tables by linear interpolation, which is exact only for a support
#' longer than 1. The Haar wavelet (`vanishing = 1`, support 1) is therefore tabulated on
#' \eqn{[0, 2]}, zero on \eqn{[1, 2]}: its basis holds the Haar functions and, per level, one
#' function that vanishes on the domain.
#'
#' @param vanishing Number of vanishing moments, an integer from 1 (Haar) to 10. The support
#'   length is `2 * vanishing - 1`.
#' @param levels The largest wavelet level \eqn{J} (at least 1), or `NULL` to choose it from
#'   the grid of the curves: the largest \eqn{J} with \eqn{2^J \le (T - 1) / 2} for \eqn{T}
#'   grid points, so that the finest wavelets are sampled at two or more points per unit of
#'   their argument. A given level must satisfy \eqn{2^J \le T - 1}: finer wavelets would
#'   shift by less than one grid step.
#' @param resolution Table resolution \eqn{r}: the tables hold \eqn{N 2^r + 1} points, spacing
#'   \eqn{2^{-r}}.
#' @return An object of class `"qv_wavelet_spec"`: a list with `vanishing`, `support` (the
#'   table's support length \eqn{N}), `levels`, `resolution`, `filter` (the \eqn{2M}
#'   low-pass filter coefficients, summing to \eqn{\sqrt 2}) and `table` (a matrix with
#'   columns `phi` and `psi` on the points \eqn{0, 2^{-r}, \dots, N}).
#' @seealso [fit_ff_wavelet()], [fit_sof_spiky()]
#' @examples
#' w <- wavelet_spec(2)
#' w
#' x <- seq(0, w$support, length.out = nrow(w$table))
#' matplot(x, w$table, type = "l", lty = 1, xlab = "x", ylab = "",
#'         main = "Daubechies scaling function and wavelet, 2 vanishing moments")
#' # orthonormal filter: sum(h^2) = 1, sum(h[k] h[k + 2]) = 0
#' c(sum(w$filter^2), sum(w$filter[1:2] * w$filter[3:4]))
#' @export
wavelet_spec <- function(vanishing = 2, levels = NULL, resolution = 10) {
  vanishing <- check_count(vanishing, "vanishing", lower = 1, upper = 10)
  if (!is.null(levels)) levels <- check_count(levels, "levels", lower = 1, upper = 20)
  resolution <- check_count(resolution, "resolution", lower = 1, upper = 14)
  h <- daubechies_filter(vanishing)
  table <- cascade_table(h, resolution)
  support <- length(h) - 1L
  if (support == 1L) {
    # exact interpolation needs a support above 1: extend by a unit of zeros
    table <- rbind(table, matrix(0, 2^resolution, 2))
    support <- 2L
  }
  colnames(table) <- c("phi", "psi")
  structure(list(vanishing = vanishing, support = support, levels = levels,
                 resolution = resolution, filter = h, table = table),
            class = "qv_wavelet_spec")
}

#' @export
print.qv_wavelet_spec <- function(x, ...) {
  check_dots("print", ...)
  cat(sprintf("Daubechies wavelet basis: %d vanishing moment%s, support [0, %d]\n",
              x$vanishing, if (x$vanishing == 1) "" else "s", x$support))
  cat(sprintf("  largest level: %s\n", if (is.null(x$levels)) "from the grid" else x$levels))
  cat(sprintf("  tables: %d points (spacing 2^-%d)\n", nrow(x$table), x$resolution))
  invisible(x)
}

# Extremal-phase Daubechies low-pass filter with M vanishing moments (2M coefficients, sum
# sqrt(2)). |H(w)|^2 = cos^(2M)(w/2) P(sin^2(w/2)) with P(y) = sum_k C(M-1+k, k) y^k; each root
# y of P gives a pair z, 1/z with z + 1/z = 2 - 4y, and the root inside the unit circle goes to
# H. Accurate to about 1e-13 up to M = 10.
daubechies_filter <- function(M) {
  if (M == 1) return(c(1, 1) / sqrt(2))
  y <- polyroot(choose(M - 1 + 0:(M - 1), 0:(M - 1)))
  z <- vapply(y, function(yk) {
    b <- 2 - 4 * yk
    pair <- (b + c(1, -1) * sqrt(b^2 - 4 + 0i)) / 2
    pair[which.min(Mod(pair))]
  }, complex(1))
  h <- 1
  for (zk in c(rep(-1, M), z)) h <- c(h, 0) - c(0, zk * h)
  h <- Re(h)
  h / sum(h) * sqrt(2)
}

# phi and psi of the filter h (support N = length(h) - 1) at the N 2^r + 1 points s / 2^r of
# [0, N]: a two-column matrix. The cascade is exact at dyadic points given exact values at the
# integers.
cascade_table <- function(h, r) {
  N <- length(h) - 1L
  if (N == 1L) {
    # Haar: phi is the indicator of [0, 1), right-continuous, so phi(0) = 1 and phi(1) = 0
    # (its two-scale matrix has eigenvalue 1 twice and does not fix them)
    phi <- c(1, 0)
  } else {
    # phi vanishes at 0 and N; at the interior integers i = 1..N-1,
    # phi(i) = sqrt(2) sum_j h_(2i - j) phi(j)
    idx <- outer(seq_len(N - 1), seq_len(N - 1), function(i, j) 2 * i - j)
    m <- matrix(0, N - 1, N - 1)
    inside <- idx >= 0 & idx <= N
    m[inside] <- sqrt(2) * h[idx[inside] + 1]
    e <- eigen(m)
    v <- Re(e$vectors[, which.min(abs(e$values - 1))])
    phi <- c(0, v / sum(v), 0)
  }
  # phi(s / 2^q) = sqrt(2) sum_k h_k phi_(q-1)(s - k 2^(q-1)), the previous table indexed
  # by its points
  two_scale <- function(coef, prev, n_out, step) {
    out <- numeric(n_out)
    for (k in seq_along(coef)) {
      src <- seq_len(n_out) - 1L - (k - 1L) * step
      ok <- src >= 0 & src < length(prev)
      out[ok] <- out[ok] + coef[k] * prev[src[ok] + 1L]
    }
    sqrt(2) * out
  }
  for (q in seq_len(r)) phi <- two_scale(h, phi, N * 2^q + 1, 2^(q - 1))
  # psi(s / 2^r) = sqrt(2) sum_k g_k phi((2s - k 2^r) / 2^r), g_k = (-1)^k h_(N - k)
  g <- (-1)^(0:N) * rev(h)
  fine <- two_scale(g, phi, 2 * N * 2^r + 1, 2^r)
  psi <- fine[seq(1, by = 2, length.out = N * 2^r + 1)]
  cbind(phi, psi)
}

# Level boundaries of the basis of largest level J and support N: entry L + 1 counts the
# functions with level label <= L (the scaling functions and level-0 wavelets carry label 0).
level_boundaries <- function(J, N) {
  as.integer(cumsum(c(2 * N, 2^seq_len(J) + N - 1)))
}

# The largest level of `spec` on a grid of n_points: the given one, checked, or the default
# rule. `arg` names the user's wavelet argument and `data_arg` the curves.
wavelet_levels <- function(spec, n_points, arg, data_arg) {
  if (!inherits(spec, "qv_wavelet_spec")) {
    arg_error(arg, "expected a wavelet basis from wavelet_spec(), got ", class(spec)[1])
  }
  max_fit <- floor(log2(n_points - 1))
  if (n_points < 3) {
    arg_error(data_arg, sprintf("the curves have %d grid point%s; a wavelet basis needs at least 3",
                                n_points, if (n_points == 1) "" else "s"))
  }
  if (is.null(spec$levels)) return(as.integer(max(1, floor(log2((n_points - 1) / 2)))))
  if (spec$levels > max_fit) {
    arg_error(arg, sprintf(paste0("level-%d wavelets shift by 1/%d of the domain, finer than the ",
                                  "%d grid points of '%s' resolve; use levels <= %d"),
                           spec$levels, 2^spec$levels, n_points, data_arg, max_fit))
  }
  spec$levels
}

# The number of functions of a wavelet basis (its last level boundary), once per name.
wavelet_n_basis <- function(wave, names = NULL) {
  size <- wave$boundaries[length(wave$boundaries)]
  if (is.null(names)) size else stats::setNames(rep(size, length(names)), names)
}

# The positional pieces the wavelet routines read for one side: J, the table, N and the level
# boundaries.
wavelet_settings <- function(spec, n_points, arg, data_arg) {
  J <- wavelet_levels(spec, n_points, arg, data_arg)
  list(levels = J, table = unname(spec$table), support = as.integer(spec$support),
       boundaries = level_boundaries(J, spec$support))
}
