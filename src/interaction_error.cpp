// Interaction models, response regression and the fold error.
#include "interaction_error.h"

#include <cmath>

namespace qv {

// Turns component scores into validation errors for each kappa and each number of components. The
// penalty inverses depend on neither fold nor scores, so they are computed once and passed in.
// Within a fold, both score matrices get an intercept column, the training part gives one
// coefficient row per slot, and the validation residual is then updated component by component.
PenaltyInverses response_penalty_inverses(const ConstMatRef& m0, const ConstMatRef& m1,
                                          const ConstVecRef& kappa,
                                          const ConstVecRef& multipliers) {
  PenaltyInverses out(static_cast<std::size_t>(kappa.size()));
  for (Index l = 0; l < kappa.size(); ++l) {
    for (Index t = 0; t < multipliers.size(); ++t) {
      const MatrixXd m = m0 + (multipliers(t) * kappa(l)) * m1;
      out[static_cast<std::size_t>(l)].push_back(m.partialPivLu().inverse());
    }
  }
  return out;
}

MatrixXd with_intercept(const ConstMatRef& scores, Index n_count) {
  MatrixXd z(scores.rows(), scores.cols() + 1);
  // When n_count equals the row count this column has unit length: with 4 rows each entry is 0.5.
  z.col(0).setConstant(1.0 / std::sqrt(static_cast<double>(n_count)));
  z.rightCols(scores.cols()) = scores;
  return z;
}

MatrixXd coefficient_rows(const ConstMatRef& basis, const std::vector<MatrixXd>& inverses,
                          const ConstMatRef& cross) {
  MatrixXd rows(cross.cols(), basis.cols());
  for (Index t = 0; t < cross.cols(); ++t) {
    const VectorXd solved = inverses[static_cast<std::size_t>(t)] * cross.col(t);
    rows.row(t) = (basis.transpose() * solved).transpose();
  }
  return rows;
}

VectorXd prediction_errors(const ConstMatRef& z_va, const ConstMatRef& y_va,
                           const ConstMatRef& coef) {
  const Index n_comp = coef.rows() - 1;
  const double m_y = static_cast<double>(y_va.cols());
  // Prediction minus observation, so later components are added; squaring makes the sign
  // irrelevant.
  MatrixXd residual = z_va.col(0) * coef.row(0) - y_va;
  VectorXd errors(n_comp);
  for (Index k = 1; k <= n_comp; ++k) {
    residual.noalias() += z_va.col(k) * coef.row(k);
    // Averaged over response columns but summed over rows: a squared norm of 6 with 3 columns
    // gives 2.
    errors(k - 1) = residual.squaredNorm() / m_y;
  }
  return errors;
}

MatrixXd response_cross(const ConstMatRef& projection, const ConstMatRef& y, const ConstMatRef& z) {
  const MatrixXd yz = y.transpose() * z;
  return projection * yz;
}

MatrixXd get_cv_error_ff_interaction(const ConstMatRef& T_tr, const ConstMatRef& T_va,
                                     const ConstMatRef& Y_tr, const ConstMatRef& Y_va,
                                     const ResponseSettings& y_settings,
                                     const PenaltyInverses& y_penalty_inv) {
  const MatrixXd z_tr = with_intercept(T_tr, T_tr.rows());
  // The training count is used here too, because the intercept coefficient was fitted to a column
  // of that height.
  const MatrixXd z_va = with_intercept(T_va, T_tr.rows());
  const MatrixXd cross = response_cross(y_settings.projection, Y_tr, z_tr);
  MatrixXd errors(y_settings.kappa.size(), T_tr.cols());
  for (Index l = 0; l < errors.rows(); ++l) {
    const MatrixXd coef =
        coefficient_rows(y_settings.basis, y_penalty_inv[static_cast<std::size_t>(l)], cross);
    errors.row(l) = prediction_errors(z_va, Y_va, coef).transpose();
  }
  return errors;
}

}  // namespace qv
