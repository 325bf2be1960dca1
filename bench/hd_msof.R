# Many functional predictors, few of them active: 20 predictors, 3 active, two scalar
# responses. Fits the cross-validated high-dimensional scalar-on-function model, reports the
# group norms of the chosen weights, the held-out prediction error against predicting the
# training mean, the time taken, and that shifting the responses by a constant leaves the
# cross-validation choice unchanged.
# Run after `make install`:  Rscript bench/hd_msof.R [n]   (n training curves, default 120)
#   Rscript bench/hd_msof.R <n> time   fits once and prints only the time line and the choice
#   (bench/run.sh compares the builds and the sizes this way).
# The library given by R_LIBS (bench/run.sh passes each build), else the private one.
if (!nzchar(Sys.getenv("R_LIBS")) && dir.exists(".lib")) .libPaths(c(normalizePath(".lib"), .libPaths()))
library(Quorvantel)
qv_call <- function(name, ...) .Call(paste0("_Quorvantel_", name), ..., PACKAGE = "Quorvantel")

bspline_basis <- function(grid, n_basis, derivs = 0) {
  inner <- seq(0, 1, length.out = n_basis - 2)[-c(1, n_basis - 2)]
  knots <- c(rep(0, 4), inner, rep(1, 4))
  t(splines::splineDesign(knots, grid, ord = 4, derivs = rep(derivs, length(grid))))
}
gram <- function(b, w) (b %*% (w * t(b)) + t(b %*% (w * t(b)))) / 2
random_smooth_curves <- function(n, grid) {
  out <- matrix(0, n, length(grid))
  for (k in 1:4) {
    out <- out + outer(rnorm(n, sd = 1 / k), sin(2 * pi * k * grid)) +
      outer(rnorm(n, sd = 1 / k), cos(2 * pi * k * grid))
  }
  out + rnorm(n)
}

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 120L
time_only <- length(args) >= 2 && args[[2]] == "time"
set.seed(2024)
n_test <- 200
J <- 20
L <- 8
active <- c(2, 7, 15)
grid <- seq(0, 1, length.out = 50)
basis <- rep(list(t(bspline_basis(grid, L))), J)
quad <- seq(0, 1, length.out = 801)
w <- (1 / 800) / 3 * c(1, rep(c(4, 2), length.out = 799), 1)
k0 <- gram(bspline_basis(quad, L), w)
k1 <- gram(bspline_basis(quad, L, 2), w)
coef_fun <- list(sin(2 * pi * grid), 2 * cos(pi * grid), 3 * grid^2)
simulate <- function(m) {
  x <- lapply(seq_len(J), function(j) random_smooth_curves(m, grid))
  lin <- sapply(seq_along(active), function(a) x[[active[a]]] %*% coef_fun[[a]] / length(grid))
  y <- cbind(lin %*% c(1, 1, 1), lin %*% c(1, -1, 0.5)) + 0.1 * matrix(rnorm(2 * m), m)
  list(x = x, y = y)
}
train <- simulate(n)
test <- simulate(n_test)
pairs <- as.matrix(expand.grid(tau = c(0.1, 1), lambda = c(0.3, 0.6, 0.9)))
param <- list(NULL, c(1e-4, 1e-2), k0, k1, L, NULL, pairs)
id <- sample(rep(1:5, length.out = n))
folds <- lapply(1:5, function(f) which(id == f))

fit_with <- function(y) {
  set.seed(5)
  out <- NULL
  elapsed <- system.time(capture.output(
    out <- qv_call("cv_hd_msof", train$x, y, basis, param, folds, 5L, 0.05)))[["elapsed"]]
  list(fit = out, elapsed = elapsed)
}
run <- fit_with(train$y)
fit <- run$fit
cat(sprintf("cv_hd_msof: n = %d, %d predictors x %d basis functions, %d triples, 5 folds: %.2f s\n",
            n, J, L, length(param[[2]]) * nrow(pairs), run$elapsed))
cat(sprintf("chosen: K = %d, eta = %g, tau = %g, lambda = %g, CV error = %.10g\n", fit$opt.K,
            fit$opt.eta, fit$opt.tau, fit$opt.lambda, fit$min.error))
if (time_only) quit(save = "no")
beta <- fit$Beta[, seq_len(fit$opt.K), drop = FALSE]
norms <- sapply(seq_len(J), function(j) sqrt(sum(beta[(j - 1) * L + 1:L, ]^2)))
cat("group norms of the chosen weights (active predictors marked *):\n")
cat(paste0(sprintf("%d%s %.4f", seq_len(J), ifelse(seq_len(J) %in% active, "*", " "), norms),
           collapse = "\n"), "\n")
cat(sprintf("largest three groups: %s (active: %s)\n",
            paste(sort(order(norms, decreasing = TRUE)[1:3]), collapse = ", "),
            paste(active, collapse = ", ")))
pred <- qv_call("get_pred_msof", test$x, fit$X.scale, fit$XbTransInv, beta, fit$normTransInv,
                fit$mu.x, basis, train$y, n_test, L, J)
mse <- colMeans((test$y - pred)^2)
mse_mean <- colMeans(sweep(test$y, 2, colMeans(train$y))^2)
cat(sprintf("held-out MSE per response: %s; predicting the training mean: %s\n",
            paste(sprintf("%.4f", mse), collapse = ", "),
            paste(sprintf("%.4f", mse_mean), collapse = ", ")))
shifted <- fit_with(train$y + 100)$fit
cat(sprintf("responses shifted by 100: K = %d, CV error = %.4f (unchanged: %s)\n",
            shifted$opt.K, shifted$min.error,
            isTRUE(all.equal(shifted$min.error, fit$min.error, tolerance = 1e-7)) &&
              shifted$opt.K == fit$opt.K))
