// Interaction models, stepwise selection: admissible candidates, the choice of a change, the
// console reports and the selection loop.
#include "interaction_stepwise.h"

#include "cv_select.h"

#include <string>

namespace qv {

// Selects effects by flipping one flag per step. Each step tunes the current model in full, then
// scores its one-flag neighbours at that tuning; admissible screens them and choose_change picks
// the smallest error. These scores only choose the next model: whether it is an improvement is
// decided by its own full search in the following step. The history holds every tuned model, so
// the loop cannot return to an earlier one.
bool admissible(const VectorXi& main_index, const VectorXi& inter_index, const MatrixXi& inter_mat,
                const std::vector<EffectFlags>& history) {
  if (main_index.sum() + inter_index.sum() == 0) return false;
  for (const EffectFlags& h : history) {
    if (h.main == main_index && h.inter == inter_index) return false;
  }
  // For the pair (0, 2), both main flags 0 and 2 must be set. A main effect can therefore be
  // dropped only after every interaction that uses it is gone.
  for (Index r = 0; r < inter_index.size(); ++r) {
    if (inter_index(r) == 1 &&
        (main_index(inter_mat(r, 0)) == 0 || main_index(inter_mat(r, 1)) == 0)) {
      return false;
    }
  }
  return true;
}

// Compares the best main flip with the best interaction flip. Errors of 0.5 and 0.8 flip the main
// flag; 0.8 and 0.8 flip the interaction flag, because the main change must be strictly better.
StepChange choose_change(const VectorXd& main_errors, const VectorXd& inter_errors) {
  auto smallest = [](const VectorXd& e, Index& at) {
    RunningMin m;
    at = 0;
    for (Index j = 0; j < e.size(); ++j) {
      if (m.offer(e(j))) at = j;
    }
    return m.value;
  };
  StepChange change;
  Index main_at = 0;
  Index inter_at = 0;
  const double e_m = smallest(main_errors, main_at);
  const double e_i = smallest(inter_errors, inter_at);
  // Both at the sentinel (9e19 lies just below it): no candidate was scored.
  if (e_i > 9e19 && e_m > 9e19) {
    change.stop = true;
  } else if (e_i > e_m) {
    change.main = true;
    change.index = main_at;
  } else {
    change.index = inter_at;
  }
  return change;
}

namespace {

// "<label> 1 3" (the 1-based predictor row in the matrix library's print format) or
// "<empty>"; then "<inter_label>" and one "(j,k)" line per interaction, or "<inter_empty>".
void report_effects(std::ostream& out, const VectorXi& main_index, const VectorXi& inter_index,
                    const MatrixXi& inter_mat, const char* main_label, const char* main_empty,
                    const char* inter_label, const char* inter_empty) {
  if (main_index.sum() > 0) {
    // Positions are 0-based internally, so flags (1, 0, 1) are printed as 1 3.
    const VectorXi numbers = extract(index_range(main_index.size()), main_index).array() + 1;
    out << main_label << " " << numbers.transpose() << std::endl;
  } else {
    out << main_empty << std::endl;
  }
  if (inter_index.sum() > 0) {
    out << inter_label << std::endl;
    for (Index r = 0; r < inter_index.size(); ++r) {
      if (inter_index(r) != 1) continue;
      out << "(" << inter_mat(r, 0) + 1 << "," << inter_mat(r, 1) + 1 << ")" << std::endl;
    }
  } else {
    out << inter_empty << std::endl;
  }
}

}  // namespace

// Ends when the current model fails to improve, when no candidate could be scored, or after
// kMaxSteps. In the last case the final flip has been reported but not tuned, so best is still the
// model before it.
EffectFlags stepwise_selection(const InteractionData& prep, const InteractionGrid& grid,
                               const PenaltyInverses& y_penalty_inv,
                               const ResponseSettings& y_settings, int max_comp, double stop_ratio,
                               std::ostream& out) {
  constexpr int kMaxSteps = 20;
  const std::string separator = std::string(66, '#') + " ";
  const MatrixXi& inter_mat = prep.inter_mat;
  EffectFlags current{VectorXi::Ones(grid.p), VectorXi::Zero(inter_mat.rows())};
  // Zero-length vectors mark that no model has been accepted. Their sums are 0, so the final
  // report prints the empty messages.
  EffectFlags best{VectorXi(0), VectorXi(0)};
  std::vector<EffectFlags> history;
  double best_error = kErrorSentinel;
  for (int step = 0; step < kMaxSteps; ++step) {
    out << separator << std::endl;
    out << "Step  " << step + 1 << std::endl;
    out << "** CV procedure for calculation of CV error** " << std::endl;
    const InteractionFit fit =
        cv_over_tau(prep, unit_weights(current.main.sum(), current.inter.sum()), grid,
                    y_penalty_inv, y_settings, current.main, current.inter, max_comp, stop_ratio);
    const double error = fit.min_error;
    // Recorded before candidates are scored and whether or not the model improves, so a later step
    // cannot flip back to it.
    history.push_back(current);
    out << "min_cv_error " << best_error << std::endl;
    out << "current_cv_error " << error << std::endl;
    // An equal error also stops the loop. This covers a search that found nothing: its error is
    // the sentinel, which best_error never exceeds, so the candidates below are not scored with a
    // fit whose opt_K is 0.
    if (best_error <= error) break;
    // Copied before the flip below, so best is the model that error was measured on.
    best = current;
    out << "** determine effects added or removed from the current model ** " << std::endl;

    // One candidate per flag; the sentinel marks a candidate that is not scored.
    auto score = [&](const VectorXi& main, const VectorXi& inter) {
      if (!admissible(main, inter, inter_mat, history)) return kErrorSentinel;
      return cv_with_fixed_params(prep, fit, unit_weights(main.sum(), inter.sum()), grid,
                                  y_penalty_inv, y_settings, main, inter);
    };
    // With 3 main flags and 6 pairs there are nine candidates, each differing from the current
    // model in one flag and scored with unit weights sized to its own effects.
    VectorXd main_errors(current.main.size());
    for (Index j = 0; j < current.main.size(); ++j) {
      VectorXi main = current.main;
      main(j) = 1 - main(j);
      main_errors(j) = score(main, current.inter);
    }
    VectorXd inter_errors(current.inter.size());
    for (Index u = 0; u < current.inter.size(); ++u) {
      VectorXi inter = current.inter;
      inter(u) = 1 - inter(u);
      inter_errors(u) = score(current.main, inter);
    }
    const StepChange change = choose_change(main_errors, inter_errors);
    if (change.stop) break;
    // A reference, so the flip changes current itself and sets the model for the next step.
    VectorXi& flags = change.main ? current.main : current.inter;
    flags(change.index) = 1 - flags(change.index);
    report_effects(out, current.main, current.inter, inter_mat,
                   "the main effecs after this step=", "the main effecs after this step is empty!",
                   "the interaction effecs after this step",
                   "the interaction effecs after this step is empty!");
    // Updated only after the comparison above; the next step then has to beat this error.
    best_error = error;
  }
  out << separator << std::endl;
  report_effects(out, best.main, best.inter, inter_mat, "finally selected main effecs",
                 "finally selected main effecs is empty", "finally selected interation effecs=",
                 "finally selected interation effecs is empty!");
  out << separator << std::endl;
  return best;
}

StepwiseFit fit_stepwise(const CallData& data, const InteractionGrid& grid,
                         const ResponseInput& response, int max_comp, double stop_ratio,
                         std::ostream& out) {
  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  const PenaltyInverses inv = response_penalty_inverses(
      response.m0, response.m1, response.settings.kappa, VectorXd::Ones(max_comp + 1));
  const EffectFlags best =
      stepwise_selection(prep, grid, inv, response.settings, max_comp, stop_ratio, out);
  // The pair table goes along because the interaction flags are positions in its rows.
  return StepwiseFit{best, prep.inter_mat};
}

}  // namespace qv
