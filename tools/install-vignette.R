# Builds the vignette with the installed package and adds it to that installation, so that
# vignette() and browseVignettes() find it after `make install` (R CMD INSTALL of a source
# directory installs only vignettes that were built beforehand, by R CMD build).
# Usage: Rscript tools/install-vignette.R <library>
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else ".lib"
pkg_dir <- file.path(lib, "Quorvantel")
if (!dir.exists(pkg_dir)) stop("no installed package in ", lib, call. = FALSE)
sources <- list.files("vignettes", pattern = "[.]Rmd$", full.names = TRUE)
work <- tempfile("vignettes-")
dir.create(work)
doc_dir <- file.path(pkg_dir, "doc")
dir.create(doc_dir, showWarnings = FALSE)
index <- data.frame(File = character(), Title = character(), PDF = character(),
                    R = character(), stringsAsFactors = FALSE)
depends <- list()
keywords <- list()
for (src in sources) {
  file.copy(src, work, overwrite = TRUE)
  local_src <- file.path(work, basename(src))
  .libPaths(c(lib, .libPaths()))
  output <- tools::buildVignette(local_src, dir = work, tangle = TRUE, quiet = TRUE)
  lines <- readLines(src, warn = FALSE)
  title <- sub(".*\\\\VignetteIndexEntry\\{([^}]*)\\}.*", "\\1",
               grep("VignetteIndexEntry", lines, value = TRUE)[1])
  html <- basename(output[grepl("[.]html$", output)][1])
  code <- basename(output[grepl("[.]R$", output)][1])
  file.copy(file.path(work, c(basename(src), html, code)), doc_dir, overwrite = TRUE)
  index[nrow(index) + 1L, ] <- list(basename(src), title, html, code)
  depends[[length(depends) + 1L]] <- character()
  keywords[[length(keywords) + 1L]] <- character()
}
index$Depends <- depends
index$Keywords <- keywords
saveRDS(index, file.path(pkg_dir, "Meta", "vignette.rds"))
unlink(file.path(doc_dir, "index.html"))
tools:::.writeVignetteHtmlIndex("Quorvantel", file.path(doc_dir, "index.html"), index)
cat(sprintf("vignette%s installed into %s\n", if (nrow(index) == 1L) "" else "s", doc_dir))
