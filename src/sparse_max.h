// Sparse maximization primitives: closed-form sparse linear maximization, the largest
// eigenvalue by power iteration and the damped Newton search with a sparse dual norm.
#ifndef QUORVANTEL_SPARSE_MAX_H
#define QUORVANTEL_SPARSE_MAX_H

#include "common.h"

#include <functional>
#include <vector>

namespace qv {

// Closed form: maximize v^T u subject to
// (1 - alpha) ||u||_2^2 + alpha ||u||_1^2 <= 1.
struct SparseMax {
  VectorXd x;
  int m = 0;
  double norm = 0.0;
  VectorXi id_nonzero;
  VectorXi id_zero;
};
SparseMax sparse_linear_max(const ConstVecRef& v, double alpha);
// The same into `out`, whose vectors keep their storage from call to call (with `work`), for
// loops that solve many such problems of one size.
struct SparseMaxWork {
  std::vector<double> sorted;
  std::vector<int> nonzero, zero;
};
void sparse_linear_max(const ConstVecRef& v, double alpha, SparseMax& out, SparseMaxWork& work);

// Largest eigenvalue of a symmetric positive semi-definite matrix by power iteration from a
// random start drawn with `uniform`.
double largest_eigenvalue(const ConstMatRef& a, const std::function<double()>& uniform);
// Damped Newton search for a stationary point t of
// H(t) = rho/2 ||w1||^2 + 1/2 d(w2)^2, w = a + M t (w2 its last k_tail entries, d the dual of
// the sparse norm); x is w(t) normalized to unit norm. Escapes draw from `uniform`.
struct NewtonMax {
  VectorXd x;
  VectorXd t;
};
NewtonMax max_h_search(const ConstVecRef& a, const ConstMatRef& m, VectorXd t_start, int k_tail,
                       double rho, double alpha, const std::function<double()>& uniform);


}  // namespace qv

#endif  // QUORVANTEL_SPARSE_MAX_H
