# Bringing curves with gaps, or each on its own points, onto one complete grid: a penalized
# B-spline per curve, its smoothing chosen by GCV, and curves with too few points to stand
# alone predicted from the others.

#' Smooth curves onto a common grid
#'
#' `smooth_curves()` is the step that brings curves with gaps, or curves each observed on
#' its own points, onto one complete grid. The fits call it themselves when they receive
#' such curves (and record it on the fit); call it directly to see, plot or choose what they
#' will use.
#'
#' Each curve is represented in the B-spline basis of `basis` (knots equally spaced over
#' the range of all observed points, the penalty on the derivative of order
#' `basis$penalty`, both from [bspline_spec()] as in the fits) and fitted in three steps:
#' 1. the mean curve: one penalized fit to the points of all curves together, its
#'    smoothing parameter chosen by generalized cross-validation (GCV);
#' 2. every curve with at least `min_points` observed points that is observed within one
#'    knot interval of the first and the last point of `grid`: a penalized fit of its
#'    deviation from the mean curve, minimising
#'    `sum((y_j - mu(t_j) - d(t_j))^2) / m + lambda * integral(d^(q)(u)^2 du)` over its
#'    `m` points (u the argument rescaled to \[0, 1\], q the penalty order), with `lambda`
#'    chosen by GCV for each curve (`select = "curve"`), or one `lambda` for all by their
#'    pooled GCV (`select = "joint"`), or the `lambda` given;
#' 3. every other curve (fewer points, or stopping early or starting late) borrows
#'    strength: its deviation from the mean is the best linear prediction from its points
#'    under the covariance of the deviations and the noise variance, both estimated by EM
#'    from all curves on their own points, started from the curves of step 2 (a
#'    functional principal component fit for sparse designs), so that a curve
#'    is continued beyond its last point as the well-observed curves vary together rather
#'    than by extrapolating a spline. With one observed point such a curve is the mean
#'    curve shifted and shaped accordingly. (When fewer than two curves qualify for step
#'    2, the curves with at least `min_points` points are fitted as in step 2 whatever
#'    their range, and the sparser ones are shrunk toward the mean by a ridge penalty with
#'    the mean curve's smoothing parameter.)
#'
#' The curves are then evaluated on `grid`. A curve is never dropped: a curve without any
#' observed value is an error naming it.
#'
#' **Accuracy.** On curves observed without noise the smoothing is an approximation by
#' cubic splines with knot spacing `h` (in the rescaled unit interval); evaluated anywhere
#' in the range, at the grid's points or between them (a finer grid), the error stays
#' within `4 * (5 / 384) * h^4 * max|f''''|` (the best cubic-spline approximation error
#' `(5 / 384) h^4 max|f''''|` times one plus a bound of 3 on the size of the least-squares
#' projection), plus the small bias of the smoothing parameter chosen.
#'
#' @param x Curves with gaps or on their own points (a [curves()] object, or anything
#'   [as_curves()] takes).
#' @param grid Points to evaluate the smoothed curves at (within the range of the observed
#'   points); default the curves' own grid, the union of their points.
#' @param basis A [bspline_spec()]; its default size follows the rule there for the number
#'   of points of the curves' grid.
#' @param lambda NULL to choose the smoothing by GCV, or a positive number used for every
#'   curve (on the scale described above).
#' @param select With `lambda = NULL`: "curve" (GCV for each curve) or "joint" (one value
#'   for all curves, by their pooled GCV).
#' @param min_points Curves with fewer observed points borrow strength from the others
#'   (step 3); at least one more than the penalty order.
#' @return A "qv_curves" object on `grid`, complete, with the ids, name, label and unit of
#'   `x`, and `smoothing`, the record of this step: `n_points` (observed points per curve),
#'   `lambda` and `edf` (smoothing parameter and effective degrees of freedom per curve, NA
#'   for the curves of step 3), `borrowed` (TRUE for those), `extended` (TRUE for curves
#'   not observed within a knot interval of the first or last point of `grid`), `mean_lambda`, `n_basis`,
#'   `penalty`, `select`, `grid_in` (the grid the curves came on), `observed` (which points
#'   of `grid` were observed, when `grid` is the curves' own grid) and `description` (the
#'   line print() shows).
#' @seealso [curves()], [as_curves()], [observed()].
#' @examples
#' cw <- as_curves(as.data.frame(ChickWeight), id = "Chick", arg = "Time", value = "weight")
#' filled <- smooth_curves(cw)
#' filled
#' plot(filled[c(8, 15, 18)])
#' # on another grid: every day
#' dim(smooth_curves(cw, grid = 0:21))
#' @export
smooth_curves <- function(x, grid = NULL, basis = bspline_spec(), lambda = NULL,
                          select = c("curve", "joint"), min_points = 5) {
  smooth_onto(as_curves(x), grid, basis, lambda, match.arg(select), min_points)
}

# The smoothing step; `arg` and `grid_arg` name the user's arguments in its errors (the
# fits and predict() pass theirs).
smooth_onto <- function(x, grid = NULL, basis = bspline_spec(), lambda = NULL,
                        select = "curve", min_points = 5, arg = "x", grid_arg = "grid") {
  check_basis_spec(basis, "basis")
  if (!is.null(lambda) && (!is.numeric(lambda) || length(lambda) != 1L ||
                           !is.finite(lambda) || lambda <= 0)) {
    arg_error("lambda", "expected NULL (chosen by GCV) or one positive number")
  }
  min_points <- check_count(min_points, "min_points", lower = basis$penalty + 1)
  v <- x$values
  # missing curves can reach here only through NA row selections (merges); name them
  check_curve_values(v, arg)
  grid_in <- x$grid
  if (length(grid_in) < basis$order) {
    arg_error(arg, sprintf("the curves have %d distinct points in all, fewer than the order %d of the splines",
                           length(grid_in), basis$order))
  }
  lo <- grid_in[1]
  hi <- grid_in[length(grid_in)]
  grid_out <- if (is.null(grid)) grid_in else check_grid(grid, length(grid), grid_arg)
  if (any(grid_out < lo - 1e-10 * (hi - lo) | grid_out > hi + 1e-10 * (hi - lo))) {
    arg_error(grid_arg, sprintf("points outside the range [%g, %g] of the observed points%s",
                                lo, hi, if (grid_arg == arg) "" else sprintf(" of '%s'", arg)))
  }
  n_basis <- resolve_n_basis(basis, length(grid_in), "basis", arg)
  phi <- basis_at(basis, n_basis, c(lo, hi), grid_in)
  pen <- basis_penalty(basis, n_basis, c(lo, hi))
  obs <- !is.na(v)
  n_points <- rowSums(obs)

  # the mean curve: one fit to all points together
  counts <- colSums(obs)
  total <- colSums(v, na.rm = TRUE)
  mean_fit <- penalized_path(crossprod(phi, counts * phi), crossprod(phi, total), pen,
                             sum(counts), function(coef) {
                               fitted <- phi %*% coef
                               colSums(counts * fitted^2) - 2 * colSums(total * fitted) +
                                 sum(v^2, na.rm = TRUE)
                             })
  mean_pick <- if (is.null(lambda)) mean_fit$best else mean_fit$at(lambda)
  mu <- drop(phi %*% mean_pick$coef)

  # curves observed from the start to the end of `grid` with enough points stand alone;
  # the others (few points, or stopping early or starting late) borrow strength from them
  first <- grid_in[max.col(obs, ties.method = "first")]
  last <- grid_in[length(grid_in) + 1L - max.col(obs[, rev(seq_along(grid_in)), drop = FALSE],
                                                 ties.method = "first")]
  # a gap at an end shorter than a knot interval is bridged by the curve's own fit
  reach <- (hi - lo) / (n_basis - basis$order + 1)
  extended <- first - grid_out[1] > reach + 1e-10 * (hi - lo) |
    grid_out[length(grid_out)] - last > reach + 1e-10 * (hi - lo)
  good <- which(n_points >= min_points)
  alone <- good[!extended[good]]
  borrowed <- if (length(alone) >= 2L) !seq_len(nrow(v)) %in% alone else n_points < min_points
  fit_alone <- which(!borrowed)
  coefs <- matrix(0, nrow(v), n_basis)
  lam <- edf <- rep(NA_real_, nrow(v))
  rss <- numeric(0)
  paths <- lapply(fit_alone, function(i) {
    o <- obs[i, ]
    b <- phi[o, , drop = FALSE]
    r <- v[i, o] - mu[o]
    penalized_path(crossprod(b), crossprod(b, r), pen, sum(o), function(coef) {
      colSums((r - b %*% coef)^2)
    })
  })
  if (length(fit_alone)) {
    if (!is.null(lambda)) {
      picks <- lapply(paths, function(p) p$at(lambda))
    } else if (select == "joint") {
      m <- n_points[fit_alone]
      rss_all <- Reduce(`+`, lapply(paths, `[[`, "rss"))
      edf_all <- Reduce(`+`, lapply(paths, `[[`, "edf"))
      score <- sum(m) * rss_all / pmax(sum(m) - edf_all, 0)^2
      score[sum(m) - edf_all < length(fit_alone)] <- Inf
      k <- which.min(score)
      picks <- lapply(paths, function(p) p$at(p$lambda[k]))
    } else {
      picks <- lapply(paths, `[[`, "best")
    }
    for (k in seq_along(fit_alone)) {
      coefs[fit_alone[k], ] <- picks[[k]]$coef
      lam[fit_alone[k]] <- picks[[k]]$lambda
      edf[fit_alone[k]] <- picks[[k]]$edf
    }
    rss <- vapply(picks, `[[`, 0, "rss")
  }
  if (any(borrowed)) {
    b_rows <- which(borrowed)
    sigma2 <- sum(rss) / max(sum(n_points[fit_alone]) - sum(edf[fit_alone]), 1)
    coefs[b_rows, ] <- borrow_strength(v[b_rows, , drop = FALSE], obs[b_rows, , drop = FALSE],
                                       mu, phi, coefs[fit_alone, , drop = FALSE], sigma2,
                                       pen, mean_pick$lambda, all_v = v, all_obs = obs)
  }
  phi_out <- if (is.null(grid)) phi else basis_at(basis, n_basis, c(lo, hi), grid_out)
  values <- rep(drop(phi_out %*% mean_pick$coef), each = nrow(v)) + coefs %*% t(phi_out)
  dimnames(values) <- list(rownames(v), NULL)

  names(n_points) <- names(lam) <- names(edf) <- rownames(v)
  record <- list(n_points = n_points, lambda = lam, edf = edf,
                 borrowed = borrowed, extended = extended,
                 mean_lambda = mean_pick$lambda, n_basis = n_basis,
                 penalty = basis$penalty, select = if (is.null(lambda)) select else "given",
                 min_points = min_points, grid_in = grid_in,
                 observed = if (is.null(grid)) unname(obs) else NULL)
  record$description <- describe_smoothing(record)
  new_curves(values, grid_out, x$name, arg = arg, label = x$label, unit = x$unit,
             smoothing = record)
}

# Values at `points` (rows) of the B-spline basis whose knots span `range`: basis_on_grid()
# places its knots on the range of the grid it is given, so the range's ends go with the
# points.
basis_at <- function(spec, n_basis, range, points) {
  at <- sort(unique(c(range, points)))
  t(basis_on_grid(spec, at, n_basis)$values[, match(points, at), drop = FALSE])
}

# The roughness Gram of that basis on the unit-rescaled range, by the trapezoid rule on a
# fine grid (the curves' own points may be few and uneven).
basis_penalty <- function(spec, n_basis, range) {
  fine <- seq(range[1], range[2], length.out = max(1001L, 50L * n_basis))
  basis_on_grid(spec, fine, n_basis)$penalty[[2]]
}

# Penalized least squares min ||y - B c||^2 / m + lambda c'Pc over a grid of lambdas, from
# btb = B'B, bty = B'y, the penalty P and the number m of points; `rss_of` maps a matrix of
# coefficient columns to their residual sums of squares. One eigen decomposition serves
# every lambda: with M = B'B + P = R'R and R^-T B'B R^-1 = V diag(s) V', the system
# B'B + m lambda P is R'V diag(s + m lambda (1 - s)) V'R.
penalized_path <- function(btb, bty, pen, m, rss_of,
                           lambdas = 10^seq(-14, 2, by = 0.25)) {
  r <- chol_or_ridge(btb + pen)
  r_inv <- backsolve(r, diag(nrow(r)))
  e <- eigen(crossprod(r_inv, btb %*% r_inv), symmetric = TRUE)
  s <- pmin(pmax(e$values, 0), 1)
  w <- drop(crossprod(e$vectors, crossprod(r_inv, bty)))
  # directions the points do not see carry no data, only rounding noise
  w[s < 1e-10] <- 0
  solve_at <- function(lams) {
    d <- outer(s, m * lams, function(si, ml) si + ml * (1 - si))
    coef <- r_inv %*% (e$vectors %*% (w / d))
    list(coef = coef, edf = colSums(s / d))
  }
  path <- solve_at(lambdas)
  rss <- rss_of(path$coef)
  score <- m * rss / pmax(m - path$edf, 0)^2
  # interpolating fits leave GCV undefined: keep at least one residual degree of freedom
  score[m - path$edf < 1] <- Inf
  one <- function(k) {
    list(coef = path$coef[, k], lambda = lambdas[k], edf = path$edf[k], rss = rss[k])
  }
  k_best <- if (all(!is.finite(score))) length(lambdas) else which.min(score)
  list(lambda = lambdas, rss = rss, edf = path$edf, best = one(k_best),
       at = function(lambda) {
         k <- match(lambda, lambdas)
         if (!is.na(k)) return(one(k))
         p <- solve_at(lambda)
         list(coef = drop(p$coef), lambda = lambda, edf = p$edf, rss = rss_of(p$coef))
       })
}

# The Cholesky factor of a symmetric positive semi-definite matrix, with the smallest ridge
# that makes it definite when it is not (a basis richer than the points can tell apart).
chol_or_ridge <- function(m) {
  ridge <- 0
  repeat {
    r <- tryCatch(chol(m + diag(ridge, nrow(m))), error = function(e) NULL)
    if (!is.null(r)) return(r)
    ridge <- if (ridge == 0) 1e-10 * max(1, mean(diag(m))) else ridge * 100
  }
}

# Deviations from the mean curve (basis coefficients, one row per curve) for curves with
# too few points: the best linear prediction d = S B'(B S B' + sigma2 I)^-1 r. The
# covariance S of the deviations and the noise variance sigma2 are estimated by EM over all
# curves (each on its own points), started from the well-observed curves' fitted
# deviations `good_coefs` and their residual variance: the well-observed curves alone span
# too few directions when they are few. With fewer than two of those, a ridge fit shrinking
# toward the mean curve.
borrow_strength <- function(v, obs, mu, phi, good_coefs, sigma2, pen, mean_lambda,
                            all_v = v, all_obs = obs, iterations = 100L) {
  out <- matrix(0, nrow(v), ncol(phi))
  k <- ncol(phi)
  if (nrow(good_coefs) >= 2L) {
    s <- stats::cov(good_coefs)
    s <- s + diag(1e-3 * max(mean(diag(s)), 1e-12), k)
    sigma2 <- max(sigma2, 1e-8 * max(1, mean(diag(phi %*% s %*% t(phi)))))
    # each curve enters through B'B, B'r and r'r: K x K work per curve and step
    items <- lapply(seq_len(nrow(all_v)), function(i) {
      o <- all_obs[i, ]
      b <- phi[o, , drop = FALSE]
      r <- all_v[i, o] - mu[o]
      list(btb = crossprod(b), btr = drop(crossprod(b, r)), rtr = sum(r^2))
    })
    n_total <- sum(all_obs)
    for (it in seq_len(iterations)) {
      s_inv <- chol2inv(chol_or_ridge(s))
      s_new <- matrix(0, k, k)
      noise <- 0
      for (item in items) {
        cond <- chol2inv(chol_or_ridge(item$btb / sigma2 + s_inv))
        d <- drop(cond %*% item$btr) / sigma2
        s_new <- s_new + tcrossprod(d) + cond
        noise <- noise + item$rtr - 2 * sum(d * item$btr) + sum(d * (item$btb %*% d)) +
          sum(item$btb * cond)
      }
      s_new <- (s_new + t(s_new)) / (2 * length(items))
      sigma_new <- max(noise / n_total, 1e-10 * sigma2)
      change <- max(abs(s_new - s)) / max(abs(s))
      s <- s_new
      sigma2 <- sigma_new
      if (change < 1e-6) break
    }
    for (i in seq_len(nrow(v))) {
      o <- obs[i, ]
      b <- phi[o, , drop = FALSE]
      bs <- b %*% s
      out[i, ] <- drop(t(bs) %*% solve(tcrossprod(bs, b) + diag(sigma2, sum(o)),
                                       v[i, o] - mu[o]))
    }
    return(out)
  }
  ridge <- pen + diag(mean(diag(pen)) + 1e-8, k)
  for (i in seq_len(nrow(v))) {
    o <- obs[i, ]
    b <- phi[o, , drop = FALSE]
    r <- v[i, o] - mu[o]
    out[i, ] <- solve(crossprod(b) + sum(o) * max(mean_lambda, 1e-6) * ridge,
                      crossprod(b, r))
  }
  out
}

describe_smoothing <- function(s) {
  how <- switch(s$select,
                curve = "GCV for each curve",
                joint = "GCV, one value for all curves",
                given = "the value given")
  gappy <- sum(s$n_points < length(s$grid_in))
  parts <- sprintf("penalized B-splines (%d functions, penalty on derivative %d), smoothing by %s; %d of %d curves had gaps",
                   s$n_basis, s$penalty, how, gappy, length(s$n_points))
  if (any(s$borrowed)) {
    parts <- paste0(parts, sprintf("; %d with fewer than %d points or not observed near the ends of the grid borrowed strength from the others",
                                   sum(s$borrowed), s$min_points))
  }
  parts
}

# "smoothed: penalized B-splines (...)": the record's line in print().
smoothing_line <- function(s) {
  sprintf("smoothed: %s", s$description)
}
