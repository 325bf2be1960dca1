# The cross-validated search over tuning grids: adaptive (coarse to fine, with grids extended
# past an edge where the choice lands), or the full grid; the record of every block of the grid
# that was evaluated; and the rule that picks the setting from them.
#
# A block is one call of a fitting routine on a sub-grid: a few values of the searched
# penalties (the axes), every value of the remaining grids. The routine returns only its best
# setting, so a block contributes one point to the profile: its minimum over the other values.
# Blocks of one round are independent and run as tasks on the user's future plan; nothing
# inside a block is random and the folds are fixed before the search, so the outcome is the
# same on every plan.

search_kinds <- c("adaptive", "grid")
search_rules <- c("1se", "min")

# The search's own settings, checked where the tuning object is built.
search_control <- function(search = "adaptive", rule = NULL, tolerance = 0.5, extend = 3,
                           coarse = c(4, 7), repeats = NULL) {
  search <- check_choice(search, search_kinds, "search")
  if (!is.null(rule)) rule <- check_choice(rule, search_rules, "rule")
  if (!is.numeric(tolerance) || length(tolerance) != 1L || !is.finite(tolerance) ||
      tolerance < 0) {
    arg_error("tolerance", "expected a single non-negative number (standard errors)")
  }
  extend <- check_count(extend, "extend", lower = 0, upper = 20)
  if (!is.numeric(coarse) || length(coarse) != 2L || any(!is.finite(coarse)) ||
      any(coarse < 2) || any(coarse != round(coarse))) {
    arg_error("coarse", "expected two whole numbers of at least 2 (coarse values of the outer and inner penalty)")
  }
  if (!is.null(repeats)) repeats <- check_count(repeats, "repeats", lower = 1, upper = max_repeats)
  list(search = search, rule = rule, tolerance = as.double(tolerance), extend = extend,
       coarse = as.integer(coarse), repeats = repeats)
}

# fit_ff's rule where the tuning leaves it open: on samples small enough to be
# cross-validated on several partitions by default, where the CV surface is flat and its
# minimum moves with the partition, the one-standard-error rule; on larger ones the minimum,
# which is well determined there and needs no further routine calls. The other families keep
# the minimum: on the same data the rule cost them held-out accuracy or gave mixed results.
default_rule <- function(n) if (default_repeats(n) > 1L) "1se" else "min"

check_choice <- function(value, choices, arg) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !value %in% choices) {
    arg_error(arg, sprintf("expected one of %s", paste0("\"", choices, "\"", collapse = ", ")))
  }
  value
}

# Indices of the coarse stage: k values evenly spread over the grid, both ends included.
coarse_indices <- function(n, k) {
  if (n <= k) return(seq_len(n))
  unique(as.integer(round(seq(1, n, length.out = k))))
}

# Refinement steps after the coarse stage: half the coarse spacing, halved down to 1.
refine_steps <- function(n, k) {
  spacing <- if (n <= k) 1L else as.integer(ceiling((n - 1) / (k - 1)))
  steps <- integer(0)
  s <- spacing %/% 2L
  while (s >= 1L) {
    steps <- c(steps, s)
    s <- s %/% 2L
  }
  if (!length(steps) || steps[length(steps)] != 1L) steps <- c(steps, 1L)
  steps
}

# The number of cells (one value of every axis) the search evaluates at most, for the cost
# estimate: the coarse stage, two moves per refinement step and axis, and the extensions.
search_cells <- function(sizes, control) {
  if (control$search == "grid") return(prod(sizes))
  k <- control$coarse[seq_along(sizes)]
  coarse <- prod(mapply(function(n, k) length(coarse_indices(n, k)), sizes, k))
  moves <- 8 * max(mapply(function(n, k) length(refine_steps(n, k)), sizes, k)) * 2
  coarse + moves + 2 * length(sizes) * control$extend
}

# Evaluates the blocks of one round: in this process under a sequential plan (nothing to
# gain from the futures' overhead), else as tasks on the user's plan. A block that fails
# stops the fit with the routine's message.
evaluate_blocks <- function(blocks, evaluate) {
  if (!length(blocks)) return(list())
  parallel <- length(blocks) > 1L && requireNamespace("future", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
  if (!parallel) return(lapply(blocks, evaluate))
  streams <- study_streams(1L, length(blocks))$tasks
  out <- run_tasks(search_block_task, streams, args = list(evaluate = evaluate),
                   inputs = blocks, label = "tuning block")
  bad <- which(!is.na(out$messages))
  if (length(bad)) stop(out$messages[bad[1]], call. = FALSE)
  out$values
}

search_block_task <- function(i, args, input) args$evaluate(input)

# Runs the search. `axes`: the searched grids, outer first (one or two, increasing).
# `evaluate(block)`: block = list(values = named list of sub-grids of the axes, max_comp =
# NULL or a cap on the components); returns list(error = the summed CV error, chosen = named
# list of every chosen value, n_comp). `spread(chosen, n_comp)`: list(errors, sizes, repeat)
# of the summed errors of each fold at that setting, the folds' sizes and the partition each
# fold belongs to (NULL: one partition), for the rule's tolerance.
# `unit`: multiplies the routine's error into the error reported.
# Returns the chosen values (with n_comp), their error, the profile of every block and the
# record of the search.
tune_search <- function(axes, evaluate, spread, control, unit = 1) {
  grids <- axes
  names_ax <- names(axes)
  outer <- names_ax[1]
  inner <- if (length(axes) > 1L) names_ax[2] else NULL
  rows <- list()
  tried <- list()
  best <- NULL
  key <- function(cell) paste(format(unlist(cell), digits = 17), collapse = "|")
  block_of <- function(o_vals, i_vals, stage, max_comp = NULL) {
    values <- stats::setNames(list(o_vals), outer)
    if (!is.null(inner)) values[[inner]] <- i_vals
    list(values = values, max_comp = max_comp, stage = stage)
  }
  run_round <- function(blocks) {
    blocks <- Filter(Negate(is.null), blocks)
    if (!length(blocks)) return(FALSE)
    results <- evaluate_blocks(lapply(blocks, `[`, c("values", "max_comp")), evaluate)
    improved <- FALSE
    for (b in seq_along(blocks)) {
      res <- results[[b]]
      blk <- blocks[[b]]
      for (o in blk$values[[outer]]) {
        for (i in if (is.null(inner)) list(NULL) else blk$values[[inner]]) {
          tried[[key(c(o, i))]] <<- TRUE
        }
      }
      rows[[length(rows) + 1L]] <<- list(block = blk, result = res)
      if (is.finite(res$error) && (is.null(best) || res$error < best$error)) {
        best <<- res
        improved <- TRUE
      }
    }
    improved
  }
  untried <- function(o, i) is.null(tried[[key(c(o, if (!is.null(inner)) i))]])
  index_of <- function(grid, v) which.min(abs(log(grid) - log(v)))
  record <- list(extended = list())

  if (control$search == "grid") {
    run_round(lapply(grids[[outer]], function(o) {
      block_of(o, if (!is.null(inner)) grids[[inner]], "grid")
    }))
  } else {
    ci <- if (!is.null(inner)) {
      grids[[inner]][coarse_indices(length(grids[[inner]]), control$coarse[2])]
    }
    run_round(lapply(grids[[outer]][coarse_indices(length(grids[[outer]]), control$coarse[1])],
                     function(o) block_of(o, ci, "coarse")))
    # Pattern moves around the best cell, one step length at a time; a move that improves
    # is followed by another round at the same step.
    refine <- function(steps) {
      for (s in steps) {
        repeat {
          if (is.null(best)) return(invisible())
          bo <- index_of(grids[[outer]], best$chosen[[outer]])
          bi <- if (!is.null(inner)) index_of(grids[[inner]], best$chosen[[inner]])
          blocks <- list()
          # the neighbours of the best cell at this step, diagonals included: the penalties
          # trade off against each other, so the valleys of the surface run diagonally
          ivals <- if (!is.null(inner)) {
            near <- c(bi - s, bi, bi + s)
            grids[[inner]][near[near >= 1L & near <= length(grids[[inner]])]]
          }
          for (o in c(bo - s, bo + s)) {
            if (o < 1L || o > length(grids[[outer]])) next
            iv <- if (is.null(inner)) NULL else
              ivals[vapply(ivals, function(v) untried(grids[[outer]][o], v), NA)]
            if (is.null(inner) && untried(grids[[outer]][o], NULL) || length(iv)) {
              blocks[[length(blocks) + 1L]] <- block_of(grids[[outer]][o], iv, "refine")
            }
          }
          if (!is.null(inner)) {
            near <- c(bi - s, bi + s)
            near <- near[near >= 1L & near <= length(grids[[inner]])]
            near <- near[vapply(near, function(i) untried(grids[[outer]][bo], grids[[inner]][i]), NA)]
            if (length(near)) {
              blocks[[length(blocks) + 1L]] <- block_of(grids[[outer]][bo], grids[[inner]][near],
                                                        "refine")
            }
          }
          if (!length(blocks) || !run_round(blocks)) break
        }
      }
    }
    refine(sort(unique(c(refine_steps(length(grids[[outer]]), control$coarse[1]),
                         if (!is.null(inner)) {
                           refine_steps(length(grids[[inner]]), control$coarse[2])
                         })), decreasing = TRUE))
    # Past an edge: one geometric step beyond the grid, while it improves, up to the limit.
    if (control$extend > 0L && !is.null(best)) {
      for (ax in names_ax) {
        if (length(grids[[ax]]) < 2L) next
        for (side in c("low", "high")) {
          added <- numeric(0)
          while (length(added) < control$extend) {
            g <- grids[[ax]]
            at <- index_of(g, best$chosen[[ax]])
            edge <- if (side == "low") 1L else length(g)
            if (at != edge) break
            nb <- if (side == "low") g[2] else g[length(g) - 1L]
            new <- g[edge]^2 / nb
            grids[[ax]] <- if (side == "low") c(new, g) else c(g, new)
            added <- c(added, new)
            o_val <- if (ax == outer) new else best$chosen[[outer]]
            i_val <- if (is.null(inner)) NULL else if (ax == inner) new else best$chosen[[inner]]
            if (!run_round(list(block_of(o_val, i_val, "extend")))) break
            refine(1L)
          }
          if (length(added)) {
            record$extended[[length(record$extended) + 1L]] <-
              list(axis = ax, side = side, values = added)
          }
        }
      }
    }
  }
  if (is.null(best)) {
    stop("no tuning setting gave a finite cross-validation error; check the data and the tuning grids",
         call. = FALSE)
  }
  minimum <- best
  chosen <- best
  threshold <- best$error
  se <- NA_real_
  spread_calls <- 0L
  if (control$rule == "1se") {
    sp <- spread(best$chosen, best$n_comp)
    spread_calls <- length(sp$errors)
    se <- repeated_se(sp)
    threshold <- best$error + control$tolerance * se
    profile <- search_profile(rows, names_ax)
    ok <- which(is.finite(profile$error_raw) & profile$error_raw <= threshold)
    # the largest outer penalty, then the largest inner one, then the fewest components
    order_ok <- ok[do.call(order, c(lapply(names_ax, function(a) -profile[[a]][ok]),
                                    list(profile$n_comp[ok])))]
    pick <- rows[[order_ok[1]]]$result
    within <- function(res) is.finite(res$error) && res$error <= threshold
    record_trial <- function(block, res) {
      rows[[length(rows) + 1L]] <<- list(block = c(block, stage = "rule"), result = res)
    }
    cell_of <- function(res) lapply(stats::setNames(names_ax, names_ax), function(a) res$chosen[[a]])
    # The search refines only around the minimum, so the evaluated blocks rarely hold the
    # largest penalties within the tolerance: every larger value of each axis is evaluated
    # (one round, outer axis first) and the largest within it taken. The outer axis leaves
    # the inner one free (they trade off along a valley); the inner one is then tried at the
    # outer value reached. Profiles are not monotone, so no value is skipped after one
    # outside the tolerance. Without these trials the inner choice was the best of whichever
    # block was picked and moved by decades between fold partitions.
    for (ax in names_ax) {
      g <- grids[[ax]]
      larger <- g[seq_along(g) > index_of(g, pick$chosen[[ax]])]
      if (!length(larger)) next
      blocks <- lapply(larger, function(v) {
        values <- cell_of(pick)
        values[[ax]] <- v
        if (ax == outer && !is.null(inner)) values[[inner]] <- grids[[inner]]
        list(values = values, max_comp = NULL)
      })
      results <- evaluate_blocks(blocks, evaluate)
      for (b in seq_along(blocks)) record_trial(blocks[[b]], results[[b]])
      ok_b <- which(vapply(results, within, NA))
      if (length(ok_b)) pick <- results[[max(ok_b)]]
    }
    # The fewest components at the picked penalties whose error is within the tolerance,
    # tried from one upwards (the routine keeps the best number up to its cap).
    cap <- 1L
    while (cap < pick$n_comp) {
      block <- list(values = cell_of(pick), max_comp = cap)
      res <- evaluate(block)
      record_trial(block, res)
      if (within(res)) {
        pick <- res
        break
      }
      cap <- cap + 1L
    }
    chosen <- pick
  }
  profile <- search_profile(rows, names_ax)
  profile$error <- profile$error_raw * unit
  profile$error_raw <- NULL
  list(chosen = c(chosen$chosen[setdiff(names(chosen$chosen), "n_comp")],
                  list(n_comp = chosen$n_comp)),
       error = chosen$error, raw = chosen$raw,
       minimum = c(minimum$chosen[setdiff(names(minimum$chosen), "n_comp")],
                   list(n_comp = minimum$n_comp, error = minimum$error * unit)),
       profile = profile,
       record = c(control, list(grids = grids, extended = record$extended,
                                threshold = threshold * unit, se = se * unit,
                                blocks = nrow(profile),
                                calls = nrow(profile) + spread_calls)))
}

# The standard error of the summed CV error from the errors of its folds. Within one
# partition, that of its sum across its folds; with repeated partitions, these summed over
# the partitions: the repeats share their observations, so they narrow the noise of the
# partition, not the sampling noise the rule allows for, and the tolerance stays that of one
# partition (as a share of the error) however many repeats there are.
repeated_se <- function(sp) {
  parts <- split(seq_along(sp$errors), sp[["repeat"]] %||% rep(1L, length(sp$errors)))
  sum(vapply(parts, function(f) {
    per_row <- sp$errors[f] / sp$sizes[f]
    if (length(f) > 1L) sum(sp$sizes[f]) * stats::sd(per_row) / sqrt(length(f)) else 0
  }, 0))
}

# One row per evaluated block: its chosen values and number of components, the stage of the
# search, the number of (tau, lambda) settings it held and its error (last, as in every
# family's profile).
search_profile <- function(rows, axes) {
  out <- lapply(rows, function(r) {
    ch <- r$result$chosen
    ch <- ch[vapply(ch, function(v) is.numeric(v) && length(v) == 1L, NA)]
    size <- prod(vapply(axes, function(a) length(r$block$values[[a]]), 0L))
    data.frame(c(ch[setdiff(names(ch), "n_comp")],
                 list(n_comp = as.integer(r$result$n_comp), stage = r$block$stage,
                      settings = as.integer(size), error_raw = r$result$error)),
               stringsAsFactors = FALSE, check.names = FALSE)
  })
  do.call(rbind, out)
}

# A rough cost of a search from its number of cells, the folds and n (seconds on one core
# of a current machine, measured with fit_ff on 50-point curves); refused above the budget
# that the option Quorvantel.tuning_budget sets (seconds, default 600).
check_search_cost <- function(cells, n, n_folds, per_cell = 1.2e-6, repeats = 1L) {
  estimate <- per_cell * n * (n_folds + 1) * cells
  budget <- getOption("Quorvantel.tuning_budget", 600)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget <= 0) {
    stop("option 'Quorvantel.tuning_budget': expected a positive number of seconds",
         call. = FALSE)
  }
  if (estimate > budget) {
    stop(sprintf(paste0("the tuning search would take about %s (%s settings of the searched ",
                        "grids, %s, %d observations), above the budget of %s; use ",
                        "smaller grids or search = \"adaptive\", or raise the budget with ",
                        "options(Quorvantel.tuning_budget = %.0f)"),
                 format_seconds(estimate), formatC(cells, format = "d", big.mark = ","),
                 describe_fold_count(n_folds, repeats), n,
                 format_seconds(budget), ceiling(estimate * 1.5)), call. = FALSE)
  }
  invisible(estimate)
}

format_seconds <- function(s) {
  if (s < 120) sprintf("%.0f s", s) else if (s < 7200) sprintf("%.0f minutes", s / 60) else
    sprintf("%.1f hours", s / 3600)
}

# The routine's outcome as the search reads it: the summed error, every chosen value and the
# number of components, with the raw result for the final fit.
block_outcome <- function(raw, names) {
  chosen <- lapply(stats::setNames(names, names), function(nm) raw[[paste0("opt_", nm)]])
  list(error = raw$min_error, chosen = chosen, n_comp = as.integer(raw$opt_K), raw = raw)
}

# The grids of one call: a block's values where it gives them, the tuning's grids elsewhere.
block_grids <- function(block, tuning, names) {
  lapply(stats::setNames(names, names), function(nm) {
    if (!is.null(block$values[[nm]])) as.double(block$values[[nm]]) else tuning[[nm]]
  })
}

# The spread across folds at one setting: the routine run once per fold (one fold given) at
# the setting's single values, capped at its number of components. Each run keeps the best
# number up to that cap on its own fold, which leaves the spread across folds, the only thing
# it is used for, close to that at the cap itself.
fold_spread <- function(evaluate, chosen, n_comp, folds) {
  values <- chosen[setdiff(names(chosen), "n_comp")]
  runs <- evaluate_blocks(lapply(seq_along(folds), function(f) {
    list(values = values, max_comp = n_comp, folds = folds[f])
  }), evaluate)
  list(errors = vapply(runs, `[[`, 0, "error"), sizes = lengths(folds),
       `repeat` = rep(seq_len(fold_repeats(folds)), each = length(folds) %/% fold_repeats(folds)))
}

# A block evaluator from `run(grids, folds, max_comp)`, which calls the family's routine on
# the given grids (every tuned name), folds and cap and returns its raw result.
block_evaluator <- function(run, tuning, names, folds, max_comp) {
  force(run)
  force(folds)
  function(block) {
    raw <- run(block_grids(block, tuning, names),
               if (!is.null(block$folds)) block$folds else folds,
               if (!is.null(block$max_comp)) block$max_comp else max_comp)
    block_outcome(raw, names)
  }
}

# The search of the penalised component fits (linear, multiple-output, nonlinear) over tau and
# lambda. The fit is the chosen block's own result (the routines keep the chosen setting's
# full-data fit), so no call is repeated. `unit` puts the routine's summed errors on the
# scale of cv_error; `rule` is the family's rule where the tuning leaves it open. Returns
# the chosen raw result, the routines' console lines and the search.
run_component_search <- function(run, tuning, names, folds, max_comp, n, unit,
                                 rule = "min") {
  control <- tuning$search
  if (is.null(control$rule)) control$rule <- rule
  axes <- tuning[c("tau", "lambda")]
  others <- prod(vapply(setdiff(names, c("tau", "lambda", "kappa")),
                        function(nm) length(tuning[[nm]]), 0))
  check_search_cost(search_cells(lengths(axes), control) * others, n, length(folds),
                    repeats = fold_repeats(folds))
  evaluate <- block_evaluator(run, tuning, names, folds, max_comp)
  trace <- utils::capture.output(
    found <- tune_search(axes, evaluate,
                         function(chosen, n_comp) fold_spread(evaluate, chosen, n_comp, folds),
                         control, unit))
  raw <- found$raw
  found$raw <- NULL
  found$record$repeats <- fold_repeats(folds)
  list(raw = raw, trace = trace, search = found)
}

# The tuning grids as a search left them: extended where it went past an edge.
searched_grids <- function(tuning, search) {
  tuning[names(search$record$grids)] <- search$record$grids
  tuning
}

# What the fit keeps of a search: the grids searched (extended where the search went past an
# edge), the extensions, the minimum found and, for the one-standard-error rule, its standard
# error and threshold.
search_record <- function(found) {
  r <- found$record
  list(search = r$search, rule = r$rule, tolerance = r$tolerance, grids = r$grids,
       extended = r$extended, minimum = found$minimum, se = r$se, threshold = r$threshold,
       blocks = r$blocks, repeats = r$repeats)
}

# One line per tuned parameter of a fit's CV profile: the values evaluated, the chosen one,
# the profile's error there and the best error at any other value; with the search's
# extensions and rule where the fit kept a search.
profile_lines <- function(fit, digits = 4) {
  prof <- fit$cv_profile
  if (is.null(prof) || !nrow(prof)) return(character(0))
  params <- intersect(setdiff(names(prof), c("stage", "settings", "n_comp", "error")),
                      names(fit$chosen))
  fmt <- function(v) format(v, digits = 3)
  lines <- vapply(params, function(p) {
    v <- prof[[p]]
    ok <- !is.na(v)
    vals <- sort(unique(v[ok]))
    at <- ok & v == fit$chosen[[p]]
    here <- if (any(at)) min(prof$error[at]) else NA_real_
    others <- ok & v != fit$chosen[[p]]
    other <- if (any(others)) {
      i <- which(others)[which.min(prof$error[others])]
      sprintf("; best elsewhere %s at %s", format(prof$error[i], digits = digits), fmt(v[i]))
    } else ""
    span <- if (length(vals) > 1L) sprintf("%d values from %s to %s", length(vals),
                                           fmt(vals[1]), fmt(vals[length(vals)]))
            else sprintf("1 value, %s", fmt(vals))
    ext <- ""
    for (e in fit$search$extended) {
      if (e$axis == p) {
        ext <- paste0(ext, sprintf("; grid extended %s to %s", if (e$side == "low") "below" else "above",
                                   fmt(e$values[length(e$values)])))
      }
    }
    sprintf("  %s: %s tried; chosen %s (error %s%s)%s", p, span, fmt(fit$chosen[[p]]),
            format(here, digits = digits), other, ext)
  }, "")
  k <- prof$n_comp[!is.na(prof$n_comp)]
  if (length(k)) {
    lines <- c(lines, sprintf("  components: %s in the evaluated blocks; chosen %d",
                              paste(sort(unique(k)), collapse = ", "), fit$chosen$n_comp))
  }
  s <- fit$search
  if (!is.null(s)) {
    head <- sprintf("  %s search, %d blocks; rule %s", s$search, s$blocks,
                    if (s$rule == "1se") {
                      sprintf("1se: within %s of the minimum %s (%g x the standard error %s)",
                              format(s$threshold - s$minimum$error, digits = 3),
                              format(s$minimum$error, digits = digits), s$tolerance,
                              format(s$se, digits = 3))
                    } else "min")
    lines <- c(head, lines)
  }
  unname(lines)
}
