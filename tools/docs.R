# Regenerates NAMESPACE and man/ with roxygen2. The R code is sourced rather than compiled
# (the help pages need no native code), and the data sets are loaded into the same
# environment so that their documentation finds them.
load_with_data <- function(path) {
  env <- roxygen2::load_source(path)
  for (f in list.files(file.path(path, "data"), pattern = "\\.rda$", full.names = TRUE)) {
    load(f, envir = env)
  }
  env
}
roxygen2::roxygenise(load_code = load_with_data)
