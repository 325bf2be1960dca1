# The studies on a real Slurm scheduler through future.batchtools and the package's own job
# template. Runs when QV_TEST_CLUSTER=slurm names a running cluster (tests/cluster/run.sh
# brings a local one up for `make test`); skipped otherwise.

skip_without_cluster <- function() {
  skip_if(!identical(Sys.getenv("QV_TEST_CLUSTER"), "slurm"),
          "no Slurm cluster (QV_TEST_CLUSTER=slurm; tests/cluster/run.sh starts one)")
  skip_without_future()
  skip_if_not_installed("future.batchtools")
}

# Runs `code` under the package's Slurm template, `workers` jobs at most (NULL: the plan's
# default), then puts the plan back. Registries go to a temporary directory the jobs share.
under_slurm <- function(code, workers = NULL) {
  old_plan <- future::plan()
  old_opt <- options(future.cache.path = tempfile("qv-slurm-"))
  on.exit({
    future::plan(old_plan)
    options(old_opt)
  })
  template <- system.file("batchtools", "slurm.tmpl", package = "Quorvantel")
  if (is.null(workers)) {
    future::plan(future.batchtools::batchtools_slurm, template = template)
  } else {
    future::plan(future.batchtools::batchtools_slurm, template = template, workers = workers)
  }
  code
}

test_that("tasks on Slurm jobs: their own streams, identical() to this process, a failure named", {
  skip_without_cluster()
  reference <- six_tasks("lapply")
  on_slurm <- under_slurm(six_tasks("future"), workers = 3)
  expect_identical(on_slurm, reference)
  expect_identical(on_slurm$messages[4], "no luck with 4")
})

test_that("compare_fits, bands and repeat_cv on Slurm with the defaults equal the sequential plan", {
  skip_without_cluster()
  d <- simulate_known_surface(40L, seed = 11)
  tu <- tuning_grid(tau = c(1e-3, 1), lambda = c(1e-2, 1), kappa = 1e-4)
  small <- fit_ff(d$x, d$y, basis_x = bspline_spec(5), basis_y = bspline_spec(5), tuning = tu,
                  folds = 4)
  too_big <- small
  too_big$settings$basis_x <- bspline_spec(30)   # 30 functions on a 20-point grid
  study <- function() list(
    compare = suppressWarnings(compare_fits(list(small = small, too_big = too_big,
                                                 again = small), seed = 5)),
    bands = bands(small, B = 6, seed = 5, type = "simultaneous"),
    repeat_cv = repeat_cv(small, times = 3, seed = 5))
  reference <- study()
  on_slurm <- under_slurm(study())
  expect_identical(on_slurm, reference)
  # The failing model is named with its message; the others are kept.
  expect_identical(on_slurm$compare$failed$name, "too_big")
  expect_match(on_slurm$compare$table$error[2], "30 basis functions")
  expect_false(anyNA(on_slurm$compare$table$cv_error[c(1, 3)]))
  # Chunked into two jobs, the same again.
  expect_identical(under_slurm(bands(small, B = 6, seed = 5, type = "simultaneous"),
                               workers = 2), reference$bands)
})

test_that("a study outlasting the scheduler's first checks finishes with USER unset", {
  skip_without_cluster()
  # batchtools looks for the jobs by $USER: unset, a job still running after a few seconds
  # was taken for lost and its future declared expired.
  old <- Sys.getenv("USER", unset = NA)
  Sys.unsetenv("USER")
  on.exit(if (is.na(old)) Sys.unsetenv("USER") else Sys.setenv(USER = old))
  ns <- asNamespace("Quorvantel")
  slow <- function(i, args, input) {
    Sys.sleep(8)
    i
  }
  res <- under_slurm(ns$run_tasks(slow, ns$study_streams(1L, 2L)$tasks), workers = 2)
  expect_identical(res$values, list(1L, 2L))
  expect_true(all(is.na(res$messages)))
  # The call's own setting is taken back.
  expect_identical(Sys.getenv("USER", unset = NA), NA_character_)
})

test_that("Slurm jobs load the package from the library the session loaded it from", {
  skip_without_cluster()
  out <- bands_from_private_library(c(
    "options(future.cache.path = tempfile('qv-slurm-'))",
    "tm <- system.file('batchtools', 'slurm.tmpl', package = 'Quorvantel')",
    "future::plan(future.batchtools::batchtools_slurm, template = tm, workers = 2)"))
  expect_identical(trimws(utils::tail(out, 1)), "TRUE", info = paste(out, collapse = "\n"))
})
