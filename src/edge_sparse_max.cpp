// R edge of the sparse maximization primitives: basic_max, max_eig and max_H.
#include "edge_host.h"
#include "edge_routines.h"
#include "sparse_max.h"

// Exposes three maximization primitives to R. Arguments arrive as Eigen values, two of the
// routines check shapes or ranges, and the core then does the work, its result going back as a
// named list or a plain number. The eigenvalue and Newton searches are also handed host_uniform,
// so they work from the host's generator.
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

Rcpp::List max_H(Eigen::VectorXd a_vec, Eigen::MatrixXd m_mat, Eigen::VectorXd t_start,
                 int k_tail, double rho, double alpha) {
  const Eigen::Index n = a_vec.size();
  qv::require_rows("argument 'm_mat' (one row per entry of 'a_vec')", m_mat.rows(), n);
  qv::require(t_start.size() == m_mat.cols(),
              "argument 't_start': expected length %i (the columns of 'm_mat'), got %i",
              m_mat.cols(), t_start.size());
  // With an empty 'a_vec' n is 0 and the range 1..0 holds no value, so that case ends here too.
  qv::require(k_tail != NA_INTEGER && k_tail >= 1 && k_tail <= n,
              "argument 'k_tail': must lie in 1..%i, got %s", n, qv::int_text(k_tail));
  // Written as a condition that must hold, so a NaN fails the comparison and is refused along with
  // zero and negative values.
  qv::require(rho > 0.0, "argument 'rho': must be positive, got %s", rho);
  qv::require(alpha >= 0.0 && alpha < 1.0, "argument 'alpha': must lie in [0, 1), got %s", alpha);
  const qv::NewtonMax r =
      qv::max_h_search(a_vec, m_mat, std::move(t_start), k_tail, rho, alpha, qv::host_uniform);
  return Rcpp::List::create(Rcpp::Named("x") = r.x, Rcpp::Named("t") = r.t);
}
