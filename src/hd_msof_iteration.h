// Group-sparse components of the high-dimensional scalar-on-function fit: the types that the
// dense form (hd_msof_fit) and the structured form (hd_msof_structured) share, and the one
// iteration policy both follow (Newton damping, backtracking, caps and stopping rules), so
// that the two forms take the same steps.
#ifndef QUORVANTEL_HD_MSOF_ITERATION_H
#define QUORVANTEL_HD_MSOF_ITERATION_H

#include "common.h"

#include <algorithm>
#include <cmath>

namespace qv {

// A vector is a free head of n_head entries followed by n_group groups of group_len entries;
// the norm is ||head||^2 + rho ((1 - alpha) ||a||_2^2 + alpha ||a||_1^2), a the group norms.
struct GroupMax {
  VectorXd x;           // maximizer of v^T x on the unit ball
  VectorXd a;           // group norms of v
  VectorXd u;           // sparse weights of the group norms
  double normc = 0.0;   // (rho ||v_head||^2 + d^2)^(1/2)
  VectorXi id_nonzero;  // active groups, increasing
};

struct GroupComponents {
  MatrixXd beta;     // p x upp_comp weights
  int upp_comp = 0;
  VectorXd obj_val;  // w^T S w per component
  // The extraction ended before its count because component upp_comp + 1 did not meet its
  // constraints (constraints_met); `violation` is that component's (without a stop, the last
  // kept component's).
  bool stopped_unmet = false;
  double violation = 0.0;
};

// What the inner iterations did, counted over a whole extraction; both forms fill it, so the
// tests can check that they take the same steps.
struct InnerEvents {
  int calls = 0;          // inner maximizations
  int newton_steps = 0;   // Newton iterations over all calls
  int warm_starts = 0;    // warm starts taken
  int backtracks = 0;     // Newton steps whose full step was shortened
  int newton_capped = 0;  // calls that stopped at the iteration cap
  int power_capped = 0;   // components whose power iteration ran all its steps
};

// ---------------------------------------------------------------------------------------------
// The inner Newton iteration on the multipliers, which drives h = ||gradient||^2 to zero.
// ---------------------------------------------------------------------------------------------
namespace newton {

constexpr int kMaxSteps = 50;
constexpr int kBacktrackTrials = 3;

inline bool keep_iterating(double h, double tol, int steps) { return h > tol && steps < kMaxSteps; }
inline bool capped(double h, double tol, int steps) { return steps == kMaxSteps && h > tol; }
// Far from the solution a full Newton step overshoots; it is divided by this.
inline double damping(double h) {
  if (h > 1e10) return 6.0;
  if (h > 1e8) return 4.0;
  if (h > 1e6) return 2.0;
  return 1.0;
}
inline bool full_step_taken(double h_trial, double h) { return h_trial < h; }
// After a failed full step the trial lengths are f0, f0^2, f0^3, f0 shorter the worse the
// full step was.
inline double backtrack_factor(double h_trial, double h) {
  return h_trial > 4.0 * h ? 0.125 : (h_trial > 2.0 * h ? 0.25 : 0.5);
}
// The last shortened step is taken even when it does not decrease h.
inline bool shortened_step_taken(double h_trial, double h, int trial) {
  return h_trial <= h || trial == kBacktrackTrials - 1;
}

}  // namespace newton

// ---------------------------------------------------------------------------------------------
// The power iteration of one component and the sequence of components.
// ---------------------------------------------------------------------------------------------
namespace power {

constexpr int kMaxSteps = 50;  // after the last step its iterate is used
constexpr double kTolerance = 1e-5;

// The sign of a weight vector is arbitrary, so a flip counts as converged.
template <typename A, typename B>
bool converged(const A& w, const B& w_prev) {
  const double change = std::min((w - w_prev).norm(), (w + w_prev).norm());
  return !(change > kTolerance * w.norm());
}

}  // namespace power

// Components to size for: the fixed count, or max_comp capped at the observations.
inline int component_capacity(int n_comp, int max_comp, Index n_obs) {
  const int capacity = n_comp != 0 ? n_comp : component_cap(max_comp, n_obs);
  require(capacity >= 1, "argument 'max_comp': must be at least 1, got %i", capacity);
  return capacity;
}
// Whether component k (0-based, value values(k)) is the last one: the fixed count reached, or
// the cap, or a relative gain below thresh.
inline bool last_component(int k, int n_comp, int capacity, double thresh,
                           const VectorXd& values) {
  if (n_comp != 0) return k + 1 == n_comp;
  return k + 1 == capacity || thresh > values(k) / values.head(k + 1).sum();
}

// A component meets its constraints when its score X w is orthogonal to the earlier scores
// and its head equals X w, both relative to the score's norm; the violation is the larger of
// the largest |correlation| with an earlier score and ||head - X w|| / ||X w||. The inner
// solver's stopping rule (||gradient||^2 <= 1e-11) meets the constraint rows to about
// 3e-6 / (normc sqrt(rho)) in absolute terms, which on the small scores of late components or
// of small samples is up to a few 1e-4 relative in fits that are sound. A late component whose
// scores are tiny can meet the rows in absolute terms and still be far from orthogonal to the
// earlier scores (correlations of 0.1 to 0.9 on smooth spectra); the fit's coefficient step
// regresses on each unit-norm score separately, valid only for orthogonal scores, and such a
// component then raises even the training error. At a correlation c that step misstates a
// component's coefficient by about c times the earlier ones': 1e-3 keeps that at a tenth of a
// percent, below the statistical error of any fit, with margin over what sound fits show.
constexpr double kConstraintTolerance = 1e-3;
// The violation of a score (in any coordinates that keep inner products: X w or R w) against
// the earlier scores (columns of `earlier`), with the norm of its head's difference from it.
template <typename Score, typename Earlier>
double constraint_violation(const Score& score, const Earlier& earlier, double head_gap) {
  const double norm = score.norm();
  // A zero score gives not-a-number, which counts as unmet.
  double worst = head_gap / norm;
  for (Index j = 0; j < earlier.cols() && !std::isnan(worst); ++j) {
    const double c = std::abs(score.dot(earlier.col(j))) / (norm * earlier.col(j).norm());
    if (!(c <= worst)) worst = c;
  }
  return worst;
}
inline bool constraints_met(double violation) { return violation <= kConstraintTolerance; }

}  // namespace qv

#endif  // QUORVANTEL_HD_MSOF_ITERATION_H
