# Stability and held-out error of fit_ff's tuning choices on small samples: one fold
# partition against repeated ones, the rule "min" against "1se".
# Usage: nice Rscript bench/stability.R
#   choices: fit_ff defaults on weather (log-precipitation from temperature) and gait (knee
#     from hip), the 5-fold partitions drawn with seeds 1..10; the span in decades of the
#     chosen tau, lambda and kappa over the seeds, the set of component counts;
#   held-out error: 5 outer folds drawn with seeds 101..106, inner 5-fold partitions drawn
#     with seeds 1..2 in every outer fold (60 fits per row); the held-out squared error over
#     the curves' points, per curve, and its ratio to the full grid's minimum with one
#     partition (the search before the adaptive default), with the standard error of the
#     paired differences;
#   time: the median of 3 fits on all curves;
#   families: fit_ff_nonlinear and fit_mo on the same data, rule "min" against "1se"
#     (tolerance 0.5) with 10 partitions, 5 outer folds drawn with seeds 101..103, inner
#     partitions seed 1.
# Usage: nice Rscript bench/stability.R [part ...], parts "choices", "heldout", "families"
# (default all).
suppressPackageStartupMessages(library(Quorvantel))
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("choices", "heldout", "families")
cat("command: nice Rscript bench/stability.R", parts, "\n")
take <- function(cv, rows) {
  cv$values <- cv$values[rows, , drop = FALSE]
  cv
}
sets <- list(weather = list(x = weather$temperature, y = weather$log_precipitation),
             gait = list(x = gait$hip, y = gait$knee))
# name = list(tuning, partitions); NULL partitions: the default by n
configs <- list(
  "full grid, one partition, min" = list(tuning_grid(search = "grid", rule = "min"), 1L),
  "one partition, min" = list(tuning_grid(rule = "min"), 1L),
  "10 partitions, min" = list(tuning_grid(rule = "min"), NULL),
  "10 partitions, 1se (tolerance 1)" = list(tuning_grid(rule = "1se", tolerance = 1), NULL),
  "default: 10 partitions, 1se (tolerance 0.5)" = list(tuning_grid(), NULL))
folds_of <- function(n, repeats, seed) {
  r <- if (is.null(repeats)) Quorvantel:::default_repeats(n) else repeats
  make_folds(n, 5, seed = seed, repeats = r)
}
span <- function(v) diff(range(log10(v)))
# The ratio of the mean errors e / base and the standard error of the paired differences
# relative to the base, as two table cells.
ratio_cells <- function(e, base) {
  sprintf("%.3f | %.3f", mean(e) / mean(base), stats::sd(e - base) / sqrt(length(e)) / mean(base))
}
# Held-out squared error per curve of fit_fun on data set d: one value per outer fold (5 folds
# per outer seed) and inner partition seed.
held_out <- function(d, fit_fun, tuning, repeats, outer_seeds, inner_seeds) {
  n <- nrow(d$x$values)
  e <- c()
  for (o in outer_seeds) for (test in make_folds(n, 5, seed = o)) {
    train <- setdiff(seq_len(n), test)
    yte <- d$y$values[test, , drop = FALSE]
    for (s in inner_seeds) {
      f <- fit_fun(take(d$x, train), take(d$y, train),
                   folds = folds_of(length(train), repeats, s), tuning = tuning)
      e <- c(e, sum((predict(f, take(d$x, test)) - yte)^2) / ncol(yte) / length(test))
    }
  }
  e
}

if ("choices" %in% parts) {
  cat("\n## Choices over 10 fold partitions (seeds 1..10)\n\n")
  cat("| data | search | tau / lambda / kappa span (decades) | components | time (s) |\n")
  cat("|---|---|---|---|---|\n")
  for (name in names(sets)) {
    d <- sets[[name]]
    n <- nrow(d$x$values)
    for (cfg in names(configs)) {
      tg <- configs[[cfg]][[1]]
      ch <- t(vapply(1:10, function(s) {
        f <- fit_ff(d$x, d$y, folds = folds_of(n, configs[[cfg]][[2]], s), tuning = tg)
        unlist(f$chosen[c("tau", "lambda", "kappa", "n_comp")])
      }, numeric(4)))
      t <- vapply(1:3, function(s) {
        system.time(fit_ff(d$x, d$y, folds = folds_of(n, configs[[cfg]][[2]], s),
                           tuning = tg))[["elapsed"]]
      }, 0)
      cat(sprintf("| %s | %s | %g / %g / %g | %s | %.2f |\n", name, cfg, span(ch[, "tau"]),
                  span(ch[, "lambda"]), span(ch[, "kappa"]),
                  paste(sort(unique(ch[, "n_comp"])), collapse = ", "), stats::median(t)))
    }
  }
}

if ("heldout" %in% parts) {
  cat("\n## Held-out error (5 outer folds, seeds 101..106; inner partitions seeds 1..2)\n\n")
  cat("| data | search | held-out error | ratio to the full grid's | paired SE of the ratio |\n")
  cat("|---|---|---|---|---|\n")
  for (name in names(sets)) {
    d <- sets[[name]]
    errors <- lapply(configs, function(cfg) held_out(d, fit_ff, cfg[[1]], cfg[[2]], 101:106, 1:2))
    base <- errors[[1]]
    for (cfg in names(configs)) {
      e <- errors[[cfg]]
      cat(sprintf("| %s | %s | %.5g | %s |\n", name, cfg, mean(e), ratio_cells(e, base)))
    }
  }
}

if ("families" %in% parts) {
  cat("\n## Other families: rule min against 1se (tolerance 0.5), 10 partitions\n\n")
  cat("| data | family | min | 1se | ratio | paired SE of the ratio |\n|---|---|---|---|---|---|\n")
  for (name in names(sets)) {
    d <- sets[[name]]
    for (family in c("fit_ff_nonlinear", "fit_mo")) {
      e <- lapply(c(min = "min", `1se` = "1se"), function(rule) {
        held_out(d, match.fun(family), tuning_grid(rule = rule), 10L, 101:103, 1)
      })
      cat(sprintf("| %s | %s | %.5g | %.5g | %s |\n", name, family, mean(e$min),
                  mean(e$`1se`), ratio_cells(e$`1se`, e$min)))
    }
  }
}
