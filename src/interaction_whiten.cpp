// Interaction models, blockwise whitening with the Cholesky factors of the weighted penalties.
#include "interaction_whiten.h"

namespace qv {

// Whitens a stacked design block by block and maps coefficients back to the original scale. Both
// solves rebuild the Cholesky factors from the weights, penalties and tau, so a matching pair of
// calls needs the same values. For W = L^-1 G, v^T W equals (L^-T v)^T G, which is why the way
// back uses the transposed factor.
InteractionWeights unit_weights(Index s_m, Index s_i) {
  return InteractionWeights{MatrixXd::Ones(s_m, 2), MatrixXd::Ones(s_i, 4)};
}

namespace {

// Cholesky factors of the blocks' penalties, main effects first, then interactions.
std::vector<Eigen::LLT<MatrixXd>> block_factors(const InteractionWeights& w,
                                                const InteractionPenalty& pen, Index s_m, Index s_i,
                                                double tau) {
  std::vector<Eigen::LLT<MatrixXd>> factors;
  factors.reserve(static_cast<std::size_t>(s_m + s_i));
  for (Index j = 0; j < s_m; ++j) {
    // The first weight acts without tau, the second together with it. The sum must be positive
    // definite for the Cholesky factor to exist.
    const MatrixXd m = w.main(j, 0) * pen.P0 + (w.main(j, 1) * tau) * pen.P1;
    factors.emplace_back(m);
  }
  for (Index k = 0; k < s_i; ++k) {
    const MatrixXd m =
        w.inter(k, 0) * pen.Q[0] +
        tau * (w.inter(k, 1) * pen.Q[1] + w.inter(k, 2) * pen.Q[2] + w.inter(k, 3) * pen.Q[3]);
    factors.emplace_back(m);
  }
  return factors;
}

// Solves every block of `m` in place with L_b (forward) or L_b^T (back substitution).
void solve_blocks(MatrixXd& m, const InteractionWeights& w, const InteractionPenalty& pen,
                  Index s_m, Index s_i, double tau, bool transposed) {
  const std::vector<Eigen::LLT<MatrixXd>> factors = block_factors(w, pen, s_m, s_i, tau);
  for (Index b = 0; b < s_m + s_i; ++b) {
    const bool main = b < s_m;
    const Index height = main ? pen.d : pen.D_I;
    // With s_m = 2, d = 5 and D_I = 9, block 3 is the second interaction and starts at row 10 + 9
    // = 19.
    const Index start = main ? b * pen.d : s_m * pen.d + (b - s_m) * pen.D_I;
    // A view into m, so the solves below write straight into the caller's matrix.
    auto block = m.middleRows(start, height);
    const auto& f = factors[static_cast<std::size_t>(b)];
    if (transposed) {
      f.matrixU().solveInPlace(block);
    } else {
      f.matrixL().solveInPlace(block);
    }
  }
}

}  // namespace

MatrixXd cal_R_trans_inv(const ConstMatRef& G, const InteractionWeights& weight_list,
                         const InteractionPenalty& penalty, Index s_m, Index s_i, double tau) {
  MatrixXd out = G;
  solve_blocks(out, weight_list, penalty, s_m, s_i, tau, false);
  return out;
}

MatrixXd cal_R_inv(MatrixXd B, const InteractionWeights& weight_list,
                   const InteractionPenalty& penalty, Index s_m, Index s_i, double tau) {
  solve_blocks(B, weight_list, penalty, s_m, s_i, tau, true);
  return B;
}

}  // namespace qv
