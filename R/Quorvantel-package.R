#' Quorvantel: regression with curves
#'
#' Cross-validated regression in which the predictors, the responses or both are curves
#' observed on grids. Curve data are [curves()] objects (or plain matrices); the fits
#' ([fit_ff()], [fit_mo()], [fit_ff_nonlinear()], and the other families) choose their
#' tuning values by cross-validation and return objects with print, summary, coef, predict,
#' fitted, residuals, nobs and plot methods. The data sets [weather] and [gait] ship with
#' the package.
#'
#' @keywords internal
#' @useDynLib Quorvantel, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef fitted residuals predict nobs
"_PACKAGE"
