// Function-on-function fit with response smoothing, plain and with scalar covariates.
#ifndef QUORVANTEL_FF_FIT_H
#define QUORVANTEL_FF_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "cv_search.h"
#include "design.h"

#include <vector>

namespace qv {

// Both routines of the fit: the plain fit is the covariate fit without covariate rows and a
// single (unused) delta.
struct FfFit {
  FunctionalDesign x;
  ResponseSmoothing ys;
  TuningChoice choice;
  double opt_tau = 0, opt_lambda = 0, opt_kappa = 0, opt_delta = 0;
  VectorXd mu;
  std::vector<MatrixXd> beta;
  MatrixXd gamma;  // q_y x s
};

// The fit of checked arguments: `covariates` (n x s) is null for the plain fit, whose `delta`
// is the single value 1; `max_comp` is already capped.
FfFit fit_ff(FunctionalDesign x, ResponseSmoothing ys, const ConstMatRef& y,
             const MatrixXd* covariates, const VectorXd& delta, std::vector<FoldSplit> splits,
             int max_comp, double stop_ratio);

}  // namespace qv

#endif  // QUORVANTEL_FF_FIT_H
