# Runs a table of fits and saves their results, for comparing the two kernel builds.
#   Rscript fits.R <label> <output.rds>
a <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(Quorvantel))
for (f in c("helper-fixtures.R", "helper-wavelets.R", "helper-interaction.R")) source(file.path("tests/testthat", f))

one_fold <- function(n) list(as.integer(sample(n, n %/% 4)))
wide_lambda <- 10^c(-4, -2, 0, 2, 4)

cases <- list()
add <- function(name, fn) cases[[name]] <<- fn

# Function-on-function fits: n > d and n < d (d = 2 x 7 basis coefficients), the whole lambda
# range, the component cap reached (stop ratio 0) and the stop firing, one and several folds.
for (shape in list(list(n = 40, tag = "n>d"), list(n = 10, tag = "n<d"))) {
  for (stop in list(list(r = 0, tag = "cap"), list(r = 0.2, tag = "stop"))) {
    for (nf in c(1, 4)) {
      local({
        sh <- shape; st <- stop; k <- nf
        label <- sprintf("ff_sig %s %s folds=%d", sh$tag, st$tag, k)
        add(label, function() {
          case <- ff_case(n = sh$n, q = 7, lambda = wide_lambda, seed = sh$n + k)
          if (k == 1) case$folds <- one_fold(sh$n)
          else case$folds <- shuffled_folds(sh$n, k)
          ff_call(case, 4, st$r)
        })
      })
    }
  }
}
add("ff_sig_with_scalar", function() {
  case <- ff_case(n = 30, lambda = wide_lambda, seed = 7)
  z <- cbind(rnorm(30), runif(30))
  qv_call("C_cv_ff_sig_with_scalar", case$t_x_list, case$x_list, case$y, z, case$x_param,
          case$y_param, case$folds, 4L, 0.05)
})
for (n in c(40, 10)) local({
  nn <- n
  add(sprintf("mof n=%d", nn), function() {
    case <- ff_case(n = nn, q = 7, lambda = wide_lambda, seed = 11)
    qv_call("C_cv_mof", case$t_x_list, case$x_list, case$y, case$x_param, case$folds, 4L, 0)
  })
})
add("nonlinear", function() {
  nonlinear_call(nonlinear_case(ff_case(n = 30, lambda = wide_lambda, seed = 13)), 4, 0.01)
})
add("ff_spike", function() {
  set.seed(17)
  n <- 30
  t_x <- lapply(c(32, 24), function(k) (seq_len(k) - 0.5) / k)
  x <- lapply(t_x, function(t) random_smooth_curves(n, t))
  t_y <- (seq_len(32) - 0.5) / 32
  y <- x[[1]] %*% outer(t_x[[1]], t_y, function(s, u) exp(-300 * (s - u)^2)) / 32 +
    0.05 * matrix(rnorm(n * 32), n)
  tab <- daubechies_table(3, 4)
  x_param <- list(NULL, c(0, 0.5), c(0, 1), 2L, tab, 3L, wavelet_boundaries(2, 3), c(0.1, 1, 10))
  y_param <- list(t_y, c(0, 0.5), 0, 2L, tab, 3L, wavelet_boundaries(2, 3), c(0, 1))
  qv_call("c_cv_ff_spike", t_x, x, y, x_param, y_param, fold_matrix(shuffled_folds(n, 5), n),
          3L, 0.01)
})

add("interaction fixed effects", function() {
  pr <- interaction_problem(n = 20, lambda = c(1e-4, 1, 1e4))
  capture.output(fit <- qv_call("C_cv_fix_effects", list(), pr$x_list, pr$y, c(1L, 1L), c(0L, 1L, 0L),
                                pr$x_param_list, pr$y_param_list, pr$folds, 3L, 0.001))
  fit
})
add("interaction stepwise", function() {
  pr <- interaction_problem(n = 16, p = 2)
  capture.output(fit <- qv_call("C_stepwise_adaptive", list(), pr$x_list, pr$y,
                                pr$x_param_list, pr$x_param_list, pr$y_param_list, pr$folds,
                                3L, 0.001))
  fit
})

# The group-sparse scalar-on-function fit: n above and below p = J L, one and several
# responses, the component cap reached (thresh 0) and the ratio rule firing, an eta grid and
# several (tau, lambda) pairs. The printed progress lines are kept with the result, so that
# they are compared too.
hd_case <- function(n, J, q, n_basis = 5) {
  grid <- seq(0, 1, length.out = 25)
  x <- lapply(seq_len(J), function(j) random_smooth_curves(n, grid))
  signal <- cbind(x[[1]] %*% sin(2 * grid), x[[min(2, J)]] %*% cos(3 * grid)) / 25
  y <- signal %*% matrix(rnorm(2 * q), 2, q) + 0.1 * matrix(rnorm(n * q), n, q)
  pen <- penalty_pair(n_basis)
  list(x = x, y = y, basis = rep(list(t(bspline_basis(grid, n_basis))), J),
       param = list(NULL, c(1e-2, 1), pen[[1]], pen[[2]], n_basis, NULL,
                    cbind(c(1, 0.5, 2), c(0.2, 0.5, 0.7))))
}
for (hd in list(list(n = 40, J = 3, q = 2, thresh = 0.05, tag = "n>p q=2 ratio"),
                list(n = 40, J = 3, q = 1, thresh = 0, tag = "n>p q=1 cap"),
                list(n = 12, J = 4, q = 3, thresh = 0.05, tag = "n<p q=3 ratio"),
                list(n = 12, J = 4, q = 1, thresh = 0, tag = "n<p q=1 cap"))) local({
  h <- hd
  add(sprintf("hd_msof %s", h$tag), function() {
    d <- hd_case(h$n, h$J, h$q)
    fit <- NULL
    lines <- capture.output(fit <- qv_call("cv_hd_msof", d$x, d$y, d$basis, d$param,
                                           shuffled_folds(h$n, 3), 3L, h$thresh))
    c(fit, list(lines = lines))
  })
})

results <- list()
for (name in names(cases)) {
  set.seed(2024)
  results[[name]] <- cases[[name]]()
}
saveRDS(results, a[[2]])
cat(sprintf("%s: %d fits\n", a[[1]], length(results)))
