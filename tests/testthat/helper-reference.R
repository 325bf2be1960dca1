# Plain reference computations for the cross-validated component fits: explicit projectors,
# dense augmented matrices and every loop written out, so the fits can be checked against an
# independent computation on small cases.

# One component: power iteration on A (zero-padded) with the explicit projector off the columns
# of B and, if given, of the earlier components Q (leading rows only, zero below).
ref_power <- function(A, B, Q = NULL) {
  m <- nrow(B)
  na <- ncol(A)
  P <- diag(m) - B %*% solve(crossprod(B), t(B))
  if (!is.null(Q)) {
    W <- P %*% Q
    P <- P - W %*% solve(crossprod(W), t(W))
  }
  pad <- matrix(0, m, m)
  pad[seq_len(na), seq_len(na)] <- A
  x <- rep(1 / sqrt(m), m)
  prev <- 0
  for (k in 1:40) {
    x_old <- x
    x <- drop(P %*% (pad %*% (P %*% x_old)))
    v <- sum(x_old * x)
    x <- x / sqrt(sum(x^2))
    d <- max(abs(crossprod(B, x)))
    if (!is.null(Q)) d <- d + max(abs(crossprod(Q[seq_len(na), , drop = FALSE], x[seq_len(na)])))
    if (k >= 40 || ((v - prev) / v < 1e-4 && d < 1e-10)) break
    prev <- v
  }
  list(x = x, v = v)
}

# Components one after another; with fixed = FALSE the stopping ratio ends the extraction.
ref_extract <- function(A, B, count, stop_ratio = 0, fixed = FALSE) {
  m <- nrow(B)
  na <- ncol(A)
  tr <- sum(diag(A))
  comps <- matrix(0, m, 0)
  for (j in seq_len(count)) {
    Q <- if (j == 1) NULL else rbind(comps[seq_len(na), , drop = FALSE],
                                     matrix(0, m - na, j - 1))
    r <- ref_power(A, B, Q)
    comps <- cbind(comps, r$x)
    if (!fixed && r$v / tr < stop_ratio) break
  }
  comps
}

ref_gram <- function(y) {
  yc <- sweep(y, 2, colMeans(y))
  g <- yc %*% t(yc) / nrow(y) / ncol(y)
  (g + t(g)) / 2
}

# Held-out squared error of the intercept plus the first k components, k = 1..K.
ref_fold_error <- function(u, tt, y_test, y_train) {
  vapply(seq_len(ncol(u)), function(k) {
    pred <- matrix(colMeans(y_train), nrow(y_test), ncol(y_test), byrow = TRUE) +
      tt[, 1:k, drop = FALSE] %*% (t(u[, 1:k, drop = FALSE]) %*% y_train)
    sum((y_test - pred)^2) / ncol(y_test)
  }, numeric(1))
}

# The tuning search: blocks (outer), lambda, folds; design(a, b) is the whitened design of
# block a at lambda b, unwhiten(a, b, V) maps coefficient rows back; error(f, u, tt) is the
# fold error matrix. Returns the chosen setting with its full-data scores and coefficients.
ref_search <- function(y, folds, lambda, n_blocks, design, unwhiten, error, max_comp,
                       stop_ratio) {
  n <- nrow(y)
  G <- ref_gram(y)
  best <- list(err = 1e20)
  for (a in seq_len(n_blocks)) {
    fits <- lapply(seq_along(lambda), function(b) {
      comp <- ref_extract(G, rbind(sqrt(lambda[b]) * diag(n), -design(a, b)), max_comp,
                          stop_ratio)
      list(U = comp[1:n, , drop = FALSE], V = comp[-(1:n), , drop = FALSE])
    })
    cv <- vector("list", length(lambda))
    for (f in seq_along(folds)) {
      te <- folds[[f]]
      tr <- setdiff(seq_len(n), te)
      for (b in seq_along(lambda)) {
        Z <- design(a, b)
        mu <- rowMeans(Z[, tr, drop = FALSE])
        sc <- sqrt(n / length(tr))
        z_tr <- (Z[, tr, drop = FALSE] - mu) * sc
        z_te <- (Z[, te, drop = FALSE] - mu) * sc
        comp <- ref_extract(ref_gram(y[tr, , drop = FALSE]),
                            rbind(sqrt(lambda[b]) * diag(length(tr)), -z_tr),
                            ncol(fits[[b]]$U), fixed = TRUE)
        u <- comp[seq_along(tr), , drop = FALSE]
        tt <- t(z_te) %*% comp[-seq_along(tr), , drop = FALSE] / sqrt(lambda[b])
        s <- sqrt(colSums(u^2))
        e <- error(f, sweep(u, 2, s, "/"), sweep(tt, 2, s, "/"))
        cv[[b]] <- if (is.null(cv[[b]])) e else cv[[b]] + e
      }
    }
    local <- list(err = 1e20)
    for (b in seq_along(lambda)) {
      i <- which.min(cv[[b]])  # first minimum in column-major order
      if (length(i) && cv[[b]][i] < local$err) {
        local <- list(err = cv[[b]][i], b = b, row = (i - 1) %% nrow(cv[[b]]) + 1,
                      K = (i - 1) %/% nrow(cv[[b]]) + 1)
      }
    }
    if (local$err < best$err) {
      k <- seq_len(local$K)
      best <- c(local, list(a = a, U = fits[[local$b]]$U[, k, drop = FALSE],
                            Coef = unwhiten(a, local$b, fits[[local$b]]$V[, k, drop = FALSE]) /
                              sqrt(lambda[local$b])))
    }
  }
  best
}

# Function-on-function fit with response smoothing; zs/delta add scalar covariates.
ref_ff_sig <- function(case, max_comp, stop_ratio, zs = NULL, delta = 1) {
  xp <- case$x_param
  yp <- case$y_param
  y <- case$y
  n <- nrow(y)
  p <- length(case$x_list)
  q <- nrow(xp[[4]][[1]])
  lambda <- xp[[2]]
  tau <- xp[[6]]
  kappa <- yp[[2]]
  phi <- yp[[4]]
  coefs <- lapply(seq_len(p), function(i) xp[[4]][[i]] %*% t(case$x_list[[i]]) /
                    ncol(case$x_list[[i]]))
  means <- lapply(coefs, rowMeans)
  x_all <- do.call(rbind, lapply(seq_len(p), function(i) (coefs[[i]] - means[[i]]) / sqrt(n)))
  s <- if (is.null(zs)) 0 else ncol(zs)
  mean_s <- if (s) colMeans(zs) else numeric(0)
  x_s <- if (s) t(sweep(zs, 2, mean_s)) / sqrt(n) else matrix(0, 0, n)
  smooth <- lapply(kappa, function(k) y %*% t(phi) %*% solve(yp[[7]][[1]] + k * yp[[7]][[2]],
                                                             phi) / ncol(y))
  nd <- length(delta)
  up <- function(a) chol(xp[[5]][[1]] + tau[(a - 1) %/% nd + 1] * xp[[5]][[2]])
  blocks <- function(i) (i - 1) * q + seq_len(q)
  design <- function(a, b) {
    U <- up(a)
    z <- do.call(rbind, lapply(seq_len(p), function(i) solve(t(U), x_all[blocks(i), ])))
    rbind(z, x_s / sqrt(delta[(a - 1) %% nd + 1] / lambda[b]))
  }
  unwhiten <- function(a, b, V) {
    U <- up(a)
    c_f <- do.call(rbind, lapply(seq_len(p), function(i) solve(U, V[blocks(i), , drop = FALSE])))
    rbind(c_f, V[p * q + seq_len(s), , drop = FALSE] / sqrt(delta[(a - 1) %% nd + 1] / lambda[b]))
  }
  error <- function(f, u, tt) {
    te <- case$folds[[f]]
    tr <- setdiff(seq_len(n), te)
    do.call(rbind, lapply(smooth, function(S) ref_fold_error(u, tt, y[te, , drop = FALSE],
                                                             S[tr, , drop = FALSE])))
  }
  best <- ref_search(y, case$folds, lambda, length(tau) * nd, design, unwhiten, error,
                     max_comp, stop_ratio)
  sc <- sqrt(colSums(best$U^2))
  U <- sweep(best$U, 2, sc, "/")
  Coef <- sweep(best$Coef, 2, sc, "/")
  opt_kappa <- kappa[best$row]
  ycoef <- y %*% t(phi) %*% solve(yp[[7]][[1]] + opt_kappa * yp[[7]][[2]]) / ncol(y)
  H <- t(U) %*% ycoef
  beta <- lapply(seq_len(p), function(i) Coef[blocks(i), , drop = FALSE] %*% H / sqrt(n))
  mu <- colMeans(ycoef)
  for (i in seq_len(p)) mu <- mu - drop(t(beta[[i]]) %*% means[[i]])
  gamma <- t(Coef[p * q + seq_len(s), , drop = FALSE] %*% H) / sqrt(n)
  if (s) mu <- mu - drop(gamma %*% mean_s)
  list(mu = mu, beta = beta, gamma = gamma, min_error = best$err, K = best$K,
       lambda = lambda[best$b], tau = tau[(best$a - 1) %/% nd + 1],
       delta = delta[(best$a - 1) %% nd + 1], kappa = opt_kappa, ycoef = ycoef, means = means)
}

# Multiple-output fit: the raw training responses predict the test rows.
ref_mof <- function(case, max_comp, stop_ratio) {
  xp <- case$x_param
  y <- case$y
  n <- nrow(y)
  p <- length(case$x_list)
  q <- nrow(xp[[4]][[1]])
  lambda <- xp[[2]]
  tau <- xp[[6]]
  coefs <- lapply(seq_len(p), function(i) xp[[4]][[i]] %*% t(case$x_list[[i]]) /
                    ncol(case$x_list[[i]]))
  means <- lapply(coefs, rowMeans)
  x_all <- do.call(rbind, lapply(seq_len(p), function(i) (coefs[[i]] - means[[i]]) / sqrt(n)))
  blocks <- function(i) (i - 1) * q + seq_len(q)
  up <- function(a) chol(xp[[5]][[1]] + tau[a] * xp[[5]][[2]])
  design <- function(a, b) {
    do.call(rbind, lapply(seq_len(p), function(i) solve(t(up(a)), x_all[blocks(i), ])))
  }
  unwhiten <- function(a, b, V) {
    do.call(rbind, lapply(seq_len(p), function(i) solve(up(a), V[blocks(i), , drop = FALSE])))
  }
  error <- function(f, u, tt) {
    te <- case$folds[[f]]
    tr <- setdiff(seq_len(n), te)
    matrix(ref_fold_error(u, tt, y[te, , drop = FALSE], y[tr, , drop = FALSE]), 1)
  }
  best <- ref_search(y, case$folds, lambda, length(tau), design, unwhiten, error, max_comp,
                     stop_ratio)
  sc <- sqrt(colSums(best$U^2))
  H <- t(sweep(best$U, 2, sc, "/")) %*% y
  Coef <- sweep(best$Coef, 2, sc, "/")
  beta <- lapply(seq_len(p), function(i) Coef[blocks(i), , drop = FALSE] %*% H / sqrt(n))
  mu <- colMeans(y)
  for (i in seq_len(p)) mu <- mu - drop(t(beta[[i]]) %*% means[[i]])
  list(mu = mu, beta = beta, min_error = best$err, K = best$K, lambda = lambda[best$b],
       tau = tau[best$a])
}

# Nonlinear fit on stacked coefficients x_mat ((d p) x n, not recentred), folds given as test
# rows in increasing order; returns the unnormalised full-data factors of the chosen setting.
ref_nonlinear <- function(x_mat, y, xp, yp, folds, max_comp, stop_ratio) {
  n <- nrow(y)
  d <- xp[[1]]
  p <- ncol(xp[[2]])
  lambda <- xp[[5]]
  tau <- xp[[6]]
  kappa <- yp[[2]]
  W <- yp[[4]]
  smooth <- lapply(kappa, function(k) y %*% t(W) %*% solve(yp[[7]][[1]] + k * yp[[7]][[2]], W) /
                     ncol(y))
  blocks <- function(k) (k - 1) * p + seq_len(p)
  up <- function(a) chol(xp[[2]] + tau[a] * xp[[3]])
  design <- function(a, b) {
    do.call(rbind, lapply(seq_len(d), function(k) solve(t(up(a)), x_mat[blocks(k), , drop = FALSE])))
  }
  unwhiten <- function(a, b, V) {
    do.call(rbind, lapply(seq_len(d), function(k) solve(up(a), V[blocks(k), , drop = FALSE])))
  }
  error <- function(f, u, tt) {
    te <- folds[[f]]
    tr <- setdiff(seq_len(n), te)
    do.call(rbind, lapply(smooth, function(S) ref_fold_error(u, tt, y[te, , drop = FALSE],
                                                             S[tr, , drop = FALSE])))
  }
  best <- ref_search(y, folds, lambda, length(tau), design, unwhiten, error, max_comp, stop_ratio)
  list(min_error = best$err, K = best$K, lambda = lambda[best$b], tau = tau[best$a],
       kappa = kappa[best$row], opt_T = best$U, opt_z = best$Coef)
}
