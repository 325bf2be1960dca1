# The plot methods: every family and study draws with and without graphical parameters,
# `...` takes graphical parameters only, pages have no empty cell, heat-map keys are
# symmetric about 0, and the axes are labelled from the curves.

plot_fits <- function() {
  tg <- small_tuning()
  set.seed(3)
  s <- seq(0, 1, length.out = 16)
  walk <- function(n) t(replicate(n, cumsum(rnorm(16)) / 4))
  xw <- walk(40)
  yw <- xw %*% outer(s, s, function(u, v) exp(-((u - 0.3)^2 + (v - 0.6)^2) / 0.02)) / 16 +
    matrix(rnorm(40 * 16, sd = 0.05), 40)
  x3 <- list(a = curves(walk(40), s), b = curves(walk(40), s))
  y3 <- (x3$a$values %*% outer(s, s)) / 16 +
    outer(rowMeans(x3$a$values) * rowMeans(x3$b$values), sin(2 * pi * s)) +
    matrix(rnorm(40 * 16, sd = 0.05), 40)
  train <- 1:60
  list(
    ff = fit_ff(gait$hip, gait$knee, tuning = tg, folds = 4),
    ff_z = fit_ff(gait$hip, gait$knee, z = data.frame(a = cos(1:39), b = 1:39), tuning = tg,
                  folds = 4),
    mo_curves = fit_mo(gait$hip, gait$knee, tuning = tg, folds = 4),
    mo_scalar = fit_mo(tecator$absorbance[train],
                       cbind(fat = tecator$fat[train], water = tecator$water[train]),
                       tuning = tg, folds = 4),
    ffnl = fit_ff_nonlinear(gait$hip, gait$knee, tuning = tg, folds = 4),
    ffw = fit_ff_wavelet(curves(xw, s), curves(yw, s), folds = 4,
                         tuning = wavelet_tuning(alpha_x = c(0, 1), tau_x = 0,
                                                 lambda_x = 10^(-3:0), alpha_y = 0,
                                                 lambda_y = c(0, 0.1), max_comp = 3)),
    sofw = fit_sof_spiky(tecator$absorbance[train], tecator$fat[train], folds = 4,
                         tuning = spiky_tuning(alpha = c(0.25, 1), lambda = 10^c(-8, -4, 0),
                                               lower_bound = 10)),
    sofg = fit_sof_groupsparse(list(absorbance = tecator$absorbance[train],
                                    other = tecator$absorbance[rev(train)]),
                               tecator$fat[train], folds = 4, seed = 1,
                               tuning = groupsparse_tuning(eta = 0, tau = c(0.3, 1),
                                                           lambda = 0.9, max_comp = 3)),
    ffi = fit_ff_interaction(x3, curves(y3, s), folds = 4,
                             tuning = tuning_grid(tau = 1e-3, lambda = c(1e-2, 1),
                                                  kappa = 1e-4, max_comp = 3))
  )
}

fits <- plot_fits()

# Each call draws on a fresh null device, so that one that draws nothing or leaves the
# device's settings changed shows.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par(c("mfrow", "mar", "oma", "plt"))
  force(expr)
  expect_identical(graphics::par(c("mfrow", "mar", "oma", "plt")), before)
  invisible(TRUE)
}

with_parameters <- list(main = "A title", xlab = "x", ylab = "y", col = "darkgreen", lwd = 2,
                        cex.axis = 0.8, las = 1)

test_that("every view of every family draws, with and without graphical parameters", {
  views <- list(ff = c("surface", "intercept", "fitted"),
                ff_z = c("surface", "intercept", "fitted"),
                mo_curves = c("surface", "intercept", "fitted"),
                mo_scalar = c("surface", "intercept", "fitted"),
                ffnl = c("surface", "intercept", "fitted"),
                ffw = c("surface", "intercept", "fitted", "cv"),
                sofw = c("coef", "fitted", "cv"), sofg = c("coef", "fitted", "cv"),
                ffi = c("main", "interaction", "fitted"))
  for (name in names(views)) {
    fit <- fits[[name]]
    drawn(expect_identical(plot(fit), fit))
    for (view in views[[name]]) {
      drawn(expect_identical(plot(fit, which = view), fit))
      drawn(expect_identical(do.call(plot, c(list(fit, which = view), with_parameters)), fit))
    }
  }
  drawn(plot(fits$ff, which = "surface", zlim = c(-5, 2), col = grDevices::gray.colors(9)))
  drawn(plot(fits$ff, which = "fitted", n_curves = 0))
  drawn(plot(fits$ff, which = "fitted", n_curves = 100))
  drawn(plot(fits$ffi, which = "interaction", times = c(0, 1), zlim = c(-1, 1)))
})

test_that("the studies' plots draw, with and without graphical parameters", {
  b <- bands(fits$ff_z, B = 4, seed = 1)
  r <- repeat_cv(fits$ff, times = 3, seed = 1)
  cmp <- compare_fits(list(linear = fits$ff, multiple_output = fits$mo_curves), seed = 1)
  bs <- bands(fits$mo_scalar, B = 3, seed = 1)
  for (obj in list(b, r, cmp, bs)) {
    drawn(expect_identical(plot(obj), obj))
    drawn(expect_identical(do.call(plot, c(list(obj), with_parameters)), obj))
  }
  drawn(plot(b, which = "intercept", main = "Intercept band"))
  # covariate effects are curves along the response grid, one panel per covariate
  expect_identical(length(Quorvantel:::band_panels(b, "gamma", 4)), 2L)
  expect_identical(length(Quorvantel:::band_panels(bs, "beta$absorbance", 4)), 2L)
  expect_identical(b$axes$predictors, c(hip = sprintf("%s argument", gait$hip$label)))
})

test_that("`...` takes named graphical parameters only", {
  cases <- list(
    list(list(colour = "red"), "argument 'colour': not a graphical parameter"),
    list(list(mfrow = c(2, 2)), "argument 'mfrow': not a graphical parameter"),
    list(list(zlim = c(0, 0)), "argument 'zlim': expected two finite numbers, not both 0"),
    list(list(ylim = 1), "argument 'ylim': expected two finite numbers"),
    list(list(col = character(0)), "argument 'col': expected one or more colours"),
    list(list(main = "a", main = "b"), "argument 'main': given more than once"))
  b <- bands(fits$ff, B = 2, seed = 1)
  for (obj in list(fits$ff, fits$sofw, fits$sofg, fits$ffi, b)) {
    for (case in cases) {
      grDevices::pdf(NULL)
      expect_error(do.call(plot, c(list(obj), case[[1]])), case[[2]], fixed = TRUE)
      grDevices::dev.off()
    }
  }
  expect_error(plot(fits$ff, "fitted", 4, "red"),
               "argument '...': graphical parameters must be named", fixed = TRUE)
  expect_error(plot(fits$ff, which = "fitted", n_curves = -1), "argument 'n_curves'")
})

test_that("the cross-validation view needs a search that reports more than its choice", {
  one <- fits$ff
  one$cv_profile <- one$cv_profile[1, , drop = FALSE]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_error(plot(one, which = "cv"),
               "argument 'which': this fit's search reports only the chosen setting")
  # one panel per tuning value that varied in the search
  expect_length(Quorvantel:::cv_panels(fits$sofw), 2L)
  expect_length(Quorvantel:::cv_panels(fits$sofg), 2L)
  # a profile with columns that are no tuning values (a search's stage, labels), values not
  # evaluated in some rows and a one-standard-error threshold
  searched <- list(
    cv_profile = data.frame(tau = c(1e-6, 1e-3, 1, NA, 1e-3), lambda = c(0, 0, 0, 0.1, 0.01),
                            kappa = 1, n_comp = c(1L, 2L, 3L, 2L, 2L),
                            stage = c("coarse", "coarse", "coarse", "edge", "refine"),
                            settings = letters[1:5], error = c(3, 2, 4, 2.5, 1.8)),
    chosen = list(tau = 1e-3, lambda = 0.01, kappa = 1, n_comp = 2), cv_error = 1.8,
    search = list(rule = "1se", threshold = 2.2))
  panels <- Quorvantel:::cv_panels(searched)
  expect_length(panels, 3L)
  for (draw in panels) drawn(draw(list(main = "profile")))
  axes <- list(list(values = c(1e-6, 1e-3, 1), log = "x", ticks = FALSE),
               list(values = c(0, 1e-6, 1e-3), log = "", ticks = TRUE),
               list(values = c(1, 2, 3), log = "", ticks = TRUE),
               list(values = c(0.5, 0.9, 0.97), log = "", ticks = FALSE))
  for (case in axes) {
    a <- Quorvantel:::cv_axis(case$values)
    expect_identical(a[c("log", "ticks")], case[c("log", "ticks")])
  }
})

test_that("page_layout fills every cell, one panel each, in rows of even width", {
  for (n in 1:8) {
    m <- Quorvantel:::page_layout(n)
    expect_setequal(as.vector(m), seq_len(n))
    expect_true(all(m > 0))
    # each panel is one block of equal-width cells within a row, in reading order
    for (k in seq_len(n)) {
      cells <- which(m == k, arr.ind = TRUE)
      expect_length(unique(cells[, "row"]), 1L)
      expect_true(all(diff(sort(unname(cells[, "col"]))) == 1L))
    }
    expect_equal(unique(as.vector(t(m))), seq_len(n))
    per_row <- apply(m, 1L, function(r) length(unique(r)))
    expect_lte(max(per_row) - min(per_row), 1L)
  }
  expect_identical(dim(Quorvantel:::page_layout(3)), c(1L, 3L))
  expect_equal(Quorvantel:::page_layout(6, cols = 3), matrix(1:6, 2, byrow = TRUE))
})

test_that("heat-map keys are symmetric about 0 and take the user's limits and palette", {
  m <- outer(seq(-1, 3, length.out = 6), seq(0, 1, length.out = 5))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  draw <- function(gp) {
    graphics::plot.new()
    Quorvantel:::heat_map(1:6, 1:5, m, "", "", "", gp)
  }
  cases <- list(list(gp = list(), lim = 3, n = 64L),
                list(gp = list(zlim = c(-0.5, 2)), lim = 2, n = 64L),
                list(gp = list(col = grDevices::gray.colors(7)), lim = 3, n = 7L))
  for (case in cases) {
    pal <- draw(case$gp)
    expect_equal(range(pal$breaks), c(-case$lim, case$lim))
    expect_length(pal$col, case$n)
    expect_length(pal$breaks, case$n + 1L)
  }
  # the middle break (an even palette) is 0: the two halves of the key mirror each other
  pal <- draw(list())
  expect_equal(pal$breaks, -rev(pal$breaks))
})

test_that("axes are labelled from the curves: label and unit where given, else the fit's names", {
  ns <- asNamespace("Quorvantel")
  plain <- gait$knee
  plain$label <- NULL
  plain$unit <- NULL
  labelled <- gait$knee
  labelled$label <- "knee angle"
  labelled$unit <- "degrees"
  cases <- list(
    list(cv = plain, name = "knee", argument = "knee argument", value = "knee"),
    list(cv = labelled, name = "knee", argument = "knee angle argument",
         value = "knee angle (degrees)"),
    list(cv = curves(matrix(1:4, 2)), name = "x1", argument = "x1 argument", value = "x1"))
  for (case in cases) {
    expect_identical(ns$argument_label(case$cv, case$name), case$argument)
    expect_identical(ns$value_label(case$cv, case$name), case$value)
  }
  expect_identical(ns$response_name(fits$ff), gait$knee$label)
  expect_identical(ns$output_names(fits$mo_scalar), c("fat", "water"))
  expect_identical(ns$output_names(fits$sofw), "response")
  expect_identical(ns$count_ticks(2), c(0, 1, 2))
  expect_identical(ns$count_ticks(1), c(0, 1))
  for (top in 1:30) {
    ticks <- ns$count_ticks(top)
    expect_true(all(ticks == round(ticks)) && max(ticks) <= top && length(ticks) >= 2L)
  }
})
