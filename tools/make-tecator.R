# Builds data/tecator.rda from the Tecator file kept in ../shared/data (StatLib data, as
# distributed with the R package caret): the spectra as a curve object on the wavelength
# grid, and the three contents as vectors. Run from the package directory:
# Rscript tools/make-tecator.R [source directory]
args <- commandArgs(trailingOnly = TRUE)
src <- if (length(args)) args[[1]] else "../../shared/data"
env <- new.env()
load(file.path(src, "tecator.rda"), envir = env)
tec <- env$tecator
spectra <- unname(tec$absorbance)
tecator <- list(
  absorbance = structure(list(values = spectra, grid = as.double(tec$wavelength),
                              name = "absorbance"), class = "qv_curves"),
  fat = unname(tec$endpoints[, "fat"]),
  water = unname(tec$endpoints[, "water"]),
  protein = unname(tec$endpoints[, "protein"])
)
save(tecator, file = "data/tecator.rda", compress = "xz")
