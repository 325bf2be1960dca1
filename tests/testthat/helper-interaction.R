# Interaction models: a small problem and a plain R reference of the whole fit (component
# extraction with explicit projectors, blockwise whitening by chol(), fold errors by full
# products), written from the model's definition rather than from the library.

# p predictors on their own grids, a response that depends on a main effect and on an
# interaction, cubic B-spline bases (d main-effect functions, L marginal functions per axis).
interaction_problem <- function(n = 14, p = 2, m = c(15, 17, 13), m_y = 11, d = 4, L = 4,
                                q = 5, n_fold = 3, lambda = c(0.5, 2), tau = c(0.01, 1),
                                kappa = c(1e-4, 1e-2), seed = 1) {
  set.seed(seed)
  grids <- lapply(seq_len(p), function(i) seq(0, 1, length.out = m[i]))
  x_list <- lapply(grids, function(g) random_smooth_curves(n, g, n_terms = 2))
  ty <- seq(0, 1, length.out = m_y)
  f1 <- x_list[[1]] %*% sin(pi * grids[[1]]) / m[1]
  f2 <- x_list[[1]] %*% cos(2 * pi * grids[[1]]) / m[1]
  fp <- x_list[[p]] %*% grids[[p]] / m[p]
  y <- outer(drop(f1), sin(pi * ty)) + outer(drop(f2), cos(pi * ty)) +
    outer(drop(f1 * fp), ty) + 0.05 * matrix(rnorm(n * m_y), n)
  pd <- penalty_pair(d)
  pl <- penalty_pair(L)
  q_pen <- list(kronecker(pl[[1]], pl[[1]]), kronecker(pl[[2]], pl[[1]]),
                kronecker(pl[[1]], pl[[2]]), kronecker(pl[[2]], pl[[2]]))
  x_param_list <- list(
    p, lambda, n,
    lapply(grids, function(g) bspline_basis(g, d)),
    pd, c(d, L * L),
    lapply(grids, function(g) bspline_basis(g, L)),
    q_pen, tau, NULL,
    lapply(seq_len(p), function(i) bspline_basis(seq(0, 1, length.out = 9 + i), d)),
    lapply(seq_len(p), function(i) bspline_basis(seq(0, 1, length.out = 9 + i), L)))
  b <- bspline_basis(ty, q)
  py <- penalty_pair(q)
  y_param_list <- list(NULL, kappa, NULL, b, py[[1]], b / m_y, py,
                       bspline_basis(seq(0, 1, length.out = 7), q))
  list(x_list = x_list, y = y, x_param_list = x_param_list, y_param_list = y_param_list,
       folds = shuffled_folds(n, n_fold), p = p)
}

ref_pairs <- function(p) {
  do.call(rbind, lapply(0:(p - 1), function(j) cbind(j, j:(p - 1))))
}

# Design blocks of every main effect and every pair; interaction rows (a - 1) * L_k + b.
ref_blocks <- function(x_list, xp) {
  p <- length(x_list)
  n <- nrow(x_list[[1]])
  coef <- function(basis, x) basis %*% t(x) / ncol(x)
  u <- lapply(seq_len(p), function(i) coef(xp[[7]][[i]], x_list[[i]]))
  w <- lapply(seq_len(p), function(i) coef(xp[[4]][[i]], x_list[[i]]))
  pairs <- ref_pairs(p)
  v <- lapply(seq_len(nrow(pairs)), function(r) {
    a <- u[[pairs[r, 1] + 1]]
    b <- u[[pairs[r, 2] + 1]]
    out <- matrix(0, nrow(a) * nrow(b), n)
    for (i in seq_len(nrow(a))) for (k in seq_len(nrow(b))) {
      out[(i - 1) * nrow(b) + k, ] <- a[i, ] * b[k, ]
    }
    out
  })
  centre <- function(m) (m - rowMeans(m)) / sqrt(n)
  list(pairs = pairs, mean_main = lapply(w, rowMeans), mean_inter = lapply(v, rowMeans),
       main = lapply(w, centre), inter = lapply(v, centre))
}

# Sequential penalized components (explicit projectors); count fixed, or chosen by the
# stopping ratio when stop_ratio is given.
ref_components <- function(A, B, count, stop_ratio = NULL) {
  m <- nrow(B)
  na <- ncol(A)
  M <- solve(crossprod(B))
  comps <- matrix(0, m, count)
  values <- numeric(count)
  k <- count
  for (j in seq_len(count)) {
    Q <- NULL
    if (j > 1) {
      Q <- matrix(0, m, j - 1)
      Q[seq_len(na), ] <- comps[seq_len(na), seq_len(j - 1)]
      W <- Q - B %*% (M %*% crossprod(B, Q))
      G <- solve(crossprod(W))
    }
    proj <- function(x) {
      out <- x - B %*% (M %*% crossprod(B, x))
      if (!is.null(Q)) out <- out - W %*% (G %*% crossprod(W, x))
      out
    }
    x <- rep(1 / sqrt(m), m)
    prev <- 0
    for (it in 1:40) {
      x_old <- x
      t1 <- proj(x_old)
      y <- c(A %*% t1[seq_len(na)], rep(0, m - na))
      x <- proj(y)
      v <- sum(x_old * x)
      x <- x / sqrt(sum(x^2))
      dev <- max(abs(crossprod(B, x)))
      if (!is.null(Q)) dev <- dev + max(abs(crossprod(Q[seq_len(na), , drop = FALSE],
                                                       x[seq_len(na)])))
      if (it >= 40 || ((v - prev) / v < 1e-4 && dev < 1e-10)) break
      prev <- v
    }
    comps[, j] <- x
    values[j] <- v
    if (!is.null(stop_ratio) && v / sum(diag(A)) < stop_ratio) {
      k <- j
      break
    }
  }
  list(beta = comps[, seq_len(k), drop = FALSE], max_value = values)
}

# Blockwise L_b^-1 G_b (forward) or L_b^-T G_b (back), L_b = t(chol(penalty of block b)).
ref_whiten <- function(G, wm, wi, xp, tau, back = FALSE) {
  d <- xp[[6]][1]
  di <- xp[[6]][2]
  s_m <- nrow(wm)
  s_i <- nrow(wi)
  out <- G
  blocks <- c(lapply(seq_len(s_m), function(j) {
    list(rows = (j - 1) * d + seq_len(d),
         pen = wm[j, 1] * xp[[5]][[1]] + (wm[j, 2] * tau) * xp[[5]][[2]])
  }), lapply(seq_len(s_i), function(k) {
    list(rows = s_m * d + (k - 1) * di + seq_len(di),
         pen = wi[k, 1] * xp[[8]][[1]] + tau * (wi[k, 2] * xp[[8]][[2]] +
                                                  wi[k, 3] * xp[[8]][[3]] +
                                                  wi[k, 4] * xp[[8]][[4]]))
  }))
  for (b in blocks) {
    up <- chol(b$pen)
    g <- G[b$rows, , drop = FALSE]
    out[b$rows, ] <- if (back) backsolve(up, g) else forwardsolve(t(up), g)
  }
  out
}

ref_inverses <- function(yp, mult) {
  lapply(yp[[2]], function(k) lapply(mult, function(a) solve(yp[[7]][[1]] + (a * k) * yp[[7]][[2]])))
}

# Validation errors of one fold: E[l, k] with intercept and k components.
ref_inter_fold_error <- function(t_tr, t_va, y_tr, y_va, yp, inv) {
  h <- 1 / sqrt(nrow(t_tr))
  z_tr <- cbind(h, t_tr)
  z_va <- cbind(h, t_va)
  J <- yp[[6]] %*% t(y_tr) %*% z_tr
  e <- matrix(0, length(yp[[2]]), ncol(t_tr))
  for (l in seq_along(yp[[2]])) {
    f <- t(sapply(seq_len(ncol(z_tr)), function(t) t(yp[[4]]) %*% (inv[[l]][[t]] %*% J[, t])))
    if (ncol(yp[[4]]) == 1) f <- t(f)
    for (k in seq_len(ncol(t_tr))) {
      pred <- z_va[, 1:(k + 1), drop = FALSE] %*% f[1:(k + 1), , drop = FALSE]
      e[l, k] <- sum((pred - y_va)^2) / ncol(y_va)
    }
  }
  e
}

ref_cv <- function(x_list, y, xp, yp, folds, main_index, inter_index, max_comp, stop_ratio,
                   wm = NULL, wi = NULL, mult = rep(1, max_comp + 1)) {
  blocks <- ref_blocks(x_list, xp)
  n <- nrow(y)
  sel_m <- which(main_index == 1)
  sel_i <- which(inter_index == 1)
  if (is.null(wm)) wm <- matrix(1, length(sel_m), 2)
  if (is.null(wi)) wi <- matrix(1, length(sel_i), 4)
  G <- do.call(rbind, c(blocks$main[sel_m], blocks$inter[sel_i]))
  D <- nrow(G)
  inv <- ref_inverses(yp, mult)
  Pi <- ref_gram(y)
  best <- list(min_error = 1e20)
  for (a in seq_along(xp[[9]])) {
    tau <- xp[[9]][a]
    R <- ref_whiten(G, wm, wi, xp, tau)
    full <- lapply(xp[[2]], function(lam) {
      res <- ref_components(Pi, rbind(sqrt(lam) * diag(n), -R), max_comp, stop_ratio)
      k <- ncol(res$beta)
      list(T = res$beta[1:n, , drop = FALSE],
           z = ref_whiten(res$beta[n + seq_len(D), , drop = FALSE], wm, wi, xp, tau,
                          back = TRUE) / sqrt(lam),
           max_value = res$max_value, k = k)
    })
    err <- vector("list", length(xp[[2]]))
    for (f in seq_along(folds)) {
      te <- folds[[f]]
      tr <- setdiff(seq_len(n), te)
      mu <- rowMeans(R[, tr, drop = FALSE])
      sc <- sqrt(n) / sqrt(length(tr))
      r_va <- (R[, te, drop = FALSE] - mu) * sc
      r_tr <- (R[, tr, drop = FALSE] - mu) * sc
      for (l in seq_along(xp[[2]])) {
        lam <- xp[[2]][l]
        n_tr <- length(tr)
        beta <- ref_components(ref_gram(y[tr, , drop = FALSE]),
                               rbind(sqrt(lam) * diag(n_tr), -r_tr), full[[l]]$k)$beta
        t_tr <- beta[1:n_tr, , drop = FALSE]
        t_va <- t(r_va) %*% beta[n_tr + seq_len(D), , drop = FALSE] / sqrt(lam)
        s <- sqrt(colSums(t_tr^2))
        e <- ref_inter_fold_error(sweep(t_tr, 2, s, "/"), sweep(t_va, 2, s, "/"),
                            y[tr, , drop = FALSE], y[te, , drop = FALSE], yp, inv)
        err[[l]] <- if (f == 1) e else err[[l]] + e
      }
    }
    local <- 1e20
    for (l in seq_along(err)) {
      e <- err[[l]]
      for (k in seq_len(ncol(e))) for (r in seq_len(nrow(e))) {
        if (e[r, k] < local) {
          local <- e[r, k]
          pick <- c(l = l, r = r, k = k)
        }
      }
    }
    if (local < best$min_error) {
      k <- pick[["k"]]
      fl <- full[[pick[["l"]]]]
      best <- list(min_error = local, opt_K = k, opt_lambda = xp[[2]][pick[["l"]]],
                   opt_lambda_index = pick[["l"]] - 1, opt_tau = tau, opt_tau_index = a - 1,
                   opt_kappa = yp[[2]][pick[["r"]]], opt_kappa_index = pick[["r"]] - 1,
                   opt_T = fl$T[, 1:k, drop = FALSE], opt_z = fl$z[, 1:k, drop = FALSE],
                   opt_max_value = fl$max_value[1:k], design = G, errors = err)
    }
  }
  best$inv <- inv
  best
}

# The adaptive fit: shift, first stage with unit weights, constants, second stage.
ref_adaptive <- function(x_list, y, xp1, xp, yp, folds, main_index, inter_index, max_comp,
                         stop_ratio) {
  m_y <- ncol(y)
  tt <- if (m_y == 1) 1 else (seq_len(m_y) - 1) / (m_y - 1)
  y <- y + rep(min(y) + (max(y) - min(y)) * tt^2, each = nrow(y))
  fit1 <- ref_cv(x_list, y, xp1, yp, folds, main_index, inter_index, max_comp, stop_ratio)
  T1 <- sweep(fit1$opt_T, 2, sqrt(colSums(fit1$opt_T^2)), "/")
  K <- ncol(T1)
  V <- yp[[6]] %*% t(y) %*% cbind(1 / sqrt(nrow(y)), T1)
  s <- sapply(seq_len(K + 1), function(c) {
    v <- fit1$inv[[fit1$opt_kappa_index + 1]][[c]] %*% V[, c]
    drop(t(v) %*% yp[[5]] %*% v)
  })
  a <- s[1] / s
  mult <- c(a, rep(a[K + 1], max_comp - K))
  s_m <- sum(main_index)
  s_i <- sum(inter_index)
  wm <- matrix(1, s_m, 2)
  wi <- matrix(1, s_i, 4)
  if (s_m + s_i > 1) {
    d <- xp[[6]][1]
    di <- xp[[6]][2]
    w <- fit1$opt_max_value / max(fit1$opt_max_value)
    size <- function(rows, P) {
      zb <- fit1$opt_z[rows, , drop = FALSE]
      sum(w * abs(colSums(zb * (P %*% zb))))
    }
    r0 <- size(1:d, xp[[5]][[1]])
    r1 <- size(1:d, xp[[5]][[2]])
    for (j in seq_len(s_m)[-1]) {
      rows <- (j - 1) * d + 1:d
      wm[j, ] <- c(r0 / (size(rows, xp[[5]][[1]]) + 1e-6 * r0),
                   r1 / (size(rows, xp[[5]][[2]]) + 1e-6 * r1))
    }
    for (k in seq_len(s_i)) {
      rows <- s_m * d + (k - 1) * di + 1:di
      wi[k, ] <- c(r0 / (size(rows, xp[[8]][[1]]) + 1e-6 * r0),
                   sapply(2:4, function(e) r1 / (size(rows, xp[[8]][[e]]) + 1e-6 * r1)))
    }
  }
  fit2 <- ref_cv(x_list, y, xp, yp, folds, main_index, inter_index, max_comp, stop_ratio,
                 wm = wm, wi = wi, mult = mult)
  fit2$fit1 <- fit1
  fit2$mult <- mult
  fit2$wm <- wm
  fit2$wi <- wi
  fit2
}

# The candidate error of the stepwise search: the summed fold error at the fit's tau, lambda,
# kappa index and number of components, for other flags.
ref_fixed <- function(pr, main_index, inter_index, fit) {
  xp <- pr$x_param_list
  xp[[2]] <- fit$opt_lambda
  xp[[9]] <- fit$opt_tau
  r <- ref_cv(pr$x_list, pr$y, xp, pr$y_param_list, pr$folds, main_index, inter_index,
              fit$opt_K, -Inf)
  r$errors[[1]][fit$opt_kappa_index + 1, fit$opt_K]
}

# Console text of the library: doubles as printf's %.6g, an integer row right-aligned to a
# common width and separated by single spaces.
ref_g <- function(v) sprintf("%.6g", v)
ref_row <- function(v) paste(formatC(v, width = max(nchar(v))), collapse = " ")

ref_report <- function(main, inter, pairs, labels) {
  out <- if (sum(main) > 0) paste(labels[1], ref_row(which(main == 1))) else labels[2]
  if (sum(inter) > 0) {
    u <- which(inter == 1)
    c(out, labels[3], sprintf("(%d,%d)", pairs[u, 1] + 1, pairs[u, 2] + 1))
  } else {
    c(out, labels[4])
  }
}

# The stepwise search with its console lines.
ref_stepwise <- function(pr, max_comp, stop_ratio) {
  p <- length(pr$x_list)
  pairs <- ref_pairs(p)
  sep <- paste0(strrep("#", 66), " ")
  main <- rep(1, p)
  inter <- rep(0, nrow(pairs))
  history <- list()
  best <- list(main = integer(0), inter = integer(0))
  best_error <- 1e20
  lines <- character(0)
  allowed <- function(m, i) {
    if (sum(m) + sum(i) == 0) return(FALSE)
    for (h in history) if (all(h$main == m) && all(h$inter == i)) return(FALSE)
    u <- which(i == 1)
    all(m[pairs[u, 1] + 1] == 1 & m[pairs[u, 2] + 1] == 1)
  }
  for (s in 1:20) {
    lines <- c(lines, sep, paste0("Step ", " ", s), "** CV procedure for calculation of CV error** ")
    fit <- ref_cv(pr$x_list, pr$y, pr$x_param_list, pr$y_param_list, pr$folds, main, inter,
                  max_comp, stop_ratio)
    history[[s]] <- list(main = main, inter = inter)
    lines <- c(lines, paste("min_cv_error", ref_g(best_error)),
               paste("current_cv_error", ref_g(fit$min_error)))
    if (best_error <= fit$min_error) break
    best <- list(main = main, inter = inter)
    lines <- c(lines, "** determine effects added or removed from the current model ** ")
    e_main <- sapply(seq_len(p), function(j) {
      m <- main
      m[j] <- 1 - m[j]
      if (allowed(m, inter)) ref_fixed(pr, m, inter, fit) else 1e20
    })
    e_inter <- sapply(seq_len(nrow(pairs)), function(u) {
      i <- inter
      i[u] <- 1 - i[u]
      if (allowed(main, i)) ref_fixed(pr, main, i, fit) else 1e20
    })
    if (min(e_inter) > 9e19 && min(e_main) > 9e19) break
    if (min(e_inter) > min(e_main)) {
      j <- which.min(e_main)
      main[j] <- 1 - main[j]
    } else {
      u <- which.min(e_inter)
      inter[u] <- 1 - inter[u]
    }
    lines <- c(lines, ref_report(main, inter, pairs, c(
      "the main effecs after this step=", "the main effecs after this step is empty!",
      "the interaction effecs after this step", "the interaction effecs after this step is empty!")))
    best_error <- fit$min_error
  }
  lines <- c(lines, sep, ref_report(best$main, best$inter, pairs, c(
    "finally selected main effecs", "finally selected main effecs is empty",
    "finally selected interation effecs=", "finally selected interation effecs is empty!")), sep)
  list(lines = lines, main = as.integer(best$main), inter = as.integer(best$inter),
       last = list(main = main, inter = inter))
}

# Coefficient rows of a fit on an output basis (response basis on the output grid), with the
# scores normalised to unit columns.
ref_coef_rows <- function(fit, y, yp, inv, out_basis) {
  t1 <- sweep(fit$opt_T, 2, sqrt(colSums(fit$opt_T^2)), "/")
  v <- yp[[6]] %*% t(y) %*% cbind(1 / sqrt(nrow(y)), t1)
  li <- inv[[fit$opt_kappa_index + 1]]
  t(sapply(seq_len(ncol(v)), function(t) t(out_basis) %*% (li[[t]] %*% v[, t])))
}
