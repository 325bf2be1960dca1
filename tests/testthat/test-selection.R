# Selection of the tuning settings whatever the scale of the responses, and the results of
# responses that leave nothing to select. The running minima once started at 1e20, so with
# responses of about 1e10 (summed errors above 1e20) no setting could be chosen: the fits
# raised "no tuning setting ..." or returned their "nothing accepted" result on valid data.

test_that("every fit chooses the same settings for responses scaled by 1e10 and 1e-10", {
  tab <- fit_table()
  for (routine in names(tab)) {
    entry <- tab[[routine]]
    base <- entry$chosen(run_fit(routine, entry))
    for (s in c(1e10, 1e-10)) {
      # The group-sparse fit stops its inner search at an absolute tolerance (1e-11), so at
      # 1e-10 its components change; only the large scale is a selection question there.
      if (routine == "cv_hd_msof" && s < 1) next
      scaled <- entry$chosen(run_fit(routine, entry, function(y) y * s))
      expect_identical(scaled, base, label = sprintf("%s at scale %g", routine, s))
    }
  }
})

test_that("the error sums at 1e10 are the ones at scale 1 times 1e20", {
  entry <- fit_table()$C_cv_ff_sig
  base <- run_fit("C_cv_ff_sig", entry)
  big <- run_fit("C_cv_ff_sig", entry, function(y) y * 1e10)
  expect_gt(big$min_error, 1e20)
  expect_equal(big$min_error, base$min_error * 1e20, tolerance = 1e-8)
  expect_equal(big$mu.expan.coef, base$mu.expan.coef * 1e10, tolerance = 1e-8)
})

test_that("responses with a NaN or all zero end in an error or the unmistakable result", {
  # A NaN makes every error NaN; all-zero responses give a zero criterion, hence non-finite
  # components. The fits whose result for "nothing accepted" is defined return it (opt_K 0,
  # min_error Inf, or empty flags for the stepwise search); the others raise an error.
  messages <- c(
    C_cv_ff_sig = "no tuning setting gave a finite cross-validation error",
    C_cv_ff_sig_with_scalar = "no tuning setting gave a finite cross-validation error",
    C_cv_mof = "no tuning setting gave a finite cross-validation error",
    c_cv_ff_spike = "no parameter combination gave a finite cross-validation error",
    c_cv_spiky_scalar_on_function = "no tuning candidate gave a finite cross-validation error",
    cv_hd_msof = "no (eta, tau, lambda) triple gave a finite cross-validation error",
    C_cv_fix_effects_adaptive = "the first-stage cross-validation found no finite error")
  edits <- list(nan = function(y) { y[2] <- NaN; y }, zero = function(y) y * 0)
  tab <- fit_table()
  for (routine in names(tab)) {
    entry <- tab[[routine]]
    for (kind in names(edits)) {
      # a scalar response of zeros is fitted exactly (error 0): nothing to reject there
      if (routine == "c_cv_spiky_scalar_on_function" && kind == "zero") next
      label <- sprintf("%s, %s response", routine, kind)
      if (routine %in% names(messages)) {
        expect_error(run_fit(routine, entry, edits[[kind]]), messages[[routine]], fixed = TRUE,
                     label = label)
      } else {
        expect_true(entry$nothing(run_fit(routine, entry, edits[[kind]])), label = label)
      }
    }
  }
})

test_that("the sparse wavelet fit never selects an entry past a component count", {
  # Entries past a combination's component count hold 1e30 in "min_cv_mat" and are excluded by
  # their position: with responses of 1e16 the real errors exceed 1e30, and the placeholder
  # would have been the smallest entry.
  entry <- fit_table()$c_cv_ff_spike
  small_args <- entry$args
  # up to four components, the stopping rule ending some combinations after two or three
  entry$args <- function(long = FALSE) modifyList(small_args(long), list(max_comp = 4L, stop_ratio = 0.1))
  r <- run_fit("c_cv_ff_spike", entry, function(y) y * 1e16)
  base <- run_fit("c_cv_ff_spike", entry)
  expect_identical(entry$chosen(r), entry$chosen(base))
  expect_true(any(r$min_cv_mat == 1e30))
  expect_gt(r$min_cv_mat[r$opt_comp, r$opt_i_x + 1], 1e30)
  expect_identical(r$min_cv_mat == 1e30, base$min_cv_mat == 1e30)
})
