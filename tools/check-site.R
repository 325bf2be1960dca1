# Checks the built documentation site; called by tools/site.sh as
#   Rscript tools/check-site.R <site> <check dir> <page> ...
# Every page: its main content is not empty (a few words at least), every image it shows
# exists and is an image, no example or chunk printed an error, and every internal link (file
# and #anchor) resolves.
# The pages given after the check dir were also rendered by Chromium into <check dir>: their
# rendered DOM must hold the content and the figures of the page, and their screenshot must
# show more than a blank page does.
args <- commandArgs(trailingOnly = TRUE)
site <- normalizePath(args[1])
shots <- args[2]
rendered <- args[-(1:2)]

problems <- character()
problem <- function(page, fmt, ...) {
  problems <<- c(problems, paste0(page, ": ", sprintf(fmt, ...)))
}

pages <- list.files(site, pattern = "\\.html$", recursive = TRUE)
docs <- lapply(file.path(site, pages), xml2::read_html)
names(docs) <- pages
ids <- lapply(docs, function(d) xml2::xml_attr(xml2::xml_find_all(d, "//*[@id]"), "id"))

is_external <- function(ref) grepl("^([a-z][a-z0-9+.-]*:|//)", ref, ignore.case = TRUE)

# Resolves a site-relative reference from a page to a path under the site, or NA when it
# leaves the site.
resolve <- function(page, path) {
  parts <- strsplit(file.path(dirname(page), path), "/", fixed = TRUE)[[1]]
  out <- character()
  for (p in parts) {
    if (p == "." || p == "") next
    if (p == "..") {
      if (!length(out)) return(NA_character_)
      out <- out[-length(out)]
    } else {
      out <- c(out, p)
    }
  }
  paste(out, collapse = "/")
}

image_kind <- function(file) {
  head <- readBin(file, "raw", 8L)
  if (length(head) >= 8 && identical(head[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a,
                                                          0x1a, 0x0a)))) return("png")
  if (length(head) >= 3 && identical(head[1:3], as.raw(c(0xff, 0xd8, 0xff)))) return("jpeg")
  if (grepl("<svg", paste(readLines(file, n = 5L, warn = FALSE), collapse = " "))) return("svg")
  NA_character_
}

content_of <- function(doc) xml2::xml_find_first(doc, "//main")

check_page <- function(page, doc) {
  main <- content_of(doc)
  if (inherits(main, "xml_missing")) {
    problem(page, "no <main> element")
    return(invisible())
  }
  words <- strsplit(trimws(xml2::xml_text(main)), "\\s+")[[1]]
  if (length(words) < 3) problem(page, "blank page (%d words of content)", length(words))
  errs <- xml2::xml_find_all(main, ".//*[contains(concat(' ', @class, ' '), ' r-err ')]")
  if (length(errs)) {
    problem(page, "an example or chunk printed an error: %s",
            substr(trimws(xml2::xml_text(errs[[1]])), 1, 120))
  }
  # pkgdown's page header holds an empty logo placeholder when the package has no logo.
  figures <- xml2::xml_find_all(doc, "//img[@src and not(@src = '' and @class = 'logo')]")
  for (src in xml2::xml_attr(figures, "src")) {
    if (is_external(src)) {
      if (!grepl("^data:image/", src)) problem(page, "image from outside the site: %s", src)
      next
    }
    target <- resolve(page, sub("[?#].*$", "", src))
    file <- file.path(site, target)
    if (is.na(target) || !file_test("-f", file) || file.size(file) == 0) {
      problem(page, "missing figure %s", src)
    } else if (is.na(image_kind(file))) {
      problem(page, "figure %s is not an image", src)
    }
  }
  for (href in xml2::xml_attr(xml2::xml_find_all(doc, "//a[@href]"), "href")) {
    if (is_external(href) || !nzchar(href)) next
    path <- sub("#.*$", "", href)
    anchor <- if (grepl("#", href, fixed = TRUE)) sub("^[^#]*#", "", href) else ""
    target <- if (nzchar(path)) resolve(page, path) else page
    if (is.na(target)) {
      problem(page, "link leaves the site: %s", href)
      next
    }
    file <- file.path(site, target)
    if (dir.exists(file)) {
      target <- if (nzchar(target)) paste0(target, "/index.html") else "index.html"
      file <- file.path(site, target)
    }
    if (!file.exists(file)) {
      problem(page, "broken link %s", href)
    } else if (nzchar(anchor) && target %in% names(ids) &&
               !(utils::URLdecode(anchor) %in% ids[[target]])) {
      problem(page, "broken anchor %s", href)
    }
  }
}

for (page in pages) check_page(page, docs[[page]])

# The pages as Chromium rendered them.
png_size <- function(file) {
  head <- readBin(file, "raw", 24L)
  if (length(head) < 24 || image_kind(file) != "png") return(c(NA, NA))
  c(sum(as.integer(head[17:20]) * 256^(3:0)), sum(as.integer(head[21:24]) * 256^(3:0)))
}
blank <- file.path(shots, "blank.png")
if (!file.exists(blank)) problem("chromium", "no screenshot of the blank page")
for (page in rendered) {
  name <- sub("\\.html$", "", basename(page))
  shot <- file.path(shots, paste0(name, ".png"))
  dom <- file.path(shots, paste0(name, ".dom.html"))
  if (!file.exists(shot) || !file.exists(dom) || file.size(dom) == 0) {
    problem(page, "Chromium did not render it (see %s/chromium.log)", shots)
    next
  }
  if (any(is.na(png_size(shot)))) problem(page, "the screenshot is not a PNG image")
  # A screenshot that compresses as well as an empty page shows nothing.
  if (file.exists(blank) && file.size(shot) < 4 * file.size(blank)) {
    problem(page, "the screenshot looks blank (%d bytes; an empty page: %d)",
            file.size(shot), file.size(blank))
  }
  shown <- xml2::read_html(dom)
  main <- content_of(shown)
  words <- if (inherits(main, "xml_missing")) 0L else
    length(strsplit(trimws(xml2::xml_text(main)), "\\s+")[[1]])
  if (words < 20) problem(page, "rendered without content (%d words)", words)
  n_static <- length(xml2::xml_find_all(content_of(docs[[page]]), ".//img[@src != '']"))
  n_shown <- if (inherits(main, "xml_missing")) 0L else
    length(xml2::xml_find_all(main, ".//img[@src != '']"))
  if (n_shown < n_static) {
    problem(page, "rendered with %d of its %d figures", n_shown, n_static)
  }
  cat(sprintf("%-40s rendered: %5d words, %2d figures; screenshot %s (%d x %d)\n", page, words,
              n_shown, shot, png_size(shot)[1], png_size(shot)[2]))
}

n_img <- sum(vapply(docs, function(d) length(xml2::xml_find_all(d, "//main//img[@src != '']")),
                    0L))
cat(sprintf("site: %d pages, %d figures checked\n", length(pages), n_img))
if (length(problems)) {
  cat(problems, sep = "\n")
  cat(sprintf("site check: %d problems\n", length(problems)))
  quit(status = 1)
}
cat("site check: no blank page, no missing figure, no broken internal link\n")
