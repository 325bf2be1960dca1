# The task engine behind compare_fits, bands and repeat_cv.

test_that("tasks get their own streams: identical results on every plan, caller's generator untouched", {
  skip_without_future()
  ns <- asNamespace("Quorvantel")
  streams <- ns$study_streams(42L, 6L)$tasks
  # Draws of every kind, and one task that fails.
  task <- function(i) {
    if (i == 4L) stop("no luck with ", i)
    c(i, stats::runif(2), stats::rnorm(1), sample.int(100, 1))
  }
  set.seed(3)
  before <- .Random.seed
  reference <- ns$run_tasks(task, streams, engine = "lapply")
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  expect_identical(reference$messages[4], "no luck with 4")
  expect_true(all(is.na(reference$messages[-4])))
  expect_null(reference$values[[4]])
  # Stream i is the i-th successor of the study's first stream, whoever runs it.
  expect_identical(reference$values[[2]][2],
                   with(new.env(), { ns$with_stream(streams[[2]], stats::runif(1)) }))
  results <- under_each_plan(function() ns$run_tasks(task, streams, engine = "future"))
  for (p in names(results)) expect_identical(results[[p]], reference, label = p)
})

test_that("the study seed comes from the caller's generator when not given, and is checked", {
  ns <- asNamespace("Quorvantel")
  set.seed(9); a <- ns$study_seed(NULL)
  set.seed(9); b <- ns$study_seed(NULL)
  expect_identical(a, b)
  expect_identical(ns$study_streams(5L, 3L), ns$study_streams(5, 3L))
  for (bad in list("1", 1.5, c(1, 2), NA, Inf)) {
    expect_error(ns$study_seed(bad), "argument 'seed': a single whole number, or NULL")
  }
})

test_that("failed tasks are named in one warning and listed", {
  ns <- asNamespace("Quorvantel")
  msgs <- c(NA, "basis too large", NA, "singular")
  expect_warning(f <- ns$task_failures(msgs, c("a", "b", "c", "d"), "fit"),
                 "2 of 4 fits failed \\(the others are kept\\):\n  fit 2 \\('b'\\): basis too large\n  fit 4 \\('d'\\): singular")
  expect_identical(f$task, c(2L, 4L))
  expect_silent(none <- ns$task_failures(c(NA_character_, NA), c("a", "b"), "fit"))
  expect_identical(nrow(none), 0L)
})

test_that("the shipped Slurm template renders the resources into sbatch lines", {
  skip_if_not_installed("brew")
  tmpl <- system.file("batchtools", "slurm.tmpl", package = "Quorvantel")
  expect_true(nzchar(tmpl))
  env <- list2env(list(job.name = "qv-7", log.file = "/scratch/logs/qv-7.log",
                       uri = "/scratch/reg/jobs/qv-7.rds",
                       resources = list(walltime = 1800, memory = 4096, ncpus = 2,
                                        partition = "short", r_libs = "/opt/R/lib")))
  out <- tempfile()
  brew::brew(tmpl, output = out, envir = env)
  script <- readLines(out)
  expect_true(all(c("#SBATCH --job-name=qv-7", "#SBATCH --time=30", "#SBATCH --cpus-per-task=2",
                    "#SBATCH --mem-per-cpu=4096", "#SBATCH --partition=short",
                    "#SBATCH --output=/scratch/logs/qv-7.log",
                    "export R_LIBS=/opt/R/lib${R_LIBS:+:$R_LIBS}",
                    "Rscript -e 'batchtools::doJobCollection(\"/scratch/reg/jobs/qv-7.rds\")'")
                  %in% script))
  # Optional resources left out leave no sbatch line behind.
  expect_false(any(grepl("--account", script)))
})
