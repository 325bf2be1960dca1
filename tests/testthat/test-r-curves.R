# Curve data, quadrature weights, bases, folds and tuning grids.

test_that("curves() and as_curves() build the same object from a matrix and a long data frame", {
  values <- matrix(c(1, 2, 3, 4, 5, 6), 2, dimnames = list(c("a", "b"), NULL))
  grid <- c(0, 0.5, 2)
  cv <- curves(values, grid = grid, name = "v")
  expect_s3_class(cv, "qv_curves")
  expect_identical(cv$values, values)
  expect_identical(cv$grid, grid)
  long <- data.frame(id = rep(c("a", "b"), each = 3), arg = rep(grid, 2),
                     value = c(1, 3, 5, 2, 4, 6))
  # rows shuffled: the result does not depend on the order of the long rows
  long <- long[c(4, 1, 6, 2, 5, 3), ]
  from_long <- as_curves(long, name = "v")
  # curves in order of first appearance of their id
  expect_identical(from_long$values[c("a", "b"), ], values)
  expect_identical(from_long$grid, grid)
  expect_equal(curves(1:4)$grid, seq(0, 1, length.out = 4))
  sub <- cv["b", 2:3]
  expect_identical(sub$values, values["b", 2:3, drop = FALSE])
  expect_identical(sub$grid, grid[2:3])
})

test_that("trapezoid weights integrate linear functions exactly on uneven grids", {
  grid <- c(0, 0.1, 0.15, 0.6, 1.7, 2)
  w <- Quorvantel:::quadrature_weights(grid)
  expect_equal(sum(w), 2)
  expect_equal(sum(w * (3 * grid + 1)), 3 * 2^2 / 2 + 2)
})

test_that("basis_on_grid folds the weights into the routines' sums and builds its Grams by the same rule", {
  grid <- c(0, 0.05, 0.1, 0.2, 0.35, 0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 1) * 3 + 1
  b <- Quorvantel:::basis_on_grid(bspline_spec(8), grid)
  ref <- ref_basis(grid, 8)
  expect_equal(b$values, ref$values)
  expect_equal(b$penalty, ref$penalty)
  # the routines divide the basis matrix times a curve by T: that must be the trapezoid
  # integral over the unit-rescaled grid
  f <- sin(grid)
  expect_equal(drop(b$matrix %*% f) / length(grid), drop(ref$values %*% (ref$w * f)))
  # B-splines sum to one, so J0 sums to the length of the unit interval
  expect_equal(sum(b$penalty[[1]]), 1)
  # the response weighting squares to the same quadrature
  expect_equal(b$response_weights^2 / length(grid), ref$w)
})

test_that("the default basis size follows its documented rule", {
  size <- function(n_points) Quorvantel:::default_n_basis(n_points)
  expect_identical(vapply(c(4, 12, 20, 365, 1000, 5000), size, integer(1)),
                   c(4L, 12L, 20L, 20L, 40L, 40L))
})

test_that("make_folds partitions the rows, and a seed makes it repeatable without touching R's state", {
  set.seed(5)
  before <- .Random.seed
  f1 <- make_folds(23, k = 4, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(make_folds(23, k = 4, seed = 11), f1)
  expect_identical(sort(unlist(f1)), 1:23)
  expect_true(all(lengths(f1) %in% 5:6))
  # Fold f holds the rows whose drawn id is f, in increasing order, one partition after the
  # other; leave-one-out (k = n) included.
  for (case in list(c(23, 4, 1), c(12, 12, 1), c(9, 2, 3))) {
    n <- case[1]; k <- case[2]; r <- case[3]
    set.seed(7)
    ids <- lapply(seq_len(r), function(p) sample(rep_len(seq_len(k), n)))
    plain <- unlist(lapply(ids, function(id) lapply(seq_len(k), function(f) which(id == f))),
                    recursive = FALSE)
    folds <- make_folds(n, k, seed = 7, repeats = r)
    expect_identical(unclass(folds)[seq_along(plain)], plain, info = paste(case, collapse = " "))
    expect_identical(attr(folds, "repeats"), if (r > 1) as.integer(r))
  }
  resolve <- Quorvantel:::resolve_folds
  ids <- rep(c(2, 1, 3), length.out = 9)
  expect_identical(resolve(ids, 9), list(c(2L, 5L, 8L), c(1L, 4L, 7L), c(3L, 6L, 9L)))
  expect_identical(resolve(list(c(3, 1), 2), 4), list(c(3L, 1L), 2L))
  expect_length(resolve(3, 10), 3)
  expect_identical(Quorvantel:::folds_as_matrix(list(c(3L, 1L), 2L), 3),
                   matrix(c(1L, 0L, 1L, 0L, 1L, 0L), 3))
})

test_that("tuning_grid keeps its grids and refuses values that are not positive and finite", {
  tg <- tuning_grid(tau = c(1, 2), max_comp = 4)
  expect_s3_class(tg, "qv_tuning")
  expect_identical(tg$tau, c(1, 2))
  expect_identical(tg$max_comp, 4L)
  bad <- list(
    list(args = list(tau = c(1, 0)), msg = "argument 'tau': tuning values must be positive, got 0"),
    list(args = list(lambda = -1), msg = "argument 'lambda': tuning values must be positive"),
    list(args = list(kappa = c(1, NA)), msg = "argument 'kappa': tuning values must be finite"),
    list(args = list(delta = Inf), msg = "argument 'delta': tuning values must be finite"),
    list(args = list(tau = numeric(0)), msg = "argument 'tau': expected a non-empty"),
    list(args = list(max_comp = 0), msg = "argument 'max_comp': must lie in 1"),
    list(args = list(stop_ratio = -1), msg = "argument 'stop_ratio'")
  )
  for (case in bad) expect_error(do.call(tuning_grid, case$args), case$msg, fixed = TRUE)
})
