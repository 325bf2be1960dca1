// Sparse maximization primitives: closed-form sparse linear maximization, the largest eigenvalue
// by power iteration and the damped Newton search with a sparse dual norm.
#include "sparse_max.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qv {

SparseMax sparse_linear_max(const ConstVecRef& v, double alpha) {
  SparseMax out;
  SparseMaxWork work;
  sparse_linear_max(v, alpha, out, work);
  return out;
}

// Soft-thresholds v at a level found from its sorted magnitudes, then scales the result onto the
// constraint boundary. v needs a nonzero entry and alpha must lie in [0, 1), since the last step
// divides by the norm.
void sparse_linear_max(const ConstVecRef& v, double alpha, SparseMax& out, SparseMaxWork& work) {
  const Index p = v.size();
  std::vector<double>& sorted = work.sorted;
  sorted.resize(static_cast<std::size_t>(p));
  for (Index i = 0; i < p; ++i) sorted[static_cast<std::size_t>(i)] = std::abs(v(i));
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());

  Index k = p;
  double running = 0.0;
  for (Index i = 0; i < p; ++i) {
    const double s = sorted[static_cast<std::size_t>(i)];
    running += s;
    // Magnitudes are kept while they exceed the threshold implied by the entries so far. With
    // magnitudes 3, 1 and alpha 0.5, the first passes (3 > 1.5), the second fails (1 <= 0.5 * 4 /
    // 1.5 = 1.33), so k = 1 and the threshold becomes 0.5 * 3 / 1 = 1.5.
    if (s <= alpha * running / (static_cast<double>(i) * alpha + 1.0)) {
      k = i;
      break;
    }
  }
  double head = 0.0;
  for (Index i = 0; i < k; ++i) head += sorted[static_cast<std::size_t>(i)];
  const double threshold = alpha * head / ((static_cast<double>(k) - 1.0) * alpha + 1.0);

  VectorXd& w = out.x;
  // Resizes and clears, so entries left by an earlier call cannot survive in the reused storage.
  w.setZero(p);
  std::vector<int>& nonzero = work.nonzero;
  std::vector<int>& zero = work.zero;
  nonzero.clear();
  zero.clear();
  nonzero.reserve(static_cast<std::size_t>(p));
  zero.reserve(static_cast<std::size_t>(p));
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
  // The norm is stored before scaling because DualObjective::at derives the dual norm from it.
  // Dividing by it makes the constraint hold with equality.
  out.norm = std::pow((1.0 - alpha) * w.squaredNorm() + alpha * l1 * l1, 0.5);
  w /= out.norm;
  out.m = static_cast<int>(nonzero.size());
  out.id_nonzero = Eigen::Map<const VectorXi>(nonzero.data(), out.m);
  out.id_zero = Eigen::Map<const VectorXi>(zero.data(), static_cast<Index>(zero.size()));
}

double largest_eigenvalue(const ConstMatRef& a, const std::function<double()>& uniform) {
  const Index n = a.rows();
  VectorXd v(n);
  for (Index i = 0; i < n; ++i) v(i) = uniform();
  v /= v.norm();
  double e = v.dot(a * v);
  // False for a zero or NaN quotient, so a zero matrix returns here before a * v would be
  // normalized by a zero length.
  if (!(e - 0.5 * e > 0.5 * e * 1e-5)) return e;
  constexpr int kMaxIterations = 99;
  double e_new = e;
  for (int it = 1;; ++it) {
    v = a * v;
    v /= v.norm();
    e_new = v.dot(a * v);
    // Stops once the relative gain is at most 1e-5. The negated comparison also ends the loop on
    // NaN.
    if (!(e_new - e > e * 1e-5) || it >= kMaxIterations) break;
    e = e_new;
  }
  return e_new;
}

}  // namespace qv

namespace qv {

namespace {

// 1 for a positive value, -1 otherwise (zero counts as negative).
double sign_of(double x) { return x > 0.0 ? 1.0 : -1.0; }

// H(t) and its gradient at one point t, with the sparse maximizer of the tail.
struct DualPoint {
  SparseMax tail;   // basic_max of w2
  double d = 0.0;   // dual norm of w2
  VectorXd g;       // gradient of H
  double G = 0.0;   // ||g||^2
  double E = 0.0;   // coupling through the common threshold of the tail
};

// Evaluates H and its derivatives. A DualPoint from at(t) carries what hessian and normalized
// reuse, so normalized must be given the same t that produced its point. The object keeps
// references to a and m, which must outlive it.
class DualObjective {
 public:
  DualObjective(const ConstVecRef& a, const ConstMatRef& m, Index k, double rho, double alpha)
      : a_(a), m_(m), head_(a.size() - k), k_(k), rho_(rho), alpha_(alpha) {}

  DualPoint at(const VectorXd& t) const {
    DualPoint p;
    const VectorXd w = a_ + m_ * t;
    p.tail = sparse_linear_max(w.tail(k_), alpha_);
    // The dual norm is the unscaled norm over 1 - alpha: for w2 = (3, 1) and alpha 0.5 it is 1.5 /
    // 0.5 = 3, which equals w2^T x with x = (1, 0).
    p.d = p.tail.norm / (1.0 - alpha_);
    p.g = rho_ * (m1().transpose() * w.head(head_));
    p.g.noalias() += p.d * (m2().transpose() * p.tail.x);
    p.G = p.g.squaredNorm();
    // The amount the threshold moves when one active magnitude grows by 1. For alpha 0.5 and three
    // active entries it is 0.5 / 2 = 0.25.
    p.E = alpha_ / ((p.tail.m - 1.0) * alpha_ + 1.0);
    return p;
  }

  // Hessian of H at p; touches whichever rows of M2 are fewer (active or inactive), the second
  // form relying on M^T M = I.
  MatrixXd hessian(const DualPoint& p) const {
    const Index n_cols = m_.cols();
    const Index m = p.tail.m;
    const MatrixXd m1tm1 = m1().transpose() * m1();
    std::vector<Index> active(p.tail.id_nonzero.data(), p.tail.id_nonzero.data() + m);
    const MatrixXd rows = select_rows(m2(), active);
    VectorXd s(m);
    for (Index i = 0; i < m; ++i) s(i) = sign_of(p.tail.x(p.tail.id_nonzero(i)));
    MatrixXd hs;
    // With k = 10, three active entries take this branch and seven take the other, which reads the
    // three inactive rows. When all rows are active there are no inactive ones to use, hence the
    // second test.
    if (0.5 * static_cast<double>(k_) > static_cast<double>(m) || m == k_) {
      MatrixXd dmat = rows;
      // Applies I - E s s^T to the active rows: each entry changes with its own w and, through the
      // shared threshold, with all the other active ones.
      dmat.noalias() -= p.E * s * (s.transpose() * rows);
      hs = rho_ * m1tm1;
      hs.noalias() += rows.transpose() * dmat / (1.0 - alpha_);
    } else {
      const Index n_zero = p.tail.id_zero.size();
      std::vector<Index> inactive(p.tail.id_zero.data(), p.tail.id_zero.data() + n_zero);
      const MatrixXd z = select_rows(m2(), inactive);
      const VectorXd v = rows.transpose() * s;
      // Since M2^T M2 = I - M1^T M1, the Gram matrix of the active rows is I - M1^T M1 - z^T z.
      // The M1 part is merged into the rho term below.
      MatrixXd inner = MatrixXd::Identity(n_cols, n_cols);
      inner.noalias() -= z.transpose() * z;
      inner.noalias() -= p.E * v * v.transpose();
      hs = (rho_ - 1.0 / (1.0 - alpha_)) * m1tm1 + inner / (1.0 - alpha_);
    }
    return (hs + hs.transpose()) / 2.0;
  }

  // x = [sqrt(rho) w1 ; (d / sqrt(rho)) u] / Dn at the final point.
  VectorXd normalized(const VectorXd& t, const DualPoint& p) const {
    const VectorXd w = a_ + m_ * t;
    // Equals sqrt(2 H(t)).
    const double dn = std::pow(rho_ * w.head(head_).squaredNorm() + p.d * p.d, 0.5);
    VectorXd x(a_.size());
    x.head(head_) = std::sqrt(rho_) * w.head(head_) / dn;
    x.tail(k_) = (p.d / dn) / std::sqrt(rho_) * p.tail.x;
    return x;
  }

 private:
  Eigen::Block<const ConstMatRef> m1() const { return m_.topRows(head_); }
  Eigen::Block<const ConstMatRef> m2() const { return m_.bottomRows(k_); }

  const ConstVecRef& a_;
  const ConstMatRef& m_;
  Index head_;
  Index k_;
  double rho_;
  double alpha_;
};

}  // namespace

// Each pass takes a Newton step, shortens it if the gradient grew, and falls back to a random
// move. G is a squared norm, so the stationarity limit 1e-12 means a gradient length of 1e-6. A
// start already within it returns without drawing from uniform.
NewtonMax max_h_search(const ConstVecRef& a, const ConstMatRef& m, VectorXd t, int k_tail,
                       double rho, double alpha, const std::function<double()>& uniform) {
  constexpr double kStationary = 1e-12;
  constexpr double kDampedRegion = 1e-6;
  constexpr int kMaxIterations = 100;
  constexpr int kBacktracks = 4;
  const DualObjective h(a, m, k_tail, rho, alpha);
  const Index p_dim = m.cols();
  DualPoint cur = h.at(t);
  double mu = 0.0;
  for (int it = 1; cur.G > kStationary; ++it) {
    const MatrixXd hs = h.hessian(cur);
    // The damping is set once, to about 1% of the largest curvature at the start, and then kept
    // for later steps.
    if (it == 1) mu = 0.01 * largest_eigenvalue(hs, uniform);
    VectorXd step;
    // Damping is dropped once the gradient length is at most 1e-3, so the final steps are full
    // Newton steps.
    if (cur.G > kDampedRegion) {
      step = -(hs + mu * MatrixXd::Identity(p_dim, p_dim)).llt().solve(cur.g);
    } else {
      step = -hs.llt().solve(cur.g);
    }
    VectorXd t_new = t + step;
    DualPoint next = h.at(t_new);
    if (next.G > cur.G && next.G > kStationary) {
      bool recovered = false;
      for (int b = 0; b < kBacktracks && !recovered; ++b) {
        // The factor accumulates, giving 0.3, 0.09, 0.027 and 0.0081 of the step, each measured
        // from the unchanged t.
        step *= 0.3;
        t_new = t + step;
        next = h.at(t_new);
        recovered = next.G <= cur.G || next.G <= kStationary;
      }
      if (!recovered) {
        // Shortening did not help: move a small random distance and accept whatever comes.
        VectorXd r(p_dim);
        for (Index i = 0; i < p_dim; ++i) r(i) = uniform();
        // Dividing by the length of r makes the move exactly 0.1 long whatever was drawn.
        t_new = t + 0.1 * r / r.norm();
        next = h.at(t_new);
      }
    }
    // t and cur are replaced together because normalized needs them to describe the same point.
    t = std::move(t_new);
    cur = std::move(next);
    // Tested after the step is accepted, so at the cap the latest point is returned even if its
    // gradient is still above the limit.
    if (it >= kMaxIterations) break;
  }
  return NewtonMax{h.normalized(t, cur), t};
}

}  // namespace qv
