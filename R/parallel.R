# The task engine behind the studies (R/studies.R): many whole fits at once, under the user's
# future::plan(). A task is one whole fit; splitting one fit's tuning grid gains nothing because
# the preparation is redone per call and worker start-up dominates.
#
# Determinism: everything random that decides the study (folds, resamples) is drawn once, in
# the calling process, from stream 0 of a L'Ecuyer-CMRG seed; task i runs under stream i
# whichever worker executes it; results are combined in task order. The outcome depends only
# on the seed, never on the plan, the number of workers or the chunking.

# ---- random streams --------------------------------------------------------------------------

# The study seed: the caller's, or one integer drawn from the caller's generator, so that
# set.seed() before the call makes it reproducible as users expect.
study_seed <- function(seed, arg = "seed") {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max) {
    arg_error(arg, "a single whole number, or NULL")
  }
  as.integer(seed)
}

# The generator of the study's streams (with_rng() in R/folds.R sets it and puts the
# caller's generator back).
stream_kind <- c("L'Ecuyer-CMRG", "Inversion", "Rejection")

# Stream 0 (for the caller's draws) and one stream per task, task i getting the i-th
# successor of stream 0.
study_streams <- function(seed, n_tasks) {
  base <- with_rng(get(".Random.seed", envir = globalenv(), inherits = FALSE), seed = seed,
                   kind = stream_kind)
  tasks <- vector("list", n_tasks)
  s <- base
  for (i in seq_len(n_tasks)) {
    s <- parallel::nextRNGStream(s)
    tasks[[i]] <- s
  }
  list(base = base, tasks = tasks)
}

# ---- the engine ------------------------------------------------------------------------------

task_engine <- function() {
  if (requireNamespace("future", quietly = TRUE)) "future" else "lapply"
}

# How many chunks (futures, and so jobs on a scheduler) the tasks go in: one per worker. A
# batchtools plan whose `workers` the user left unset reports its cap on jobs in flight (100),
# not a number of machines; every job costs a hand-off of about a second in the calling
# process, so there the default is one job per core of this machine.
task_chunks <- function(n, strategy = future::plan()) {
  workers <- future::nbrOfWorkers()
  if (inherits(strategy, "batchtools") && is.null(formals(strategy)$workers)) {
    workers <- min(workers, future::availableCores())
  }
  max(1L, min(n, as.integer(workers)))
}

# batchtools asks the scheduler for the user's jobs by `$USER`; with USER unset (containers,
# CI) a job still running looks lost and its future is declared expired. The user name the
# system gives serves for the call; without one the study cannot follow its jobs.
ensure_user <- function(strategy = future::plan()) {
  if (!inherits(strategy, "batchtools") || nzchar(Sys.getenv("USER"))) return(NULL)
  user <- Sys.info()[["effective_user"]]
  if (is.null(user) || !nzchar(user) || identical(user, "unknown")) {
    stop("the environment variable USER is not set and the system names no user: a ",
         "batchtools plan finds its jobs by USER; set it (Sys.setenv(USER = \"name\")) ",
         "before the call", call. = FALSE)
  }
  Sys.setenv(USER = user)
  function() Sys.unsetenv("USER")
}

# The library the package was loaded from. Workers look there first: a package loaded with
# library(lib.loc =) is not on their .libPaths().
package_library <- function() dirname(getNamespaceInfo("Quorvantel", "path"))

# Runs task(i, args, inputs[[i]]) for i in 1..n, task i under streams[[i]], as futures under
# the user's plan (or lapply when future is absent). A task that fails does not stop the
# others: its slot holds the error message; a task that runs out of memory stops the whole
# call (the next would too). Returns list(values, messages) in task order; messages[i] is NA
# for a task that succeeded.
#
# `task` is the name of a function of the package's own (or a function that carries no
# data), and the data travel in `args` as plain objects: future inspects a closure's
# environment anew for every chunk it sends, which for a closure holding a fitted model costs
# more than the fits themselves. What differs between tasks (resampled rows, folds) goes in
# `inputs`, so that each chunk carries only its own tasks' share; `args` goes to every chunk.
#
# Each chunk is one future whose data travel as a single global: a cluster worker receives
# every global in a round trip of its own, and on a local socket each round trip of a few
# kilobytes or more waits out the receiver's delayed acknowledgement (about 40 ms), while
# the futures go out one after another; one global per chunk keeps that to one wait each.
#
# An interrupt or error in the calling process while tasks run stops the work done for it:
# each task first looks for the call's cancel mark, and local workers still busy with a
# chunk of this call are ended and the plan set up afresh (new workers start on demand).
#
# With `pilot`, task 1 runs first in this process (as it would anywhere: same stream) and
# pilot(seconds, chunks) sees its time and the number of chunks the others go in before they
# start, to estimate the rest or refuse it.
run_tasks <- function(task, streams, args = list(), inputs = NULL, label = "task",
                      engine = task_engine(), pilot = NULL) {
  n <- length(streams)
  items <- lapply(seq_len(n), function(i) {
    list(i = i, input = inputs[[i]], stream = streams[[i]])
  })
  step <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n)
  } else {
    NULL
  }
  first <- NULL
  if (!is.null(pilot) && n > 1L) {
    seconds <- system.time(gcFirst = FALSE, expr =
      first <- run_one(items[[1L]], task = task, args = args, n = n, step = step,
                       label = label, control = NULL))[["elapsed"]]
    items <- items[-1L]
    pilot(seconds, if (engine == "future") task_chunks(n - 1L) else 1L)
  }
  if (engine != "future") {
    results <- lapply(items, run_one, task = task, args = args, n = n, step = step,
                      label = label, control = NULL)
  } else {
    strategy <- future::plan()
    restore_user <- ensure_user(strategy)
    if (!is.null(restore_user)) on.exit(restore_user(), add = TRUE)
    control <- tempfile("qv-tasks-")
    dir.create(control)
    done <- FALSE
    on.exit(if (!done) abandon_tasks(control) else unlink(control, recursive = TRUE),
            add = TRUE)
    size <- ceiling(length(items) / task_chunks(length(items), strategy))
    chunks <- split(items, ceiling(seq_along(items) / size))
    # The package is loaded by the worker entry (from this session's library), not through
    # the future's packages. The future's seed is its first task's stream, so that future
    # does not flag the tasks' draws as unseeded; each task sets its own stream.
    futures <- lapply(chunks, function(chunk) {
      future::future(
        quote(...qv_chunk$entry(...qv_chunk)), substitute = FALSE,
        globals = list(...qv_chunk = list(
          entry = worker_entry, items = chunk, library = package_library(), task = task,
          args = args, n = n, step = step, label = label, control = control)),
        packages = character(0), seed = chunk[[1L]]$stream, label = label)
    })
    results <- unlist(lapply(futures, future::value), recursive = FALSE, use.names = FALSE)
    done <- TRUE
  }
  if (!is.null(first)) results <- c(list(first), results)
  list(values = lapply(results, `[[`, "value"),
       messages = vapply(results, `[[`, "", "message"))
}

# What a worker runs for a chunk: load the package from the calling session's library if it
# is not loaded yet, then the chunk's tasks in order. Defined in the base environment, so
# that sending it does not need the package on the worker.
# Where that library is not visible (another machine), the worker's own installation serves.
worker_entry <- local(function(chunk) {
  if (!isNamespaceLoaded("Quorvantel")) {
    library <- chunk$library
    if (dir.exists(file.path(library, "Quorvantel"))) {
      .libPaths(c(library, .libPaths()))
      loadNamespace("Quorvantel", lib.loc = library)
    } else if (!requireNamespace("Quorvantel", quietly = TRUE)) {
      stop(sprintf(paste("the worker cannot load package 'Quorvantel': it is neither in %s,",
                         "the library the session loaded it from, nor in the worker's",
                         "libraries (%s); on a cluster, install it where the jobs see it or",
                         "pass its library as resources$r_libs"), library,
                   paste(.libPaths(), collapse = ", ")), call. = FALSE)
    }
  }
  asNamespace("Quorvantel")$run_chunk(chunk)
}, baseenv())

# A chunk's tasks in order. While they run, the process is marked busy for the call (one mark
# per chunk: the caller ends the marked processes if it is left) and each task first looks
# for the call's cancel mark.
run_chunk <- function(chunk) {
  control <- chunk$control
  if (!is.null(control) && dir.exists(control)) {
    busy <- file.path(control, sprintf("%s-%d", Sys.info()[["nodename"]], Sys.getpid()))
    file.create(busy)
    on.exit(unlink(busy))
  } else {
    control <- NULL
  }
  lapply(chunk$items, run_one, task = chunk$task, args = chunk$args, n = chunk$n,
         step = chunk$step, label = chunk$label, control = control)
}

run_one <- function(item, task, args, n, step, label, control) {
  i <- item$i
  if (is.character(task)) task <- get(task, envir = asNamespace("Quorvantel"), mode = "function")
  # Abandoned: the caller is gone, so the task is not run.
  if (!is.null(control) && file.exists(file.path(control, "cancel"))) {
    return(list(value = NULL, message = "abandoned"))
  }
  out <- with_rng(tryCatch(list(value = task(i, args, item$input), message = NA_character_),
                           error = function(e) {
                             if (is_allocation_failure(e)) stop(out_of_memory(e, label, i))
                             list(value = NULL, message = conditionMessage(e))
                           }),
                  state = item$stream, kind = stream_kind)
  if (!is.null(step)) step(message = sprintf("%s %d of %d", label, i, n))
  out
}

# R's and the native code's ways of saying that memory ran out.
is_allocation_failure <- function(e) {
  inherits(e, "qv_out_of_memory") ||
    grepl("cannot allocate (vector|memory)|std::bad_alloc|memory exhausted",
          conditionMessage(e))
}

out_of_memory <- function(e, label, i) {
  structure(class = c("qv_out_of_memory", "error", "condition"), list(
    message = sprintf(paste("%s %d ran out of memory (%s); every %s needs as much, so the",
                            "call stops: use fewer or smaller %ss, or more memory per worker"),
                      label, i, conditionMessage(e), label, label),
    call = NULL))
}

# The caller left while tasks ran: mark the call cancelled (tasks not yet started are
# skipped), end the local workers still computing one of its tasks and set the plan up again
# so that the next call gets fresh workers.
abandon_tasks <- function(control) {
  on.exit(unlink(control, recursive = TRUE))
  file.create(file.path(control, "cancel"))
  host <- Sys.info()[["nodename"]]
  busy <- list.files(control, pattern = "-[0-9]+$")
  mine <- startsWith(busy, paste0(host, "-"))
  pids <- as.integer(sub(".*-", "", busy[mine]))
  pids <- pids[pids != Sys.getpid()]
  if (!length(pids)) return(invisible())
  for (pid in pids) tools::pskill(pid, tools::SIGKILL)
  # The killed workers' connections are dead: a new plan of the same kind starts new ones.
  strategy <- future::plan("list")
  try(suppressWarnings(future::plan(strategy, .skip = FALSE)), silent = TRUE)
  invisible()
}

# One warning naming every failed task, and a data frame of them for the result object.
task_failures <- function(messages, names, what) {
  bad <- which(!is.na(messages))
  failed <- data.frame(task = bad, name = names[bad], message = unname(messages[bad]),
                       stringsAsFactors = FALSE)
  if (length(bad)) {
    shown <- utils::head(bad, 5L)
    lines <- sprintf("  %s %d%s: %s", what, shown,
                     ifelse(is.na(names[shown]) | names[shown] == "", "",
                            sprintf(" ('%s')", names[shown])),
                     messages[shown])
    more <- if (length(bad) > 5L) sprintf("\n  ... and %d more", length(bad) - 5L) else ""
    warning(sprintf("%d of %d %ss failed (the others are kept):\n%s%s", length(bad),
                    length(messages), what, paste(lines, collapse = "\n"), more), call. = FALSE)
  }
  failed
}
