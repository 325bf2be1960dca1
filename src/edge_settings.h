// Settings lists read at the R edge, shared by several routines: the predictor side and the
// response smoothing of the function-on-function fits, and the wavelet settings.
#ifndef QUORVANTEL_EDGE_SETTINGS_H
#define QUORVANTEL_EDGE_SETTINGS_H

#include <RcppEigen.h>

#include "design.h"
#include "edge_host.h"
#include "wavelet_basis.h"

#include <vector>

namespace qv {

// Predictor side of the function-on-function fits, read from a settings list at positions
// 1 (lambda grid), 3 (bases M_i, q x T_i), 4 (penalty pair) and 5 (tau grid), with the curves
// of `x_list` (p matrices n x T_i), every shape checked.
struct FunctionalInput {
  std::vector<HostMatrix> curves;  // read in place: at large n the largest input after y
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
// `grid_points`: the most points any curve of this side is observed on. A level J whose 2^J
// finest wavelets outnumber them cannot be resolved by the grid and only asks for memory
// (2^J basis functions per observation; J = 26 wanted gigabytes): it is an error naming J and
// the size it would need, before anything is sized by J.
WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level, Index grid_points);

}  // namespace qv

#endif  // QUORVANTEL_EDGE_SETTINGS_H
