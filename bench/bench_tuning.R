# The tuning search measured as users meet it. Usage: Rscript bench/bench_tuning.R <part>
#   cost       default fit_ff (adaptive search) against one setting and the full grid, side
#              by side, at n = 20000 curves of 50 points (one predictor);
#   heldout    held-out error on weather and gait (outer 5 folds, twice; inner 5 folds) of the
#              full grid, the adaptive search with the minimum and with the 1se rule;
#   stability  over 10 fold partitions of weather and gait: the span (decades) of the chosen
#              tau, lambda and kappa and the number of distinct component counts.
suppressPackageStartupMessages(library(Quorvantel))
part <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(part)) part <- "cost"
rules <- list(grid = tuning_grid(search = "grid"), adaptive = tuning_grid(),
              adaptive_1se = tuning_grid(rule = "1se"))
data_sets <- list(weather = list(x = weather$temperature, y = weather$log_precipitation),
                  gait = list(x = gait$hip, y = gait$knee))
take <- function(cv, rows) {
  cv$values <- cv$values[rows, , drop = FALSE]
  cv
}

if (part == "cost") {
  set.seed(1)
  n <- 2e4
  grid <- seq(0, 1, length.out = 50)
  xv <- matrix(rnorm(n * 8), n) %*% t(sapply(1:8, function(k) sin(k * pi * grid)))
  yv <- xv %*% outer(grid, grid, function(s, t) sin(pi * s) * cos(pi * t)) / 50 +
    matrix(rnorm(n * 50, sd = 0.2), n)
  x <- curves(xv, grid)
  y <- curves(yv, grid)
  folds <- make_folds(n, 5, seed = 1)
  runs <- list(one_setting = tuning_grid(tau = 1e-2, lambda = 1e-2, kappa = 1e-3),
               default = tuning_grid(), default_1se = tuning_grid(rule = "1se"),
               full_grid = tuning_grid(search = "grid"))
  base <- NA
  for (name in names(runs)) {
    t <- system.time(fit <- fit_ff(x, y, tuning = runs[[name]], folds = folds))[["elapsed"]]
    if (name == "one_setting") base <- t
    cat(sprintf("%-12s %7.2f s  %5.1fx  blocks %3d  cv error %.6g\n", name, t, t / base,
                nrow(fit$cv_profile), fit$cv_error))
  }
}

if (part == "heldout") {
  for (ds in names(data_sets)) {
    d <- data_sets[[ds]]
    n <- nrow(d$x$values)
    err <- NULL
    for (rep in 1:2) for (k in 1:5) {
      test <- make_folds(n, 5, seed = 100 + rep)[[k]]
      train <- setdiff(seq_len(n), test)
      inner <- make_folds(length(train), 5, seed = 10 * rep + k)
      err <- rbind(err, vapply(rules, function(tg) {
        fit <- fit_ff(take(d$x, train), take(d$y, train), tuning = tg, folds = inner)
        mean((predict(fit, take(d$x, test)) - d$y$values[test, ])^2)
      }, 0))
    }
    cat(ds, "held-out error (mean of 10):",
        paste(sprintf("%s %.4g", names(rules), colMeans(err)), collapse = ", "), "\n")
  }
}

if (part == "stability") {
  for (ds in names(data_sets)) {
    d <- data_sets[[ds]]
    n <- nrow(d$x$values)
    for (rule in names(rules)) {
      ch <- t(vapply(1:10, function(seed) {
        unlist(fit_ff(d$x, d$y, tuning = rules[[rule]], folds = make_folds(n, 5, seed = seed))$chosen)
      }, numeric(4)))
      span <- function(v) diff(range(log10(v)))
      cat(sprintf("%-8s %-13s tau %4.1f  lambda %4.1f  kappa %4.1f decades; components %s\n",
                  ds, rule, span(ch[, "tau"]), span(ch[, "lambda"]), span(ch[, "kappa"]),
                  paste(sort(unique(ch[, "n_comp"])), collapse = ",")))
    }
  }
}
