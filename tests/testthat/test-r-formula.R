# The formula interface: the same fits as the matrix interface, predict() from data frames,
# the formula methods and the usual mistakes.

formula_tuning <- function() {
  tuning_grid(tau = 10^c(-4, -2), lambda = 10^c(-2, 0), kappa = 10^c(-4, -2),
              delta = c(0.1, 10), max_comp = 3)
}

# Everything a fit estimated and how: two fits agreeing here are the same fit.
expect_same_fit <- function(a, b, label) {
  for (e in c("coefficients", "fitted", "cv_error", "cv_error_mean", "chosen", "folds",
              "data")) {
    expect_identical(a[[e]], b[[e]], label = paste(label, e))
  }
}

# ChickWeight (datasets) as curve data: the weights of the 45 chicks weighed at all 12 times,
# the first six times as a predictor curve and the last six as the response, with the diet
# (a factor of four levels) and the hatch weight as scalar covariates.
chick_frame <- function() {
  cw <- datasets::ChickWeight
  complete <- names(which(table(cw$Chick) == 12))
  cw <- cw[cw$Chick %in% complete, ]
  cw <- cw[order(as.character(cw$Chick), cw$Time), ]
  times <- sort(unique(cw$Time))
  values <- matrix(cw$weight, ncol = length(times), byrow = TRUE)
  first <- !duplicated(cw$Chick)
  early <- times <= 10
  data.frame(diet = cw$Diet[first], hatch = values[, 1],
             early = curves(values[, early], times[early]),
             late = curves(values[, !early], times[!early]))
}

test_that("every family fits the same model from a formula as from matrices", {
  tg <- formula_tuning()
  f35 <- make_folds(35, 5, seed = 1)
  f39 <- make_folds(39, 4, seed = 1)
  f215 <- make_folds(215, 4, seed = 1)
  lat <- weather_df$latitude
  fat_water <- cbind(fat = tecator$fat, water = tecator$water)
  wt <- wavelet_tuning(alpha_x = c(0, 1), tau_x = 0, alpha_y = 0, lambda_y = c(0, 0.1),
                       max_comp = 3)
  st <- spiky_tuning(alpha = c(0.25, 0.5), lambda = 10^c(-6, -3, 0), lower_bound = c(10, 1))
  gt <- groupsparse_tuning(eta = 1e-6, tau = c(0.1, 1), lambda = 0.9, max_comp = 3)
  b6 <- bspline_spec(6)
  cases <- list(
    ff = list(fit_ff(log_precipitation ~ temperature + latitude, data = weather_df,
                     tuning = tg, folds = f35),
              fit_ff(weather$temperature, weather$log_precipitation,
                     z = cbind(latitude = lat), tuning = tg, folds = f35)),
    mo_curves = list(fit_mo(knee ~ hip, data = gait_df, tuning = tg, folds = f39),
                     fit_mo(gait$hip, gait$knee, tuning = tg, folds = f39)),
    mo_outputs = list(fit_mo(cbind(fat, water) ~ absorbance, tecator_df, tuning = tg,
                             folds = f215),
                      fit_mo(tecator$absorbance, fat_water, tuning = tg, folds = f215)),
    ffnl = list(fit_ff_nonlinear(knee ~ hip, gait_df, tuning = tg, folds = f39),
                fit_ff_nonlinear(gait$hip, gait$knee, tuning = tg, folds = f39)),
    ffw = list(fit_ff_wavelet(knee ~ hip, gait_df, tuning = wt, folds = f39),
               fit_ff_wavelet(gait$hip, gait$knee, tuning = wt, folds = f39)),
    ffi = list(fit_ff_interaction(log_precipitation ~ temperature * precipitation,
                                  weather_df, basis_main = b6, basis_inter = bspline_spec(4),
                                  tuning = tg, folds = f35),
               fit_ff_interaction(weather[c("temperature", "precipitation")],
                                  weather$log_precipitation, basis_main = b6,
                                  basis_inter = bspline_spec(4), tuning = tg, folds = f35)),
    ffi_some = list(fit_ff_interaction(log_precipitation ~ temperature +
                                         temperature:precipitation, weather_df,
                                       basis_main = b6, basis_inter = bspline_spec(4),
                                       tuning = tg, folds = f35),
                    fit_ff_interaction(weather[c("temperature", "precipitation")],
                                       weather$log_precipitation, main = "temperature",
                                       interactions = "temperature:precipitation",
                                       basis_main = b6, basis_inter = bspline_spec(4),
                                       tuning = tg, folds = f35)),
    sofw = list(fit_sof_spiky(fat ~ absorbance, tecator_df, tuning = st, folds = f215),
                fit_sof_spiky(tecator$absorbance, tecator$fat, tuning = st, folds = f215)),
    sofg = list(fit_sof_groupsparse(cbind(fat, water) ~ absorbance, tecator_df, tuning = gt,
                                    folds = f215, seed = 1),
                fit_sof_groupsparse(list(absorbance = tecator$absorbance), fat_water,
                                    tuning = gt, folds = f215, seed = 1))
  )
  for (name in names(cases)) {
    pair <- cases[[name]]
    expect_same_fit(pair[[1]], pair[[2]], name)
    # predict from the data frame is predict from the curves
    rows <- 1:5
    newdata <- switch(substr(name, 1, 2), so = tecator_df, mo = if (name == "mo_curves")
      gait_df else tecator_df, ff = if (name %in% c("ffnl", "ffw")) gait_df else weather_df)
    from_frame <- predict(pair[[1]], newdata[rows, ])
    x_new <- lapply(pair[[2]]$data$x, function(cv) cv[rows])
    expect_identical(from_frame,
                     if (name == "ff") predict(pair[[2]], x_new, z = cbind(latitude = lat[rows]))
                     else predict(pair[[2]], x_new), label = name)
  }
  # the same folds drawn from the same seed give the same fit too
  set.seed(3)
  by_formula <- fit_ff(log_precipitation ~ temperature, data = weather_df, tuning = tg)
  set.seed(3)
  expect_same_fit(by_formula, fit_ff(weather$temperature, weather$log_precipitation,
                                     tuning = tg), "seeded folds")
})

test_that("factor covariates go through their contrasts, in the fit and in predict()", {
  cw <- chick_frame()
  tg <- formula_tuning()
  folds <- make_folds(nrow(cw), 5, seed = 2)
  early <- list(early = cw$early)
  for (rhs in c("early + diet", "early + diet * hatch")) {
    fit <- fit_ff(stats::as.formula(paste("late ~", rhs)), data = cw, tuning = tg,
                  folds = folds)
    z <- model.matrix(stats::as.formula(paste("~", sub("early + ", "", rhs, fixed = TRUE))),
                      cw)[, -1]
    rownames(z) <- NULL
    by_matrix <- fit_ff(early, cw$late, z = z, tuning = tg, folds = folds)
    expect_same_fit(fit, by_matrix, rhs)
    rows <- c(3, 20, 41)
    expect_identical(predict(fit, cw[rows, ]),
                     predict(by_matrix, list(early = cw$early[rows]), z = z[rows, ]))
    expect_identical(predict(fit, cw), fitted(fit))
  }
  # the training contrasts hold in predict(), whatever the new data's factor says
  summed <- cw
  contrasts(summed$diet) <- contr.sum(4)
  fit <- fit_ff(late ~ early + diet, data = summed, tuning = tg, folds = folds)
  z <- model.matrix(~ diet, summed)[, -1]
  rownames(z) <- NULL
  expect_identical(colnames(fit$data$z), c("diet1", "diet2", "diet3"))
  expect_identical(predict(fit, cw[1:4, ]),
                   predict(fit_ff(early, cw$late, z = z, tuning = tg, folds = folds),
                           list(early = cw$early[1:4]), z = z[1:4, ]))
})

test_that("subset and na.action choose the rows, and the rows left out are reported", {
  cw <- chick_frame()
  tg <- formula_tuning()
  keep <- which(cw$diet != "4")
  folds <- make_folds(length(keep), 4, seed = 5)
  fit <- fit_ff(late ~ early + diet, data = cw, subset = diet != "4", tuning = tg,
                folds = folds)
  z <- model.matrix(~ diet, droplevels(cw[keep, c("diet", "hatch")]))[, -1]
  rownames(z) <- NULL
  expect_same_fit(fit, fit_ff(list(early = cw$early[keep]), cw$late[keep], z = z,
                              tuning = tg, folds = folds), "subset")
  expect_identical(fit_ff(late ~ early + diet, data = cw, subset = keep, tuning = tg,
                          folds = folds)$coefficients, fit$coefficients)
  # a level the fit never saw names its column
  expect_error(predict(fit, cw[cw$diet == "4", ]), "column 'diet' has level '4', not seen in training")

  gaps <- cw
  gaps$hatch[c(4, 30)] <- NA
  folds <- make_folds(nrow(cw) - 2, 4, seed = 5)
  fit <- fit_ff(late ~ early + hatch, data = gaps, tuning = tg, folds = folds)
  rest <- setdiff(seq_len(nrow(cw)), c(4, 30))
  expect_same_fit(fit, fit_ff(list(early = cw$early[rest]), cw$late[rest],
                              z = cbind(hatch = cw$hatch[rest]), tuning = tg, folds = folds),
                  "na.omit")
  expect_identical(as.vector(fit$na.action), c(4L, 30L))
  expect_output(print(fit), "2 rows with missing values left out by na.action: 4, 30")
  expect_error(fit_ff(late ~ early + hatch, data = gaps, na.action = na.fail),
               "missing values")
  # predictions need every covariate: the rows without one are named
  expect_error(predict(fit, gaps[1:5, ]), "column 'hatch' has missing values in row 4")

  # a curve not observed at all is a missing value for na.action too; gaps are named
  absent <- cw
  is.na(absent$early) <- 7
  folds <- make_folds(nrow(cw) - 1, 4, seed = 5)
  fit <- fit_ff(late ~ early, data = absent, tuning = tg, folds = folds)
  expect_same_fit(fit, fit_ff(list(early = cw$early[-7]), cw$late[-7], tuning = tg,
                              folds = folds), "missing curve")
  expect_identical(as.vector(fit$na.action), 7L)
  expect_error(fit_ff(late ~ early, data = absent, na.action = na.fail), "missing values")
  # curves with gaps are filled by the smoothing step on the rows used, as by hand
  partial <- cw
  v <- cw$early$values
  v[c(2, 9), 3] <- NA
  v[5, 6] <- NA
  partial$early <- curves(v, cw$early$grid)
  folds <- make_folds(nrow(cw) - 1, 4, seed = 5)
  fit <- fit_ff(late ~ early, data = partial, subset = -1, tuning = tg, folds = folds)
  expect_same_fit(fit, fit_ff(list(early = partial$early[-1]), cw$late[-1], tuning = tg,
                              folds = folds), "gaps")
  expect_identical(fit$data$x$early$values,
                   smooth_curves(partial$early[-1])$values)
})

test_that("formula(), terms(), model.frame() and update() work on formula fits", {
  tg <- formula_tuning()
  folds <- make_folds(35, 5, seed = 1)
  fit <- fit_ff(log_precipitation ~ temperature + latitude, data = weather_df,
                tuning = tg, folds = folds)
  expect_identical(formula(fit), log_precipitation ~ temperature + latitude)
  expect_identical(attr(terms(fit), "term.labels"), c("temperature", "latitude"))
  mf <- model.frame(fit)
  expect_identical(names(mf), c("log_precipitation", "latitude", "temperature"))
  expect_identical(nrow(mf), 35L)
  expect_identical(mf$latitude, weather_df$latitude)

  smaller <- update(fit, . ~ . - latitude)
  expect_identical(formula(smaller), log_precipitation ~ temperature)
  expect_same_fit(smaller, fit_ff(log_precipitation ~ temperature, data = weather_df,
                                  tuning = tg, folds = folds), "update")
  expect_null(smaller$data$z)
  # the formula given by name, and other arguments changed by update()
  named <- fit_ff(formula = log_precipitation ~ temperature, data = weather_df, tuning = tg,
                  folds = folds)
  expect_same_fit(named, smaller, "formula by name")
  three <- make_folds(35, 3, seed = 1)
  expect_identical(update(fit, folds = three)$folds, three)

  matrix_fit <- fit_ff(weather$temperature, weather$log_precipitation, tuning = tg,
                       folds = folds)
  expect_error(formula(matrix_fit), "not from a formula")
})

test_that("the usual mistakes are clear errors naming the column", {
  cw <- chick_frame()
  tg <- formula_tuning()
  fit <- fit_ff(late ~ early + diet, data = cw, tuning = tg, folds = 3)
  fit_hatch <- update(fit, . ~ early + hatch)
  numbers <- cw
  numbers$early <- cw$hatch
  cases <- list(
    list(quote(fit_ff(late ~ early + weight, data = cw)), "has no column 'weight'"),
    list(quote(fit_ff(late ~ early, data = cw[c("diet", "late")])), "has no column 'early'"),
    list(quote(fit_ff(hatch ~ early, data = cw)),
         "response 'hatch' holds numbers, but fit_ff needs response curves"),
    list(quote(fit_ff(diet ~ early, data = cw)), "response 'diet' holds a factor"),
    list(quote(fit_sof_spiky(late ~ early, data = cw)),
         "response 'late' is a curve column, but fit_sof_spiky needs a numeric response"),
    list(quote(fit_ff(late ~ diet, data = cw)), "no curve column among the predictors"),
    list(quote(fit_ff(late ~ log(early) + diet, data = cw)),
         "curve column 'early' can enter a formula only by its name alone"),
    list(quote(fit_ff(late ~ early:diet, data = cw)),
         "'early:diet' mixes curve column 'early' with the scalar 'diet'"),
    list(quote(fit_mo(late ~ early + hatch, data = cw)),
         "'hatch' is a scalar covariate, but fit_mo takes only curve predictors"),
    list(quote(fit_ff(late ~ early * hatch, data = cw)), "mixes curve column 'early'"),
    list(quote(fit_ff(late ~ early + diet - 1, data = cw)), "always estimate an intercept"),
    list(quote(fit_ff(late ~ early, data = cw, weights = hatch)), "argument 'weights'"),
    list(quote(fit_ff(late ~ early, data = cw, z = cw$hatch)), "argument 'z'"),
    list(quote(fit_ff(late ~ early, data = as.list(cw))), "expected a data frame"),
    list(quote(fit_ff(late ~ early)), "argument 'data'"),
    list(quote(fit_ff(~ early, data = cw)), "two-sided formula"),
    list(quote(fit_ff(late ~ early, data = cw, subset = diet == "9")), "no rows are left"),
    list(quote(fit_ff_interaction(late ~ early, data = cw, main = "early")),
         "argument 'main'"),
    list(quote(fit_ff(log_precipitation ~ temperature * precipitation, data = weather_df)),
         "'temperature:precipitation': fit_ff takes no interactions of curves"),
    list(quote(fit_ff_interaction(log_precipitation ~ temperature * precipitation,
                                  data = weather_df, select = "stepwise")),
         "give them as main terms (temperature + precipitation)"),
    list(quote(fit_sof_spiky(cbind(hatch, hatch) ~ early, data = cw)),
         "has 2 columns, but the fit takes one"),
    list(quote(predict(fit, cw[c("late", "diet")])),
         "has no column 'early' (the model's curve predictors: 'early')"),
    list(quote(predict(fit, numbers)),
         "column 'early' holds numbers, but the model takes curves there"),
    list(quote(predict(fit, cw[c("early", "late")])), "has no column 'diet'"),
    list(quote(predict(fit, transform(cw, diet = early))),
         "column 'diet' holds curves, but the model takes a number there"),
    list(quote(predict(fit, transform(cw, diet = as.integer(diet)))),
         "column 'diet' holds numbers, but the model was fitted with a factor there"),
    list(quote(predict(fit_hatch, transform(cw, hatch = diet))),
         "column 'hatch' holds a factor, but the model was fitted with numbers there")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})
