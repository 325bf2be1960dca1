// The damped Newton search with a sparse dual norm: closed form at alpha = 0, stationarity,
// the unit-norm identity of its result, early return and the number of random draws.
#include <gtest/gtest.h>

#include <random>

#include "sparse_max.h"
#include "test_support.h"

using namespace qv;

namespace {

// N x P with orthonormal columns, as the Hessian shortcut expects.
MatrixXd orthonormal_columns(Index rows, Index cols, unsigned seed) {
  Eigen::HouseholderQR<MatrixXd> qr(random_matrix(rows, cols, seed));
  return qr.householderQ() * MatrixXd::Identity(rows, cols);
}

// A deterministic stand-in for the host generator that counts its draws.
struct CountingUniform {
  std::mt19937 gen{123u};
  std::uniform_real_distribution<double> dist{0.01, 0.99};
  int draws = 0;
  double operator()() {
    ++draws;
    return dist(gen);
  }
};

// Gradient of H at t, computed directly from its definition.
VectorXd gradient(const VectorXd& a, const MatrixXd& m, const VectorXd& t, Index k, double rho,
                  double alpha) {
  const Index head = a.size() - k;
  const VectorXd w = a + m * t;
  const SparseMax s = sparse_linear_max(w.tail(k), alpha);
  const double d = s.norm / (1.0 - alpha);
  return rho * m.topRows(head).transpose() * w.head(head) +
         d * m.bottomRows(k).transpose() * s.x;
}

double sparse_norm_sq(const VectorXd& u, double alpha) {
  const double l1 = u.lpNorm<1>();
  return (1.0 - alpha) * u.squaredNorm() + alpha * l1 * l1;
}

}  // namespace

TEST(MaxH, AlphaZeroMinimizesTheQuadratic) {
  // With alpha = 0 the dual norm is the Euclidean norm and H is the quadratic
  // rho/2 ||a1 + M1 t||^2 + 1/2 ||a2 + M2 t||^2.
  const Index n = 9, p = 4, k = 5;
  const double rho = 2.5;
  const MatrixXd m = orthonormal_columns(n, p, 1u);
  const VectorXd a = random_matrix(n, 1, 2u);
  CountingUniform uniform;
  std::function<double()> source = std::ref(uniform);
  const NewtonMax r = max_h_search(a, m, VectorXd::Zero(p), static_cast<int>(k), rho, 0.0, source);
  const MatrixXd m1 = m.topRows(n - k), m2 = m.bottomRows(k);
  const MatrixXd q = rho * m1.transpose() * m1 + m2.transpose() * m2;
  const VectorXd t_ref =
      -q.ldlt().solve(rho * m1.transpose() * a.head(n - k) + m2.transpose() * a.tail(k));
  EXPECT_LT((r.t - t_ref).norm(), 1e-7 * t_ref.norm());
  // max_eig's start vector only: no escape was needed.
  EXPECT_EQ(uniform.draws, p);
  const VectorXd w = a + m * r.t;
  const double dn = std::sqrt(rho * w.head(n - k).squaredNorm() + w.tail(k).squaredNorm());
  VectorXd x_ref(n);
  x_ref << std::sqrt(rho) * w.head(n - k) / dn, w.tail(k) / std::sqrt(rho) / dn;
  EXPECT_LT((r.x - x_ref).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(MaxH, SparseTailReachesAStationaryPointOnTheUnitSphere) {
  const Index n = 14, p = 5;
  const double rho = 0.7;
  const MatrixXd m = orthonormal_columns(n, p, 7u);
  struct Case {
    double alpha;
    Index k;
    double spike;  // added to the first tail entry of a, to leave few entries active
  };
  bool saw_few_active = false, saw_many_active = false;  // the two Hessian forms
  for (const Case& c : {Case{0.2, 3, 0}, Case{0.6, 10, 0}, Case{0.97, 10, 0}, Case{0.5, 10, 8},
                        Case{0.9, 10, 8}}) {
    VectorXd a = random_matrix(n, 1, 8u);
    a(n - c.k) += c.spike;
    CountingUniform uniform;
    const NewtonMax r = max_h_search(a, m, VectorXd::Zero(p), static_cast<int>(c.k), rho,
                                     c.alpha, std::ref(uniform));
    ASSERT_EQ(r.t.size(), p);
    ASSERT_EQ(r.x.size(), n);
    EXPECT_LE(gradient(a, m, r.t, c.k, rho, c.alpha).squaredNorm(), 1e-10) << c.alpha << " " << c.k;
    // ||x1||^2 + rho ((1 - alpha) ||x2||^2 + alpha ||x2||_1^2) = 1
    EXPECT_NEAR(r.x.head(n - c.k).squaredNorm() + rho * sparse_norm_sq(r.x.tail(c.k), c.alpha),
                1.0, 1e-12);
    // x1 is proportional to w1; x2 is zero exactly where the sparse maximizer of w2 is.
    const VectorXd w = a + m * r.t;
    const SparseMax s = sparse_linear_max(w.tail(c.k), c.alpha);
    for (Index i = 0; i < c.k; ++i) EXPECT_EQ(r.x(n - c.k + i) == 0.0, s.x(i) == 0.0);
    EXPECT_LT((w.head(n - c.k).normalized() - r.x.head(n - c.k).normalized()).norm(), 1e-12);
    if (0.5 * c.k > s.m) saw_few_active = true;
    if (0.5 * c.k <= s.m && s.m < c.k) saw_many_active = true;
  }
  EXPECT_TRUE(saw_few_active);
  EXPECT_TRUE(saw_many_active);
}

TEST(MaxH, StationaryStartReturnsAtOnce) {
  // With alpha = 0 and rho = 1 the gradient is M^T w, which vanishes at t = 0 when a is
  // orthogonal to the columns of M.
  const Index n = 6, p = 2, k = 3;
  const MatrixXd m = orthonormal_columns(n, p, 11u);
  VectorXd a = random_matrix(n, 1, 12u);
  a -= m * (m.transpose() * a);
  const VectorXd t0 = VectorXd::Zero(p);
  CountingUniform uniform;
  const NewtonMax r = max_h_search(a, m, t0, static_cast<int>(k), 1.0, 0.0, std::ref(uniform));
  EXPECT_EQ(r.t, t0);
  EXPECT_EQ(uniform.draws, 0);
  const double dn = a.norm();
  EXPECT_LT((r.x - a / dn).cwiseAbs().maxCoeff(), 1e-14);
}
