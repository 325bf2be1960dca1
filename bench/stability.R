# Stability of fit_ff's tuning choices on small samples, one fold partition (repeats = 1)
# against the default repeats by n, rules "min" and "1se".
# Usage: nice Rscript bench/stability.R [repeats ...]   (extra repeats to compare, e.g. 5 20)
#   stability: fit_ff defaults on weather (log-precipitation from temperature) and gait (knee
#     from hip), the 5-fold partitions drawn with seeds 1..10; the span in decades of the
#     chosen tau, lambda and kappa over the seeds, the set of component counts;
#   held-out error: 5 outer folds drawn with seeds 101..104 (101 as bench/real_data.R), inner
#     5-fold partitions drawn with seeds 1..3 in every outer fold; the held-out squared error
#     over the curves' points, per curve, averaged over the outer and inner seeds;
#   time: the median of 3 default fits on all curves.
suppressPackageStartupMessages(library(Quorvantel))
extra <- as.integer(commandArgs(TRUE))
cat("command: nice Rscript bench/stability.R", paste(extra), "\n")
take <- function(cv, rows) {
  cv$values <- cv$values[rows, , drop = FALSE]
  cv
}
sets <- list(weather = list(x = weather$temperature, y = weather$log_precipitation),
             gait = list(x = gait$hip, y = gait$knee))
configs <- list(today = 1L, default = NULL)
for (r in extra) configs[[paste0("repeats_", r)]] <- r
folds_of <- function(n, repeats, seed) {
  r <- if (is.null(repeats)) Quorvantel:::default_repeats(n) else repeats
  make_folds(n, 5, seed = seed, repeats = r)
}
span <- function(v) diff(range(log10(v)))

cat("\n## Choices over 10 fold partitions (seeds 1..10)\n\n")
cat("| data | folds | rule | tau span | lambda span | kappa span | components | tau values |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (name in names(sets)) {
  d <- sets[[name]]
  n <- nrow(d$x$values)
  for (cfg in names(configs)) {
    for (rule in c("min", "1se")) {
      ch <- t(vapply(1:10, function(s) {
        f <- fit_ff(d$x, d$y, folds = folds_of(n, configs[[cfg]], s),
                    tuning = tuning_grid(rule = rule))
        unlist(f$chosen[c("tau", "lambda", "kappa", "n_comp")])
      }, numeric(4)))
      r <- if (is.null(configs[[cfg]])) Quorvantel:::default_repeats(n) else configs[[cfg]]
      cat(sprintf("| %s | %s (5 x %d) | %s | %g | %g | %g | {%s} | %s |\n", name, cfg, r, rule,
                  span(ch[, "tau"]), span(ch[, "lambda"]), span(ch[, "kappa"]),
                  paste(sort(unique(ch[, "n_comp"])), collapse = ", "),
                  paste(format(ch[, "tau"], digits = 2), collapse = " ")))
    }
  }
}

cat("\n## Held-out error (5 outer folds, seeds 101..104; inner partitions seeds 1..3)\n\n")
cat("| data | folds | rule | held-out error | relative to today's min |\n|---|---|---|---|---|\n")
for (name in names(sets)) {
  d <- sets[[name]]
  n <- nrow(d$x$values)
  outer_seeds <- 101:104
  inner_seeds <- 1:3
  base <- NULL
  for (cfg in names(configs)) {
    for (rule in c("min", "1se")) {
      err <- 0
      for (o in outer_seeds) for (test in make_folds(n, 5, seed = o)) {
        train <- setdiff(seq_len(n), test)
        yte <- d$y$values[test, , drop = FALSE]
        for (s in inner_seeds) {
          f <- fit_ff(take(d$x, train), take(d$y, train),
                      folds = folds_of(length(train), configs[[cfg]], s),
                      tuning = tuning_grid(rule = rule))
          err <- err + sum((predict(f, take(d$x, test)) - yte)^2) / ncol(yte)
        }
      }
      err <- err / (n * length(outer_seeds) * length(inner_seeds))
      if (is.null(base)) base <- err
      cat(sprintf("| %s | %s | %s | %.5g | %.3f |\n", name, cfg, rule, err, err / base))
    }
  }
}

cat("\n## Time of one default fit (median of 3, seconds)\n\n")
cat("| data | folds | time |\n|---|---|---|\n")
for (name in names(sets)) {
  d <- sets[[name]]
  n <- nrow(d$x$values)
  for (cfg in names(configs)) {
    t <- vapply(1:3, function(s) {
      folds <- folds_of(n, configs[[cfg]], s)
      system.time(fit_ff(d$x, d$y, folds = folds))[["elapsed"]]
    }, 0)
    cat(sprintf("| %s | %s | %.2f |\n", name, cfg, stats::median(t)))
  }
}
