// Group-sparse components through p x p and k x k quantities (see hd_msof_structured.h).
#include "hd_msof_structured.h"

#include "column_kernels.h"

#include "sparse_max.h"

#include <algorithm>
#include <cmath>
#include <vector>


namespace qv {

namespace {

// maxLinearH's group norms, their sparse weights and normc, all an evaluation of h needs (the
// maximizer itself is formed only for the points the iteration takes), into r, whose vectors
// keep their storage from call to call, as do `weights` and `work`.
void group_weights(const ConstVecRef& groups, double head_sq, int group_len, int n_group,
                   double rho, double alpha, GroupMax& r, SparseMax& weights,
                   SparseMaxWork& work) {
  r.a.resize(n_group);
  for (int l = 0; l < n_group; ++l) {
    r.a(l) = groups.segment(static_cast<Index>(l) * group_len, group_len).norm();
  }
  sparse_linear_max(r.a, alpha, weights, work);
  r.u.swap(weights.x);
  r.id_nonzero.swap(weights.id_nonzero);
  const double d = r.a.dot(r.u);
  r.normc = std::pow(rho * head_sq + d * d, 0.5);
}

// The maximizer's entries of active group l (d = a^T u), from the group's entries of v.
void group_maximizer(const GroupMax& r, int l, const double* v_group, Index group_len, double d,
                     double sqrt_rho, double* out) {
  for (Index j = 0; j < group_len; ++j) {
    out[j] = v_group[j] * r.u(l) * d / r.a(l) / sqrt_rho / r.normc;
  }
}

}  // namespace

GroupMax group_linear_max(const ConstVecRef& groups, double head_sq, int group_len, int n_group,
                          double rho, double alpha) {
  GroupMax r;
  SparseMax weights;
  SparseMaxWork work;
  group_weights(groups, head_sq, group_len, n_group, rho, alpha, r, weights, work);
  const double d = r.a.dot(r.u);
  r.x = VectorXd::Zero(groups.size());
  for (Index i = 0; i < r.id_nonzero.size(); ++i) {
    const int l = r.id_nonzero(i);
    const Index start = static_cast<Index>(l) * group_len;
    group_maximizer(r, l, groups.data() + start, group_len, d, std::sqrt(rho), r.x.data() + start);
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
  r_factor_t = r_factor.transpose();
  gram.noalias() = r_factor.transpose() * r_factor;
  const Eigen::LLT<MatrixXd> metric(MatrixXd::Identity(p, p) + gram);
  metric_inv = metric.solve(MatrixXd::Identity(p, p));
  metric_inv = (metric_inv + metric_inv.transpose()) / 2.0;
  a.resize(p, 0);
  metric_a.resize(p, 0);
  // The tie rows [I, -R] have Gram matrix L L^T = I + R R^T, so L^-1 [I, -R] is orthonormal.
  MatrixXd tie_gram = MatrixXd::Identity(r, r);
  tie_gram.selfadjointView<Eigen::Lower>().rankUpdate(r_factor);
  const Eigen::LLT<MatrixXd> tie(tie_gram.selfadjointView<Eigen::Lower>());
  basis_head = tie.matrixL().solve(MatrixXd::Identity(r, r));
  basis_head_r = tie.matrixL().solve(r_factor);
  basis_groups = -basis_head_r;
  refresh();
}

void ScoreConstraints::add_component(const ConstVecRef& w) {
  const Index k = a.cols();
  a.conservativeResize(Eigen::NoChange, k + 1);
  a.col(k).noalias() = gram * w;
  metric_a.conservativeResize(Eigen::NoChange, k + 1);
  metric_a.col(k).noalias() = metric_inv * a.col(k);
  // The new basis vector: [0 ; A_k] with its part along the present basis removed (twice, so
  // that it stays orthogonal to rounding).
  VectorXd head = VectorXd::Zero(basis_head.cols());
  VectorXd groups = a.col(k);
  for (int pass = 0; pass < 2; ++pass) {
    VectorXd coord = basis_groups * groups;
    coord.noalias() += basis_head * head;
    head.noalias() -= basis_head.transpose() * coord;
    groups.noalias() -= basis_groups.transpose() * coord;
  }
  const double norm = std::sqrt(head.squaredNorm() + groups.squaredNorm());
  const Index rows = basis_head.rows();
  basis_head.conservativeResize(rows + 1, Eigen::NoChange);
  basis_head.row(rows) = head.transpose() / norm;
  basis_groups.conservativeResize(rows + 1, Eigen::NoChange);
  basis_groups.row(rows) = groups.transpose() / norm;
  basis_head_r.conservativeResize(rows + 1, Eigen::NoChange);
  basis_head_r.row(rows).noalias() = basis_head.row(rows) * r_factor;
  refresh();
}

void ScoreConstraints::refresh() {
  q = metric_inv;
  if (a.cols() > 0) {
    MatrixXd s = a.transpose() * metric_a;
    const Eigen::LDLT<MatrixXd> s_fact((s + s.transpose()) / 2.0);
    // A^T M^-1 = (M^-1 A)^T, so Q = M^-1 - M^-1 A S^-1 (M^-1 A)^T.
    q.noalias() -= metric_a * s_fact.solve(metric_a.transpose());
    q = (q + q.transpose()) / 2.0;
  }
  line_stacked.resize(gram.rows() + basis_head_r.rows(), gram.cols());
  line_stacked << gram, basis_head_r;
}

// ---------------------------------------------------------------------------------------------
// The inner maximization.
// ---------------------------------------------------------------------------------------------
namespace {

// A point z = [Q_x xi ; groups]. Its head xi lies in the range of R, xi = R w, and is held by
// the weights w with the products of the head that evaluations and Newton steps need:
// alpha = R^T xi = X^T X w, psi = V_h^T xi (the head's share of the residual coordinates) and
// head_sq = ||xi||^2. Steps move w by multiples of itself and of the active groups' entries,
// so all of them move along without products with R.
struct Line {
  VectorXd w, groups, alpha, psi;
  double head_sq = 0.0;
};

// m v through the column kernel.
VectorXd times(const MatrixXd& m, const VectorXd& v) {
  VectorXd out(m.rows());
  columns::times(out.data(), m.rows(), m.data(), m.rows(), m.cols(), v.data(), false);
  return out;
}

Line line_at(const ScoreConstraints& c, VectorXd w, VectorXd groups) {
  Line l;
  l.alpha = times(c.gram, w);
  l.psi = times(c.basis_head_r, w);
  // R is upper triangular: each block of columns takes only the rows it reaches.
  const Index r = c.r_factor.rows();
  VectorXd head = VectorXd::Zero(r);
  for (Index c0 = 0; c0 < w.size(); c0 += 8) {
    const Index cols = std::min<Index>(8, w.size() - c0);
    columns::times(head.data(), std::min(c0 + cols, r), c.r_factor.data() + c0 * r, r, cols,
                   w.data() + c0, true);
  }
  l.head_sq = head.squaredNorm();
  l.w = std::move(w);
  l.groups = std::move(groups);
  return l;
}

// The residual coordinates V_g,K^T z_K of each group of a point and of the present step,
// computed when a group first turns active and carried from point to point; every trial point
// of a step is then a combination of them. Group g's images are columns 2 g (point) and
// 2 g + 1 (step) of one matrix, so a trial point takes both in one pass.
class GroupImages {
 public:
  GroupImages(const ScoreConstraints& c, int group_len, int n_group)
      : basis_(&c.basis_groups), len_(group_len), store_(c.basis_groups.rows(), 2 * n_group),
        point_ok_(n_group, 0), step_ok_(n_group, 0) {}

  // coord += sum over the groups ids(i) of weight(i) V_g^T point_g (+ weight(i) f V_g^T step_g
  // when there is a step), in one pass over coord.
  void add_to(VectorXd& coord, const VectorXi& ids, const VectorXd& weight, const VectorXd& point,
              const VectorXd* step, double f) {
    columns_.clear();
    weights_.clear();
    for (Index i = 0; i < ids.size(); ++i) {
      const int g = ids(i);
      ensure(g, 0, point_ok_, point);
      columns_.push_back(column(g, 0));
      weights_.push_back(weight(i));
      if (step != nullptr) {
        ensure(g, 1, step_ok_, *step);
        columns_.push_back(column(g, 1));
        weights_.push_back(weight(i) * f);
      }
    }
    columns::times_listed(coord.data(), rows(), columns_.data(),
                          static_cast<Index>(columns_.size()), weights_.data(), true);
  }
  // The point moved by f times the step; a group whose step image was not needed is
  // recomputed when it turns active again.
  void move(double f) {
    for (std::size_t g = 0; g < point_ok_.size(); ++g) {
      const int group = static_cast<int>(g);
      if (point_ok_[g] && step_ok_[g]) {
        columns::times(column(group, 0), rows(), column(group, 1), rows(), 1, &f, true);
      } else {
        point_ok_[g] = 0;
      }
    }
    std::fill(step_ok_.begin(), step_ok_.end(), 0);
  }

 private:
  Index rows() const { return store_.rows(); }
  double* column(int g, int which) { return store_.col(2 * static_cast<Index>(g) + which).data(); }
  void ensure(int g, int which, std::vector<char>& ok, const VectorXd& v) {
    if (ok[g]) return;
    columns::times(column(g, which), rows(),
                   basis_->data() + static_cast<Index>(g) * len_ * basis_->rows(),
                   basis_->rows(), len_, v.data() + static_cast<Index>(g) * len_, false);
    ok[g] = 1;
  }
  const MatrixXd* basis_;
  Index len_;
  MatrixXd store_;
  std::vector<char> point_ok_, step_ok_;
  std::vector<const double*> columns_;
  std::vector<double> weights_;
};

struct InnerPoint {
  Line z;
  GroupMax r;      // its x stays empty: x_act holds what the steps need
  VectorXd x_act;  // x on the active groups, in the order of r.id_nonzero
  double head_scale = 0.0;  // x_head = head_scale Q_x xi = head_scale X w
  double h = 0.0;
};

bool any_nonzero(const VectorXd& v) { return v.cwiseAbs().sum() > 0.0; }

// Cholesky factor of a symmetric positive definite m x m matrix (column-major, leading
// dimension ld), in place in its lower triangle (the upper one is not read), in panels of four
// columns, each updated by one pass over the finished columns: at the orders of the Newton
// systems here (tens of rows) several times faster than a blocked factorization.
void cholesky_lower(double* a, Index m, Index ld) {
  auto at = [&](Index i, Index j) -> double& { return a[j * ld + i]; };
  std::vector<double> minus_row;  // the last, narrower panel's row, negated
  // Panels of four columns: one pass over the finished columns updates all four (their
  // entries above the diagonal take the update too, but are never read), then the panel's
  // diagonal block is factored entry by entry and the rows below it finished in one pass.
  // Each entry still takes its terms in column order.
  for (Index j = 0; j < m; j += 4) {
    const Index width = std::min<Index>(4, m - j);  // below 4 only in the last panel
    if (j > 0) {
      if (width == 4) {
        columns::subtract_panel4(a, ld, j, m);
      } else {
        minus_row.resize(static_cast<std::size_t>(j));
        for (Index t = 0; t < width; ++t) {
          for (Index c = 0; c < j; ++c) minus_row[c] = -at(j + t, c);
          columns::times(&at(j + t, j + t), m - j - t, &at(j + t, 0), ld, j, minus_row.data(),
                         true);
        }
      }
    }
    const Index end = j + width;
    double minus_l[4][4];
    double inv_pivot[4];
    for (Index t = 0; t < width; ++t) {
      const Index col = j + t;
      for (Index c = 0; c < t; ++c) {
        minus_l[t][c] = -at(col, j + c);
        for (Index i = col; i < end; ++i) {
          const double term = at(i, j + c) * minus_l[t][c];
          at(i, col) += term;
        }
      }
      const double pivot = std::sqrt(at(col, col));
      at(col, col) = pivot;
      inv_pivot[t] = 1.0 / pivot;
      for (Index i = col + 1; i < end; ++i) at(i, col) *= inv_pivot[t];
    }
    if (end < m) columns::finish_panel4(&at(end, j), ld, m - end, minus_l, inv_pivot);
  }
}

// y := L^-1 y and x := L^-T x for the factor of cholesky_lower (m x m, leading dimension ld).
// Y := L^-1 Y for the n_rhs columns of Y (leading dimension ld_y), in panels of four rows:
// each panel is solved in place, then the rows below it take the panel's four columns of L
// in one pass for all right-hand sides. Every entry takes its terms in column order.
// `minus` is work space, resized as needed.
void forward_solve(const double* l, Index m, Index ld, double* y, Index ld_y, Index n_rhs,
                   MatrixXd& minus) {
  constexpr Index kPanel = 4;
  minus.resize(kPanel, n_rhs);
  for (Index j = 0; j < m; j += kPanel) {
    const Index width = std::min(kPanel, m - j);
    for (Index jj = j; jj < j + width; ++jj) {
      const double pivot = l[jj * ld + jj];
      for (Index t = 0; t < n_rhs; ++t) {
        double* yt = y + t * ld_y;
        yt[jj] /= pivot;
        for (Index i = jj + 1; i < j + width; ++i) {
          const double term = l[jj * ld + i] * -yt[jj];
          yt[i] += term;
        }
      }
    }
    const Index below = m - j - width;
    if (below == 0) break;
    for (Index t = 0; t < n_rhs; ++t) {
      for (Index c = 0; c < width; ++c) minus(c, t) = -y[t * ld_y + j + c];
    }
    const double* block = l + j * ld + j + width;
    Index t = 0;
    for (; t + 4 <= n_rhs; t += 4) {
      double* out[4];
      const double* v[4];
      for (Index u = 0; u < 4; ++u) {
        out[u] = y + (t + u) * ld_y + j + width;
        v[u] = &minus(0, t + u);
      }
      columns::times4(out, below, block, ld, width, v);
    }
    for (; t < n_rhs; ++t) {
      columns::times(y + t * ld_y + j + width, below, block, ld, width, &minus(0, t), true);
    }
  }
}

void backward_solve(const double* l, Index m, Index ld, double* x) {
  // Panels of four rows from the bottom: the rows below a panel enter its four entries in
  // one pass, then the panel is solved upwards.
  double below_sum[4];
  for (Index end = m; end > 0;) {
    const Index j = std::max<Index>(0, end - 4);
    const Index width = end - j;
    const Index below = m - end;
    if (width == 4) {
      columns::dot4(below_sum, l + j * ld + end, ld, x + end, below);
    } else {
      for (Index t = 0; t < width; ++t) {
        below_sum[t] = columns::dot(l + (j + t) * ld + end, x + end, below);
      }
    }
    for (Index t = width - 1; t >= 0; --t) {
      const Index jj = j + t;
      double s = x[jj] - below_sum[t];
      for (Index i = end - 1; i > jj; --i) s -= l[jj * ld + i] * x[i];
      x[jj] = s / l[jj * ld + jj];
    }
    end = j;
  }
}

// y = A x for the symmetric m x m matrix whose lower triangle a holds (leading dimension ld).
void symmetric_lower_times(const double* a, Index m, Index ld, const double* x, double* y) {
  std::fill(y, y + m, 0.0);
  double below_sum[4];
  for (Index j = 0; j < m; j += 4) {
    const Index width = std::min<Index>(4, m - j);
    const Index end = j + width;
    // The panel's diagonal block, then the rows below it both ways.
    for (Index t = 0; t < width; ++t) {
      for (Index u = 0; u < width; ++u) {
        const Index row = std::max(t, u), col = std::min(t, u);
        y[j + t] += a[(j + col) * ld + j + row] * x[j + u];
      }
    }
    const Index below = m - end;
    if (below == 0) break;
    columns::times(y + end, below, a + j * ld + end, ld, width, x + j, true);
    if (width == 4) {
      columns::dot4(below_sum, a + j * ld + end, ld, x + end, below);
    } else {
      for (Index t = 0; t < width; ++t) {
        below_sum[t] = columns::dot(a + (j + t) * ld + end, x + end, below);
      }
    }
    for (Index t = 0; t < width; ++t) y[j + t] += below_sum[t];
  }
}

// out = the columns of m of the active groups (`groups`, each group_len wide) times v (one
// entry per such column), group by group.
void times_groups(const MatrixXd& m, const VectorXi& groups, int group_len,
                  const ConstVecRef& v, VectorXd& out, std::vector<const double*>& columns) {
  columns.clear();
  for (Index i = 0; i < groups.size(); ++i) {
    const double* first = m.data() + static_cast<Index>(groups(i)) * group_len * m.rows();
    for (Index t = 0; t < group_len; ++t) columns.push_back(first + t * m.rows());
  }
  out.resize(m.rows());
  columns::times_listed(out.data(), m.rows(), columns.data(),
                        static_cast<Index>(columns.size()), v.data(), false);
}

}  // namespace

StructuredOrthMax orth_group_max(const ConstVecRef& y_groups, const ScoreConstraints& c,
                                 const HeadGroups& warm, int group_len, int n_group, double rho,
                                 double alpha, double tol, InnerEvents* events) {
  const Index p = y_groups.size();
  const Index k = c.a.cols();
  const Index len = group_len;
  const double sqrt_rho = std::sqrt(rho);

  // h = ||normc sqrt(rho) M x||^2 = (normc sqrt(rho))^2 ||V^T x||^2, V^T x being
  // head_scale psi plus the active groups' images, each group's x a multiple of its z.
  // The point is z + f step (step null: z itself); its alpha and psi are formed only for the
  // trial point that is taken (`take`).
  VectorXd coord(c.basis_groups.rows());
  VectorXd ratios;  // x_K / z_K of the active groups
  std::vector<const double*> column_list;
  SparseMax weights;
  SparseMaxWork weights_work;
  auto evaluate = [&](const Line& z, const Line* step, double f, GroupImages& images,
                      InnerPoint& q) {
    if (step == nullptr) {
      q.z = z;
    } else {
      q.z.groups = z.groups + f * step->groups;
      // ||xi + f dxi||^2 from the head products: xi . dxi = alpha . dw, ||dxi||^2 = dw . dalpha.
      q.z.head_sq = z.head_sq + f * (2.0 * z.alpha.dot(step->w) + f * step->w.dot(step->alpha));
    }
    group_weights(q.z.groups, q.z.head_sq, group_len, n_group, rho, alpha, q.r, weights,
                  weights_work);
    q.head_scale = sqrt_rho / q.r.normc;
    const double d = q.r.a.dot(q.r.u);
    coord = q.head_scale * z.psi;
    if (step != nullptr) coord.noalias() += (q.head_scale * f) * step->psi;
    ratios.resize(q.r.id_nonzero.size());
    for (Index i = 0; i < q.r.id_nonzero.size(); ++i) {
      const int g = q.r.id_nonzero(i);
      ratios(i) = q.r.u(g) * d / q.r.a(g) / sqrt_rho / q.r.normc;
    }
    images.add_to(coord, q.r.id_nonzero, ratios, z.groups,
                  step != nullptr ? &step->groups : nullptr, f);
    const double scale = q.r.normc * sqrt_rho;
    q.h = scale * scale * coord.squaredNorm();
  };
  // The maximizer on the active groups, for a point the iteration takes.
  auto form_maximizer = [&](InnerPoint& q) {
    const Index n_active = q.r.id_nonzero.size();
    const double d = q.r.a.dot(q.r.u);
    q.x_act.resize(n_active * len);
    for (Index i = 0; i < n_active; ++i) {
      const int g = q.r.id_nonzero(i);
      group_maximizer(q.r, g, q.z.groups.data() + static_cast<Index>(g) * len, len, d, sqrt_rho,
                      q.x_act.data() + i * len);
    }
  };
  auto take = [&](InnerPoint& q, const Line& z, const Line& step, double f) {
    q.z.w = z.w + f * step.w;
    q.z.alpha = z.alpha + f * step.alpha;
    q.z.psi = z.psi + f * step.psi;
    form_maximizer(q);
  };

  // z0 = y - M^T M y, the projection of [0 ; y] onto N.
  const VectorXd v0 = times(c.q, y_groups);
  GroupImages images(c, group_len, n_group);
  const Line start = line_at(c, v0, v0);  // head X v0
  InnerPoint cur, trial;
  evaluate(start, nullptr, 0.0, images, cur);
  form_maximizer(cur);
  HeadGroups offset{VectorXd::Zero(p), VectorXd::Zero(p)};
  if (events) ++events->calls;
  if (any_nonzero(warm.head) || any_nonzero(warm.groups)) {
    GroupImages warm_images(c, group_len, n_group);
    const Line from = line_at(c, v0 + warm.head, v0 + warm.groups);
    evaluate(from, nullptr, 0.0, warm_images, trial);
    if (trial.h < cur.h) {
      offset = warm;
      std::swap(cur, trial);
      form_maximizer(cur);
      images = std::move(warm_images);
      if (events) ++events->warm_starts;
    }
  }

  // Work space of the Newton steps, at the largest size they can take (all groups active).
  // The Newton system on the active groups, factored in place; stored m x m, so that a
  // factorization works on contiguous columns.
  VectorXd hk_buf(p * p);
  VectorXd gram_act_buf(p * p), gram_next_buf(p * p);
  VectorXi gram_ids;  // the active groups gram_act_buf holds
  std::vector<Index> kept_position(n_group);
  VectorXd s_buf(p), inv_o_buf(n_group), rhs_buf(p), rest_buf(p), phi(p);
  VectorXd moves(c.line_stacked.rows());
  MatrixXd solve_buf(p, k + 1), a_buf(p, k), solve_minus;
  Line dz;
  int count = 0;
  while (newton::keep_iterating(cur.h, tol, count)) {
    ++count;
    const GroupMax& r = cur.r;
    const VectorXi& ids = r.id_nonzero;
    const Index n_active = ids.size();
    const Index m = n_active * len;
    auto active_block = [&](Index i) { return static_cast<Index>(ids(i)) * len; };
    const double e = alpha / ((static_cast<double>(n_active) - 1.0) * alpha + 1.0);
    const double d = r.a.dot(r.u);
    // The Hessian on the groups, D = (B - E s s^T) / (1 - alpha), is zero off the active
    // groups; on active group K, B is O_K I + (1 - O_K) e_K e_K^T (e_K the unit direction of
    // x_K) and s stacks the e_K. Its inverse on the active groups is
    // (1 - alpha) (B^-1 + gamma s s^T), B^-1 = I / O_K + (1 - 1 / O_K) e_K e_K^T per group,
    // gamma = E / (1 - E J_act) (Sherman-Morrison; B^-1 s = s).
    auto s = s_buf.head(m);
    auto inv_o = inv_o_buf.head(n_active);
    for (Index i = 0; i < n_active; ++i) {
      const int g = ids(i);
      const auto x_g = cur.x_act.segment(i * len, len);
      s.segment(i * len, len) = x_g / x_g.norm();
      inv_o(i) = r.a(g) / (d * (1.0 - alpha) * r.u(g));
    }
    const double gamma = e / (1.0 - e * static_cast<double>(n_active));
    // With the head eliminated the step solves (rho I + G D) phi - rho A s_a = b1,
    // A^T D phi = A^T x_g, b1 = G x_g - X^T x_head. D (rho I + G D)^-1 is the inverse of
    // G_aa + rho D^-1 on the active groups (zero elsewhere): one Cholesky factorization of
    // order m, then a k x k Schur complement for the component rows.
    // G_aa, the active block of X^T X (lower triangle, m x m), is kept while the active groups
    // stay; when they change, the blocks of groups that stay active are moved from the kept
    // one and only the others are read from the top rows of line_stacked.
    if (!(gram_ids.size() == ids.size() && gram_ids == ids)) {
      std::fill(kept_position.begin(), kept_position.end(), -1);
      for (Index i = 0; i < gram_ids.size(); ++i) kept_position[gram_ids(i)] = i;
      const Index kept_m = gram_ids.size() * len;
      const Index ld_gram = c.line_stacked.rows();
      for (Index jb = 0; jb < n_active; ++jb) {
        const Index kept_jb = kept_position[ids(jb)];
        for (Index col = 0; col < len; ++col) {
          const Index j = jb * len + col;
          const double* from = c.line_stacked.data() + (active_block(jb) + col) * ld_gram;
          double* to = gram_next_buf.data() + j * m;
          auto source = [&](Index ib) {
            const Index kept_ib = kept_position[ids(ib)];
            return kept_ib >= 0 && kept_jb >= 0
                       ? gram_act_buf.data() + (kept_jb * len + col) * kept_m + kept_ib * len
                       : from + active_block(ib);
          };
          // Blocks whose sources follow each other (groups kept in order, or neighbours in
          // line_stacked) are copied in one go.
          for (Index ib = jb; ib < n_active;) {
            const double* block = source(ib);
            Index end = ib + 1;
            while (end < n_active && source(end) == block + (end - ib) * len) ++end;
            const Index first = ib == jb ? col : 0;  // the diagonal block's lower part
            std::copy(block + first, block + (end - ib) * len, to + ib * len + first);
            ib = end;
          }
        }
      }
      gram_act_buf.swap(gram_next_buf);
      gram_ids = ids;
    }
    const Eigen::Map<const MatrixXd> gram_act(gram_act_buf.data(), m, m);
    // rhs = X^T X x_g - X^T x_head on the active groups.
    auto rhs_act = rhs_buf.head(m);
    symmetric_lower_times(gram_act.data(), m, m, cur.x_act.data(), rhs_act.data());
    for (Index i = 0; i < n_active; ++i) {
      rhs_act.segment(i * len, len) -= cur.head_scale * cur.z.alpha.segment(active_block(i), len);
    }
    // The factorization reads only the lower triangle, so only that is assembled: G_aa, then
    // within each group's block its rank-one term and its diagonal, then the s s^T term.
    Eigen::Map<MatrixXd> hk(hk_buf.data(), m, m);
    const double c_inv = rho * (1.0 - alpha);
    const double s_weight = c_inv * gamma;
    for (Index i = 0; i < n_active; ++i) {
      const double outer = c_inv * (1.0 - inv_o(i));
      const double diagonal = c_inv * inv_o(i);
      const Index block_end = (i + 1) * len;
      for (Index cj = 0; cj < len; ++cj) {
        const Index j = i * len + cj;
        const double e_j = s(j);
        const double s_j = s(j) * s_weight;
        const double* from = gram_act.data() + j * m;
        double* column = &hk(0, j);
        for (Index row = j; row < block_end; ++row) {
          double entry = from[row] + (outer * s(row)) * e_j;
          if (row == j) entry += diagonal;
          column[row] = entry + s(row) * s_j;
        }
        hk.col(j).tail(m - block_end) =
            gram_act.col(j).tail(m - block_end) + s.tail(m - block_end) * s_j;
      }
    }
    cholesky_lower(hk.data(), m, m);

    // K = L L^T; the component rows enter through W = L^-1 A_a, so their Schur complement is
    // W^T W and the step needs one solve with L^T. The solve buffer holds rhs on the active
    // groups (column 0) and A there (columns 1..k).
    for (Index i = 0; i < n_active; ++i) {
      a_buf.middleRows(i * len, len) = c.a.middleRows(active_block(i), len);
    }
    solve_buf.col(0).head(m) = rhs_act;
    solve_buf.block(0, 1, m, k) = a_buf.topRows(m);
    forward_solve(hk.data(), m, m, solve_buf.data(), p, k + 1, solve_minus);
    auto d_phi_act = solve_buf.col(0).head(m);
    // phi gathers -X^T x_head + rho A s_a first; the rest follows the solve.
    phi = -cur.head_scale * cur.z.alpha;
    if (k > 0) {
      const auto w = solve_buf.block(0, 1, m, k);
      MatrixXd schur = w.transpose() * w;
      schur = rho * (schur + schur.transpose()) / 2.0;
      const auto a_act = a_buf.topRows(m);
      const VectorXd rhs_s = a_act.transpose() * cur.x_act - w.transpose() * d_phi_act;
      const VectorXd s_a = schur.ldlt().solve(rhs_s);
      phi.noalias() += rho * (c.a * s_a);
      d_phi_act.noalias() += rho * (w * s_a);
    }
    backward_solve(hk.data(), m, m, d_phi_act.data());
    // phi = (rhs - G D phi) / rho off the active groups, D^-1 applied to D phi on them.
    auto rest = rest_buf.head(m);
    rest = d_phi_act - cur.x_act;
    times_groups(c.line_stacked, ids, group_len, rest, moves, column_list);
    const auto g_rest = moves.head(p);  // X^T X (D phi - x_g)
    phi = (phi - g_rest) / rho;
    const double s_dot = gamma * s.dot(d_phi_act);
    for (Index i = 0; i < n_active; ++i) {
      const auto e_g = s.segment(i * len, len);
      const auto v_g = d_phi_act.segment(i * len, len);
      phi.segment(active_block(i), len) =
          (1.0 - alpha) * (inv_o(i) * v_g + ((1.0 - inv_o(i)) * e_g.dot(v_g)) * e_g +
                           s_dot * e_g);
    }

    // Step in u-space, dz = M^T dt = -normc sqrt(rho) [X sigma ; phi] with head weights
    // sigma = (head_scale w + D phi - x_g) / rho; D phi - x_g lives on the active groups.
    const double damp = newton::damping(cur.h);
    const double scale = r.normc * sqrt_rho;
    const double k_head = -scale * cur.head_scale / rho / damp;
    const double k_rest = -scale / rho / damp;
    dz.w = k_head * cur.z.w;
    for (Index i = 0; i < n_active; ++i) {
      dz.w.segment(active_block(i), len) += k_rest * rest.segment(i * len, len);
    }
    dz.groups = (-scale / damp) * phi;
    dz.alpha = k_head * cur.z.alpha + k_rest * g_rest;  // X^T X (D phi - x_g)
    dz.psi = k_head * cur.z.psi + k_rest * moves.tail(moves.size() - p);

    evaluate(cur.z, &dz, 1.0, images, trial);
    double taken = 1.0;
    if (!newton::full_step_taken(trial.h, cur.h)) {
      if (events) ++events->backtracks;
      const double f0 = newton::backtrack_factor(trial.h, cur.h);
      double f = f0;
      for (int b = 0; b < newton::kBacktrackTrials; ++b, f *= f0) {
        evaluate(cur.z, &dz, f, images, trial);
        taken = f;
        if (newton::shortened_step_taken(trial.h, cur.h, b)) break;
      }
    }
    take(trial, cur.z, dz, taken);
    offset.head += taken * dz.w;
    offset.groups += taken * dz.groups;
    images.move(taken);
    std::swap(cur, trial);
  }
  if (events) {
    events->newton_steps += count;
    if (newton::capped(cur.h, tol, count)) ++events->newton_capped;
  }
  VectorXd x_groups = VectorXd::Zero(p);
  for (Index i = 0; i < cur.r.id_nonzero.size(); ++i) {
    x_groups.segment(static_cast<Index>(cur.r.id_nonzero(i)) * len, len) =
        cur.x_act.segment(i * len, len);
  }
  return StructuredOrthMax{std::move(x_groups), std::move(cur.z.w), cur.head_scale,
                           std::move(offset), count, cur.h};
}

// ---------------------------------------------------------------------------------------------
// Sequential components.
// ---------------------------------------------------------------------------------------------
GroupComponents get_comp_structured(const ConstMatRef& x, const ConstMatRef& yt, int n_comp,
                                    int max_comp, int group_len, int n_group, double rho,
                                    double alpha, double thresh, double tol,
                                    const std::function<double()>& uniform,
                                    InnerEvents* events, const ScoreConstraints* initial) {
  const Index n = x.rows();
  const int capacity = component_capacity(n_comp, max_comp, n);
  const Index p = x.cols();
  const Index width = n + p;

  ScoreConstraints constraints = initial != nullptr ? *initial : ScoreConstraints(x);
  const MatrixXd pmat = yt * x;  // S = P^T P is applied, never formed
  auto criterion = [&](const VectorXd& w) {
    VectorXd y(p);
    y.noalias() = pmat.transpose() * (pmat * w);
    return y;
  };

  MatrixXd beta = MatrixXd::Zero(p, capacity);
  VectorXd values = VectorXd::Zero(capacity);
  // R w of the components kept: X w in coordinates that keep its inner products.
  MatrixXd scores(constraints.r_factor.rows(), capacity);
  int upp_comp = 0;
  GroupComponents out;
  VectorXd start(width);
  for (int k = 0;; ++k) {
    // The random start covers scores and weights, as in the dense form; only its weights are
    // used, but every draw is taken so the host stream advances alike.
    for (Index i = 0; i < width; ++i) start(i) = uniform();
    VectorXd w = start.tail(p) / start.norm();
    HeadGroups warm{VectorXd::Zero(p), VectorXd::Zero(p)};
    VectorXd y = criterion(w);
    VectorXd prev = VectorXd::Zero(p);
    VectorXd head_weights = VectorXd::Zero(p);  // the last iterate's head is X head_weights
    bool converged = false;
    for (int step = 0; step < power::kMaxSteps; ++step) {
      if (power::converged(w, prev)) {
        converged = true;
        break;
      }
      StructuredOrthMax r = orth_group_max(y, constraints, warm, group_len, n_group, rho, alpha,
                                           tol, events);
      prev = std::move(w);
      w = std::move(r.x_groups);
      warm = std::move(r.offset);
      head_weights = r.head_scale * r.head;
      y = criterion(w);
    }
    if (!converged && events) ++events->power_capped;
    scores.col(k).noalias() = constraints.r_factor * w;
    out.violation =
        constraint_violation(scores.col(k), scores.leftCols(k),
                             (constraints.r_factor * (head_weights - w)).norm());
    if (!constraints_met(out.violation)) {
      out.stopped_unmet = true;
      upp_comp = k;
      break;
    }
    beta.col(k) = w;
    values(k) = y.dot(w);

    if (last_component(k, n_comp, capacity, thresh, values)) {
      upp_comp = k + 1;
      break;
    }
    constraints.add_component(w);
  }
  out.beta = beta.leftCols(upp_comp);
  out.upp_comp = upp_comp;
  out.obj_val = values.head(upp_comp);
  return out;
}

}  // namespace qv
