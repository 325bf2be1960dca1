# Valid arguments for every registered routine (small, random), with the shape a valid call
# must return (`check`) and the kind of object any successful call must return (`kind`).

is_num_matrix <- function(x, rows = NULL, cols = NULL) {
  is.matrix(x) && is.double(x) && (is.null(rows) || nrow(x) == rows) &&
    (is.null(cols) || ncol(x) == cols)
}
has_names <- function(x, nms) is.list(x) && identical(names(x), nms)

fuzz_cases <- function() {
  list(
    max_eig = list(
      args = function() list(sym_mat = crossprod(matrix(rnorm(16), 4))),
      check = function(r) is.double(r) && length(r) == 1 && is.null(dim(r)),
      kind = function(r) is.double(r) && length(r) == 1),
    c_prod = list(
      args = function() list(a_mat = matrix(rnorm(6), 3), b_mat = matrix(rnorm(8), 2)),
      check = function(r) is_num_matrix(r, 3, 4),
      kind = function(r) is_num_matrix(r)),
    basic_max = list(
      args = function() list(v = rnorm(6), alpha = 0.3),
      check = function(r) has_names(r, c("x", "m", "norm", "id_nonzero", "id_zero")) &&
        length(r$x) == 6 && is.integer(r$m),
      kind = function(r) has_names(r, c("x", "m", "norm", "id_nonzero", "id_zero"))),
    find_orth_basis = list(
      args = function() list(row_mat = matrix(rnorm(15), 3)),
      check = function(r) is_num_matrix(r, 3, 5),
      kind = function(r) is_num_matrix(r))
  )
}
