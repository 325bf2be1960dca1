// Group-sparse components through p x p and k x k quantities (see hd_msof_structured.h).
#include "hd_msof_structured.h"

#include <algorithm>
#include <cmath>

namespace qv {

GroupMax group_linear_max(const ConstVecRef& groups, double head_sq, int group_len, int n_group,
                          double rho, double alpha) {
  GroupMax r;
  r.a.resize(n_group);
  for (int l = 0; l < n_group; ++l) {
    r.a(l) = groups.segment(static_cast<Index>(l) * group_len, group_len).norm();
  }
  SparseMax weights = sparse_linear_max(r.a, alpha);
  r.u = std::move(weights.x);
  r.id_nonzero = std::move(weights.id_nonzero);
  const double d = r.a.dot(r.u);
  const double sqrt_rho = std::sqrt(rho);
  r.normc = std::pow(rho * head_sq + d * d, 0.5);
  r.x = VectorXd::Zero(groups.size());
  for (Index i = 0; i < r.id_nonzero.size(); ++i) {
    const int l = r.id_nonzero(i);
    const Index start = static_cast<Index>(l) * group_len;
    for (Index j = start; j < start + group_len; ++j) {
      r.x(j) = groups(j) * r.u(l) * d / r.a(l) / sqrt_rho / r.normc;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Constraint rows through X^T X.
// ---------------------------------------------------------------------------------------------
ScoreConstraints::ScoreConstraints(const ConstMatRef& x) {
  const Index p = x.cols();
  const Index rank_bound = std::min(x.rows(), p);
  // ||X c|| = ||R c|| without the loss of accuracy of c^T (X^T X) c on small vectors.
  Eigen::HouseholderQR<MatrixXd> qr(x);
  r_factor = qr.matrixQR().topRows(rank_bound);
  for (Index j = 0; j < rank_bound; ++j) r_factor.col(j).tail(rank_bound - 1 - j).setZero();
  gram.noalias() = r_factor.transpose() * r_factor;
  metric.compute(MatrixXd::Identity(p, p) + gram);
  a.resize(p, 0);
  metric_a.resize(p, 0);
}

void ScoreConstraints::add_component(const ConstVecRef& w) {
  const Index k = a.cols();
  a.conservativeResize(Eigen::NoChange, k + 1);
  a.col(k).noalias() = gram * w;
  metric_a.conservativeResize(Eigen::NoChange, k + 1);
  metric_a.col(k) = metric.solve(a.col(k));
  MatrixXd inner = a.transpose() * metric_a;
  a_metric.compute((inner + inner.transpose()) / 2.0);
}

VectorXd ScoreConstraints::null_coordinates(const VectorXd& b) const {
  // Least squares in the metric I + X^T X, restricted to A^T v = 0.
  VectorXd v = metric.solve(b);
  if (a.cols() > 0) v.noalias() -= metric_a * a_metric.solve(a.transpose() * v);
  return v;
}

// ---------------------------------------------------------------------------------------------
// The inner maximization.
// ---------------------------------------------------------------------------------------------
namespace {

struct InnerPoint {
  GroupMax r;
  VectorXd zeta;
  VectorXd groups;
  double head_scale = 0.0;  // x_head = head_scale X zeta
  double h = 0.0;
};

bool any_nonzero(const VectorXd& v) { return v.cwiseAbs().sum() > 0.0; }

}  // namespace

StructuredOrthMax orth_group_max(const ConstVecRef& y_groups, const ScoreConstraints& c,
                                 const HeadGroups& warm, int group_len, int n_group, double rho,
                                 double alpha, double tol, InnerEvents* events) {
  constexpr int kMaxIterations = 50;
  const Index p = y_groups.size();
  const Index k = c.a.cols();
  const double sqrt_rho = std::sqrt(rho);
  const MatrixXd& rf = c.r_factor;

  // h = ||normc sqrt(rho) M x||^2 = (normc sqrt(rho))^2 ||x - [X v ; v]||^2.
  auto evaluate = [&](VectorXd zeta, VectorXd groups) {
    InnerPoint q;
    const VectorXd r_zeta = rf * zeta;
    q.r = group_linear_max(groups, r_zeta.squaredNorm(), group_len, n_group, rho, alpha);
    q.head_scale = sqrt_rho / q.r.normc;
    VectorXd b = q.head_scale * (rf.transpose() * r_zeta);
    b += q.r.x;
    const VectorXd v = c.null_coordinates(b);
    const VectorXd head_rest = rf * (q.head_scale * zeta - v);
    const double scale = q.r.normc * sqrt_rho;
    q.h = scale * scale * (head_rest.squaredNorm() + (q.r.x - v).squaredNorm());
    q.zeta = std::move(zeta);
    q.groups = std::move(groups);
    return q;
  };

  // z0 = y - M^T M y, the projection of [0 ; y] onto the complement of the rows.
  const VectorXd z0 = c.null_coordinates(y_groups);
  InnerPoint cur = evaluate(z0, z0);
  HeadGroups offset{VectorXd::Zero(p), VectorXd::Zero(p)};
  if (events) ++events->calls;
  if (any_nonzero(warm.zeta) || any_nonzero(warm.groups)) {
    InnerPoint from_warm = evaluate(z0 + warm.zeta, z0 + warm.groups);
    if (from_warm.h < cur.h) {
      offset = warm;
      cur = std::move(from_warm);
      if (events) ++events->warm_starts;
    }
  }

  int count = 0;
  std::vector<Index> act;
  while (cur.h > tol && count < kMaxIterations) {
    ++count;
    const GroupMax& r = cur.r;
    const Index n_active = r.id_nonzero.size();
    const double e = alpha / ((static_cast<double>(n_active) - 1.0) * alpha + 1.0);
    const double d = r.a.dot(r.u);

    // The Hessian on the groups, D = (B - E s s^T) / (1 - alpha), is zero off the active
    // groups; on active group K, B is O_K I + (1 - O_K) e_K e_K^T (e_K the unit direction of
    // x_K) and s stacks the e_K. Its inverse on the active groups is
    // (1 - alpha) (B^-1 + gamma s s^T), B^-1 = I / O_K + (1 - 1 / O_K) e_K e_K^T per group,
    // gamma = E / (1 - E J_act) (Sherman-Morrison; B^-1 s = s).
    const Index m = n_active * group_len;
    act.clear();
    VectorXd s(m);
    VectorXd inv_o(n_active);
    for (Index i = 0; i < n_active; ++i) {
      const int g = r.id_nonzero(i);
      const Index start = static_cast<Index>(g) * group_len;
      for (Index j = 0; j < group_len; ++j) act.push_back(start + j);
      const auto x_g = r.x.segment(start, group_len);
      s.segment(i * group_len, group_len) = x_g / x_g.norm();
      inv_o(i) = r.a(g) / (d * (1.0 - alpha) * r.u(g));
    }
    const double gamma = e / (1.0 - e * static_cast<double>(n_active));
    auto d_inverse = [&](const VectorXd& v) {
      VectorXd out(m);
      for (Index i = 0; i < n_active; ++i) {
        const auto e_g = s.segment(i * group_len, group_len);
        const auto v_g = v.segment(i * group_len, group_len);
        out.segment(i * group_len, group_len) = inv_o(i) * v_g + (1.0 - inv_o(i)) * e_g.dot(v_g) * e_g;
      }
      out.noalias() += (gamma * s.dot(v)) * s;
      return VectorXd((1.0 - alpha) * out);
    };
    // With the head eliminated the step solves (rho I + G D) phi - rho A s_a = b1,
    // A^T D phi = A^T x_g, b1 = G (x_g - head coefficients). D (rho I + G D)^-1 is the inverse
    // of G_aa + rho D^-1 on the active groups (zero elsewhere): one Cholesky factorization of
    // order m, then a k x k Schur complement for the component rows.
    MatrixXd hk(m, m);
    for (Index j = 0; j < m; ++j)
      for (Index i = 0; i < m; ++i) hk(i, j) = c.gram(act[i], act[j]);
    const double c_inv = rho * (1.0 - alpha);
    for (Index i = 0; i < n_active; ++i) {
      const auto e_g = s.segment(i * group_len, group_len);
      auto block = hk.block(i * group_len, i * group_len, group_len, group_len);
      block.noalias() += (c_inv * (1.0 - inv_o(i))) * e_g * e_g.transpose();
      block.diagonal().array() += c_inv * inv_o(i);
    }
    hk.noalias() += (c_inv * gamma) * s * s.transpose();
    const Eigen::LLT<MatrixXd> llt(hk);
    auto active_rows = [&](const MatrixXd& full) {
      MatrixXd out(m, full.cols());
      for (Index i = 0; i < m; ++i) out.row(i) = full.row(act[i]);
      return out;
    };
    const VectorXd head_coef = cur.head_scale * cur.zeta;
    const VectorXd b1 = c.gram * (r.x - head_coef);
    VectorXd rhs = b1;
    if (k > 0) {
      const MatrixXd a_act = active_rows(c.a);
      const MatrixXd ka = llt.solve(a_act);
      MatrixXd schur = a_act.transpose() * ka;
      schur = rho * (schur + schur.transpose()) / 2.0;
      const VectorXd rhs_s = c.a.transpose() * r.x - ka.transpose() * active_rows(b1);
      const VectorXd s_a = schur.ldlt().solve(rhs_s);
      rhs.noalias() += rho * (c.a * s_a);
    }
    const VectorXd d_phi_act = llt.solve(active_rows(rhs));
    VectorXd d_phi = VectorXd::Zero(p);
    for (Index i = 0; i < m; ++i) d_phi(act[i]) = d_phi_act(i);
    VectorXd phi = (rhs - c.gram * d_phi) / rho;
    const VectorXd phi_act = d_inverse(d_phi_act);
    for (Index i = 0; i < m; ++i) phi(act[i]) = phi_act(i);

    // Step in u-space, dz = M^T dt = -normc sqrt(rho) [X sigma ; phi].
    const double scale = r.normc * sqrt_rho;
    VectorXd dzeta = -scale * (head_coef + d_phi - r.x) / rho;
    VectorXd dgroups = -scale * phi;
    // Far from the solution a full Newton step overshoots; shorten it by the size of h.
    double damp = 1.0;
    if (cur.h > 1e10) {
      damp = 6.0;
    } else if (cur.h > 1e8) {
      damp = 4.0;
    } else if (cur.h > 1e6) {
      damp = 2.0;
    }
    if (damp != 1.0) {
      dzeta /= damp;
      dgroups /= damp;
    }
    InnerPoint trial = evaluate(cur.zeta + dzeta, cur.groups + dgroups);
    if (trial.h < cur.h) {
      offset.zeta += dzeta;
      offset.groups += dgroups;
      cur = std::move(trial);
      continue;
    }
    if (events) ++events->backtracks;
    const double f0 = trial.h > 4.0 * cur.h ? 0.125 : (trial.h > 2.0 * cur.h ? 0.25 : 0.5);
    double f = f0;
    for (int b = 0; b < 3; ++b, f *= f0) {
      InnerPoint shorter = evaluate(cur.zeta + f * dzeta, cur.groups + f * dgroups);
      // The third shortened step is taken even when it does not decrease h.
      if (shorter.h <= cur.h || b == 2) {
        offset.zeta += f * dzeta;
        offset.groups += f * dgroups;
        cur = std::move(shorter);
        break;
      }
    }
  }
  if (events) {
    events->newton_steps += count;
    if (count == kMaxIterations && cur.h > tol) ++events->newton_capped;
  }
  return StructuredOrthMax{std::move(cur.r.x), std::move(cur.zeta), cur.head_scale,
                           std::move(offset), count, cur.h};
}

// ---------------------------------------------------------------------------------------------
// Sequential components.
// ---------------------------------------------------------------------------------------------
GroupComponents get_comp_structured(const ConstMatRef& x, const ConstMatRef& yt, int n_comp,
                                    int max_comp, int group_len, int n_group, double rho,
                                    double alpha, double thresh, double tol,
                                    const std::function<double()>& uniform,
                                    InnerEvents* events) {
  constexpr int kPowerSteps = 50;
  constexpr double kPowerTolerance = 1e-5;
  const Index n = x.rows();
  const int capacity = n_comp != 0 ? n_comp : component_cap(max_comp, n);
  require(capacity >= 1, "argument 'max_comp': must be at least 1, got %i", capacity);
  const Index p = x.cols();
  const Index width = n + p;

  ScoreConstraints constraints(x);
  const MatrixXd pmat = yt * x;  // S = P^T P is applied, never formed
  auto criterion = [&](const VectorXd& w) {
    VectorXd y(p);
    y.noalias() = pmat.transpose() * (pmat * w);
    return y;
  };

  MatrixXd beta = MatrixXd::Zero(p, capacity);
  VectorXd values = VectorXd::Zero(capacity);
  int upp_comp = 0;
  VectorXd start(width);
  for (int k = 0;; ++k) {
    // The random start covers scores and weights, as in the dense form; only its weights are
    // used, but every draw is taken so the host stream advances alike.
    for (Index i = 0; i < width; ++i) start(i) = uniform();
    VectorXd w = start.tail(p) / start.norm();
    HeadGroups warm{VectorXd::Zero(p), VectorXd::Zero(p)};
    VectorXd y = criterion(w);
    VectorXd prev = VectorXd::Zero(p);
    bool converged = false;
    for (int step = 0; step < kPowerSteps; ++step) {
      // The sign of a weight vector is arbitrary, so a flip counts as converged.
      const double change = std::min((w - prev).norm(), (w + prev).norm());
      if (!(change > kPowerTolerance * w.norm())) {
        converged = true;
        break;
      }
      StructuredOrthMax r = orth_group_max(y, constraints, warm, group_len, n_group, rho, alpha,
                                           tol, events);
      prev = std::move(w);
      w = std::move(r.x_groups);
      warm = std::move(r.offset);
      y = criterion(w);
    }
    if (!converged && events) ++events->power_capped;
    beta.col(k) = w;
    values(k) = y.dot(w);

    if (n_comp != 0) {
      if (k + 1 == n_comp) {
        upp_comp = k + 1;
        break;
      }
    } else {
      if (k + 1 == capacity || thresh > values(k) / values.head(k + 1).sum()) {
        upp_comp = k + 1;
        break;
      }
    }
    constraints.add_component(w);
  }
  return GroupComponents{beta.leftCols(upp_comp), upp_comp, values.head(upp_comp)};
}

}  // namespace qv
