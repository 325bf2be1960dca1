// Interaction models, the result of a cross-validated fit: the chosen setting, the effects in
// the fit, its scores and weights, and the design means. The adaptive constants are built from
// it, below the fits that produce it.
#ifndef QUORVANTEL_INTERACTION_RESULT_H
#define QUORVANTEL_INTERACTION_RESULT_H

#include "common.h"

#include <limits>
#include <vector>

namespace qv {

struct InteractionFit {
  MatrixXi inter_mat;
  VectorXi main_index, inter_index;
  double min_error = kErrorSentinel;
  int opt_K = 0;  // 0 and the indices -1 when no setting beat the sentinel
  double opt_lambda = std::numeric_limits<double>::quiet_NaN();
  double opt_tau = opt_lambda, opt_kappa = opt_lambda;
  int opt_lambda_index = -1, opt_tau_index = -1, opt_kappa_index = -1;
  MatrixXd opt_T, opt_z;
  VectorXd opt_max_value;
  std::vector<VectorXd> G_mean_main_list, G_mean_inter_list;
};

}  // namespace qv

#endif  // QUORVANTEL_INTERACTION_RESULT_H
