test_that("the load hook registers the routines with their argument counts", {
  routines <- getDLLRegisteredRoutines("Quorvantel")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  expected <- c("_Quorvantel_max_eig" = 1L, "_Quorvantel_c_prod" = 2L,
                "_Quorvantel_basic_max" = 2L, "_Quorvantel_find_orth_basis" = 1L)
  expect_true(all(names(expected) %in% names(counts)))
  expect_equal(counts[names(expected)], expected)
  # registration keeps the table's relative order
  expect_equal(order(match(names(expected), names(counts))), seq_along(expected))
})

test_that("unregistered names cannot be called", {
  expect_error(.Call("_Quorvantel_no_such_routine", 1, PACKAGE = "Quorvantel"))
  expect_error(.Call("R_init_Quorvantel", NULL, PACKAGE = "Quorvantel"))
})

test_that("argument conversion reports the standard messages", {
  expect_error(qv_call("c_prod", 1:3, matrix(1, 3, 1)), "Not a matrix.", fixed = TRUE)
  expect_error(qv_call("basic_max", c(1, 2), c(0.1, 0.2)),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(qv_call("basic_max", "a", 0.5),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE)
  # an integer matrix is coerced to double
  expect_equal(qv_call("c_prod", matrix(1:4, 2), diag(2)), matrix(as.numeric(1:4), 2))
})

test_that("failures arrive as R errors of the exception's class", {
  err <- tryCatch(qv_call("c_prod", matrix(1, 2, 3), matrix(1, 2, 1)), error = identity)
  expect_s3_class(err, "C++Error")
  expect_match(conditionMessage(err), "columns of 'a_mat' (3) must equal the rows of 'b_mat' (2)",
               fixed = TRUE)
  expect_error(qv_call("max_eig", matrix(1, 2, 3)), "square")
})

test_that("c_prod multiplies, including empty operands", {
  a <- matrix(c(1, 2, 3, 4, 5, 6), 2)
  b <- matrix(c(1, 0, -1), 3)
  expect_equal(qv_call("c_prod", a, b), a %*% b)
  expect_equal(qv_call("c_prod", matrix(0, 2, 0), matrix(0, 0, 3)), matrix(0, 2, 3))
  expect_equal(dim(qv_call("c_prod", matrix(0, 0, 2), matrix(1, 2, 3))), c(0L, 3L))
})

test_that("a call, symbol, environment or function where a host list goes is refused unevaluated", {
  # Rcpp coerces a host-list argument by evaluating as.list(<argument>): a call was evaluated
  # inside the routine and a symbol looked up in the global environment.
  evaluated <- FALSE
  assign("qv_probe", function() { evaluated <<- TRUE; list(1) }, envir = globalenv())
  on.exit(rm("qv_probe", envir = globalenv()))
  bad <- list(call = list(quote(qv_probe()), "language"), symbol = list(as.name("qv_probe"), "symbol"),
              environment = list(globalenv(), "environment"), fn = list(function() 1, "closure"))
  tab <- fit_table()
  for (routine in names(tab)) {
    args <- tab[[routine]]$args()
    for (name in names(args)[vapply(args, is.list, logical(1))]) {
      for (b in bad) {
        a <- args
        a[name] <- list(b[[1]])
        expect_error(fit_call(routine, a),
                     sprintf("argument '%s': must be a list or an atomic vector, not an object of type '%s'",
                             name, b[[2]]), fixed = TRUE, label = paste(routine, name))
      }
    }
  }
  # lists inside the settings lists are read the same way
  ff <- tab$C_cv_ff_sig$args()
  nested <- list(
    list("C_cv_ff_sig", "x_param_list", 4, "argument 'x_param_list'[[4]]"),
    list("C_cv_ff_sig", "x_param_list", 5, "argument 'x_param_list'[[5]]"),
    list("C_cv_ff_sig", "y_param_list", 7, "argument 'y_param_list'[[7]]"),
    list("C_cv_mof", "param_list", 5, "argument 'param_list'[[5]]"),
    list("C_cv_fix_effects", "x_param_list", 4, "argument 'x_param_list'[[4]]"))
  for (cs in nested) {
    a <- tab[[cs[[1]]]]$args()
    a[[cs[[2]]]][cs[[3]]] <- list(quote(qv_probe()))
    expect_error(fit_call(cs[[1]], a), paste0(cs[[4]], ": must be a list or an atomic vector"),
                 fixed = TRUE)
  }
  expect_false(evaluated)
  # atomic vectors are still coerced with as.list, as before
  expect_equal(fit_call("C_cv_ff_sig", modifyList(ff, list(t_x_list = c(1, 2)))),
               fit_call("C_cv_ff_sig", ff))
})
