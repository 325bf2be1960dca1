# Mutations of one argument value, for the fuzz driver. Every mutation is a function of the
# valid value returning an invalid or extreme one; `mutations_for` picks those that fit the
# value's kind, and list arguments are also mutated one element deep.

scalar_mutations <- list(
  null = function(x) NULL,
  character = function(x) "a",
  length_two = function(x) c(x, x),
  empty = function(x) x[0],
  zero = function(x) 0,
  negative = function(x) -abs(x) - 1,
  huge = function(x) 1e9,
  int_max = function(x) .Machine$integer.max,
  nan = function(x) NaN,
  inf = function(x) Inf,
  na = function(x) NA
)

matrix_mutations <- list(
  null = function(x) NULL,
  character = function(x) matrix("a", nrow(x), ncol(x)),
  list = function(x) as.list(x),
  vector = function(x) as.vector(x),
  zero_rows = function(x) x[0, , drop = FALSE],
  zero_cols = function(x) x[, 0, drop = FALSE],
  drop_row = function(x) x[-1, , drop = FALSE],
  drop_col = function(x) x[, -1, drop = FALSE],
  add_row = function(x) rbind(x, x[1, ]),
  add_col = function(x) cbind(x, x[, 1]),
  transpose = function(x) t(x),
  nan = function(x) { x[1] <- NaN; x },
  inf = function(x) { x[length(x)] <- Inf; x },
  all_nan = function(x) { x[] <- NaN; x },
  zeros = function(x) { x[] <- 0; x },
  negate = function(x) -x,
  twos = function(x) { x[1] <- 2L; x },
  minus_one = function(x) { x[length(x)] <- -1L; x }
)

vector_mutations <- list(
  null = function(x) NULL,
  character = function(x) as.character(x),
  empty = function(x) x[0],
  short = function(x) x[-length(x)],
  long = function(x) c(x, x[1]),
  matrix = function(x) matrix(x, 1),
  nan = function(x) { x[1] <- NaN; x },
  inf = function(x) { x[length(x)] <- Inf; x },
  zeros = function(x) x * 0,
  negative = function(x) -abs(x),
  huge = function(x) x * 1e12,
  row_zero = function(x) { x[1] <- 0L; x },
  row_past_end = function(x) { x[1] <- max(x) + 1000L; x },
  repeated = function(x) c(x, x[1])
)

list_mutations <- list(
  null = function(x) NULL,
  empty = function(x) list(),
  short = function(x) x[-length(x)],
  first_only = function(x) x[1],
  number = function(x) 1,
  character = function(x) "a",
  atomic = function(x) unlist(x)
)

value_kind <- function(x) {
  if (is.list(x)) "list"
  else if (is.matrix(x)) "matrix"
  else if (length(x) == 1) "scalar"
  else "vector"
}

mutations_for <- function(x) {
  switch(value_kind(x), list = list_mutations, matrix = matrix_mutations,
         scalar = scalar_mutations, vector = vector_mutations)
}

# One random mutation of one random argument; a list argument is mutated as a whole or in one
# of its elements, recursively. Returns the mutated argument list and a label.
mutate_args <- function(args) {
  i <- sample.int(length(args), 1)
  out <- mutate_deep(args[[i]], names(args)[i])
  args[i] <- list(out$value)
  list(args = args, label = out$label)
}

mutate_deep <- function(value, label) {
  if (is.list(value) && length(value) > 0 && runif(1) < 0.6) {
    j <- sample.int(length(value), 1)
    inner <- mutate_deep(value[[j]], sprintf("%s[[%d]]", label, j))
    value[j] <- list(inner$value)
    return(list(value = value, label = inner$label))
  }
  ms <- mutations_for(value)
  k <- sample.int(length(ms), 1)
  v <- tryCatch(ms[[k]](value), error = function(e) NULL, warning = function(w) NULL)
  list(value = v, label = paste(label, names(ms)[k]))
}
