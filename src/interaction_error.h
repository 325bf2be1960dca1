// Interaction models, response regression and the fold error: penalised response coefficients
// on intercept-augmented scores, and the validation errors of every number of components.
#ifndef QUORVANTEL_INTERACTION_ERROR_H
#define QUORVANTEL_INTERACTION_ERROR_H

#include "common.h"

#include <vector>

namespace qv {

// Response side: kappa grid, response basis B and projection H (both q x m_y), and the
// inverted response penalties [kappa index][slot] (slot 0 intercept, slot t component t).
struct ResponseSettings {
  VectorXd kappa;
  MatrixXd basis;
  MatrixXd projection;
};
using PenaltyInverses = std::vector<std::vector<MatrixXd>>;
PenaltyInverses response_penalty_inverses(const ConstMatRef& m0, const ConstMatRef& m1,
                                          const ConstVecRef& kappa,
                                          const ConstVecRef& multipliers);
// H Y^T Z: the response rows projected on the basis, against augmented scores.
MatrixXd response_cross(const ConstMatRef& projection, const ConstMatRef& y,
                        const ConstMatRef& z);
// [h 1, scores] with h = 1 / sqrt(n_count).
MatrixXd with_intercept(const ConstMatRef& scores, Index n_count);
// Row t: (basis^T (inverses[t] cross(:, t)))^T, t = 0 .. cols(cross)-1.
MatrixXd coefficient_rows(const ConstMatRef& basis, const std::vector<MatrixXd>& inverses,
                          const ConstMatRef& cross);
// Validation error of the intercept plus the first k components, k = 1 .. rows(coef) - 1:
// the residual gains one rank-one term per component.
VectorXd prediction_errors(const ConstMatRef& z_va, const ConstMatRef& y_va,
                           const ConstMatRef& coef);
MatrixXd get_cv_error_ff_interaction(const ConstMatRef& T_tr, const ConstMatRef& T_va,
                                     const ConstMatRef& Y_tr, const ConstMatRef& Y_va,
                                     const ResponseSettings& y_settings,
                                     const PenaltyInverses& y_penalty_inv);


}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_ERROR_H
