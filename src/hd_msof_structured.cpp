// Group-sparse components through p x p and k x k quantities (see hd_msof_structured.h).
#include "hd_msof_structured.h"

#include "sparse_max.h"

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
// Constraint rows through the factor of X.
// ---------------------------------------------------------------------------------------------
ScoreConstraints::ScoreConstraints(const ConstMatRef& x) {
  const Index p = x.cols();
  const Index r = std::min(x.rows(), p);
  // ||X c|| = ||R c||, so norms of heads are norms of short vectors, without the loss of
  // accuracy of c^T (X^T X) c on small vectors.
  Eigen::HouseholderQR<MatrixXd> qr(x);
  r_factor = qr.matrixQR().topRows(r);
  for (Index j = 0; j < r; ++j) r_factor.col(j).tail(r - 1 - j).setZero();
  gram.noalias() = r_factor.transpose() * r_factor;
  const Eigen::LLT<MatrixXd> metric(MatrixXd::Identity(p, p) + gram);
  metric_inv = metric.solve(MatrixXd::Identity(p, p));
  metric_inv = (metric_inv + metric_inv.transpose()) / 2.0;
  r_metric_inv.noalias() = r_factor * metric_inv;
  a.resize(p, 0);
  metric_a.resize(p, 0);
  r_metric_a.resize(r, 0);
  refresh();
}

void ScoreConstraints::add_component(const ConstVecRef& w) {
  const Index k = a.cols();
  a.conservativeResize(Eigen::NoChange, k + 1);
  a.col(k).noalias() = gram * w;
  metric_a.conservativeResize(Eigen::NoChange, k + 1);
  metric_a.col(k).noalias() = metric_inv * a.col(k);
  r_metric_a.conservativeResize(Eigen::NoChange, k + 1);
  r_metric_a.col(k).noalias() = r_factor * metric_a.col(k);
  refresh();
}

void ScoreConstraints::refresh() {
  const Index p = gram.rows();
  q = metric_inv;
  r_q = r_metric_inv;
  // Q M = I - M^-1 A S^-1 A^T, so Q X^T X = I - M^-1 A S^-1 A^T - Q.
  MatrixXd correction = MatrixXd::Zero(p, p);  // M^-1 A S^-1 A^T
  MatrixXd r_correction = MatrixXd::Zero(r_factor.rows(), p);
  if (a.cols() > 0) {
    MatrixXd s = a.transpose() * metric_a;
    const Eigen::LDLT<MatrixXd> s_fact((s + s.transpose()) / 2.0);
    const MatrixXd s_inv_at = s_fact.solve(a.transpose());  // S^-1 A^T
    correction.noalias() = metric_a * s_inv_at;
    r_correction.noalias() = r_metric_a * s_inv_at;
    // A^T M^-1 = (M^-1 A)^T, so Q = M^-1 - M^-1 A S^-1 (M^-1 A)^T.
    const MatrixXd s_inv_mat = s_fact.solve(metric_a.transpose());
    q.noalias() -= metric_a * s_inv_mat;
    q = (q + q.transpose()) / 2.0;
    r_q.noalias() -= r_metric_a * s_inv_mat;
  }
  const Index r = r_factor.rows();
  q_stacked.resize(p + r, p);
  q_stacked << q, r_q;
  // [R ; X^T X ; Q X^T X ; R - R Q X^T X], using Q M = I - M^-1 A S^-1 A^T.
  line_stacked.resize(2 * r + 2 * p, p);
  line_stacked << r_factor, gram, MatrixXd::Identity(p, p) - correction - q, r_correction + r_q;
}

// ---------------------------------------------------------------------------------------------
// The inner maximization.
// ---------------------------------------------------------------------------------------------
namespace {

// A point z = [Q_x xi ; groups] with the products of its head that evaluations and Newton
// steps need: alpha = R^T xi, beta = Q alpha, gamma = xi - R beta (so that the projection of
// [Q_x xi ; 0] onto N is [Q_x (xi - gamma) ; beta]). All four are linear in the point.
struct Line {
  VectorXd xi, groups, alpha, beta, gamma;
  Line plus(double f, const Line& d) const {
    return Line{xi + f * d.xi, groups + f * d.groups, alpha + f * d.alpha, beta + f * d.beta,
                gamma + f * d.gamma};
  }
};

Line line_at(const ScoreConstraints& c, VectorXd xi, VectorXd groups) {
  Line l;
  l.alpha.noalias() = c.r_factor.transpose() * xi;
  l.beta.noalias() = c.q * l.alpha;
  l.gamma = xi;
  l.gamma.noalias() -= c.r_factor * l.beta;
  l.xi = std::move(xi);
  l.groups = std::move(groups);
  return l;
}

struct InnerPoint {
  Line z;
  GroupMax r;
  VectorXd x_act;  // x on the active groups, in the order of r.id_nonzero
  double head_scale = 0.0;  // x_head = head_scale Q_x xi
  double h = 0.0;
};

bool any_nonzero(const VectorXd& v) { return v.cwiseAbs().sum() > 0.0; }

// The columns of m of the active groups (`groups`, each group_len wide) times v (one entry per
// such column): a product with each group's contiguous block.
VectorXd times_groups(const MatrixXd& m, const VectorXi& groups, int group_len,
                      const VectorXd& v) {
  VectorXd out = VectorXd::Zero(m.rows());
  for (Index i = 0; i < groups.size(); ++i) {
    out.noalias() += m.middleCols(static_cast<Index>(groups(i)) * group_len, group_len) *
                     v.segment(i * group_len, group_len);
  }
  return out;
}

}  // namespace

StructuredOrthMax orth_group_max(const ConstVecRef& y_groups, const ScoreConstraints& c,
                                 const HeadGroups& warm, int group_len, int n_group, double rho,
                                 double alpha, double tol, InnerEvents* events) {
  constexpr int kMaxIterations = 50;
  const Index p = y_groups.size();
  const Index k = c.a.cols();
  const double sqrt_rho = std::sqrt(rho);

  // h = ||normc sqrt(rho) M x||^2 = (normc sqrt(rho))^2 ||x - P_N x||^2, with
  // P_N x = [Q_x R v ; v], v = head_scale beta + Q x_g.
  auto evaluate = [&](Line z) {
    InnerPoint q;
    q.r = group_linear_max(z.groups, z.xi.squaredNorm(), group_len, n_group, rho, alpha);
    q.head_scale = sqrt_rho / q.r.normc;
    const Index n_active = q.r.id_nonzero.size();
    q.x_act.resize(n_active * group_len);
    for (Index i = 0; i < n_active; ++i) {
      q.x_act.segment(i * group_len, group_len) =
          q.r.x.segment(static_cast<Index>(q.r.id_nonzero(i)) * group_len, group_len);
    }
    const VectorXd images = times_groups(c.q_stacked, q.r.id_nonzero, group_len, q.x_act);
    VectorXd group_rest = q.r.x - q.head_scale * z.beta;
    group_rest -= images.head(p);
    VectorXd head_rest = q.head_scale * z.gamma;
    head_rest -= images.tail(images.size() - p);
    const double scale = q.r.normc * sqrt_rho;
    q.h = scale * scale * (head_rest.squaredNorm() + group_rest.squaredNorm());
    q.z = std::move(z);
    return q;
  };

  // z0 = y - M^T M y, the projection of [0 ; y] onto N.
  const VectorXd v0 = c.q * y_groups;
  const VectorXd xi0 = c.r_factor * v0;
  InnerPoint cur = evaluate(line_at(c, xi0, v0));
  HeadGroups offset{VectorXd::Zero(xi0.size()), VectorXd::Zero(p)};
  if (events) ++events->calls;
  if (any_nonzero(warm.head) || any_nonzero(warm.groups)) {
    InnerPoint from_warm = evaluate(line_at(c, xi0 + warm.head, v0 + warm.groups));
    if (from_warm.h < cur.h) {
      offset = warm;
      cur = std::move(from_warm);
      if (events) ++events->warm_starts;
    }
  }

  MatrixXd hk;  // the Newton system on the active groups
  int count = 0;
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
    VectorXd s(m);
    VectorXd inv_o(n_active);
    for (Index i = 0; i < n_active; ++i) {
      const int g = r.id_nonzero(i);
      const auto x_g = cur.x_act.segment(i * group_len, group_len);
      s.segment(i * group_len, group_len) = x_g / x_g.norm();
      inv_o(i) = r.a(g) / (d * (1.0 - alpha) * r.u(g));
    }
    const double gamma = e / (1.0 - e * static_cast<double>(n_active));
    auto d_inverse = [&](const VectorXd& v) {
      VectorXd out(m);
      for (Index i = 0; i < n_active; ++i) {
        const auto e_g = s.segment(i * group_len, group_len);
        const auto v_g = v.segment(i * group_len, group_len);
        out.segment(i * group_len, group_len) =
            inv_o(i) * v_g + ((1.0 - inv_o(i)) * e_g.dot(v_g)) * e_g;
      }
      out.noalias() += (gamma * s.dot(v)) * s;
      return VectorXd((1.0 - alpha) * out);
    };
    // With the head eliminated the step solves (rho I + G D) phi - rho A s_a = b1,
    // A^T D phi = A^T x_g, b1 = G x_g - X^T x_head. D (rho I + G D)^-1 is the inverse of
    // G_aa + rho D^-1 on the active groups (zero elsewhere): one Cholesky factorization of
    // order m, then a k x k Schur complement for the component rows.
    // The Cholesky factorization reads only the lower triangle, so only that is assembled,
    // block by block, and factored in place in a buffer kept across steps.
    const VectorXi& ids = r.id_nonzero;
    auto active_block = [&](Index i) { return static_cast<Index>(ids(i)) * group_len; };
    hk.resize(m, m);
    for (Index jb = 0; jb < n_active; ++jb) {
      for (Index ib = jb; ib < n_active; ++ib) {
        hk.block(ib * group_len, jb * group_len, group_len, group_len) =
            c.gram.block(active_block(ib), active_block(jb), group_len, group_len);
      }
    }
    const double c_inv = rho * (1.0 - alpha);
    for (Index i = 0; i < n_active; ++i) {
      const auto e_g = s.segment(i * group_len, group_len);
      auto block = hk.block(i * group_len, i * group_len, group_len, group_len);
      block.noalias() += (c_inv * (1.0 - inv_o(i))) * e_g * e_g.transpose();
      block.diagonal().array() += c_inv * inv_o(i);
    }
    const VectorXd scaled_s = (c_inv * gamma) * s;
    for (Index j = 0; j < m; ++j) hk.col(j).tail(m - j) += s(j) * scaled_s.tail(m - j);
    const Eigen::LLT<Eigen::Ref<MatrixXd>> llt(hk);
    auto active_rows = [&](const MatrixXd& full) {
      MatrixXd out(m, full.cols());
      for (Index i = 0; i < n_active; ++i) {
        out.middleRows(i * group_len, group_len) = full.middleRows(active_block(i), group_len);
      }
      return out;
    };
    VectorXd rhs = times_groups(c.gram, ids, group_len, cur.x_act);
    rhs.noalias() -= cur.head_scale * cur.z.alpha;
    if (k > 0) {
      const MatrixXd a_act = active_rows(c.a);
      const MatrixXd ka = llt.solve(a_act);
      MatrixXd schur = a_act.transpose() * ka;
      schur = rho * (schur + schur.transpose()) / 2.0;
      const VectorXd rhs_s = a_act.transpose() * cur.x_act - ka.transpose() * active_rows(rhs);
      const VectorXd s_a = schur.ldlt().solve(rhs_s);
      rhs.noalias() += rho * (c.a * s_a);
    }
    const VectorXd d_phi_act = llt.solve(active_rows(rhs));
    VectorXd phi = (rhs - times_groups(c.gram, ids, group_len, d_phi_act)) / rho;
    const VectorXd phi_act = d_inverse(d_phi_act);
    for (Index i = 0; i < n_active; ++i) {
      phi.segment(active_block(i), group_len) = phi_act.segment(i * group_len, group_len);
    }

    // Step in u-space, dz = M^T dt = -normc sqrt(rho) [Q_x R sigma ; phi] with
    // R sigma = (head_scale xi + R (D phi - x_g)) / rho; D phi - x_g lives on the active groups.
    // Far from the solution a full Newton step overshoots; shorten it by the size of h.
    double damp = 1.0;
    if (cur.h > 1e10) {
      damp = 6.0;
    } else if (cur.h > 1e8) {
      damp = 4.0;
    } else if (cur.h > 1e6) {
      damp = 2.0;
    }
    const double scale = r.normc * sqrt_rho;
    const double k_head = -scale * cur.head_scale / rho / damp;
    const double k_rest = -scale / rho / damp;
    const VectorXd rest = d_phi_act - cur.x_act;
    const VectorXd moves = times_groups(c.line_stacked, r.id_nonzero, group_len, rest);
    const Index n_r = cur.z.xi.size();
    Line dz;
    dz.xi = k_head * cur.z.xi + k_rest * moves.segment(0, n_r);
    dz.groups = (-scale / damp) * phi;
    dz.alpha = k_head * cur.z.alpha + k_rest * moves.segment(n_r, p);
    dz.beta = k_head * cur.z.beta + k_rest * moves.segment(n_r + p, p);
    dz.gamma = k_head * cur.z.gamma + k_rest * moves.segment(n_r + 2 * p, n_r);

    InnerPoint trial = evaluate(cur.z.plus(1.0, dz));
    if (trial.h < cur.h) {
      offset.head += dz.xi;
      offset.groups += dz.groups;
      cur = std::move(trial);
      continue;
    }
    if (events) ++events->backtracks;
    const double f0 = trial.h > 4.0 * cur.h ? 0.125 : (trial.h > 2.0 * cur.h ? 0.25 : 0.5);
    double f = f0;
    for (int b = 0; b < 3; ++b, f *= f0) {
      InnerPoint shorter = evaluate(cur.z.plus(f, dz));
      // The third shortened step is taken even when it does not decrease h.
      if (shorter.h <= cur.h || b == 2) {
        offset.head += f * dz.xi;
        offset.groups += f * dz.groups;
        cur = std::move(shorter);
        break;
      }
    }
  }
  if (events) {
    events->newton_steps += count;
    if (count == kMaxIterations && cur.h > tol) ++events->newton_capped;
  }
  return StructuredOrthMax{std::move(cur.r.x), std::move(cur.z.xi), cur.head_scale,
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
    HeadGroups warm{VectorXd::Zero(constraints.r_factor.rows()), VectorXd::Zero(p)};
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
