## ---- Interaction models ------------------------------------------------------------------
##
## The five interaction routines read their settings from two positional lists. `design` and
## `response` below are named lists built by fit_ff_interaction(); these functions are the
## only place that knows the positions.
##
## design:   lambda, tau (grids); n; d, d_inter (block sizes); main_bases, inter_bases (lists,
##           one matrix per predictor, quadrature weights folded in); main_penalty (P0, P1);
##           inter_penalty (Q0..Q3); main_out, inter_out (plain basis values on the grids).
## response: kappa (grid); basis (plain values, q x T_y); size (q x q, adaptive multipliers);
##           projection (q x T_y, quadrature weights folded in); penalty (M0, M1); out (q x T).

interaction_x_params <- function(design) {
  p <- length(design$main_bases)
  list(p, design$lambda, design$n, design$main_bases, design$main_penalty,
       c(design$d, design$d_inter), design$inter_bases, design$inter_penalty, design$tau,
       NULL, design$main_out, design$inter_out)
}

interaction_y_params <- function(response) {
  list(NULL, response$kappa, NULL, response$basis, response$size, response$projection,
       response$penalty, response$out)
}

# The fits print their progress; keep it as the trace instead of writing to the console.
with_trace <- function(expr) {
  value <- NULL
  trace <- utils::capture.output(value <- expr)
  list(value = value, trace = trace)
}

native_cv_fix_effects <- function(x_list, y_mat, main_index, inter_index, design, response,
                                  fold_list, max_comp, stop_ratio) {
  with_trace(.Call("_Quorvantel_C_cv_fix_effects", list(), unname(x_list), y_mat,
                   as.integer(main_index), as.integer(inter_index),
                   interaction_x_params(design), interaction_y_params(response),
                   fold_list, as.integer(max_comp), as.double(stop_ratio),
                   PACKAGE = "Quorvantel"))
}

native_cv_fix_effects_adaptive <- function(x_list, y_mat, main_index, inter_index, design,
                                           response, fold_list, max_comp, stop_ratio,
                                           design_stage1 = design) {
  with_trace(.Call("_Quorvantel_C_cv_fix_effects_adaptive", list(), unname(x_list), y_mat,
                   as.integer(main_index), as.integer(inter_index),
                   interaction_x_params(design_stage1), interaction_x_params(design),
                   interaction_y_params(response), fold_list, as.integer(max_comp),
                   as.double(stop_ratio), PACKAGE = "Quorvantel"))
}

native_stepwise_adaptive <- function(x_list, y_mat, design, response, fold_list, max_comp,
                                     stop_ratio) {
  x_params <- interaction_x_params(design)
  with_trace(.Call("_Quorvantel_C_stepwise_adaptive", list(), unname(x_list), y_mat,
                   x_params, x_params, interaction_y_params(response), fold_list,
                   as.integer(max_comp), as.double(stop_ratio), PACKAGE = "Quorvantel"))
}

native_find_coef_ff_interaction <- function(fit, x_list, y_mat, design, response,
                                            y_penalty_inv) {
  .Call("_Quorvantel_C_find_coef_ff_interaction", fit, unname(x_list), y_mat,
        interaction_x_params(design), interaction_y_params(response), y_penalty_inv,
        PACKAGE = "Quorvantel")
}

native_pred_ff_inter <- function(fit, y_mat, x_list_new, design, response, y_penalty_inv) {
  .Call("_Quorvantel_C_pred_ff_inter", fit, y_mat, unname(x_list_new),
        interaction_x_params(design), interaction_y_params(response), y_penalty_inv,
        PACKAGE = "Quorvantel")
}
