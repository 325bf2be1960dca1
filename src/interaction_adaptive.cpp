// Interaction models, adaptive constants: response multipliers and effect weights from a
// first-stage fit.
#include "interaction_adaptive.h"

#include <algorithm>
#include <cmath>

namespace qv {

// Each entry is the size of the intercept's fitted coefficient divided by that of component c, so
// a component with a small response coefficient gets a large multiplier. Sizes are quadratic forms
// in size_mat, taken at the fit's chosen kappa index.
VectorXd response_multipliers(const InteractionFit& fit, const ConstMatRef& y_mat,
                              const ConstMatRef& projection, const ConstMatRef& size_mat,
                              const PenaltyInverses& y_penalty_inv, int max_comp) {
  // Scores are copied and brought to unit norm, since the sizes would otherwise depend on the
  // scale of each score column.
  MatrixXd scores = fit.opt_T;
  for (Index c = 0; c < scores.cols(); ++c) scores.col(c) /= scores.col(c).norm();
  const Index n_comp = scores.cols();
  const MatrixXd cross = response_cross(projection, y_mat, with_intercept(scores, scores.rows()));
  const std::vector<MatrixXd>& inverses =
      y_penalty_inv[static_cast<std::size_t>(fit.opt_kappa_index)];
  VectorXd sizes(n_comp + 1);
  for (Index c = 0; c <= n_comp; ++c) {
    const VectorXd v = inverses[static_cast<std::size_t>(c)] * cross.col(c);
    sizes(c) = size_mat.size() == 0 ? 0.0 : v.dot(size_mat * v);
  }
  VectorXd a(max_comp + 1);
  for (Index c = 0; c <= max_comp; ++c) {
    // Components beyond the first-stage fit reuse the last fitted size. Sizes 8, 2, 4 with
    // max_comp 4 give 1, 4, 2, 2, 2.
    a(c) = (1.0 / sizes(std::min(c, n_comp))) * sizes(0);
  }
  return a;
}

InteractionWeights effect_weights(const InteractionFit& fit, const InteractionPenalty& penalty,
                                  Index s_m, Index s_i) {
  InteractionWeights w = unit_weights(s_m, s_i);
  // A lone effect has nothing to be weighed against and keeps unit weights.
  if (s_m + s_i <= 1) return w;
  require(s_m >= 1,
          "adaptive weights: at least one main effect is needed as reference when "
          "several interactions are selected");
  const MatrixXd& z = fit.opt_z;
  const VectorXd relative = fit.opt_max_value / fit.opt_max_value.maxCoeff();
  // Weighted sum over components of |z_c^T P z_c| on one block of rows.
  auto block_size = [&](Index start, Index height, const MatrixXd& p) {
    double s = 0.0;
    for (Index c = 0; c < z.cols(); ++c) {
      const VectorXd zc = z.col(c).segment(start, height);
      // Components count in proportion to their share of the largest opt_max_value, and the
      // absolute value keeps terms from cancelling.
      s += relative(c) * std::abs(zc.dot(p * zc));
    }
    return s;
  };
  const Index d = penalty.d;
  const double r0 = block_size(0, d, penalty.P0);
  const double r1 = block_size(0, d, penalty.P1);
  for (Index j = 1; j < s_m; ++j) {
    // The small term bounds the weight at 1e6 when a block is zero; with r0 = 4, a block of size 2
    // gets about 2. The loop starts at 1, so the reference effect keeps its unit weights.
    w.main(j, 0) = r0 / (block_size(j * d, d, penalty.P0) + 1e-6 * r0);
    w.main(j, 1) = r1 / (block_size(j * d, d, penalty.P1) + 1e-6 * r1);
  }
  for (Index k = 0; k < s_i; ++k) {
    const Index start = s_m * d + k * penalty.D_I;
    w.inter(k, 0) = r0 / (block_size(start, penalty.D_I, penalty.Q[0]) + 1e-6 * r0);
    // The first interaction penalty is measured against r0, the other three against r1.
    for (int e = 1; e < 4; ++e) {
      w.inter(k, e) = r1 / (block_size(start, penalty.D_I, penalty.Q[e]) + 1e-6 * r1);
    }
  }
  return w;
}

}  // namespace qv
