# Cross-validation folds: drawn here, or given as a count, a fold-id vector or test rows; and
# the one guard of R's random state.

#' Cross-validation folds
#'
#' Splits the observations 1..n at random into `k` folds of nearly equal size, `repeats`
#' times over. Every fit's `folds` argument accepts the result, or an integer k (folds drawn
#' with [make_folds()] from R's random generator), or a vector of fold ids of length n, or a
#' list of test-row vectors.
#'
#' With `repeats = R` the list holds the R partitions one after the other (R * k folds, each
#' observation held out R times) and records R in its attribute `"repeats"`. A fit given it
#' sums the errors over all R * k folds, so it minimises the repeated cross-validation error
#' in one search (the fits on all rows are shared); its `cv_error` stays a mean per held-out
#' observation, the mean of the R partitions' errors.
#'
#' @param n Number of observations.
#' @param k Number of folds, 2..n (k = n leaves one observation out at a time).
#' @param seed Optional seed; when given, the folds are drawn with it and R's random state
#'   is left as it was.
#' @param repeats Number of partitions drawn, 1..100 (one after the other from the same
#'   stream, so the first is the partition `repeats = 1` gives).
#' @return A list of k * repeats integer vectors, the (increasing) test rows of each fold;
#'   with `repeats` above 1, its attribute `"repeats"`.
#' @examples
#' make_folds(10, k = 3, seed = 1)
#' folds <- make_folds(10, k = 2, seed = 1, repeats = 3)
#' length(folds)
#' attr(folds, "repeats")
#' @export
make_folds <- function(n, k = 5, seed = NULL, repeats = 1) {
  n <- check_count(n, "n", lower = 2)
  k <- check_count(k, "k", lower = 2)
  repeats <- check_count(repeats, "repeats", lower = 1, upper = max_repeats)
  if (k > n) arg_error("k", sprintf("%d folds, but there are only %d observations", k, n))
  # the caller's generator kind: a seed gives the folds set.seed(seed) gives in the session
  ids <- with_rng(lapply(seq_len(repeats), function(r) sample(rep_len(seq_len(k), n))),
                  seed = seed)
  # The ids are 1..k already, so they are their own factor codes: building the factor with
  # factor() would sort and match them again, which at k = n costs more than the draw.
  fold_levels <- as.character(seq_len(k))
  folds <- unlist(lapply(ids, function(id) {
    unname(split.default(seq_len(n), structure(id, levels = fold_levels, class = "factor")))
  }), recursive = FALSE)
  if (repeats > 1L) attr(folds, "repeats") <- repeats
  folds
}

max_repeats <- 100L

# The number of partitions of a fold list (1 for a list without the record).
fold_repeats <- function(folds) {
  r <- attr(folds, "repeats", exact = TRUE)
  if (is.null(r)) 1L else as.integer(r)
}

# The repeats used where the folds are given as a count and the tuning leaves them open:
# small samples, where one partition's CV surface is flat and noisy and fits are cheap, get
# about 400 held-out predictions per setting; from 267 observations on, one partition.
default_repeats <- function(n) {
  as.integer(min(10, max(1, round(400 / n))))
}

# "5 folds", or "5 folds repeated 10 times" for n_folds folds holding `repeats` partitions.
describe_fold_count <- function(n_folds, repeats = 1L) {
  if (repeats > 1L) sprintf("%d folds repeated %d times", n_folds %/% repeats, repeats)
  else sprintf("%d folds", n_folds)
}

# The folds of a fit whose tuning may set the repeats: the count's partitions repeated as the
# tuning says (NULL: by n); folds given as ids or lists are used as given.
tuning_folds <- function(folds, n, tuning, arg = "folds") {
  repeats <- tuning$search$repeats
  resolve_folds(folds, n, arg, repeats = if (is.null(repeats)) default_repeats(n) else repeats)
}

# Any accepted form of folds -> a list of integer test-row vectors, checked against n.
# A count is drawn as `repeats` partitions; a list keeps its record of repeats, checked.
resolve_folds <- function(folds, n, arg = "folds", repeats = 1L) {
  if (is.numeric(folds) && length(folds) == 1L && n > 1L) {
    k <- check_count(folds, arg, lower = 2)
    if (k > n) arg_error(arg, sprintf("%d folds, but there are only %d observations", k, n))
    return(make_folds(n, k, repeats = repeats))
  }
  if ((is.numeric(folds) || is.factor(folds) || is.character(folds)) && !is.list(folds)) {
    if (length(folds) != n) {
      arg_error(arg, sprintf("a fold-id vector needs one entry per observation: %d entries for %d observations",
                             length(folds), n))
    }
    if (anyNA(folds)) arg_error(arg, "the fold ids hold NA values")
    ids <- factor(folds)
    if (nlevels(ids) < 2L) arg_error(arg, "the fold ids name a single fold; at least 2 are needed")
    folds <- unname(split(seq_len(n), ids))
  }
  if (!is.list(folds) || length(folds) == 0L) {
    arg_error(arg, "expected a number of folds, a fold-id vector or a non-empty list of test rows")
  }
  out <- vector("list", length(folds))
  for (f in seq_along(folds)) {
    rows <- folds[[f]]
    if (!is.numeric(rows) || length(rows) == 0L) {
      arg_error(arg, sprintf("fold %d must be a non-empty vector of row numbers", f))
    }
    if (anyNA(rows) || any(rows != round(rows))) {
      arg_error(arg, sprintf("fold %d holds row numbers that are NA or not whole", f))
    }
    outside <- rows[rows < 1 | rows > n]
    if (length(outside)) {
      arg_error(arg, sprintf("fold %d: row %g is outside 1..%d", f, outside[1], n))
    }
    if (anyDuplicated(rows)) {
      arg_error(arg, sprintf("fold %d: row %g appears twice", f, rows[duplicated(rows)][1]))
    }
    if (length(rows) >= n) arg_error(arg, sprintf("fold %d leaves no training rows", f))
    out[[f]] <- as.integer(rows)
  }
  check_fold_repeats(out, attr(folds, "repeats", exact = TRUE), arg)
}

# A fold list that says it holds R partitions: R equal runs of folds, each holding every row
# once at most (the spread of the one-standard-error rule is taken within each run).
check_fold_repeats <- function(folds, repeats, arg) {
  if (is.null(repeats)) return(folds)
  if (!is.numeric(repeats) || length(repeats) != 1L || !is.finite(repeats) ||
      repeats != round(repeats) || repeats < 1 || length(folds) %% repeats != 0) {
    arg_error(arg, sprintf("its attribute 'repeats' must be a whole number dividing the %d folds",
                           length(folds)))
  }
  repeats <- as.integer(repeats)
  if (repeats == 1L) return(folds)
  k <- length(folds) %/% repeats
  for (r in seq_len(repeats)) {
    rows <- unlist(folds[(r - 1L) * k + seq_len(k)])
    if (anyDuplicated(rows)) {
      arg_error(arg, sprintf("repeat %d (folds %d..%d) holds row %d in two folds", r,
                             (r - 1L) * k + 1L, r * k, rows[duplicated(rows)][1]))
    }
  }
  attr(folds, "repeats") <- repeats
  folds
}

# Folds for the fits of this family: everything resolve_folds() takes, and also an n x F
# 0/1 matrix marking each fold's test rows (the layout the wavelet routine reads).
resolve_fold_input <- function(folds, n, arg = "folds") {
  if (is.matrix(folds)) {
    if (!is.numeric(folds) && !is.logical(folds)) {
      arg_error(arg, "a fold matrix must be numeric, one 0/1 column per fold")
    }
    if (nrow(folds) != n) {
      arg_error(arg, sprintf("a fold matrix needs one row per observation: %d rows for %d observations",
                             nrow(folds), n))
    }
    bad <- which(is.na(folds) | !(folds %in% c(0, 1)))
    if (length(bad)) {
      at <- arrayInd(bad[1], dim(folds))
      arg_error(arg, sprintf("a fold matrix must hold only 0 and 1; fold %d, row %d holds %s",
                             at[2], at[1], format(folds[bad[1]])))
    }
    empty <- which(colSums(folds == 1) == 0)
    if (length(empty)) arg_error(arg, sprintf("fold %d of the fold matrix has no test rows", empty[1]))
    folds <- lapply(seq_len(ncol(folds)), function(f) which(folds[, f] == 1))
  }
  resolve_folds(folds, n, arg)
}

# The n x F 0/1 integer indicator matrix of a fold list (column f marks fold f's test rows).
folds_as_matrix <- function(folds, n) {
  m <- matrix(0L, n, length(folds))
  for (f in seq_along(folds)) m[folds[[f]], f] <- 1L
  m
}

# The generator of fits whose seed must mean the same stream whatever kind the caller uses
# (a parallel task runs under L'Ecuyer-CMRG, and its refit must reproduce the session's fit).
fixed_rng_kind <- c("Mersenne-Twister", "Inversion", "Rejection")

# Evaluates `code` with R's generator set up, and puts the caller's generator back afterwards,
# kind and state (no state is left behind where there was none):
#   seed:  set.seed(seed) first, with the generator `kind` (c(kind, normal.kind,
#          sample.kind)) or, for kind = NULL, the caller's kind;
#   state: a .Random.seed to run from (of generator `kind`), e.g. a L'Ecuyer-CMRG stream.
# With neither, `code` runs on the caller's generator unguarded.
with_rng <- function(code, seed = NULL, state = NULL, kind = NULL) {
  if (is.null(seed) && is.null(state)) return(code)
  if (!is.null(seed)) seed <- check_count(seed, "seed", lower = -.Machine$integer.max)
  genv <- globalenv()
  old_kind <- RNGkind()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit({
    if (!identical(RNGkind(), old_kind)) RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  })
  if (!is.null(seed)) {
    if (is.null(kind)) set.seed(seed) else
      set.seed(seed, kind = kind[1], normal.kind = kind[2], sample.kind = kind[3])
  } else {
    if (!is.null(kind)) RNGkind(kind[1], kind[2], kind[3])
    assign(".Random.seed", state, envir = genv)
  }
  code
}
