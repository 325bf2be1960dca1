#' Canadian weather: daily temperature and precipitation at 35 stations
#'
#' Daily averages over 1960-1994 at 35 Canadian weather stations. The classic
#' function-on-function example: predict a station's log-precipitation curve from its
#' temperature curve.
#'
#' @format A list:
#' \describe{
#'   \item{temperature}{[curves()] object, 35 stations x 365 days: mean temperature (degrees
#'     Celsius); the grid is the day of the year (0.5, 1.5, ..., 364.5, from 1 January).}
#'   \item{precipitation}{the same for the mean daily precipitation (mm).}
#'   \item{log_precipitation}{the same for log10 of the mean daily precipitation.}
#'   \item{place, province, region}{character vectors: station name, province and climate
#'     region (Atlantic, Continental, Pacific, Arctic).}
#'   \item{coordinates}{35 x 2 matrix of latitude (N) and longitude (W), in degrees.}
#' }
#' The rows of the curve objects are named by station.
#' @source Environment Canada; as distributed (GPL) in the data folder of the R package
#'   fda, version 6.3.0 (object `CanadianWeather`). Described in J. O. Ramsay and
#'   B. W. Silverman (2005), *Functional Data Analysis*, 2nd ed., Springer.
#' @examples
#' weather$temperature
#' plot(weather$log_precipitation)
"weather"

#' Gait: hip and knee angles of 39 children over a gait cycle
#'
#' Hip and knee angles of 39 children at 20 equally spaced times over one gait cycle. The
#' classic example: predict the knee-angle curve from the hip-angle curve.
#'
#' @format A list of two [curves()] objects, 39 children x 20 times (grid 0.025, 0.075,
#'   ..., 0.975, in units of the cycle): `hip` and `knee`, angles in degrees. Rows are named
#'   boy1 ... boy39.
#' @source As distributed (GPL) in the data folder of the R package fda, version 6.3.0 (object `gait`). Described in
#'   R. A. Olshen, E. N. Biden, M. P. Wyatt and D. H. Sutherland (1989), Gait analysis and
#'   the bootstrap, *Annals of Statistics* 17, 1419-1440, and in J. O. Ramsay and
#'   B. W. Silverman (2005), *Functional Data Analysis*, 2nd ed., Springer.
#' @examples
#' gait$knee
#' plot(gait$hip)
"gait"

#' The shipped data sets as data frames with curve columns
#'
#' The curves of [weather], [gait] and [tecator] as columns of data frames, one station,
#' child or sample a row, beside their scalar variables: the form for model formulas and
#' for the usual data-frame tools (`[`, `subset()`, `merge()`, `split()`, `head()`), which
#' keep each curve with its row. A curve column is a [curves()] object; `df$temperature`
#' is the same object as `weather$temperature`.
#'
#' @format
#' `weather_df`: 35 rows (row names the stations) and columns `place`, `province`,
#' `region` (character), `latitude` (N) and `longitude` (W) in degrees, and the curve
#' columns `temperature`, `precipitation` and `log_precipitation` (365 days).
#'
#' `gait_df`: 39 rows (row names boy1 ... boy39), columns `child` and the curve columns
#' `hip` and `knee` (20 times over the gait cycle).
#'
#' `tecator_df`: 215 rows, the curve column `absorbance` (100 wavelengths), `fat`, `water`,
#' `protein` (percent) and `set`, a factor marking the customary training rows (1 to 129)
#' and test rows (130 to 215).
#' @source As for [weather], [gait] and [tecator].
#' @examples
#' head(weather_df)
#' arctic <- subset(weather_df, region == "Arctic")
#' arctic$temperature
#' by_region <- split(weather_df, weather_df$region)
#' sapply(by_region, nrow)
#' train <- tecator_df[tecator_df$set == "train", ]
#' dim(train$absorbance)
#' @name curve_data_frames
"weather_df"

#' @rdname curve_data_frames
"gait_df"

#' @rdname curve_data_frames
"tecator_df"
