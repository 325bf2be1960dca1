// Wavelet bases evaluated from caller tables, used by both wavelet fits: interpolation in the
// phi/psi tables, the enumeration of a basis with its level labels, and designs against it.
#ifndef QUORVANTEL_WAVELET_BASIS_H
#define QUORVANTEL_WAVELET_BASIS_H

#include "common.h"

#include <vector>

namespace qv {

// Wavelet bases from caller tables. phi and psi are tabulated on c equally spaced points of
// their common support [0, N]; copies are evaluated by linear interpolation. A basis of
// maximal level J on [0, 1] lists the N scaling functions phi(t - k), k = 1 - N .. 0, then
// for l = 0 .. J the wavelets 2^(l/2) psi(2^l t - k), k = 1 - N .. 2^l - 1: every function
// whose support meets [0, 1]. The level boundaries b[L] count the functions of label <= L.
VectorXd eval_wave_basis(VectorXd x, VectorXd vals, VectorXd grid, int N);
int pow_int(int a, int n);

struct WaveletTables {
  VectorXd phi;
  VectorXd psi;
  VectorXd grid;  // c points from 0 to N inclusive
  int support = 0;  // N
};
// Splits a c x 2 table (column 0 phi, column 1 psi) of support N, c >= 2 and N >= 1.
WaveletTables wavelet_tables(const ConstMatRef& table, int support, const char* arg);

struct WaveletFunction {
  bool scaling = true;
  int level = 0;  // l of a wavelet (0 for scaling functions)
  int shift = 0;  // k
};
// The functions of the level-J basis, in basis order.
std::vector<WaveletFunction> wavelet_functions(int max_level, int support);
// Level boundaries of the level-J basis (J + 1 entries); fails when they would overflow int.
VectorXi wavelet_boundaries(int max_level, int support, const char* arg);
// Label of function k: 0 below b[0], L + 1 for b[L] <= k < b[L+1]; b[J] labels in all.
VectorXi wavelet_level_labels(const VectorXi& boundaries);

// Values of one basis function at the points t (no window).
VectorXd eval_wavelet_function(const WaveletTables& tables, const WaveletFunction& fn,
                               const ConstVecRef& t);
// Grid indices lo .. hi of an m-point grid on [0, 1] outside which a wavelet is not evaluated
// (the full range for scaling functions).
struct GridWindow {
  Index lo = 0;
  Index hi = -1;
};
GridWindow wavelet_window(const WaveletFunction& fn, int support, Index m);
// The level-J basis on t: one row per function, one column per point.
MatrixXd wavelet_basis_matrix(const WaveletTables& tables, int max_level, const ConstVecRef& t);
// Riemann sums of the curves (n x m, rows = observations) against the level-J basis on t:
// an n x b[J] design. With `windowed`, wavelet columns only sum over their grid window.
MatrixXd wavelet_design(const WaveletTables& tables, int max_level, const ConstVecRef& t,
                        const ConstMatRef& curves, bool windowed);

// The wavelet settings a fit reads from its parameter list: J at position 3, the table at 4,
// N at 5 and the level boundaries at 6 (0-based), checked against each other.
struct WaveletSettings {
  int max_level = 0;  // J
  WaveletTables tables;
  VectorXi boundaries;  // b, J + 1 entries
  VectorXi labels;      // b[J] entries
};

}  // namespace qv

#endif  // QUORVANTEL_WAVELET_BASIS_H
