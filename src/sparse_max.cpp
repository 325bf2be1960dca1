// Sparse maximization primitives: closed-form sparse linear maximization and the largest
// eigenvalue by power iteration.
#include "common.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv {

double host_uniform() {
  // R's generator can return the end points for some kinds; the routines need (0, 1).
  double u;
  do {
    u = unif_rand();
  } while (u <= 0.0 || u >= 1.0);
  return u;
}

SparseMax sparse_linear_max(const ConstVecRef& v, double alpha) {
  const Index p = v.size();
  std::vector<double> sorted(static_cast<std::size_t>(p));
  for (Index i = 0; i < p; ++i) sorted[static_cast<std::size_t>(i)] = std::abs(v(i));
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());

  Index k = p;
  double running = 0.0;
  for (Index i = 0; i < p; ++i) {
    const double s = sorted[static_cast<std::size_t>(i)];
    running += s;
    if (s <= alpha * running / (static_cast<double>(i) * alpha + 1.0)) {
      k = i;
      break;
    }
  }
  double head = 0.0;
  for (Index i = 0; i < k; ++i) head += sorted[static_cast<std::size_t>(i)];
  const double threshold = alpha * head / ((static_cast<double>(k) - 1.0) * alpha + 1.0);

  SparseMax out;
  VectorXd w = VectorXd::Zero(p);
  std::vector<int> nonzero;
  std::vector<int> zero;
  for (Index i = 0; i < p; ++i) {
    if (v(i) > threshold) {
      w(i) = v(i) - threshold;
      nonzero.push_back(static_cast<int>(i));
    } else if (v(i) < -threshold) {
      w(i) = v(i) + threshold;
      nonzero.push_back(static_cast<int>(i));
    } else {
      zero.push_back(static_cast<int>(i));
    }
  }
  const double l1 = w.lpNorm<1>();
  out.norm = std::pow((1.0 - alpha) * w.squaredNorm() + alpha * l1 * l1, 0.5);
  out.x = w / out.norm;
  out.m = static_cast<int>(nonzero.size());
  out.id_nonzero = Eigen::Map<const VectorXi>(nonzero.data(), out.m);
  out.id_zero = Eigen::Map<const VectorXi>(zero.data(), static_cast<Index>(zero.size()));
  return out;
}

double largest_eigenvalue(const ConstMatRef& a, const std::function<double()>& uniform) {
  const Index n = a.rows();
  VectorXd v(n);
  for (Index i = 0; i < n; ++i) v(i) = uniform();
  v /= v.norm();
  double e = v.dot(a * v);
  if (!(e - 0.5 * e > 0.5 * e * 1e-5)) return e;
  constexpr int kMaxIterations = 99;
  double e_new = e;
  for (int it = 1;; ++it) {
    v = a * v;
    v /= v.norm();
    e_new = v.dot(a * v);
    if (!(e_new - e > e * 1e-5) || it >= kMaxIterations) break;
    e = e_new;
  }
  return e_new;
}

}  // namespace qv

Rcpp::List basic_max(Eigen::VectorXd v, double alpha) {
  const qv::SparseMax r = qv::sparse_linear_max(v, alpha);
  return Rcpp::List::create(Rcpp::Named("x") = r.x, Rcpp::Named("m") = r.m,
                            Rcpp::Named("norm") = r.norm,
                            Rcpp::Named("id_nonzero") = r.id_nonzero,
                            Rcpp::Named("id_zero") = r.id_zero);
}

double max_eig(Eigen::MatrixXd sym_mat) {
  qv::require_square("argument 'sym_mat'", sym_mat.rows(), sym_mat.cols());
  return qv::largest_eigenvalue(sym_mat, qv::host_uniform);
}
