# Builds data/weather.rda, data/gait.rda, data/weather_df.rda and data/gait_df.rda from the
# fda package's data files (GPL), kept in ../shared/data: curve objects on their real grids,
# one curve a row, and the same as data frames with curve columns (one station or child a
# row).
# Run from the package directory: Rscript tools/make-data.R [source directory]
args <- commandArgs(trailingOnly = TRUE)
src <- if (length(args)) args[[1]] else "../../shared/data"
curve_object <- function(values, grid, name, label = NULL, unit = NULL) {
  structure(list(values = values, grid = grid, name = name, label = label, unit = unit,
                 smoothing = NULL), class = "qv_curves")
}
# A data frame from its columns (curve objects among them), built directly so that this
# script does not need the package's methods.
frame <- function(columns, row_names) {
  structure(columns, row.names = row_names, class = "data.frame")
}

env <- new.env()
load(file.path(src, "CanadianWeather.rda"), envir = env)
cw <- env$CanadianWeather
day <- seq_len(365) - 0.5
station_curves <- function(k, name, label, unit) {
  v <- t(cw$dailyAv[, , k])
  dimnames(v) <- list(cw$place, NULL)
  curve_object(v, day, name, label, unit)
}
weather <- list(
  temperature = station_curves(1, "temperature", "temperature", "deg C"),
  precipitation = station_curves(2, "precipitation", "precipitation", "mm"),
  log_precipitation = station_curves(3, "log_precipitation", "log10 precipitation",
                                     "log10 mm"),
  place = unname(cw$place),
  province = unname(cw$province),
  region = unname(cw$region),
  coordinates = cw$coordinates
)
rownames(weather$coordinates) <- cw$place
save(weather, file = "data/weather.rda", compress = "xz")

weather_df <- frame(list(place = weather$place, province = weather$province,
                         region = weather$region,
                         latitude = unname(weather$coordinates[, "N.latitude"]),
                         longitude = unname(weather$coordinates[, "W.longitude"]),
                         temperature = weather$temperature,
                         precipitation = weather$precipitation,
                         log_precipitation = weather$log_precipitation), weather$place)
save(weather_df, file = "data/weather_df.rda", compress = "xz")

load(file.path(src, "gait.rda"), envir = env)
g <- env$gait
time <- as.numeric(dimnames(g)[[1]])
gait_curves <- function(k, name) {
  v <- t(g[, , k])
  dimnames(v) <- list(dimnames(g)[[2]], NULL)
  curve_object(v, time, name, sprintf("%s angle", name), "degrees")
}
gait <- list(hip = gait_curves(1, "hip"), knee = gait_curves(2, "knee"))
save(gait, file = "data/gait.rda", compress = "xz")

gait_df <- frame(list(child = rownames(gait$hip$values), hip = gait$hip, knee = gait$knee),
                 rownames(gait$hip$values))
save(gait_df, file = "data/gait_df.rda", compress = "xz")
