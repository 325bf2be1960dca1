# The formula interface of the fits: `fit_ff(y ~ temperature + latitude, data = df)` with curve
# columns as functional predictors and numeric or factor columns as scalar covariates. The
# formula is turned into the arguments of the matrix interface, so both give the same fit.

# Which kind of response each fit takes and whether it takes scalar covariates.
formula_families <- list(
  fit_ff = list(response = "curves", covariates = TRUE),
  fit_mo = list(response = "either", covariates = FALSE),
  fit_ff_nonlinear = list(response = "curves", covariates = FALSE),
  fit_ff_wavelet = list(response = "curves", covariates = FALSE),
  fit_ff_interaction = list(response = "curves", covariates = FALSE, interactions = TRUE),
  fit_sof_spiky = list(response = "number", covariates = FALSE),
  fit_sof_groupsparse = list(response = "numbers", covariates = FALSE)
)

# The call a fit keeps names the generic, as the user called it (a method's match.call()
# names the method).
generic_call <- function(call, fun) {
  call[[1]] <- as.name(fun)
  call
}

is_curve_column <- function(col) inherits(col, "qv_curves")

curve_count <- function(cv) nrow(cv$values)

# What a column holds, for messages: "curves", "numbers", "a factor", ...
column_kind <- function(col) {
  if (is_curve_column(col)) return("curves")
  if (is.factor(col)) return("a factor")
  if (is.numeric(col)) return("numbers")
  if (is.character(col)) return("text")
  class(col)[1]
}

quote_columns <- function(x) paste0("'", x, "'", collapse = ", ")

# The formula given first or by name (a method reached through `formula =` has `x` missing).
formula_argument <- function(x, formula) {
  given <- if (!is.null(x)) x else formula
  if (is.null(given)) arg_error("formula", "a model formula is needed")
  if (!inherits(given, "formula") || length(given) != 3L) {
    arg_error("formula", "expected a two-sided formula such as log_precipitation ~ temperature")
  }
  given
}

# The call kept in the fit: the formula under its own name, so that update() can change it.
formula_call <- function(call, fun) {
  call <- generic_call(call, fun)
  given <- names(call)
  given[given == "x"] <- "formula"
  names(call) <- given
  call
}

# The data frame of a formula fit: curve columns and scalar columns alike, one row per
# observation.
check_model_data <- function(data, arg = "data") {
  if (!is.data.frame(data)) {
    arg_error(arg, "expected a data frame with curve columns (such as weather_df), got ",
              class(data)[1])
  }
  n <- nrow(data)
  for (name in names(data)) {
    col <- data[[name]]
    if (is_curve_column(col) && curve_count(col) != n) {
      arg_error(arg, sprintf("column '%s' holds %d curves, but the data frame has %d rows",
                             name, curve_count(col), n))
    }
  }
  data
}

# A variable of a formula is a column of the data or, as for lm(), a variable the formula's
# environment sees (a function of that name, such as t or c, does not count).
is_known_variable <- function(v, data, env) {
  v %in% names(data) || (exists(v, envir = env) && !is.function(get(v, envir = env)))
}

# Every column a formula names must be in the data.
check_formula_columns <- function(exprs, data, env, arg = "data") {
  for (e in exprs) {
    for (v in all.vars(e)) {
      if (!is_known_variable(v, data, env)) {
        arg_error(arg, sprintf("has no column '%s' (columns: %s)", v,
                               paste(names(data), collapse = ", ")))
      }
    }
  }
}

# The formula split into its parts: response, curve predictors (by column), curve
# interactions and the scalar terms, each checked against the fit's family.
formula_parts <- function(formula, data, fun) {
  family <- formula_families[[fun]]
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame(2)
  tt <- stats::terms(formula, data = data)
  if (!is.null(attr(tt, "offset"))) arg_error("formula", "offset() terms are not supported")
  if (attr(tt, "intercept") == 0L) {
    arg_error("formula", "the fits always estimate an intercept (function); remove '- 1' or '+ 0'")
  }
  vars <- as.list(attr(tt, "variables"))[-1]
  check_formula_columns(vars, data, env)
  labels <- vapply(vars, function(e) paste(deparse(e, width.cutoff = 500L), collapse = ""), "")
  curve_cols <- names(data)[vapply(data, is_curve_column, logical(1))]
  is_curve <- vapply(vars, function(e) is.name(e) && as.character(e) %in% curve_cols, logical(1))
  for (k in which(!is_curve)) {
    inside <- intersect(all.vars(vars[[k]]), curve_cols)
    if (length(inside)) {
      arg_error("formula", sprintf("'%s': curve column '%s' can enter a formula only by its name alone",
                                   labels[k], inside[1]))
    }
  }

  response <- vars[[1]]
  response_label <- labels[1]
  response_curves <- is_curve[1]
  kind <- family$response
  if (kind == "curves" && !response_curves) {
    held <- if (is.name(response) && response_label %in% names(data)) {
      column_kind(data[[response_label]])
    } else {
      "no curves"
    }
    arg_error("formula", sprintf("response '%s' holds %s, but %s needs response curves (a curve column)",
                                 response_label, held, fun))
  }
  if (kind %in% c("number", "numbers") && response_curves) {
    arg_error("formula", sprintf("response '%s' is a curve column, but %s needs a numeric response",
                                 response_label, fun))
  }

  factors <- attr(tt, "factors")
  term_labels <- attr(tt, "term.labels")
  curve_vars <- setdiff(labels[is_curve], if (response_curves) response_label)
  main <- character(0)
  inter <- character(0)
  scalar_terms <- character(0)
  for (term in term_labels) {
    in_term <- rownames(factors)[factors[, term] > 0]
    curves_in <- intersect(in_term, curve_vars)
    if (!length(curves_in)) {
      if (!family$covariates) {
        arg_error("formula", sprintf("'%s' is a scalar covariate, but %s takes only curve predictors%s",
                                     term, fun, " (scalar covariates: fit_ff)"))
      }
      scalar_terms <- c(scalar_terms, term)
    } else if (length(curves_in) < length(in_term)) {
      arg_error("formula", sprintf("'%s' mixes curve column '%s' with the scalar '%s'; %s",
                                   term, curves_in[1], setdiff(in_term, curves_in)[1],
                                   "curves and scalar covariates enter as separate terms"))
    } else if (length(curves_in) == 1L) {
      main <- c(main, term)
    } else if (isTRUE(family$interactions) && length(curves_in) == 2L) {
      inter <- c(inter, term)
    } else {
      arg_error("formula", sprintf("'%s': %s", term, if (isTRUE(family$interactions)) {
        "interactions are between two curve columns"
      } else {
        sprintf("%s takes no interactions of curves (see fit_ff_interaction)", fun)
      }))
    }
  }
  used <- unique(c(main, unlist(strsplit(inter, ":", fixed = TRUE))))
  if (!length(used)) {
    arg_error("formula", sprintf("no curve column among the predictors; %s needs at least one (columns holding curves: %s)",
                                 fun, if (length(curve_cols)) quote_columns(curve_cols) else
                                   "none"))
  }
  # predictors in the order their columns first appear in the formula
  predictors <- curve_vars[curve_vars %in% used]
  list(terms = tt, env = env, response = response, response_label = response_label,
       response_curves = response_curves, predictors = predictors, main = main,
       interactions = inter, scalar_terms = scalar_terms)
}

# Rows kept by `subset` (evaluated in the data, as for lm()).
subset_rows <- function(subset, data, env) {
  n <- nrow(data)
  if (is.null(subset)) return(seq_len(n))
  keep <- eval(subset, data, env)
  if (is.logical(keep)) {
    if (length(keep) != n) {
      arg_error("subset", sprintf("a logical subset needs one value per row: %d values for %d rows",
                                  length(keep), n))
    }
    return(which(keep & !is.na(keep)))
  }
  if (!is.numeric(keep) || anyNA(keep) || any(keep != round(keep))) {
    arg_error("subset", "expected a logical vector or row numbers")
  }
  rows <- seq_len(n)[keep]
  if (anyNA(rows)) arg_error("subset", sprintf("row numbers must lie in 1..%d", n))
  rows
}

# Everything the matrix interface needs from a formula and a data frame: the predictors `x`
# (a named list of curves), the response `y`, the covariates `z` (a model matrix without its
# intercept column, or NULL) and what predict() needs to build them again from new data.
formula_model <- function(formula, data, subset, na.action, fun, env) {
  if (missing(data) || is.null(data)) arg_error("data", "a data frame holding the formula's columns is needed")
  data <- check_model_data(data)
  parts <- formula_parts(formula, data, fun)
  rows <- subset_rows(subset, data, env)
  if (!length(rows)) arg_error("subset", "no rows are left")

  # the scalar part goes through model.frame(); curve columns are taken by name, since
  # model.frame() cannot see inside them
  scalar <- data[!vapply(data, is_curve_column, logical(1))][rows, , drop = FALSE]
  rhs <- if (length(parts$scalar_terms)) parts$scalar_terms else "1"
  scalar_formula <- stats::reformulate(rhs, response = if (!parts$response_curves) parts$response)
  environment(scalar_formula) <- parts$env
  # a row whose curve was not observed at all (as merge(all.x = TRUE) leaves) is a missing
  # value for na.action like a missing scalar: it enters the frame as an extra column
  curve_cols <- c(parts$predictors, if (parts$response_curves) parts$response_label)
  absent <- Reduce(`|`, lapply(curve_cols, function(name) {
    rowSums(!is.na(data[[name]]$values[rows, , drop = FALSE])) == 0L
  }))
  mf_call <- list(scalar_formula, data = scalar, drop.unused.levels = TRUE,
                  curves = ifelse(absent, NA_real_, 0))
  if (!is.null(na.action)) mf_call$na.action <- na.action
  frame <- do.call(stats::model.frame, mf_call)
  frame[["(curves)"]] <- NULL
  omitted <- attr(frame, "na.action")
  kept <- if (length(omitted)) rows[-as.integer(omitted)] else rows
  if (!length(kept)) arg_error("na.action", "no rows are left after the rows with missing values")
  if (length(omitted)) {
    original <- rows[as.integer(omitted)]
    names(original) <- rownames(data)[original]
    attributes(original) <- c(attributes(original), attributes(omitted)["class"])
    omitted <- original
  }

  # curves with gaps go to the fit as they are: its smoothing step fills them on the rows
  # used, as in the matrix form
  x <- lapply(parts$predictors, function(name) data[[name]][kept])
  names(x) <- parts$predictors
  if (parts$response_curves) {
    y <- data[[parts$response_label]][kept]
  } else {
    y <- stats::model.response(frame)
    check_scalar_column(y, parts$response_label, formula_families[[fun]]$response)
    # names only where the data frame's rows have names, as with the columns themselves
    if (.row_names_info(data) < 0L) {
      if (is.matrix(y)) rownames(y) <- NULL else names(y) <- NULL
    }
  }
  scalar_terms <- stats::delete.response(stats::terms(frame))
  z <- NULL
  contrasts <- NULL
  if (length(parts$scalar_terms)) {
    mm <- stats::model.matrix(scalar_terms, frame)
    contrasts <- attr(mm, "contrasts")
    keep_cols <- colnames(mm) != "(Intercept)"
    # rows are the curves' rows: the covariates carry no row names of their own
    z <- matrix(mm[, keep_cols], nrow(mm), dimnames = list(NULL, colnames(mm)[keep_cols]))
  }
  list(x = x, y = y, z = z,
       info = list(formula = formula, terms = parts$terms, predictors = parts$predictors,
                   response = parts$response_label, response_curves = parts$response_curves,
                   main = parts$main, interactions = parts$interactions,
                   scalar_terms = if (length(parts$scalar_terms)) scalar_terms,
                   xlevels = stats::.getXlevels(scalar_terms, frame), contrasts = contrasts,
                   frame = frame, rows = kept, na.action = omitted))
}

# A scalar response must be numbers (a vector, or a matrix from cbind() for several).
check_scalar_column <- function(y, label, kind) {
  if (!is.numeric(y)) {
    arg_error("formula", sprintf("response '%s' must be numeric, got %s", label, class(y)[1]))
  }
  if (kind == "number" && NCOL(y) != 1L) {
    arg_error("formula", sprintf("response '%s' has %d columns, but the fit takes one", label,
                                 NCOL(y)))
  }
}

# `weights` (its expression, as for lm() a column of the data) for a fit that cannot weight
# observations.
refuse_weights <- function(weights, fun) {
  if (!is.null(weights)) {
    arg_error("weights", sprintf("%s does not weight observations; leave 'weights' out (or repeat rows to weigh them more)",
                                 fun))
  }
}

# The formula fit: the matrix interface's fit with the formula, its terms and what predict()
# needs kept beside it.
attach_formula <- function(fit, model, call) {
  fit$call <- call
  fit$formula <- model$info$formula
  fit$terms <- model$info$terms
  fit$model_info <- model$info
  fit$na.action <- model$info$na.action
  fit
}

# New data for a formula fit: the curve predictors by column name on the training grids (the
# family's predict() checks the grids), the covariates through the training terms, levels
# and contrasts.
formula_newdata <- function(object, newdata, arg = "newdata") {
  info <- object$model_info
  newdata <- check_model_data(newdata, arg)
  for (name in info$predictors) {
    if (!name %in% names(newdata)) {
      arg_error(arg, sprintf("has no column '%s' (the model's curve predictors: %s)", name,
                             quote_columns(info$predictors)))
    }
    if (!is_curve_column(newdata[[name]])) {
      arg_error(arg, sprintf("column '%s' holds %s, but the model takes curves there", name,
                             column_kind(newdata[[name]])))
    }
  }
  x <- lapply(info$predictors, function(name) newdata[[name]])
  names(x) <- info$predictors
  z <- NULL
  if (!is.null(info$scalar_terms)) {
    tt <- info$scalar_terms
    needed <- all.vars(attr(tt, "variables"))
    for (v in needed) {
      if (!is_known_variable(v, newdata, environment(tt))) {
        arg_error(arg, sprintf("has no column '%s' (the model's covariates: %s)", v,
                               quote_columns(needed)))
      }
      if (v %in% names(newdata) && is_curve_column(newdata[[v]])) {
        arg_error(arg, sprintf("column '%s' holds curves, but the model takes a number there", v))
      }
    }
    for (v in names(info$xlevels)) {
      if (!v %in% names(newdata)) next
      if (is.numeric(newdata[[v]])) {
        arg_error(arg, sprintf("column '%s' holds numbers, but the model was fitted with %s there",
                               v, column_kind(info$frame[[v]])))
      }
      values <- as.character(newdata[[v]])
      unseen <- setdiff(unique(values[!is.na(values)]), info$xlevels[[v]])
      if (length(unseen)) {
        arg_error(arg, sprintf("column '%s' has level %s, not seen in training (levels: %s)", v,
                               quote_columns(unseen), paste(info$xlevels[[v]], collapse = ", ")))
      }
    }
    scalar <- newdata[!vapply(newdata, is_curve_column, logical(1))]
    frame <- stats::model.frame(tt, scalar, na.action = stats::na.pass, xlev = info$xlevels)
    for (v in names(frame)) {
      if (anyNA(frame[[v]])) {
        arg_error(arg, sprintf("column '%s' has missing values in %s; predictions need every covariate",
                               v, describe_rows(which(is.na(frame[[v]])))))
      }
      if (is.numeric(frame[[v]]) != is.numeric(info$frame[[v]])) {
        arg_error(arg, sprintf("column '%s' holds %s, but the model was fitted with %s there", v,
                               column_kind(frame[[v]]), column_kind(info$frame[[v]])))
      }
    }
    mm <- stats::model.matrix(tt, frame, contrasts.arg = info$contrasts)
    keep_cols <- colnames(mm) != "(Intercept)"
    z <- matrix(mm[, keep_cols], nrow(mm), dimnames = list(rownames(mm), colnames(mm)[keep_cols]))
  }
  list(x = x, z = z)
}

is_formula_fit <- function(object) !is.null(object$model_info)

#' Formula, terms, model frame and update of a fit
#'
#' Fits made from a formula and a data frame (for example
#' `fit_ff(log_precipitation ~ temperature + latitude, data = weather_df)`) keep their
#' formula: `formula()` and `terms()` return it, `model.frame()` the rows of the data the fit
#' used (the response, the curve predictors and the scalar variables; rows dropped by
#' `subset` or `na.action` left out), and `update()` refits with a changed formula or
#' arguments, as for `lm()`. `predict(fit, newdata)` takes a data frame with the same
#' columns (see [predict.qv_fit()]).
#'
#' @param x,formula A fit made from a formula.
#' @param ... Nothing else: an argument given here is an error that names it.
#' @return `formula()`: the formula; `terms()`: its terms object; `model.frame()`: a data
#'   frame.
#' @examples
#' fit <- fit_ff(log_precipitation ~ temperature + latitude, data = weather_df,
#'               folds = 5, tuning = tuning_grid(max_comp = 3))
#' formula(fit)
#' attr(terms(fit), "term.labels")
#' dim(model.frame(fit))
#' smaller <- update(fit, . ~ . - latitude)
#' formula(smaller)
#' @name qv_fit-formula
NULL

#' @rdname qv_fit-formula
#' @export
formula.qv_fit <- function(x, ...) {
  check_dots("formula", ...)
  if (!is_formula_fit(x)) {
    stop("the model was fitted from matrices or curves, not from a formula", call. = FALSE)
  }
  x$formula
}

#' @rdname qv_fit-formula
#' @export
terms.qv_fit <- function(x, ...) {
  check_dots("terms", ...)
  if (!is_formula_fit(x)) {
    stop("the model was fitted from matrices or curves, not from a formula", call. = FALSE)
  }
  x$terms
}

#' @rdname qv_fit-formula
#' @export
model.frame.qv_fit <- function(formula, ...) {
  check_dots("model.frame", ...)
  formula.qv_fit(formula)
  info <- formula$model_info
  frame <- info$frame
  attr(frame, "terms") <- NULL
  attr(frame, "na.action") <- NULL
  out <- frame
  curves_of <- c(if (info$response_curves) stats::setNames(list(formula$data$y), info$response),
                 formula$data$x)
  for (name in names(curves_of)) out[[name]] <- curves_of[[name]]
  order <- unique(c(info$response, names(frame), info$predictors))
  out[intersect(order, names(out))]
}

# Arguments of the matrix interface that a formula fit takes from its formula instead.
refuse_matrix_args <- function(given, args, fun) {
  bad <- intersect(given, args)
  if (length(bad)) {
    arg_error(bad[1], sprintf("%s with a formula takes %s from the formula and the data",
                              fun, quote_columns(args)))
  }
}

# The formula method of the fit `fun`: the model from the formula and the data, then the
# matrix form (`fun`'s default method) on its predictors, response and covariates, and the
# formula kept in the fit. fit_ff_interaction() has its own (its effects come from the
# terms, and its `weights` are not observation weights).
formula_method <- function(fun) {
  refused <- c("y", if (formula_families[[fun]]$covariates) "z")
  function(x, data, subset = NULL, na.action, weights = NULL, ..., formula = NULL) {
    call <- match.call()
    refuse_matrix_args(...names(), refused, fun)
    refuse_weights(substitute(weights), fun)
    model <- formula_model(formula_argument(if (!missing(x)) x, formula), data,
                           substitute(subset), if (!missing(na.action)) na.action, fun,
                           parent.frame())
    fit_default <- get(paste0(fun, ".default"), mode = "function")
    fit <- if (formula_families[[fun]]$covariates) {
      fit_default(model$x, model$y, model$z, ...)
    } else {
      fit_default(model$x, model$y, ...)
    }
    attach_formula(fit, model, formula_call(call, fun))
  }
}

#' @rdname fit_ff
#' @export
fit_ff <- function(x, ...) UseMethod("fit_ff")

#' @rdname fit_ff
#' @param data For the formula form: a data frame holding the formula's columns; curve
#'   columns (such as those of [weather_df]) become functional predictors, each on its own
#'   grid, numeric and factor columns scalar covariates (factors through the usual
#'   contrasts, interactions of scalars as in [lm()]).
#' @param subset For the formula form: rows of `data` to use (logical or row numbers,
#'   evaluated in `data`).
#' @param na.action For the formula form: what to do with rows whose scalar variables hold
#'   NA or whose curve was not observed at all (default `getOption("na.action")`, usually
#'   [na.omit()], which leaves them out, as does [na.exclude()]; [na.fail()] makes them an
#'   error). The rows left out are kept in the fit's `na.action` and printed. Curve
#'   columns with gaps (NA at some points) are filled by the fits' smoothing step on the rows
#'   used, as in the matrix form (see [smooth_curves()]).
#' @param weights Not supported: the fits do not weight observations (an error).
#' @param ... In the formula form, the other arguments of the matrix form (bases, `tuning`,
#'   `folds`, ...); in the matrix form not used (an error when given).
#' @param formula For the formula form, a two-sided formula such as
#'   `log_precipitation ~ temperature + latitude`: the response is a curve column (or, for
#'   the fits with scalar responses, a numeric column; `cbind(a, b)` for several), the
#'   terms name the predictors. It may be given first (as `x`) or by name.
#' @export
fit_ff.formula <- formula_method("fit_ff")

#' @rdname fit_mo
#' @export
fit_mo <- function(x, ...) UseMethod("fit_mo")

#' @rdname fit_mo
#' @inheritParams fit_ff.formula
#' @export
fit_mo.formula <- formula_method("fit_mo")

#' @rdname fit_ff_nonlinear
#' @export
fit_ff_nonlinear <- function(x, ...) UseMethod("fit_ff_nonlinear")

#' @rdname fit_ff_nonlinear
#' @inheritParams fit_ff.formula
#' @export
fit_ff_nonlinear.formula <- formula_method("fit_ff_nonlinear")

#' @rdname fit_ff_wavelet
#' @export
fit_ff_wavelet <- function(x, ...) UseMethod("fit_ff_wavelet")

#' @rdname fit_ff_wavelet
#' @inheritParams fit_ff.formula
#' @export
fit_ff_wavelet.formula <- formula_method("fit_ff_wavelet")

#' @rdname fit_sof_spiky
#' @export
fit_sof_spiky <- function(x, ...) UseMethod("fit_sof_spiky")

#' @rdname fit_sof_spiky
#' @inheritParams fit_ff.formula
#' @export
fit_sof_spiky.formula <- formula_method("fit_sof_spiky")

#' @rdname fit_sof_groupsparse
#' @export
fit_sof_groupsparse <- function(x, ...) UseMethod("fit_sof_groupsparse")

#' @rdname fit_sof_groupsparse
#' @inheritParams fit_ff.formula
#' @export
fit_sof_groupsparse.formula <- formula_method("fit_sof_groupsparse")

#' @rdname fit_ff_interaction
#' @export
fit_ff_interaction <- function(x, ...) UseMethod("fit_ff_interaction")

# In the formula form the effects come from the terms: `a + b` two main effects, `a * b` or
# `a + b + a:b` with their interaction, `a:b` the interaction alone; with stepwise selection
# the main terms are the candidates. `weights` keeps its meaning here (the effects' penalty
# weights), so this method has no observation weights.
#' @rdname fit_ff_interaction
#' @inheritParams fit_ff.formula
#' @export
fit_ff_interaction.formula <- function(x, data, subset = NULL, na.action, ...,
                                       select = c("none", "stepwise"), formula = NULL) {
  call <- match.call()
  refuse_matrix_args(...names(), c("y", "main", "interactions"), "fit_ff_interaction")
  select <- match.arg(select)
  model <- formula_model(formula_argument(if (!missing(x)) x, formula), data,
                         substitute(subset), if (!missing(na.action)) na.action,
                         "fit_ff_interaction", parent.frame())
  info <- model$info
  if (select == "stepwise") {
    if (length(info$interactions)) {
      arg_error("formula", sprintf("the stepwise search tries every interaction of its candidates; give them as main terms (%s), without '%s'",
                                   paste(info$predictors, collapse = " + "),
                                   info$interactions[1]))
    }
    main <- info$main
    interactions <- TRUE
  } else {
    main <- if (length(info$main)) info$main else FALSE
    interactions <- if (length(info$interactions)) info$interactions else FALSE
  }
  fit <- fit_ff_interaction.default(model$x, model$y, main = main, interactions = interactions,
                                    select = select, ...)
  attach_formula(fit, model, formula_call(call, "fit_ff_interaction"))
}

# The lines print() adds for a formula fit: the formula and the rows left out for missing
# values (never dropped without a word).
print_formula_lines <- function(x) {
  if (!is_formula_fit(x)) return(invisible())
  cat("  formula:    ", paste(deparse(x$formula, width.cutoff = 500L), collapse = " "), "\n",
      sep = "")
  dropped <- x$na.action
  if (length(dropped)) {
    shown <- paste(utils::head(names(dropped), 5), collapse = ", ")
    if (length(dropped) > 5) shown <- paste0(shown, ", ...")
    cat(sprintf("  (%d row%s with missing values left out by na.action: %s)\n", length(dropped),
                if (length(dropped) == 1L) "" else "s", shown))
  }
  invisible()
}
