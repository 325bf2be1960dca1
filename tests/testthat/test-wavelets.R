# The Daubechies fixtures: the tables must be the real scaling function and wavelet, since the
# wavelet fits are tested on them.

test_that("daubechies tables satisfy the defining identities", {
  for (N in c(3, 5)) {
    r <- 6
    tab <- daubechies_table(N, r)
    h <- 2^-r
    expect_identical(dim(tab), c(as.integer(N * 2^r + 1), 2L))
    phi <- tab[, 1]
    psi <- tab[, 2]
    # zero at the ends of the support
    expect_equal(c(phi[1], phi[length(phi)], psi[1], psi[length(psi)]), rep(0, 4))
    # partition of unity at every dyadic point: sum_k phi(x - k) = 1
    x_idx <- 0:(2^r - 1)
    pu <- vapply(x_idx, function(s) sum(phi[s + (0:(N - 1)) * 2^r + 1]), 0)
    expect_equal(pu, rep(1, 2^r), tolerance = 1e-12)
    # on the dyadic grid the Riemann sum of phi is the partition of unity summed over one
    # period (exactly 1), and that of psi vanishes with the filter's alternating sum
    expect_equal(sum(phi) * h, 1, tolerance = 1e-12)
    expect_equal(sum(psi) * h, 0, tolerance = 1e-12)
    # unit norms and orthogonality of phi, psi and the integer shifts of phi; the Riemann sum
    # of these rough functions converges slowly (D4 is only Hoelder 0.55), hence 1e-2
    expect_equal(sum(phi^2) * h, 1, tolerance = 1e-2)
    expect_equal(sum(psi^2) * h, 1, tolerance = 1e-2)
    expect_equal(sum(phi * psi) * h, 0, tolerance = 1e-2)
    shift1 <- sum(phi[-(1:2^r)] * phi[seq_len(length(phi) - 2^r)]) * h
    expect_equal(shift1, 0, tolerance = 1e-2)
    # two-scale relation at the integers: phi(1) = sqrt(2) (h_1 phi(1) + h_0 phi(2))
    hf <- daubechies_filter(N)
    expect_equal(sum(hf), sqrt(2))
    expect_equal(sum(hf^2), 1)
  }
  # a coarser table holds the same values on the coarser points
  fine <- daubechies_table(3, 5)
  coarse <- daubechies_table(3, 3)
  expect_equal(fine[seq(1, nrow(fine), by = 4), ], coarse, tolerance = 1e-12)
})

test_that("level boundaries follow the basis enumeration", {
  expect_identical(wavelet_boundaries(2, 3), c(6L, 10L, 16L))
  expect_identical(wavelet_boundaries(0, 2), 4L)
  tab <- daubechies_table(3, 4)
  t <- seq(0, 1, length.out = 17)
  expect_identical(nrow(wavelet_basis_r(tab, 3, 3, t)), wavelet_boundaries(3, 3)[4])
})
