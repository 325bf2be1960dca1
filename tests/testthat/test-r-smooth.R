# Curves with gaps and on their own points: reading them in, and the smoothing step that
# brings them onto one complete grid.

# Curves from a three-dimensional family on [0, 1]: level, and the amplitudes of a sine and
# a cosine; every curve of it is smooth, and the family's covariance is what the sparse
# curves borrow.
family_curves <- function(n, grid, seed = 1) {
  set.seed(seed)
  a <- rnorm(n, 10, 2)
  b <- rnorm(n, 0, 3)
  c <- rnorm(n, 0, 1)
  values <- a + outer(b, sin(2 * pi * grid)) + outer(c, cos(2 * pi * grid))
  rownames(values) <- sprintf("c%02d", seq_len(n))
  curves(values, grid)
}

rms <- function(a, b) sqrt(mean((a - b)^2))
spread <- function(v) sqrt(mean((v - rep(colMeans(v), each = nrow(v)))^2))

test_that("long data with varying points per curve keep every curve, and bad columns are named", {
  cw <- as.data.frame(ChickWeight)
  x <- as_curves(cw, id = "Chick", arg = "Time", value = "weight")
  expect_identical(dim(x), c(50L, 12L))
  expect_identical(x$grid, sort(unique(cw$Time)))
  n_rows <- as.vector(table(factor(cw$Chick, levels = rownames(x))))
  expect_identical(unname(rowSums(!is.na(x$values))), as.numeric(n_rows))
  expect_identical(x$values["18", 1:2], c(39, 35))
  # curves each on their own points share the union of those points
  own <- curves(list(a = c(1, 2, 4), b = c(0, 3)), grid = list(c(0, 1, 3), c(0.5, 3)))
  expect_identical(own$grid, c(0, 0.5, 1, 3))
  expect_identical(own$values, rbind(a = c(1, NA, 2, 4), b = c(NA, 0, NA, 3)))
  with_na <- function(col, rows) {
    d <- cw
    d[[col]][rows] <- NA
    d
  }
  bad <- list(
    list(quote(as_curves(with_na("Time", c(3, 9)), id = "Chick", arg = "Time", value = "weight")),
         "argument 'arg': column 'Time' holds NA or Inf in rows 3, 9"),
    list(quote(as_curves(with_na("Chick", 4), id = "Chick", arg = "Time", value = "weight")),
         "argument 'id': column 'Chick' holds NA in row 4"),
    list(quote(as_curves(cw, id = c("Chick", "Time"), arg = "Time", value = "weight")),
         "argument 'id': expected one column name of 'x', got 2 names"),
    list(quote(as_curves(cw, id = "Chick", arg = "Day", value = "weight")),
         "argument 'arg': 'x' has no column 'Day'"),
    list(quote(as_curves(cw, id = "Chick", arg = "Diet", value = "weight")),
         "argument 'arg': column 'Diet' must be numeric"),
    list(quote(as_curves(cw, id = "Chick", arg = "Time", value = "weight", grid = 1:12)),
         "argument 'grid': a long data frame carries its grid"),
    list(quote(as_curves(cw, id = "Chick", arg = "Time", value = "weight", unit = "g", size = 2)),
         "argument 'size' is not used by as_curves()"),
    list(quote(curves(matrix(1:24, 2), grid = month.abb)),
         "argument 'grid': the grid must be numeric (the points at which the curves were observed), got character"),
    list(quote(curves(rbind(a = 1:3, b = NA))),
         "argument 'values': a curve has no observed value (curve 'b' (row 2))"),
    list(quote(curves(list(1:3, 1:2), grid = list(1:3, 1:3))),
         "argument 'grid[[2]]': the grid has 3 points, but the values have 2 columns"),
    list(quote(curves(rbind(c(1, Inf, 2)))), "argument 'values': Inf values in row 1")
  )
  for (case in bad) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("a spline in the basis' span is recovered exactly, with or without interior gaps", {
  grid <- seq(2, 5, length.out = 60)
  spec <- bspline_spec(10)
  phi <- Quorvantel:::basis_at(spec, 10, range(grid), grid)
  set.seed(3)
  truth <- matrix(rnorm(8 * 10), 8) %*% t(phi)
  x <- curves(truth, grid)
  gappy <- x
  gappy$values[, 2:59][matrix(runif(8 * 58) < 0.3, 8)] <- NA
  for (input in list(x, gappy)) {
    s <- smooth_curves(input, basis = spec)
    expect_lt(max(abs(s$values - truth)), 1e-6 * max(abs(truth)))
    expect_false(anyNA(s$values))
    expect_identical(unname(s$smoothing$n_points), rowSums(!is.na(input$values)))
    s_fixed <- smooth_curves(input, basis = spec, lambda = 1e-14)
    expect_lt(max(abs(s_fixed$values - truth)), 1e-8 * max(abs(truth)))
  }
})

test_that("gap patterns: every curve comes back complete, its observed points followed", {
  grid <- seq(0, 1, length.out = 41)
  x <- family_curves(30, grid)
  truth <- x$values[1, ]
  patterns <- list(
    random = list(drop = sort(sample(2:40, 15)), tol = 1e-3, borrowed = FALSE),
    ends = list(drop = c(1:8, 35:41), tol = 0.02, borrowed = TRUE),
    few = list(drop = setdiff(1:41, c(5, 20, 33)), tol = 0.05, borrowed = TRUE),
    one = list(drop = setdiff(1:41, 12), tol = NA, borrowed = TRUE)
  )
  for (name in names(patterns)) {
    p <- patterns[[name]]
    input <- x
    input$values[1, p$drop] <- NA
    s <- smooth_curves(input)
    expect_false(anyNA(s$values))
    expect_identical(dim(s), dim(x))
    expect_identical(s$smoothing$n_points[[1]], 41 - length(p$drop))
    expect_identical(s$smoothing$borrowed[[1]], p$borrowed)
    expect_identical(s$smoothing$observed[1, ], !seq_along(grid) %in% p$drop)
    if (!is.na(p$tol)) expect_lt(rms(s$values[1, ], truth), p$tol * spread(x$values))
    # the other curves are left as they were
    expect_lt(max(abs(s$values[-1, ] - x$values[-1, ])), 1e-4 * spread(x$values))
  }
  # one point per curve: through the point, and closer than the mean curve
  single <- x
  kept <- 5 + 3 * (1:10)
  for (i in 1:10) single$values[i, -kept[i]] <- NA
  s <- smooth_curves(single)
  expect_lt(max(abs(s$values[cbind(1:10, kept)] - x$values[cbind(1:10, kept)])),
            0.05 * spread(x$values))
  expect_lt(rms(s$values[1:10, ], x$values[1:10, ]),
            rms(rep(colMeans(x$values), each = 10), x$values[1:10, ]))
  empty <- x
  empty$values[7, ] <- NA
  expect_error(smooth_curves(empty), "argument 'x': a curve has no observed value (curve 'c07' (row 7))",
               fixed = TRUE)
  expect_output(print(smooth_curves(drop_points(x, 0.2, sparse = 3))),
                "smoothed: penalized B-splines (20 functions, penalty on derivative 2), smoothing by GCV for each curve; 30 of 30 curves had gaps",
                fixed = TRUE)
})

test_that("evaluated on a 2x finer grid the smoothing stays within the spline approximation bound", {
  grid <- seq(0, 1, length.out = 41)
  f <- function(t) sin(2 * pi * t) + 0.5 * cos(4 * pi * t)
  f4 <- (2 * pi)^4 + 0.5 * (4 * pi)^4
  x <- curves(rbind(f(grid), 2 * f(grid)), grid)
  fine <- seq(0, 1, length.out = 81)
  s <- smooth_curves(x, grid = fine)
  n_basis <- s$smoothing$n_basis
  h <- 1 / (n_basis - 3)
  bound <- 4 * 5 / 384 * h^4 * f4
  expect_lt(max(abs(s$values[1, ] - f(fine))), bound)
  expect_lt(max(abs(s$values[2, ] - 2 * f(fine))), 2 * bound)
  # the same curves: on the shared points the fine evaluation is the coarse one
  coarse <- smooth_curves(x)
  expect_equal(s$values[, seq(1, 81, by = 2)], coarse$values, tolerance = 1e-10)
  expect_error(smooth_curves(x, grid = c(0.5, 1.2)),
               "argument 'grid': points outside the range [0, 1] of the observed points",
               fixed = TRUE)
})

test_that("weather and gait curves with 30% of their points dropped come back close to the complete ones", {
  cases <- list(list(x = weather$temperature, tol = 0.15),
                list(x = weather$log_precipitation, tol = 0.2),
                list(x = gait$knee, tol = 0.5),
                list(x = gait$hip, tol = 0.4))
  for (case in cases) {
    x <- case$x
    gappy <- drop_points(x, 0.3, sparse = c(2, 10, 20))
    expect_identical(sum(rowSums(!is.na(gappy$values)) < 5), 3L)
    s <- smooth_curves(gappy)
    expect_identical(sum(s$smoothing$borrowed[c(2, 10, 20)]), 3L)
    complete <- smooth_curves(x)
    err <- rms(s$values, complete$values) / spread(x$values)
    expect_lt(err, case$tol)
    # at the points dropped, closer than linear interpolation of the points kept
    # (constant beyond the ends)
    v <- gappy$values
    linear <- t(apply(v, 1, function(y) {
      stats::approx(x$grid[!is.na(y)], y[!is.na(y)], x$grid, rule = 2)$y
    }))
    gap <- is.na(v)
    expect_lt(rms(s$values[gap], x$values[gap]), rms(linear[gap], x$values[gap]))
  }
})

test_that("the smoothing's settings are checked and recorded", {
  x <- drop_points(gait$knee, 0.3, sparse = 5)
  joint <- smooth_curves(x, select = "joint")
  alone <- !joint$smoothing$borrowed
  expect_length(unique(joint$smoothing$lambda[alone]), 1L)
  expect_true(all(is.na(joint$smoothing$lambda[!alone])))
  expect_output(print(joint), "smoothing by GCV, one value for all curves")
  expect_identical(joint$unit, "degrees")
  expect_identical(rownames(joint), rownames(gait$knee))
  bad <- list(
    list(quote(smooth_curves(x, lambda = -1)), "argument 'lambda': expected NULL"),
    list(quote(smooth_curves(x, min_points = 2)), "argument 'min_points': must lie in 3"),
    list(quote(smooth_curves(x, basis = 5)), "argument 'basis': expected a basis from bspline_spec()"),
    list(quote(smooth_curves(x, select = "all")), "'arg' should be one of"),
    list(quote(smooth_curves(curves(diag(3)))), "argument 'x': the curves have 3 distinct points in all")
  )
  for (case in bad) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
