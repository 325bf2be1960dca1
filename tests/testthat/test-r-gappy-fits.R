# Fits on curves with gaps or on their own points, pairing by id, coefficients at any
# points and predictions from curves on other grids.

test_that("every family takes curves with gaps, uses all of them and says it smoothed them", {
  x <- drop_points(gait$hip, 0.2, sparse = 2)
  y <- drop_points(gait$knee, 0.2, sparse = 3, seed = 2)
  score <- rowMeans(gait$knee$values)
  fits <- list(
    fit_ff(x, y, tuning = small_tuning(), folds = 3),
    fit_mo(x, y, tuning = small_tuning(), folds = 3),
    fit_ff_nonlinear(x, y, tuning = small_tuning(), folds = 3),
    fit_ff_interaction(list(a = x, b = gait$knee), y, tuning = small_tuning(), folds = 3),
    fit_sof_groupsparse(list(a = x, b = gait$knee), score, folds = 3, seed = 1)
  )
  for (fit in fits) {
    expect_identical(nobs(fit), 39L)
    out <- capture.output(print(fit))
    expect_true(any(grepl("predictor '(hip|a)' smoothed: penalized B-splines", out)), info = fit$family)
    expect_false(anyNA(fitted(fit)))
  }
  expect_true(any(grepl("response smoothed:", capture.output(print(fits[[1]])))))
  # the wavelet families need equally spaced grids: the union grid of gappy curves is one
  spec <- drop_points(curves(tecator$absorbance$values[1:60, ], seq_len(100)), 0.1)
  spiky <- fit_sof_spiky(spec, tecator$fat[1:60], folds = 3)
  expect_true(any(grepl("smoothed:", capture.output(print(spiky)))))
  # long data whose curves stop early or skip days fit with all curves
  cw <- as_curves(as.data.frame(ChickWeight), id = "Chick", arg = "Time", value = "weight")
  fit <- fit_ff(cw, cw, tuning = small_tuning(), folds = 5)
  expect_identical(nobs(fit), 50L)
})

test_that("ids (row names) that disagree between x, y and z are errors saying which", {
  x <- weather$temperature
  y <- weather$log_precipitation
  z <- weather$coordinates
  swapped <- y[c(2, 1, 3:35)]
  other <- x
  rownames(other)[5] <- "Atlantis"
  cases <- list(
    list(quote(fit_ff(x, swapped)),
         "argument 'y': its ids (row names) differ from those of 'x' in 2 rows (row 1 is 'Halifax' but 'St. Johns' in 'x'; row 2 is 'St. Johns' but 'Halifax' in 'x'); the same ids in another order"),
    list(quote(fit_ff(x, y, z = z[c(3, 1, 2, 4:35), ])),
         "argument 'z': its ids (row names) differ from those of 'x' in 3 rows"),
    list(quote(fit_ff(list(a = x, b = other), y)),
         "argument 'x$b': its ids (row names) differ from those of 'x$a' in 1 row (row 5 is 'Atlantis' but 'Charlottvl' in 'x$a')"),
    list(quote(fit_mo(x, stats::setNames(rowMeans(y$values), rev(weather$place)))),
         "argument 'y': its ids (row names) differ from those of 'x'"),
    list(quote(fit_sof_groupsparse(x, stats::setNames(rowMeans(y$values), rev(weather$place)))),
         "argument 'y': its ids (row names) differ from those of 'x'")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # without ids on one side the rows pair by position
  expect_identical(nobs(fit_ff(x, unname(y$values), tuning = small_tuning(), folds = 3)), 35L)
})

test_that("coef() at any points of the fitted ranges goes through the bases", {
  z <- cbind(lat = weather$coordinates[, 1])
  fit <- fit_ff(weather$temperature, weather$log_precipitation, z = z,
                tuning = small_tuning(), folds = 5)
  cf <- coef(fit)
  gx <- seq(0.5, 364.5, by = 0.5)
  gy <- seq(0.5, 364.5, by = 0.25)
  fine <- coef(fit, grid_x = gx, grid_y = gy)
  ix <- match(fit$grids$x$temperature, gx)
  iy <- match(fit$grids$y, gy)
  expect_equal(fine$beta$temperature[ix, iy], cf$beta$temperature, tolerance = 1e-10)
  expect_equal(fine$intercept[iy], cf$intercept, tolerance = 1e-10)
  expect_equal(fine$gamma[, iy, drop = FALSE], cf$gamma, tolerance = 1e-10)
  expect_identical(dimnames(fine$beta$temperature), list(s = as.character(gx), t = as.character(gy)))
  # between the fitted points: the smooth expansion, not a straight line between them
  mid <- fine$intercept[iy[-length(iy)] + 2]
  straight <- (cf$intercept[-1] + cf$intercept[-length(cf$intercept)]) / 2
  expect_gt(max(abs(mid - straight)), 0)
  expect_lt(max(abs(mid - straight)), 0.01 * diff(range(cf$intercept)))
  # the response grid of predict() goes through the same expansion
  p <- predict(fit, weather$temperature, z = z, grid_y = gy)
  expect_equal(p[, iy], fitted(fit), tolerance = 1e-10)
  bad <- list(
    list(quote(coef(fit, grid_x = c(1, 400))), "argument 'grid_x': 400 is outside the fitted range [0.5, 364.5]"),
    list(quote(coef(fit, grid_y = -1)), "argument 'grid_y': -1 is outside the fitted range [0.5, 364.5]"),
    list(quote(coef(fit, grid_x = list(other = 3))), "argument 'grid_x': expected points for the predictors 'temperature'"),
    list(quote(coef(fit, times = 3)), "argument '...': unused argument(s): times"),
    list(quote(predict(fit, grid_y = NA)), "argument 'grid_y': expected finite numeric points"),
    list(quote(coef(fit_mo(gait$hip, gait$knee, tuning = small_tuning(), folds = 3), grid_y = 0.5)),
         "argument 'grid_y': this fit works on the response's grid values"),
    list(quote(coef(fit_ff_nonlinear(gait$hip, gait$knee, tuning = small_tuning(), folds = 3), grid_x = 0.5)),
         "argument 'grid_x': the nonlinear function-on-function fit keeps its coefficients on its fitted grids only")
  )
  for (case in bad) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("predict() on curves given on a 2x finer grid stays within the smoothing step's bound", {
  grid <- seq(0, 1, length.out = 41)
  fine <- seq(0, 1, length.out = 81)
  set.seed(4)
  a <- matrix(rnorm(40 * 3), 40)
  f <- function(t) cbind(1, sin(2 * pi * t), cos(2 * pi * t))
  x <- curves(a %*% t(f(grid)), grid)
  y <- curves(a[, 2:1] %*% t(f(grid)[, 1:2]) + matrix(rnorm(40 * 41, sd = 0.1), 40), grid)
  fit <- fit_ff(x, y, tuning = small_tuning(), folds = 4)
  on_fine <- curves(a %*% t(f(fine)), fine)
  diff <- predict(fit, on_fine) - predict(fit, x)
  # the smoothing step's error on the curves is at most 4 (5/384) h^4 max|x''''| (see
  # ?smooth_curves), so a prediction moves by at most that times max_t integral |beta(s, t)|
  h <- 1 / (Quorvantel:::default_n_basis(81) - 3)
  x4 <- abs(a[, 2:3]) %*% rep((2 * pi)^4, 2)
  beta_l1 <- max(colSums(Quorvantel:::quadrature_weights(grid) * abs(coef(fit)$beta$x1)))
  bound <- 4 * 5 / 384 * h^4 * drop(x4) * beta_l1
  expect_true(all(abs(diff) <= bound))
  expect_gt(max(abs(diff)), 0)
})

test_that("held out: weather and gait with 30% of the points dropped predict nearly as well as complete", {
  held_out <- function(x, y, seed) {
    set.seed(100 + seed)
    test <- sample(nrow(x), 10)
    train <- setdiff(seq_len(nrow(x)), test)
    folds <- make_folds(length(train), k = 5, seed = seed)
    full <- fit_ff(x[train], y[train], folds = folds)
    gap <- fit_ff(drop_points(x[train], 0.3, sparse = 1:3, seed = seed),
                  drop_points(y[train], 0.3, sparse = 4:6, seed = seed + 50), folds = folds)
    truth <- y$values[test, ]
    c(full = mean((predict(full, x[test]) - truth)^2), gap = mean((predict(gap, x[test]) - truth)^2))
  }
  for (d in list(list(weather$temperature, weather$log_precipitation), list(gait$hip, gait$knee))) {
    errors <- rowSums(sapply(1:2, function(seed) held_out(d[[1]], d[[2]], seed)))
    expect_lt(errors[["gap"]], 1.1 * errors[["full"]])
  }
})
