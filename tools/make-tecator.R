# Builds data/tecator.rda and data/tecator_df.rda from the Tecator file kept in
# ../shared/data (StatLib data, as distributed with the R package caret): the spectra as a
# curve object on the wavelength grid and the three contents as vectors, and the same as a
# data frame with a curve column. Run from the package directory:
# Rscript tools/make-tecator.R [source directory]
args <- commandArgs(trailingOnly = TRUE)
src <- if (length(args)) args[[1]] else "../../shared/data"
env <- new.env()
load(file.path(src, "tecator.rda"), envir = env)
tec <- env$tecator
spectra <- unname(tec$absorbance)
tecator <- list(
  absorbance = structure(list(values = spectra, grid = as.double(tec$wavelength),
                              name = "absorbance", label = "absorbance", unit = NULL,
                              smoothing = NULL), class = "qv_curves"),
  fat = unname(tec$endpoints[, "fat"]),
  water = unname(tec$endpoints[, "water"]),
  protein = unname(tec$endpoints[, "protein"])
)
save(tecator, file = "data/tecator.rda", compress = "xz")

# the customary split: rows 1 to 129 train, 130 to 215 test
tecator_df <- structure(list(absorbance = tecator$absorbance, fat = tecator$fat,
                              water = tecator$water, protein = tecator$protein,
                              set = factor(rep(c("train", "test"), c(129, 86)),
                                           levels = c("train", "test"))),
                         row.names = .set_row_names(215L), class = "data.frame")
save(tecator_df, file = "data/tecator_df.rda", compress = "xz")
