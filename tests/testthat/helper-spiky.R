# A plain R version of the spiky scalar-on-function fit for small inputs: designs by full
# Riemann sums against the basis evaluated with approx(), cross-validation by a direct ridge
# solve on the weighted design, the same search rules, and the final ridge fit.
spiky_reference <- function(t_list, x_list, y, alphas, lambdas, J, tab, N, bounds, folds) {
  n <- length(y)
  p <- length(x_list)
  b <- wavelet_boundaries(J, N)
  labels <- rep(0:J, diff(c(0L, b)))
  designs <- lapply(seq_len(p), function(j) {
    x_list[[j]] %*% t(wavelet_basis_r(tab, N, J, t_list[[j]])) / length(t_list[[j]])
  })
  stacked <- function(L) do.call(cbind, lapply(designs, function(d) d[, seq_len(b[L + 1]), drop = FALSE]))
  st_labels <- function(L) rep(labels[seq_len(b[L + 1])], p)
  weights <- function(g, f, a, lb) (2^(2 * f * (g - exp(-(g - a) / f))) + lb)^(-1 / 2)
  ridge <- function(z_tr, y_tr, lam) {
    # dual form: z_tr (z_tr^T z_tr + lam I)^-1 y_tr equals the primal ridge solution
    z_tr %*% solve(crossprod(z_tr) + lam * diag(ncol(z_tr)), y_tr)
  }
  cv <- function(x, g, a, lb) {
    e <- matrix(0, length(alphas), length(lambdas))
    for (i in seq_along(alphas)) {
      z <- weights(g, alphas[i], a, lb) * t(x)
      for (te in folds) {
        tr <- setdiff(seq_len(n), te)
        mu <- rowMeans(z[, tr, drop = FALSE])
        z_tr <- z[, tr, drop = FALSE] - mu
        z_te <- z[, te, drop = FALSE] - mu
        yb <- mean(y[tr])
        for (k in seq_along(lambdas)) {
          beta <- ridge(z_tr, y[tr] - yb, lambdas[k])
          e[i, k] <- e[i, k] + sum((crossprod(z_te, beta) - (y[te] - yb))^2)
        }
      }
    }
    e
  }
  best <- 1e20
  found <- FALSE
  candidates <- NULL
  for (lb in bounds) {
    for (L in seq_len(J)) {
      x <- stacked(L)
      g <- st_labels(L)
      for (a in seq(0.5, L - 0.5, by = 0.5)) {
        e <- cv(x, g, a, lb)
        m <- suppressWarnings(min(e[is.finite(e)]))
        candidates <- rbind(candidates, data.frame(lower_bound = lb, level = L, shift = a, error = m))
        thr <- best
        if (found && ((L > opt$level && lb == opt$lb) || opt$lb > lb)) thr <- 0.95 * best
        if (is.finite(m) && m < thr) {
          best <- m
          found <- TRUE
          opt <- list(level = L, shift = a, lb = lb, e = e)
        }
      }
    }
  }
  pos <- which(opt$e == min(opt$e), arr.ind = TRUE)[1, ]
  alpha <- alphas[pos[1]]
  lambda <- lambdas[pos[2]]
  k <- b[opt$level + 1]
  x <- scale(stacked(opt$level), scale = FALSE)
  w <- weights(st_labels(opt$level), alpha, opt$shift, opt$lb)
  z <- w * t(x)
  yc <- y - mean(y)
  theta <- solve(tcrossprod(z) + lambda * diag(nrow(z)), z %*% yc)
  beta <- w * theta
  coef <- lapply(seq_len(p), function(j) {
    drop(crossprod(wavelet_basis_r(tab, N, opt$level, t_list[[j]]), beta[(j - 1) * k + seq_len(k)]))
  })
  mu <- mean(y) - sum(vapply(seq_len(p), function(j) {
    sum(colMeans(x_list[[j]]) * coef[[j]]) / length(t_list[[j]])
  }, 0))
  list(error_mat = opt$e, min_cv_error = min(opt$e), opt_level = opt$level,
       opt_shift = opt$shift, opt_lower_bound = opt$lb, opt_level_vec = st_labels(opt$level),
       opt_alpha = alpha, opt_lambda = lambda, coef = coef, mu = mu, candidates = candidates)
}

# The routine's parameter list: position 1 is not read.
spiky_params <- function(alphas, lambdas, J, tab, N, bounds, b = wavelet_boundaries(J, N)) {
  list(NULL, alphas, lambdas, as.integer(J), tab, as.integer(N), b, bounds)
}
