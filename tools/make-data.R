# Builds data/weather.rda and data/gait.rda from the fda package's data files (GPL), kept in
# ../shared/data: curve objects on their real grids, one curve a row.
# Run from the package directory: Rscript tools/make-data.R [source directory]
args <- commandArgs(trailingOnly = TRUE)
src <- if (length(args)) args[[1]] else "../../shared/data"
curve_object <- function(values, grid, name) {
  structure(list(values = values, grid = grid, name = name), class = "qv_curves")
}

env <- new.env()
load(file.path(src, "CanadianWeather.rda"), envir = env)
cw <- env$CanadianWeather
day <- seq_len(365) - 0.5
station_curves <- function(k, name) {
  v <- t(cw$dailyAv[, , k])
  dimnames(v) <- list(cw$place, NULL)
  curve_object(v, day, name)
}
weather <- list(
  temperature = station_curves(1, "temperature"),
  precipitation = station_curves(2, "precipitation"),
  log_precipitation = station_curves(3, "log_precipitation"),
  place = unname(cw$place),
  province = unname(cw$province),
  region = unname(cw$region),
  coordinates = cw$coordinates
)
rownames(weather$coordinates) <- cw$place
save(weather, file = "data/weather.rda", compress = "xz")

load(file.path(src, "gait.rda"), envir = env)
g <- env$gait
time <- as.numeric(dimnames(g)[[1]])
gait_curves <- function(k, name) {
  v <- t(g[, , k])
  dimnames(v) <- list(dimnames(g)[[2]], NULL)
  curve_object(v, time, name)
}
gait <- list(hip = gait_curves(1, "hip"), knee = gait_curves(2, "knee"))
save(gait, file = "data/gait.rda", compress = "xz")
