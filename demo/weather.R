# Real curves: predict the log-precipitation curve of a Canadian weather station from its
# temperature curve (daily averages at 35 stations, Environment Canada, 1960-1994; the data
# set ships with the package as `weather`). Leave-one-station-out cross-validation with
# fit_ff(), then a fit on 28 stations that predicts the other 7.
suppressPackageStartupMessages(library(Quorvantel))
temp <- weather$temperature
log_prec <- weather$log_precipitation
n <- nrow(temp$values)

fit <- fit_ff(temp, log_prec, folds = as.list(seq_len(n)))   # leave one station out
print(fit)

test <- seq(5, n, by = 5)
fit_28 <- fit_ff(temp[-test], log_prec[-test], folds = as.list(seq_len(n - length(test))))
pred <- predict(fit_28, temp[test])
observed <- log_prec$values[test, ]
err_fit <- sum((observed - pred)^2) / length(test) / 365
err_mean <- sum(sweep(observed, 2, colMeans(log_prec$values[-test, ]))^2) / length(test) / 365
cat(sprintf("7 held-out stations (%s): mean squared error %.4f, training mean curve %.4f (ratio %.2f)\n",
            paste(rownames(temp$values)[test], collapse = ", "), err_fit, err_mean,
            err_fit / err_mean))

dir.create("out", showWarnings = FALSE)
png_file <- file.path("out", "weather.png")
# three panels in a row: the heat map with its colour key, the intercept, the fitted curves
png(png_file, width = 1500, height = 520, res = 110,
    type = if (capabilities("cairo")) "cairo" else "Xlib")
plot(fit, which = c("surface", "intercept", "fitted"),
     main = "Log-precipitation from temperature, 35 Canadian stations")
invisible(dev.off())
cat("wrote", png_file, "\n")
