# Mutations of one argument value, for the fuzz driver. Every mutation is a function of the
# valid value and of the call's context (`ctx$n`: the number of observations) returning an
# invalid or extreme value; `mutations_for` picks those that fit the value's kind, and list
# arguments are also mutated one or more elements deep.

# Other R types, for any argument.
type_mutations <- list(
  null = function(x, ctx) NULL,
  character = function(x, ctx) if (is.matrix(x)) matrix("a", nrow(x), ncol(x)) else "a",
  logical_na = function(x, ctx) NA,
  complex = function(x, ctx) if (is.list(x)) 1i else x + 0i,
  closure = function(x, ctx) function() NULL,
  environment = function(x, ctx) new.env()
)

scalar_mutations <- list(
  length_two = function(x, ctx) c(x, x),
  empty = function(x, ctx) x[0],
  zero = function(x, ctx) 0,
  negative = function(x, ctx) -abs(x) - 1,
  minus_one = function(x, ctx) -1L,
  huge = function(x, ctx) 1e9,
  int_max = function(x, ctx) .Machine$integer.max,
  int_min = function(x, ctx) -.Machine$integer.max,
  double_max = function(x, ctx) .Machine$double.xmax,
  tiny = function(x, ctx) 1e-300,
  n_obs = function(x, ctx) ctx$n,
  n_plus_one = function(x, ctx) ctx$n + 1L,
  nan = function(x, ctx) NaN,
  inf = function(x, ctx) Inf,
  minus_inf = function(x, ctx) -Inf,
  na_integer = function(x, ctx) NA_integer_,
  na_real = function(x, ctx) NA_real_,
  matrix = function(x, ctx) matrix(x, 1, 1)
)

matrix_mutations <- list(
  list = function(x, ctx) as.list(x),
  vector = function(x, ctx) as.vector(x),
  scalar = function(x, ctx) x[1],
  logical = function(x, ctx) matrix(x != 0, nrow(x)),
  integer = function(x, ctx) { storage.mode(x) <- "integer"; x },
  double = function(x, ctx) { storage.mode(x) <- "double"; x },
  zero_rows = function(x, ctx) x[0, , drop = FALSE],
  zero_cols = function(x, ctx) x[, 0, drop = FALSE],
  empty = function(x, ctx) x[0, 0, drop = FALSE],
  one_by_one = function(x, ctx) x[1, 1, drop = FALSE],
  drop_row = function(x, ctx) x[-1, , drop = FALSE],
  drop_col = function(x, ctx) x[, -1, drop = FALSE],
  add_row = function(x, ctx) rbind(x, x[1, ]),
  add_col = function(x, ctx) cbind(x, x[, 1]),
  transpose = function(x, ctx) t(x),
  three_dims = function(x, ctx) array(x, c(dim(x), 1)),
  nan = function(x, ctx) { x[1] <- NaN; x },
  na = function(x, ctx) { x[sample.int(length(x), 1)] <- NA; x },
  inf = function(x, ctx) { x[length(x)] <- Inf; x },
  all_nan = function(x, ctx) { x[] <- NaN; x },
  zeros = function(x, ctx) { x[] <- 0; x },
  negate = function(x, ctx) -x,
  huge = function(x, ctx) x * 1e300,
  tiny = function(x, ctx) x * 1e-300,
  # fold matrices: entries other than 0 and 1, and columns that leave no training rows
  twos = function(x, ctx) { x[sample.int(length(x), 1)] <- 2L; x },
  minus_one = function(x, ctx) { x[sample.int(length(x), 1)] <- -1L; x },
  all_ones = function(x, ctx) { x[] <- 1L; x },
  empty_fold = function(x, ctx) { x[, 1] <- 0L; x },
  leave_one_out = function(x, ctx) diag(1L, ctx$n),
  overlapping = function(x, ctx) { x[, ncol(x)] <- pmax(x[, ncol(x)], x[, 1]); x }
)

vector_mutations <- list(
  empty = function(x, ctx) x[0],
  short = function(x, ctx) x[-length(x)],
  long = function(x, ctx) c(x, x[1]),
  matrix = function(x, ctx) matrix(x, 1),
  nan = function(x, ctx) { x[1] <- NaN; x },
  na = function(x, ctx) { x[sample.int(length(x), 1)] <- NA; x },
  inf = function(x, ctx) { x[length(x)] <- Inf; x },
  zeros = function(x, ctx) x * 0,
  negative = function(x, ctx) -abs(x),
  huge = function(x, ctx) x * 1e300,
  # fold rows: 0, n + 1, negative, repeated, every row
  row_zero = function(x, ctx) { x[1] <- 0L; x },
  row_past_end = function(x, ctx) { x[length(x)] <- as.integer(ctx$n) + 1L; x },
  row_negative = function(x, ctx) { x[1] <- -x[1]; x },
  row_int_max = function(x, ctx) { x[1] <- .Machine$integer.max; x },
  repeated = function(x, ctx) c(x, x[1]),
  all_rows = function(x, ctx) seq_len(ctx$n),
  doubles = function(x, ctx) x + 0.5
)

list_mutations <- list(
  empty = function(x, ctx) list(),
  short = function(x, ctx) x[-length(x)],
  first_only = function(x, ctx) x[1],
  long = function(x, ctx) c(x, x[1]),
  null_element = function(x, ctx) { x[sample.int(length(x), 1)] <- list(NULL); x },
  nested = function(x, ctx) list(x),
  # fold lists: one fold per row, and folds whose test rows overlap
  leave_one_out = function(x, ctx) as.list(seq_len(ctx$n)),
  overlapping = function(x, ctx) { x[[length(x)]] <- c(x[[length(x)]], x[[1]]); x },
  number = function(x, ctx) 1,
  atomic = function(x, ctx) unlist(x)
)

value_kind <- function(x) {
  if (is.list(x)) "list"
  else if (is.matrix(x)) "matrix"
  else if (length(x) == 1) "scalar"
  else "vector"
}

mutations_for <- function(x) {
  c(type_mutations,
    switch(value_kind(x), list = list_mutations, matrix = matrix_mutations,
           scalar = scalar_mutations, vector = vector_mutations))
}

# One random mutation of one random argument; a list argument is mutated as a whole or in one
# of its elements, recursively. Returns the mutated argument list and a label naming the
# argument path and the mutation.
mutate_args <- function(args, ctx) {
  i <- sample.int(length(args), 1)
  out <- mutate_deep(args[[i]], names(args)[i], ctx)
  args[i] <- list(out$value)
  list(args = args, label = out$label)
}

mutate_deep <- function(value, label, ctx) {
  if (is.list(value) && length(value) > 0 && runif(1) < 0.6) {
    j <- sample.int(length(value), 1)
    inner <- mutate_deep(value[[j]], sprintf("%s[[%d]]", label, j), ctx)
    value[j] <- list(inner$value)
    return(list(value = value, label = inner$label))
  }
  ms <- mutations_for(value)
  k <- sample.int(length(ms), 1)
  v <- tryCatch(suppressWarnings(ms[[k]](value, ctx)), error = function(e) e)
  name <- names(ms)[k]
  if (inherits(v, "error")) {
    v <- NULL
    name <- paste0(name, "(not applicable: NULL)")
  }
  list(value = v, label = paste(label, name))
}
