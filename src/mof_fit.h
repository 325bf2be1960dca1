// Multiple-output function-on-function fit: the raw responses regressed on the components.
#ifndef QUORVANTEL_MOF_FIT_H
#define QUORVANTEL_MOF_FIT_H

#include "common.h"
#include "cv_search.h"
#include "design.h"

#include <vector>

namespace qv {

struct MofFit {
  TuningChoice choice;
  VectorXd mu;
  std::vector<MatrixXd> beta;
  double opt_lambda = 0, opt_tau = 0;
};
// The fit of checked arguments (`max_comp` already capped).
MofFit fit_mof(const FunctionalDesign& x, const ConstMatRef& y_mat, const CvFolds& folds,
               int max_comp, double stop_ratio);

}  // namespace qv

#endif  // QUORVANTEL_MOF_FIT_H
