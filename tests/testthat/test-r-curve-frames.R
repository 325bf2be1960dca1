# Curve objects as R data: dimensions, subsetting, combining, long format, and curves as
# data-frame columns.

test_that("curve objects report their dimensions and ids, and subset by rows and points", {
  x <- gait$knee
  expect_identical(dim(x), c(39L, 20L))
  expect_identical(c(nrow(x), ncol(x), NROW(x)), c(39L, 20L, 39L))
  expect_identical(rownames(x), rownames(x$values))
  # x[i], x[i, ] and x[i, , drop = FALSE] are the same selection of curves
  a <- x[c(3, 1)]
  expect_identical(a$values, x$values[c(3, 1), ])
  expect_identical(x[c(3, 1), ], a)
  expect_identical(x[c(3, 1), , drop = FALSE], a)
  expect_identical(x[c("boy3", "boy1")], a)
  b <- x[2:4, 5:7]
  expect_identical(b$values, x$values[2:4, 5:7])
  expect_identical(b$grid, x$grid[5:7])
  expect_identical(b$unit, "degrees")
  expect_identical(x[, x$grid > 0.5]$grid, x$grid[x$grid > 0.5])
  expect_identical(head(x, 2), x[1:2])
  expect_identical(tail(x, 2), x[38:39])
  rownames(a) <- c("p", "q")
  expect_identical(rownames(a$values), c("p", "q"))
  bad <- list(
    list(quote(x[40]), "argument 'i': selects curves beyond the 39 there are"),
    list(quote(x["nobody"]), "argument 'i': no curve with id 'nobody'"),
    list(quote(x[, 21]), "argument 'j': selects points beyond the 20 there are"),
    list(quote(x[1, 2, 3]), "argument '...': unused argument(s)")
  )
  for (case in bad) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("c() and rbind() stack curves on one grid and name the argument that does not fit", {
  x <- gait$knee
  both <- rbind(x[1:2], x[3])
  expect_identical(both$values, x$values[1:3, ])
  expect_identical(c(x[1:2], x[3]), both)
  expect_error(c(x, other = weather$temperature),
               "argument 'other': its grid (365 points in [0.5, 364.5]) differs from that of 'x'",
               fixed = TRUE)
  expect_error(rbind(x, x[, 1:19]), "argument '..2': its grid (19 points", fixed = TRUE)
  expect_error(c(x, gait$hip$values), "argument 'gait$hip$values': expected a qv_curves object",
               fixed = TRUE)
  mixed_units <- gait$hip
  mixed_units$unit <- "radians"
  expect_error(c(x, mixed_units), "its unit 'radians' differs from 'degrees'", fixed = TRUE)
})

test_that("as.data.frame() gives the long format back, gaps left out", {
  v <- rbind(a = c(1, NA, 3), b = c(NA, 5, NA))
  x <- curves(v, grid = c(0, 2, 3))
  long <- as.data.frame(x)
  expect_identical(long, data.frame(id = c("a", "a", "b"), arg = c(0, 3, 2),
                                    value = c(1, 3, 5)))
  expect_identical(as_curves(long)$values, v)
  # no ids: the row numbers
  expect_identical(as.data.frame(curves(matrix(1:4, 2)))$id, c(1L, 1L, 2L, 2L))
  wide <- as.data.frame(x, long = FALSE)
  expect_identical(names(wide), "curves")
  expect_identical(wide$curves, x)
})

test_that("mean(), summary() and format() describe curves with gaps", {
  x <- curves(rbind(a = c(1, NA, 3, NA), b = c(3, 4, NA, NA), c = c(5, 6, 7, 8)))
  expect_identical(drop(mean(x)$values), c(3, 5, 5, 8))
  s <- summary(x)
  expect_identical(attr(s, "n_points"), c(a = 2, b = 2, c = 4))
  expect_equal(as.numeric(s[c("Min.", "Max.", "Mean")]), c(1, 8, 37 / 8))
  expect_output(print(s), "points per curve: min 2, median 2, max 4; 2 curves with gaps")
  expect_identical(format(x), c(a = "<2/4 pts: 1..3>", b = "<2/4 pts: 3..4>",
                                c = "<4 pts: 5..8>"))
  expect_output(print(x), "gaps: 2 of 3 curves lack points (33.3% of the values missing)",
                fixed = TRUE)
})

test_that("a curve column follows its data frame's rows", {
  temp <- weather$temperature
  df <- data.frame(station = weather$place)
  df$temperature <- temp
  expect_identical(df$temperature, temp)
  d2 <- data.frame(id = 1:35, temperature = temp)
  expect_identical(names(d2), c("id", "temperature"))
  expect_identical(dim(d2), c(35L, 2L))
  expect_identical(d2$temperature, temp)
  # the curves' ids become the frame's row names
  expect_identical(rownames(d2), weather$place)
  rows <- c(7, 2, 30)
  expect_identical(d2[rows, ]$temperature, temp[rows])
  expect_identical(nrow(d2[rows, ]), 3L)
  expect_identical(head(d2, 4)$temperature, temp[1:4])
  arctic <- subset(weather_df, region == "Arctic", select = c(place, temperature))
  expect_identical(arctic$temperature, temp[weather$region == "Arctic"])
  parts <- split(weather_df, weather_df$region)
  for (r in names(parts)) {
    expect_identical(parts[[r]]$log_precipitation,
                     weather$log_precipitation[weather$region == r])
  }
  extra <- data.frame(place = weather$place[c(5, 1, 9)], z = 1:3)
  m <- merge(weather_df[, c("place", "temperature")], extra)
  expect_identical(m$temperature$values, temp$values[match(m$place, weather$place), ])
  # rows without a match get a missing curve, which prints as such
  outer <- merge(data.frame(place = c("Victoria", "Atlantis")), weather_df, all.x = TRUE)
  found <- outer$place == "Victoria"
  expect_identical(outer$temperature$values[found, ], temp$values["Victoria", ])
  expect_true(all(is.na(outer$temperature$values[!found, ])))
  expect_identical(unname(format(outer$temperature)[!found]), "<missing>")
  printed <- capture.output(print(head(weather_df, 2)))
  expect_true(any(grepl("<365 pts: -7..17.1>", printed, fixed = TRUE)))
  expect_error(rbind(weather_df[1:2, ], weather_df[3, ]), "rbind() the curve columns",
               fixed = TRUE)
})

test_that("the shipped data frames hold the shipped curves with their scalar variables", {
  expect_identical(weather_df$temperature, weather$temperature)
  expect_identical(weather_df$precipitation, weather$precipitation)
  expect_identical(weather_df$latitude, unname(weather$coordinates[, 1]))
  expect_identical(weather_df$region, weather$region)
  expect_identical(gait_df$knee, gait$knee)
  expect_identical(gait_df$hip, gait$hip)
  expect_identical(tecator_df$absorbance, tecator$absorbance)
  expect_identical(tecator_df$fat, tecator$fat)
  expect_identical(as.integer(table(tecator_df$set)), c(129L, 86L))
})
