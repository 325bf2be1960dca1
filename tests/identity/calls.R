# The fixed set of calls whose outcomes must not change when the library is reorganised: for
# every registered routine, calls 1..CALLS_PER_ROUTINE of the fuzz run with seed 1 (call 1 is
# the valid call, the others one mutated argument each, so most of them end in an error
# message) and the valid calls of seeds 2..VALID_SEEDS. Each outcome records the value or the
# error's message and class, the warnings, the console lines and two uniform draws taken after
# the call (which differ when the routine used the generator differently).
CALLS_PER_ROUTINE <- 60L
VALID_SEEDS <- 11L

fuzz_dir <- file.path(identity_dir, "..", "fuzz")
source(file.path(fuzz_dir, "mutate.R"))
source(file.path(fuzz_dir, "cases.R"))

call_seed <- function(seed, i) as.integer((seed * 100003 + i) %% .Machine$integer.max)

identity_outcome <- function(routine, case, seed, i) {
  set.seed(call_seed(seed, i))
  valid <- case$args()
  ctx <- list(n = attr(valid, "n"))
  attr(valid, "n") <- NULL
  m <- if (i == 1L) list(args = valid, label = "valid") else mutate_args(valid, ctx)
  fn <- paste0("_Quorvantel_", routine)
  res <- NULL
  warnings <- character(0)
  console <- capture.output(
    res <- withCallingHandlers(
      tryCatch(list(value = do.call(.Call, c(list(fn), m$args, list(PACKAGE = "Quorvantel")))),
               error = function(e) list(message = conditionMessage(e), class = class(e))),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
  c(list(label = m$label), res, list(warnings = warnings, console = console, draws = runif(2)))
}

identity_outcomes <- function() {
  cases <- fuzz_cases()
  out <- list()
  for (routine in names(cases)) {
    keys <- c(sprintf("1:%d", seq_len(CALLS_PER_ROUTINE)), sprintf("%d:1", seq_len(VALID_SEEDS)[-1]))
    for (key in keys) {
      si <- as.integer(strsplit(key, ":")[[1]])
      out[[paste(routine, key)]] <- identity_outcome(routine, cases[[routine]], si[1], si[2])
    }
  }
  out
}
