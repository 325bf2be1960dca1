# Times one fit_sof_spiky() call with default settings on simulated 128-point spectra and
# prints its time, the chosen setting and the cross-validation error (so that two builds can
# be compared on the same data and folds).
# Usage: Rscript bench/spiky.R <n> ("setup" as a second argument builds the data only).
suppressPackageStartupMessages(library(Quorvantel))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[[1]]) else 20000L
setup_only <- length(args) >= 2 && args[[2]] == "setup"

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(self), "spiky_data.R"))
d <- spiky_spectra(n)
x <- d$x
y <- d$y
if (setup_only) {
  cat(sprintf("spiky setup n = %d: time 0 s\n", n))
  quit(save = "no")
}
set.seed(2)
t0 <- proc.time()[["elapsed"]]
fit <- fit_sof_spiky(x, y)
sec <- proc.time()[["elapsed"]] - t0
ch <- fit$chosen
cat(sprintf("spiky n = %d: time %.2f s; chosen level %d shift %g lower_bound %g alpha %g lambda %g; cv_error %.12g\n",
            n, sec, ch$level, ch$shift, ch$lower_bound, ch$alpha, ch$lambda, fit$cv_error))
