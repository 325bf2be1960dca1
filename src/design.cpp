// Basis coefficients, centring, response smoothers, whitening and blockwise transforms.
#include "design.h"

#include <cmath>

namespace qv {

MatrixXd basis_coefficients(const ConstMatRef& basis, const ConstMatRef& curves) {
  MatrixXd coef = basis * curves.transpose();
  coef /= static_cast<double>(curves.cols());
  return coef;
}

VectorXd centre_and_scale(MatrixXd& coef) {
  const VectorXd mean = row_means(coef);
  // Centred and scaled in one pass (the same two roundings as one step after the other).
  coef = (coef.colwise() - mean) / std::sqrt(static_cast<double>(coef.cols()));
  return mean;
}

SmootherFactors response_smoother_factors(const ConstMatRef& y, const ConstMatRef& phi,
                                          const ConstMatRef& j0, const ConstMatRef& j2,
                                          const ConstVecRef& kappa, const std::string& penalty) {
  SmootherFactors out;
  out.y_phi = y * phi.transpose();
  const double n_cols = static_cast<double>(y.cols());
  for (Index l = 0; l < kappa.size(); ++l) {
    poll_interrupt();
    const Eigen::LDLT<MatrixXd> ldlt(j0 + kappa(l) * j2);
    require_positive_pivots(ldlt.vectorD(), penalty, "kappa", kappa(l));
    const MatrixXd solved = ldlt.solve(phi);  // (J0 + kappa J2)^-1 Phi
    out.right.push_back(solved / n_cols);
  }
  return out;
}

MatrixXd whitening_inverse(const ConstMatRef& j0, const ConstMatRef& j2, double tau,
                           const std::string& penalty, const char* param) {
  const Eigen::LLT<MatrixXd> llt(j0 + tau * j2);
  // LLT stops at the first pivot that is not positive and reports it through info().
  if (llt.info() != Eigen::Success) {
    fail("%s is not positive definite for %s = %s", penalty, param, number_text(tau));
  }
  const MatrixXd upper = llt.matrixU();
  require_positive_pivots(upper.diagonal().array().square().matrix(), penalty, param, tau);
  return upper.triangularView<Eigen::Upper>().solve(MatrixXd::Identity(upper.rows(), upper.cols()));
}

MatrixXd apply_blockwise(const ConstMatRef& stacked, const ConstMatRef& block, Index n_blocks,
                         bool transpose) {
  const Index q = block.cols();
  // Rows past the blocks are 0; the blocks' rows are written by the products (no zero-fill of
  // the whole design first).
  MatrixXd out(stacked.rows(), stacked.cols());
  out.bottomRows(stacked.rows() - n_blocks * q).setZero();
  for (Index k = 0; k < n_blocks; ++k) {
    if (transpose) {
      out.middleRows(k * q, q).noalias() = block.transpose() * stacked.middleRows(k * q, q);
    } else {
      out.middleRows(k * q, q).noalias() = block * stacked.middleRows(k * q, q);
    }
  }
  return out;
}

FunctionalDesign functional_design(const std::vector<ConstMapMat>& curves,
                                   const std::vector<MatrixXd>& bases, MatrixXd j0, MatrixXd j2,
                                   VectorXd lambda, VectorXd tau, Index n) {
  FunctionalDesign out;
  out.p = static_cast<Index>(curves.size());
  out.q = bases[0].rows();
  out.j0 = std::move(j0);
  out.j2 = std::move(j2);
  out.lambda = std::move(lambda);
  out.tau = std::move(tau);
  if (out.p != 1) out.design.resize(out.q * out.p, n);
  for (Index i = 0; i < out.p; ++i) {
    MatrixXd coef = basis_coefficients(bases[static_cast<std::size_t>(i)],
                                       curves[static_cast<std::size_t>(i)]);
    out.means.push_back(centre_and_scale(coef));
    // A single predictor's coefficients are the design (no q x n copy).
    if (out.p == 1) {
      out.design = std::move(coef);
    } else {
      out.design.middleRows(i * out.q, out.q) = coef;
    }
  }
  return out;
}

}  // namespace qv
