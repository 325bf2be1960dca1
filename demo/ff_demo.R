# Function-on-function regression with Quorvantel.
#
# Simulates two functional predictors and a functional response with known coefficient
# surfaces beta_1(s, t) and beta_2(s, t), fits the model by cross-validation with
# C_cv_ff_sig, predicts held-out curves and draws the true and estimated surfaces.
# Run from the package directory with `make demo`; the picture goes to out/ff_demo.png.
suppressPackageStartupMessages(library(Quorvantel))
set.seed(20240611)

n_fit <- 200    # curves used for fitting and cross-validation
n_new <- 100    # held-out curves for the prediction check
s_grid <- seq(0, 1, length.out = 80)   # where the predictor curves are observed
t_grid <- seq(0, 1, length.out = 60)   # where the response curves are observed

# ---- Bases and penalties ------------------------------------------------------------------
source("demo/bases.R")

# ---- Simulated data ---------------------------------------------------------------------
# Smooth random predictor curves: random combinations of 15 B-splines.
random_curves <- function(n, grid) matrix(rnorm(n * 15), n) %*% bspline(grid, 15)
beta_true <- list(
  outer(s_grid, t_grid, function(s, t) 4 * sin(pi * s) * cos(1.5 * pi * t)),
  outer(s_grid, t_grid, function(s, t) 3 * exp(-((s - t)^2) / 0.05))
)
mu_true <- sin(2 * pi * t_grid)

n_all <- n_fit + n_new
x_all <- list(random_curves(n_all, s_grid), random_curves(n_all, s_grid))
# y_j(t) = mu(t) + sum_i integral x_ij(s) beta_i(s, t) ds + noise (integrals by Riemann sums)
signal <- matrix(mu_true, n_all, length(t_grid), byrow = TRUE)
for (i in 1:2) signal <- signal + x_all[[i]] %*% beta_true[[i]] / length(s_grid)
y_all <- signal + matrix(rnorm(n_all * length(t_grid), sd = 0.3), n_all)

fit_rows <- 1:n_fit
new_rows <- n_fit + 1:n_new

# ---- Fitting settings: bases, penalties, tuning grids and folds ----------------------------
q_x <- 10
q_y <- 12
basis_x <- bspline(s_grid, q_x)
basis_y <- bspline(t_grid, q_y)

lambda_grid <- 10^c(-3, -2, -1, 0)
tau_grid <- 10^c(-6, -4, -2)
kappa_grid <- 10^c(-7, -5, -3)
fold_id <- sample(rep(1:5, length.out = n_fit))
folds <- lapply(1:5, function(f) which(fold_id == f))

# Settings lists, laid out by position as the routine reads them.
x_param_list <- list(NULL, lambda_grid, NULL, list(basis_x, basis_x), penalty_pair(q_x),
                     tau_grid)
y_param_list <- list(NULL, kappa_grid, NULL, basis_y, NULL, NULL, penalty_pair(q_y))

# ---- Fit ---------------------------------------------------------------------------------
x_fit <- lapply(x_all, function(x) x[fit_rows, ])
elapsed <- system.time(
  fit <- .Call("_Quorvantel_C_cv_ff_sig", list(s_grid, s_grid), x_fit, y_all[fit_rows, ],
               x_param_list, y_param_list, folds, 10L, 1e-3, PACKAGE = "Quorvantel")
)[["elapsed"]]

cat(sprintf("Fitted %d curves in %.1f s\n", n_fit, elapsed))
cat(sprintf("chosen tau = %g, lambda = %g, kappa = %g, K = %d components\n",
            fit$opt_tau, fit$opt_lambda, fit$opt_kappa, fit$opt_K))
cat(sprintf("cross-validation error (summed over folds) = %.4g\n", fit$min_error))

# ---- Held-out prediction -----------------------------------------------------------------
# Response basis coefficients = mu + sum_i B_i^T c_i, with c_i = M_i x_i / T_i.
coef_new <- matrix(fit$mu.expan.coef, n_new, q_y, byrow = TRUE)
for (i in 1:2) {
  c_i <- x_all[[i]][new_rows, ] %*% t(basis_x) / length(s_grid)
  coef_new <- coef_new + c_i %*% fit$beta.expan.coef[[i]]
}
pred_new <- coef_new %*% basis_y
y_new <- y_all[new_rows, ]
spread <- sum(sweep(y_new, 2, colMeans(y_new))^2)
rel_error <- function(pred) sum((y_new - pred)^2) / spread
mean_curve <- matrix(colMeans(y_all[fit_rows, ]), n_new, length(t_grid), byrow = TRUE)
cat(sprintf("relative prediction error on %d held-out curves: fit %.3f, mean curve %.3f, true signal (noise only) %.3f\n",
            n_new, rel_error(pred_new), rel_error(mean_curve), rel_error(signal[new_rows, ])))

# ---- Coefficient surfaces ----------------------------------------------------------------
beta_hat <- lapply(fit$beta.expan.coef, function(b) t(basis_x) %*% b %*% basis_y)
for (i in 1:2) {
  cat(sprintf("relative L2 error of the estimated surface beta_%d: %.3f\n", i,
              sqrt(sum((beta_hat[[i]] - beta_true[[i]])^2) / sum(beta_true[[i]]^2))))
}

dir.create("out", showWarnings = FALSE)
png_file <- file.path("out", "ff_demo.png")
png(png_file, width = 1000, height = 900, res = 110,
    type = if (capabilities("cairo")) "cairo" else "Xlib")
par(mfrow = c(2, 2), mar = c(4, 4, 3, 1))
palette <- hcl.colors(64, "Blue-Red 3")
for (i in 1:2) {
  zlim <- c(-1, 1) * max(abs(c(beta_true[[i]], beta_hat[[i]])))
  for (panel in list(list(beta_true[[i]], "true"), list(beta_hat[[i]], "estimated"))) {
    image(s_grid, t_grid, panel[[1]], zlim = zlim, col = palette, xlab = "s (predictor)",
          ylab = "t (response)", main = sprintf("beta_%d(s, t), %s", i, panel[[2]]))
    contour(s_grid, t_grid, panel[[1]], add = TRUE, nlevels = 8, drawlabels = FALSE)
  }
}
invisible(dev.off())
cat("wrote", png_file, "\n")
