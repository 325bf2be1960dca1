#' Tecator meat spectra: near-infrared absorbance and fat, water and protein content
#'
#' Near-infrared absorbance spectra of 215 samples of finely chopped pork, with their fat,
#' water and protein content. The classic scalar-on-function example: predict the fat
#' content from the spectrum, whose information sits in small, local features (the fat
#' absorption band near 930 nm). Rows 1 to 129 are the customary training set and rows 130
#' to 215 the test set.
#'
#' The spectra were recorded on a Tecator Infratec Food and Feed Analyzer working in the
#' wavelength range 850-1050 nm by near-infrared transmission; the contents were measured by
#' analytic chemistry.
#'
#' @format A list:
#' \describe{
#'   \item{absorbance}{[curves()] object, 215 samples x 100 channels: absorbance
#'     (-log10 of the transmittance); the grid is the wavelength in nm, 850 to 1050 in equal
#'     steps.}
#'   \item{fat, water, protein}{numeric vectors of length 215: contents in percent.}
#' }
#' @source StatLib (<http://lib.stat.cmu.edu/datasets/tecator>), contributed by Tecator
#'   AB; taken here from the copy distributed with the R package caret (its data set
#'   `tecator`, objects `absorp` and `endpoints`), rows in the same order. StatLib
#'   distributes the data in the public domain, without responsibility of the original data
#'   source, and allows redistribution with its permission note; Tecator asks that
#'   publications using the data mention the instrument and the company.
#' @references H. H. Thodberg (1996), A review of Bayesian neural networks with an
#'   application to near infrared spectroscopy, *IEEE Transactions on Neural Networks* 7,
#'   56-72.
#' @examples
#' tecator$absorbance
#' plot(tecator$absorbance[1:20], xlab = "wavelength (nm)")
#' summary(tecator$fat)
"tecator"
