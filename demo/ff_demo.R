# Function-on-function regression with Quorvantel's R functions.
#
# Simulates two functional predictors and a functional response with known coefficient
# surfaces beta_1(s, t) and beta_2(s, t), fits the model by cross-validation with fit_ff(),
# predicts held-out curves and draws the true and estimated surfaces.
# Run from the package directory with `make demo`; the picture goes to out/ff_demo.png.
suppressPackageStartupMessages(library(Quorvantel))
set.seed(20240611)

n_fit <- 200    # curves used for fitting and cross-validation
n_new <- 100    # held-out curves for the prediction check
s_grid <- seq(0, 1, length.out = 80)   # where the predictor curves are observed
t_grid <- seq(0, 1, length.out = 60)   # where the response curves are observed

# ---- Simulated data ---------------------------------------------------------------------
source("demo/bases.R")
# Smooth random predictor curves: random combinations of 15 B-splines.
random_curves <- function(n, grid) matrix(rnorm(n * 15), n) %*% bspline(grid, 15)
beta_true <- list(
  s1 = outer(s_grid, t_grid, function(s, t) 4 * sin(pi * s) * cos(1.5 * pi * t)),
  s2 = outer(s_grid, t_grid, function(s, t) 3 * exp(-((s - t)^2) / 0.05))
)
mu_true <- sin(2 * pi * t_grid)
n_all <- n_fit + n_new
x_all <- list(s1 = random_curves(n_all, s_grid), s2 = random_curves(n_all, s_grid))
# y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds + noise (trapezoid rule)
w <- c(diff(s_grid), 0) / 2 + c(0, diff(s_grid)) / 2
signal <- matrix(mu_true, n_all, length(t_grid), byrow = TRUE)
for (i in 1:2) signal <- signal + x_all[[i]] %*% (w * beta_true[[i]])
y_all <- signal + matrix(rnorm(n_all * length(t_grid), sd = 0.3), n_all)

fit_rows <- 1:n_fit
new_rows <- n_fit + 1:n_new
x <- lapply(x_all, function(v) curves(v[fit_rows, ], s_grid))
y <- curves(y_all[fit_rows, ], t_grid)

# ---- Fit ---------------------------------------------------------------------------------
elapsed <- system.time(fit <- fit_ff(x, y, folds = make_folds(n_fit, 5, seed = 1)))[["elapsed"]]
cat(sprintf("Fitted %d curves in %.1f s\n", n_fit, elapsed))
print(fit)

# ---- Held-out prediction -----------------------------------------------------------------
pred_new <- predict(fit, lapply(x_all, function(v) curves(v[new_rows, ], s_grid)))
y_new <- y_all[new_rows, ]
spread <- sum(sweep(y_new, 2, colMeans(y_new))^2)
rel_error <- function(pred) sum((y_new - pred)^2) / spread
mean_curve <- matrix(colMeans(y_all[fit_rows, ]), n_new, length(t_grid), byrow = TRUE)
cat(sprintf("relative prediction error on %d held-out curves: fit %.3f, mean curve %.3f, true signal (noise only) %.3f\n",
            n_new, rel_error(pred_new), rel_error(mean_curve), rel_error(signal[new_rows, ])))

# ---- Coefficient surfaces ----------------------------------------------------------------
beta_hat <- coef(fit)$beta
for (i in 1:2) {
  cat(sprintf("relative L2 error of the estimated surface beta_%d: %.3f\n", i,
              sqrt(sum((beta_hat[[i]] - beta_true[[i]])^2) / sum(beta_true[[i]]^2))))
}

dir.create("out", showWarnings = FALSE)
png_file <- file.path("out", "ff_demo.png")
# a row per predictor (true and estimated surface, one colour key for both, symmetric
# about 0 so that equal shades are equal magnitudes)
png(png_file, width = 1150, height = 900, res = 110,
    type = if (capabilities("cairo")) "cairo" else "Xlib")
layout(matrix(1:6, 2, byrow = TRUE), widths = c(1, 1, 0.22))
palette <- hcl.colors(64, "Blue-Red 3")
for (i in 1:2) {
  m <- max(abs(c(beta_true[[i]], beta_hat[[i]])))
  breaks <- seq(-m, m, length.out = 65)
  par(mar = c(4, 4, 3, 1))
  for (panel in list(list(beta_true[[i]], "true"), list(unname(beta_hat[[i]]), "estimated"))) {
    image(s_grid, t_grid, panel[[1]], breaks = breaks, col = palette, useRaster = TRUE,
          xlab = sprintf("s%d argument", i), ylab = "response argument",
          main = sprintf("beta_%d(s, t), %s", i, panel[[2]]))
    contour(s_grid, t_grid, panel[[1]], add = TRUE, nlevels = 8, labcex = 0.7, col = "grey25")
    box()
  }
  par(mar = c(4, 1, 3, 3.5))
  mids <- (breaks[-1] + breaks[-65]) / 2
  image(1, mids, matrix(mids, 1), breaks = breaks, col = palette, axes = FALSE, xlab = "",
        ylab = "", useRaster = TRUE)
  axis(4, las = 1)
  box()
}
invisible(dev.off())
cat("wrote", png_file, "\n")
