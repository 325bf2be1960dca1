# wavelet_spec(): the Daubechies filters and tables against closed forms, an independent
# library and the defining identities; the level rule on grids; bad arguments.

test_that("the filters are the orthonormal Daubechies filters with M vanishing moments", {
  for (M in 1:10) {
    h <- wavelet_spec(M, resolution = 2)$filter
    expect_length(h, 2 * M)
    # double shifts are orthonormal: sum_k h_k h_(k + 2m) = delta_m
    lags <- vapply(0:(M - 1), function(m) sum(h[seq_len(2 * M - 2 * m)] * h[seq_len(2 * M - 2 * m) + 2 * m]), 0)
    expect_equal(lags, c(1, rep(0, M - 1)), tolerance = 1e-12, info = M)
    expect_equal(sum(h), sqrt(2), tolerance = 1e-14)
    # M vanishing moments of the wavelet: sum_k (-1)^k k^p h_k = 0 for p < M; relative to the
    # size of the terms, which grows like (2M)^p
    k <- seq_along(h) - 1
    for (p in 0:(M - 1)) {
      expect_lt(abs(sum((-1)^k * k^p * h)), 1e-11 * sum(k^p * abs(h)))
    }
  }
  # closed forms for two and three vanishing moments (the test fixtures' filters)
  expect_equal(wavelet_spec(2)$filter, daubechies_filter(3), tolerance = 1e-14)
  expect_equal(wavelet_spec(3)$filter, daubechies_filter(5), tolerance = 1e-14)
})

test_that("the filters agree with wavethresh's extremal-phase Daubechies filters", {
  skip_if_not_installed("wavethresh")
  for (M in 1:10) {
    ref <- wavethresh::filter.select(M, family = "DaubExPhase")$H
    # wavethresh stores its coefficients to about 13 digits
    expect_equal(wavelet_spec(M, resolution = 2)$filter, ref, tolerance = 1e-11, info = M)
  }
})

test_that("the tables hold the exact dyadic values of phi and psi", {
  w <- wavelet_spec(2, resolution = 4)
  expect_s3_class(w, "qv_wavelet_spec")
  expect_identical(dim(w$table), c(49L, 2L))
  expect_identical(colnames(w$table), c("phi", "psi"))
  expect_identical(w$support, 3L)
  s3 <- sqrt(3)
  # D4 at the integers and half-integers; x = 1.5 is table row 25 (0-based point 24)
  at <- function(x) unname(w$table[x * 16 + 1, "phi"])
  expect_equal(c(at(0), at(0.5), at(1), at(1.5), at(2), at(2.5), at(3)),
               c(0, (2 + s3) / 4, (1 + s3) / 2, 0, (1 - s3) / 2, (2 - s3) / 4, 0),
               tolerance = 1e-14)
  # the same values as the fixtures' independent cascade, on two supports
  expect_equal(unname(wavelet_spec(2, resolution = 5)$table), unname(daubechies_table(3, 5)),
               tolerance = 1e-13)
  expect_equal(unname(wavelet_spec(3, resolution = 4)$table), unname(daubechies_table(5, 4)),
               tolerance = 1e-13)
  # Haar: the indicator of [0, 1) and +1 / -1 on its halves, then a unit of zeros
  haar <- wavelet_spec(1, resolution = 3)
  expect_identical(haar$support, 2L)
  expect_equal(unname(haar$table[, "phi"]), c(rep(1, 8), rep(0, 9)))
  expect_equal(unname(haar$table[, "psi"]), c(rep(1, 4), rep(-1, 4), rep(0, 9)))
})

test_that("integer translates of phi and psi are orthonormal", {
  r <- 10
  for (M in c(2, 3, 5, 10)) {
    w <- wavelet_spec(M, resolution = r)
    N <- w$support
    phi <- w$table[, "phi"]
    psi <- w$table[, "psi"]
    # Riemann sums on the dyadic points; their error shrinks with the smoothness of phi,
    # which is only Hoelder 0.55 for two vanishing moments
    tol <- c(`2` = 1e-4, `3` = 1e-6, `5` = 1e-11, `10` = 1e-12)[[as.character(M)]]
    inner <- function(f, g, k) {
      # integral of f(x) g(x - k) over the support, k >= 0
      shift <- k * 2^r
      if (shift >= length(f)) return(0)
      sum(f[(shift + 1):length(f)] * g[seq_len(length(f) - shift)]) / 2^r
    }
    for (k in 0:(N - 1)) {
      expect_equal(inner(phi, phi, k), as.numeric(k == 0), tolerance = tol, info = paste(M, k))
      expect_equal(inner(psi, psi, k), as.numeric(k == 0), tolerance = tol, info = paste(M, k))
      expect_equal(inner(psi, phi, k), 0, tolerance = tol, info = paste(M, k))
      expect_equal(inner(phi, psi, k), 0, tolerance = tol, info = paste(M, k))
    }
    # partition of unity at every dyadic point of [0, 1)
    pu <- vapply(0:(2^r - 1), function(s) sum(phi[s + (0:(N - 1)) * 2^r + 1]), 0)
    expect_equal(pu, rep(1, 2^r), tolerance = 1e-12)
  }
})

test_that("level boundaries and the level rule follow the basis layout", {
  expect_identical(Quorvantel:::level_boundaries(2, 3), c(6L, 10L, 16L))
  expect_identical(Quorvantel:::level_boundaries(0, 2), 4L)
  expect_identical(Quorvantel:::level_boundaries(3, 3), wavelet_boundaries(3, 3))
  levels_on <- function(spec, m) Quorvantel:::wavelet_levels(spec, m, "wavelet", "x")
  # the default: the largest J with 2^J <= (T - 1) / 2
  expect_identical(vapply(c(3, 5, 20, 100, 129, 401), function(m) levels_on(wavelet_spec(), m), 1L),
                   c(1L, 1L, 3L, 5L, 6L, 7L))
  expect_identical(levels_on(wavelet_spec(levels = 7), 129), 7L)
  set <- Quorvantel:::wavelet_settings(wavelet_spec(3, levels = 2, resolution = 4), 40, "w", "x")
  expect_identical(set$boundaries, wavelet_boundaries(2, 5))
  expect_identical(dim(set$table), c(81L, 2L))
})

test_that("bad wavelet arguments are refused with clear messages", {
  cases <- list(
    list(quote(wavelet_spec(0)), "argument 'vanishing': must lie in 1..10, got 0"),
    list(quote(wavelet_spec(11)), "argument 'vanishing': must lie in 1..10, got 11"),
    list(quote(wavelet_spec(2.5)), "argument 'vanishing': expected a single whole number"),
    list(quote(wavelet_spec("2")), "argument 'vanishing': expected a single whole number"),
    list(quote(wavelet_spec(c(2, 3))), "argument 'vanishing': expected a single whole number"),
    list(quote(wavelet_spec(NA)), "argument 'vanishing'"),
    list(quote(wavelet_spec(levels = 0)), "argument 'levels': must lie in 1..20, got 0"),
    list(quote(wavelet_spec(resolution = 20)), "argument 'resolution'"),
    # the finest wavelets would shift by less than a grid step
    list(quote(Quorvantel:::wavelet_levels(wavelet_spec(levels = 7), 100, "wavelet", "x")),
         "argument 'wavelet': level-7 wavelets shift by 1/128 of the domain, finer than the 100 grid points of 'x' resolve; use levels <= 6"),
    list(quote(Quorvantel:::wavelet_levels(wavelet_spec(), 2, "wavelet", "x")),
         "argument 'x': the curves have 2 grid points; a wavelet basis needs at least 3"),
    list(quote(Quorvantel:::wavelet_levels(list(), 20, "wavelet", "x")),
         "argument 'wavelet': expected a wavelet basis from wavelet_spec(), got list"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  expect_output(print(wavelet_spec(1)), "1 vanishing moment, support \\[0, 2\\]")
  expect_output(print(wavelet_spec(4, levels = 3)), "largest level: 3")
})
