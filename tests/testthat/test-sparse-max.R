test_that("basic_max solves the worked example exactly", {
  r <- qv_call("basic_max", c(3, -1, 0.5), 0.5)
  expect_named(r, c("x", "m", "norm", "id_nonzero", "id_zero"))
  expect_identical(r$x, c(1, 0, 0))
  expect_identical(r$m, 1L)
  expect_identical(r$norm, 1.5)
  expect_identical(r$id_nonzero, 0L)
  expect_identical(r$id_zero, c(1L, 2L))
})

test_that("basic_max edge cases", {
  v <- c(0.3, -2, 1.2, 0)
  r0 <- qv_call("basic_max", v, 0)
  expect_equal(r0$x, v / sqrt(sum(v^2)))
  expect_equal(r0$norm, sqrt(sum(v^2)))
  expect_identical(r0$id_nonzero, c(0L, 1L, 2L))
  expect_identical(r0$id_zero, 3L)
  # an entry equal to the threshold is zero: v = (2, 1), alpha = 1/3 gives k = 1, t = 2/3;
  # v = (3, 1, 1), alpha = 0.5 stops at i = 1 with t = 1.5 and |1| < t
  r <- qv_call("basic_max", c(3, 1.5, -1), 0.5)
  expect_identical(r$id_zero, c(1L, 2L))
  # unit constraint value on the boundary
  alpha <- 0.3
  u <- qv_call("basic_max", c(0.5, -3, 2, 0.1, 1), alpha)$x
  expect_equal((1 - alpha) * sum(u^2) + alpha * sum(abs(u))^2, 1)
  e <- qv_call("basic_max", numeric(0), 0.5)
  expect_identical(e$m, 0L)
  expect_identical(e$norm, 0)
  expect_length(e$x, 0)
  z <- qv_call("basic_max", c(0, 0), 0.5)
  expect_true(all(is.nan(z$x)))
  expect_identical(z$id_zero, c(0L, 1L))
})

test_that("find_orth_basis orthonormalizes rows in order", {
  q <- qv_call("find_orth_basis", rbind(c(3, 4), c(1, 0)))
  expect_equal(q, rbind(c(0.6, 0.8), c(0.8, -0.6)))
  expect_equal(dim(q), c(2L, 2L))
  set.seed(3)
  m <- matrix(rnorm(12), 3)
  o <- qv_call("find_orth_basis", m)
  expect_equal(o %*% t(o), diag(3))
  expect_equal(qv_call("find_orth_basis", o), o)
  # first j rows span the same space as the input's first j rows
  expect_equal(abs(sum(o[1, ] * m[1, ])), sqrt(sum(m[1, ]^2)))
})

test_that("max_eig is reproducible and advances the generator by its draws only", {
  set.seed(42)
  a <- crossprod(matrix(rnorm(25), 5))
  set.seed(7)
  e1 <- qv_call("max_eig", a)
  after <- runif(1)
  set.seed(7)
  e2 <- qv_call("max_eig", a)
  expect_identical(e1, e2)
  set.seed(7)
  expect_identical(runif(6)[6], after)
  expect_type(e1, "double")
  expect_length(e1, 1)
  expect_null(dim(e1))
  expect_equal(e1, max(eigen(a, symmetric = TRUE)$values), tolerance = 1e-3)
  expect_identical(qv_call("max_eig", 2.5 * diag(4)), 2.5)
  expect_identical(qv_call("max_eig", matrix(0, 3, 3)), 0)
})

test_that("a failing call leaves the generator state as it was", {
  set.seed(11)
  before <- .Random.seed
  expect_error(qv_call("max_eig", matrix(1, 2, 3)))
  expect_identical(.Random.seed, before)
})
