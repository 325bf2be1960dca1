// Settings lists read at the R edge, shared by several routines: the predictor side and the
// response smoothing of the function-on-function fits, and the wavelet settings.
#ifndef QUORVANTEL_EDGE_SETTINGS_H
#define QUORVANTEL_EDGE_SETTINGS_H

#include <RcppEigen.h>

#include "design.h"
#include "wavelet_basis.h"

#include <vector>

namespace qv {

// Predictor side of the function-on-function fits, read from a settings list at positions
// 1 (lambda grid), 3 (bases M_i, q x T_i), 4 (penalty pair) and 5 (tau grid), with the curves
// of `x_list` (p matrices n x T_i), every shape checked.
struct FunctionalInput {
  std::vector<MatrixXd> curves;
  std::vector<MatrixXd> bases;
  Index q = 0;
  Index p = 0;
  MatrixXd j0, j2;
  VectorXd lambda, tau;
};
FunctionalInput read_functional(const Rcpp::List& t_x_list, const Rcpp::List& x_list,
                                const Rcpp::List& param_list, Index n, const char* param_arg);
// The design of the read predictor side (the core's functional_design).
FunctionalDesign functional_design(FunctionalInput in, Index n);

// Response side, read at positions 1 (kappa grid), 3 (basis Phi, q_y x T_y), 6 (penalty pair).
ResponseSmoothing response_smoothing(const Rcpp::List& y_param_list, Index n_grid);

// The wavelet settings a fit reads from its parameter list: J at position 3, the table at 4,
// N at 5 and the level boundaries at 6 (0-based), checked against each other.
WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level);

}  // namespace qv

#endif  // QUORVANTEL_EDGE_SETTINGS_H
