# Held-out errors on the shipped and common real data with the package's defaults, against
# ridge regression (glmnet), partial least squares (pls) and, for scalar responses, a
# functional linear term in mgcv. Usage: Rscript bench/real_data.R (prints a markdown table).
#   tecator protein / fat / water: spectra 1-172 fitted, 173-215 held out;
#   gasoline (pls package): spectra 1-50 fitted, 51-60 held out (octane);
#   weather (log-precipitation from temperature) and gait (knee from hip): 5 outer folds
#   drawn three times (seeds 101..103; 35 and 39 curves make one split's error noisy), the
#   held-out mean squared error over the curves' points, per curve.
# Inner folds: 5, drawn with seed 1 and shared by every model of a data set; the fits that
# cross-validate on several partitions by default (fit_mo, fit_ff, fit_ff_nonlinear on small
# samples) get as many, the first of them that partition.
suppressPackageStartupMessages(library(Quorvantel))
has <- function(p) requireNamespace(p, quietly = TRUE)
# pls reaches its own helpers unqualified, so it is attached
if (has("pls")) suppressPackageStartupMessages(library(pls))
take <- function(cv, rows) {
  cv$values <- cv$values[rows, , drop = FALSE]
  cv
}
# The partitions a fit with folds = 5 would take by default, the first drawn with seed 1.
default_folds <- function(n) {
  make_folds(n, 5, seed = 1, repeats = Quorvantel:::default_repeats(n))
}
fold_ids <- function(folds, n) {
  id <- integer(n)
  for (f in seq_along(folds)) id[folds[[f]]] <- f
  id
}

scalar_models <- function(x, y, train, test) {
  folds <- make_folds(length(train), 5, seed = 1)
  xt <- take(x, train)
  xs <- take(x, test)
  out <- c(
    fit_mo = mean((predict(fit_mo(xt, y[train], folds = default_folds(length(train))), xs) -
                     y[test])^2),
    fit_sof_groupsparse = mean((predict(fit_sof_groupsparse(xt, y[train], folds = folds, seed = 1), xs) -
                                  y[test])^2),
    fit_sof_spiky = mean((predict(fit_sof_spiky(xt, y[train], folds = folds), xs) - y[test])^2),
    mean = mean((mean(y[train]) - y[test])^2))
  if (has("glmnet")) {
    # a path down to tiny penalties: the spectra's columns are nearly collinear
    cv <- glmnet::cv.glmnet(xt$values, y[train], alpha = 0,
                            lambda = stats::sd(y[train]) * 10^seq(1, -8, length.out = 60),
                            foldid = fold_ids(folds, length(train)))
    out["ridge"] <- mean((stats::predict(cv, xs$values, s = "lambda.min") - y[test])^2)
  }
  if (has("pls")) {
    d <- data.frame(y = y[train])
    d$X <- I(xt$values)
    m <- pls::plsr(y ~ X, ncomp = 20, data = d, validation = "CV",
                   segments = folds)
    k <- which.min(pls::RMSEP(m, estimate = "CV")$val[1, 1, -1])
    nd <- data.frame(X = I(xs$values))
    out["pls"] <- mean((drop(stats::predict(m, nd, ncomp = k)) - y[test])^2)
  }
  if (has("mgcv")) {
    # the functional linear term sum_s w(s) x(s) beta(s), beta a penalised spline in s
    grid <- x$grid
    g <- (grid - min(grid)) / diff(range(grid))
    w <- Quorvantel:::quadrature_weights(g)
    S <- matrix(g, length(train), length(g), byrow = TRUE)
    L <- xt$values * rep(w, each = length(train))
    m <- mgcv::gam(y ~ s(S, by = L, k = 30), data = list(y = y[train], S = S, L = L),
                   method = "REML")
    nd <- list(S = matrix(g, length(test), length(g), byrow = TRUE),
               L = xs$values * rep(w, each = length(test)))
    out["mgcv"] <- mean((stats::predict(m, nd) - y[test])^2)
  }
  out
}

curve_models <- function(x, y) {
  n <- nrow(x$values)
  outer <- unlist(lapply(101:103, function(seed) make_folds(n, 5, seed = seed)),
                  recursive = FALSE)
  errs <- NULL
  for (test in outer) {
    train <- setdiff(seq_len(n), test)
    folds <- make_folds(length(train), 5, seed = 1)
    xt <- take(x, train)
    yt <- take(y, train)
    yte <- y$values[test, , drop = FALSE]
    e <- function(p) sum((p - yte)^2) / ncol(yte)
    repeated <- default_folds(length(train))
    row <- c(fit_ff = e(predict(fit_ff(xt, yt, folds = repeated), take(x, test))),
             fit_ff_nonlinear = e(predict(fit_ff_nonlinear(xt, yt, folds = repeated),
                                          take(x, test))),
             mean = e(matrix(colMeans(yt$values), length(test), ncol(yte), byrow = TRUE)))
    if (has("glmnet")) {
      cv <- glmnet::cv.glmnet(xt$values, yt$values, alpha = 0, family = "mgaussian",
                              foldid = fold_ids(folds, length(train)))
      row["ridge"] <- e(stats::predict(cv, take(x, test)$values, s = "lambda.min")[, , 1])
    }
    if (has("pls")) {
      d <- data.frame(i = seq_along(train))
      d$Y <- I(yt$values)
      d$X <- I(xt$values)
      m <- pls::plsr(Y ~ X, ncomp = 15, data = d, validation = "CV", segments = folds)
      k <- which.min(colMeans(pls::RMSEP(m, estimate = "CV")$val[1, , -1]^2))
      nd <- data.frame(i = seq_along(test))
      nd$X <- I(take(x, test)$values)
      row["pls"] <- e(stats::predict(m, nd, ncomp = k)[, , 1])
    }
    errs <- rbind(errs, row)
  }
  colSums(errs) / (3 * n)
}

results <- list(
  "tecator protein" = scalar_models(tecator$absorbance, tecator$protein, 1:172, 173:215),
  "tecator fat" = scalar_models(tecator$absorbance, tecator$fat, 1:172, 173:215),
  "tecator water" = scalar_models(tecator$absorbance, tecator$water, 1:172, 173:215))
if (has("pls")) {
  gas <- new.env()
  utils::data("gasoline", package = "pls", envir = gas)
  nir <- unclass(gas$gasoline$NIR)
  results$gasoline <- scalar_models(curves(nir, seq(900, 1700, by = 2)), gas$gasoline$octane,
                                    1:50, 51:60)
}
results$weather <- curve_models(weather$temperature, weather$log_precipitation)
results$gait <- curve_models(gait$hip, gait$knee)

models <- unique(unlist(lapply(results, names)))
cat("| data |", paste(models, collapse = " | "), "|\n")
cat("|---|", paste(rep("---", length(models)), collapse = "|"), "|\n")
for (name in names(results)) {
  r <- results[[name]]
  cat("|", name, "|", paste(vapply(models, function(m) {
    if (m %in% names(r)) format(signif(r[[m]], 3)) else "-"
  }, ""), collapse = " | "), "|\n")
}
