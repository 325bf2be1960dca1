// Group-sparse components through p x p and k x k quantities (see hd_msof_structured.h).
#include "hd_msof_structured.h"

#include "sparse_max.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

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
  const Index r = r_factor.rows();
  line_stacked.resize(r + basis_head_r.rows(), r_factor.cols());
  line_stacked << r_factor, basis_head_r;
}

// ---------------------------------------------------------------------------------------------
// Products with a few columns of a column-major matrix, the inner iteration's hot loop.
// ---------------------------------------------------------------------------------------------
namespace {

// out[i] = (add ? out[i] : 0) + sum_c a[c lda + i] v[c] for i < rows. Every entry is summed
// in the order of the columns, one product and one addition at a time, in both forms below,
// so the wide form gives the same digits as the plain one on every machine.
void columns_plain(double* out, Index rows, const double* a, Index lda, Index cols,
                   const double* v, bool add) {
  if (!add) std::fill(out, out + rows, 0.0);
  for (Index c = 0; c < cols; ++c) {
    const double* col = a + c * lda;
    const double vc = v[c];
    for (Index i = 0; i < rows; ++i) {
      const double term = col[i] * vc;
      out[i] += term;
    }
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QV_WIDE_COLUMNS 1
__attribute__((target("avx2"))) void columns_wide(double* out, Index rows, const double* a,
                                                  Index lda, Index cols, const double* v,
                                                  bool add) {
  Index i = 0;
  for (; i + 16 <= rows; i += 16) {
    __m256d s0 = add ? _mm256_loadu_pd(out + i) : _mm256_setzero_pd();
    __m256d s1 = add ? _mm256_loadu_pd(out + i + 4) : _mm256_setzero_pd();
    __m256d s2 = add ? _mm256_loadu_pd(out + i + 8) : _mm256_setzero_pd();
    __m256d s3 = add ? _mm256_loadu_pd(out + i + 12) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      const double* col = a + c * lda + i;
      const __m256d vc = _mm256_set1_pd(v[c]);
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(col), vc));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(col + 4), vc));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(col + 8), vc));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(col + 12), vc));
    }
    _mm256_storeu_pd(out + i, s0);
    _mm256_storeu_pd(out + i + 4, s1);
    _mm256_storeu_pd(out + i + 8, s2);
    _mm256_storeu_pd(out + i + 12, s3);
  }
  for (; i + 4 <= rows; i += 4) {
    __m256d s0 = add ? _mm256_loadu_pd(out + i) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(a + c * lda + i),
                                           _mm256_set1_pd(v[c])));
    }
    _mm256_storeu_pd(out + i, s0);
  }
  if (i < rows) {
    // The last one to three entries through masked loads and stores.
    const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(rows - i), lanes);
    __m256d s0 = add ? _mm256_maskload_pd(out + i, mask) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_maskload_pd(a + c * lda + i, mask),
                                           _mm256_set1_pd(v[c])));
    }
    _mm256_maskstore_pd(out + i, mask, s0);
  }
}
#endif

void columns(double* out, Index rows, const double* a, Index lda, Index cols, const double* v,
             bool add) {
#ifdef QV_WIDE_COLUMNS
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    columns_wide(out, rows, a, lda, cols, v, add);
    return;
  }
#endif
  columns_plain(out, rows, a, lda, cols, v, add);
}

// sum_i a[i] b[i] in four interleaved partial sums, (s0 + s1) + (s2 + s3), in both forms.
double dot_plain(const double* a, const double* b, Index len) {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (Index i = 0; i < len; i += 4) {
    for (Index l = 0; l < 4; ++l) {
      const double term = i + l < len ? a[i + l] * b[i + l] : 0.0;
      lane[l] += term;
    }
  }
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

#ifdef QV_WIDE_COLUMNS
__attribute__((target("avx2"))) double dot_wide(const double* a, const double* b, Index len) {
  __m256d acc = _mm256_setzero_pd();
  Index i = 0;
  for (; i + 4 <= len; i += 4) {
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
  }
  if (i < len) {
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(len - i),
                                            _mm256_set_epi64x(3, 2, 1, 0));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_maskload_pd(a + i, mask),
                                           _mm256_maskload_pd(b + i, mask)));
  }
  alignas(32) double lane[4];
  _mm256_store_pd(lane, acc);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}
#endif

double dot(const double* a, const double* b, Index len) {
#ifdef QV_WIDE_COLUMNS
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return dot_wide(a, b, len);
#endif
  return dot_plain(a, b, len);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The inner maximization.
// ---------------------------------------------------------------------------------------------
namespace {

// A point z = [Q_x xi ; groups] with the products of its head that evaluations and Newton
// steps need: alpha = R^T xi and psi = V_h^T xi, the head's share of the residual coordinates.
// All are linear in the point, so steps move them along without new products.
struct Line {
  VectorXd xi, groups, alpha, psi;
};

Line line_at(const ScoreConstraints& c, VectorXd xi, VectorXd groups) {
  Line l;
  l.alpha.noalias() = c.r_factor.transpose() * xi;
  l.psi.noalias() = c.basis_head * xi;
  l.xi = std::move(xi);
  l.groups = std::move(groups);
  return l;
}

// The residual coordinates V_g,K^T z_K of each group of a point and of the present step,
// computed when a group first turns active and carried from point to point; every trial point
// of a step is then a combination of them.
class GroupImages {
 public:
  GroupImages(const ScoreConstraints& c, int group_len, int n_group)
      : basis_(&c.basis_groups), len_(group_len), point_(c.basis_groups.rows(), n_group),
        step_(c.basis_groups.rows(), n_group), point_ok_(n_group, 0), step_ok_(n_group, 0) {}

  const double* block(int g) const {
    return basis_->data() + static_cast<Index>(g) * len_ * basis_->rows();
  }
  auto of_point(int g, const VectorXd& groups) {
    if (!point_ok_[g]) {
      columns(point_.col(g).data(), point_.rows(), block(g), basis_->rows(), len_,
              groups.data() + static_cast<Index>(g) * len_, false);
      point_ok_[g] = 1;
    }
    return point_.col(g);
  }
  auto of_step(int g, const VectorXd& step) {
    if (!step_ok_[g]) {
      columns(step_.col(g).data(), step_.rows(), block(g), basis_->rows(), len_,
              step.data() + static_cast<Index>(g) * len_, false);
      step_ok_[g] = 1;
    }
    return step_.col(g);
  }
  // The point moved by f times the step; a group whose step image was not needed is
  // recomputed when it turns active again.
  void move(double f) {
    for (std::size_t g = 0; g < point_ok_.size(); ++g) {
      if (point_ok_[g] && step_ok_[g]) {
        point_.col(static_cast<Index>(g)) += f * step_.col(static_cast<Index>(g));
      } else {
        point_ok_[g] = 0;
      }
    }
    new_step();
  }
  void new_step() { std::fill(step_ok_.begin(), step_ok_.end(), 0); }

 private:
  const MatrixXd* basis_;
  Index len_;
  MatrixXd point_, step_;
  std::vector<char> point_ok_, step_ok_;
};

struct InnerPoint {
  Line z;
  GroupMax r;
  VectorXd x_act;  // x on the active groups, in the order of r.id_nonzero
  double head_scale = 0.0;  // x_head = head_scale Q_x xi
  double h = 0.0;
};

bool any_nonzero(const VectorXd& v) { return v.cwiseAbs().sum() > 0.0; }

// Cholesky factor of a symmetric positive definite matrix, in place in its lower triangle (the
// upper one is not read), column by column with one matrix-vector product each: at the orders
// of the Newton systems here (tens of rows) several times faster than a blocked factorization.
void cholesky_lower(MatrixXd& a) {
  const Index m = a.rows();
  VectorXd row(m);
  for (Index j = 0; j < m; ++j) {
    if (j > 0) {
      row.head(j) = -a.row(j).head(j).transpose();
      columns(&a(j, j), m - j, &a(j, 0), a.rows(), j, row.data(), true);
    }
    const double pivot = std::sqrt(a(j, j));
    a(j, j) = pivot;
    a.col(j).tail(m - j - 1) /= pivot;
  }
}

// y := L^-1 y and x := L^-T x for the factor of cholesky_lower.
void forward_solve(const MatrixXd& l, double* y) {
  const Index m = l.rows();
  for (Index j = 0; j < m; ++j) {
    y[j] /= l(j, j);
    const double minus = -y[j];
    if (j + 1 < m) columns(y + j + 1, m - j - 1, &l(j + 1, j), m, 1, &minus, true);
  }
}

void backward_solve(const MatrixXd& l, double* x) {
  const Index m = l.rows();
  for (Index j = m - 1; j >= 0; --j) {
    x[j] = (x[j] - dot(&l(j, j) + 1, x + j + 1, m - j - 1)) / l(j, j);
  }
}

// The columns of m of the active groups (`groups`, each group_len wide) times v (one entry per
// such column): a product with each group's contiguous block.
VectorXd times_groups(const MatrixXd& m, const VectorXi& groups, int group_len,
                      const VectorXd& v) {
  VectorXd out = VectorXd::Zero(m.rows());
  for (Index i = 0; i < groups.size(); ++i) {
    columns(out.data(), m.rows(), m.data() + static_cast<Index>(groups(i)) * group_len * m.rows(),
            m.rows(), group_len, v.data() + i * group_len, true);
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
  const Index n_r = c.r_factor.rows();
  const double sqrt_rho = std::sqrt(rho);

  // h = ||normc sqrt(rho) M x||^2 = (normc sqrt(rho))^2 ||V^T x||^2, V^T x being
  // head_scale psi plus the active groups' images, each group's x a multiple of its z.
  // The point is z + f step (step null: z itself).
  auto evaluate = [&](const Line& z, const Line* step, double f, GroupImages& images) {
    InnerPoint q;
    if (step == nullptr) {
      q.z = z;
    } else {
      q.z.xi = z.xi + f * step->xi;
      q.z.groups = z.groups + f * step->groups;
      q.z.alpha = z.alpha + f * step->alpha;
      q.z.psi = z.psi + f * step->psi;
    }
    q.r = group_linear_max(q.z.groups, q.z.xi.squaredNorm(), group_len, n_group, rho, alpha);
    q.head_scale = sqrt_rho / q.r.normc;
    const Index n_active = q.r.id_nonzero.size();
    q.x_act.resize(n_active * group_len);
    const double d = q.r.a.dot(q.r.u);
    VectorXd coord = q.head_scale * q.z.psi;
    for (Index i = 0; i < n_active; ++i) {
      const int g = q.r.id_nonzero(i);
      q.x_act.segment(i * group_len, group_len) =
          q.r.x.segment(static_cast<Index>(g) * group_len, group_len);
      const double ratio = q.r.u(g) * d / q.r.a(g) / sqrt_rho / q.r.normc;
      coord.noalias() += ratio * images.of_point(g, z.groups);
      if (step != nullptr) coord.noalias() += (ratio * f) * images.of_step(g, step->groups);
    }
    const double scale = q.r.normc * sqrt_rho;
    q.h = scale * scale * coord.squaredNorm();
    return q;
  };

  // z0 = y - M^T M y, the projection of [0 ; y] onto N.
  const VectorXd v0 = c.q * y_groups;
  const VectorXd xi0 = c.r_factor * v0;
  GroupImages images(c, group_len, n_group);
  const Line start = line_at(c, xi0, v0);
  InnerPoint cur = evaluate(start, nullptr, 0.0, images);
  HeadGroups offset{VectorXd::Zero(xi0.size()), VectorXd::Zero(p)};
  if (events) ++events->calls;
  if (any_nonzero(warm.head) || any_nonzero(warm.groups)) {
    GroupImages warm_images(c, group_len, n_group);
    const Line from = line_at(c, xi0 + warm.head, v0 + warm.groups);
    InnerPoint from_warm = evaluate(from, nullptr, 0.0, warm_images);
    if (from_warm.h < cur.h) {
      offset = warm;
      cur = std::move(from_warm);
      images = std::move(warm_images);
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
    // The factorization reads only the lower triangle, so only that is assembled, block by
    // block, and factored in place in a buffer kept across steps.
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
    cholesky_lower(hk);
    auto active_rows = [&](const MatrixXd& full) {
      MatrixXd out(m, full.cols());
      for (Index i = 0; i < n_active; ++i) {
        out.middleRows(i * group_len, group_len) = full.middleRows(active_block(i), group_len);
      }
      return out;
    };
    const VectorXd g_x = times_groups(c.gram, ids, group_len, cur.x_act);
    VectorXd rhs = g_x - cur.head_scale * cur.z.alpha;
    // K = L L^T; the component rows enter through W = L^-1 A_a, so their Schur complement is
    // W^T W and the step needs one solve with L^T.
    VectorXd d_phi_act = active_rows(rhs);
    forward_solve(hk, d_phi_act.data());
    if (k > 0) {
      const MatrixXd a_act = active_rows(c.a);
      MatrixXd w = a_act;
      for (Index j = 0; j < k; ++j) forward_solve(hk, w.col(j).data());
      MatrixXd schur = w.transpose() * w;
      schur = rho * (schur + schur.transpose()) / 2.0;
      const VectorXd rhs_s = a_act.transpose() * cur.x_act - w.transpose() * d_phi_act;
      const VectorXd s_a = schur.ldlt().solve(rhs_s);
      rhs.noalias() += rho * (c.a * s_a);
      d_phi_act.noalias() += rho * (w * s_a);
    }
    backward_solve(hk, d_phi_act.data());
    const VectorXd g_d_phi = times_groups(c.gram, ids, group_len, d_phi_act);
    VectorXd phi = (rhs - g_d_phi) / rho;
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
    Line dz;
    dz.xi = k_head * cur.z.xi + k_rest * moves.head(n_r);
    dz.groups = (-scale / damp) * phi;
    dz.alpha = k_head * cur.z.alpha + k_rest * (g_d_phi - g_x);  // R^T R rest = X^T X rest
    dz.psi = k_head * cur.z.psi + k_rest * moves.tail(moves.size() - n_r);

    InnerPoint trial = evaluate(cur.z, &dz, 1.0, images);
    double taken = 1.0;
    if (!(trial.h < cur.h)) {
      if (events) ++events->backtracks;
      const double f0 = trial.h > 4.0 * cur.h ? 0.125 : (trial.h > 2.0 * cur.h ? 0.25 : 0.5);
      double f = f0;
      for (int b = 0; b < 3; ++b, f *= f0) {
        trial = evaluate(cur.z, &dz, f, images);
        taken = f;
        // The third shortened step is taken even when it does not decrease h.
        if (trial.h <= cur.h) break;
      }
    }
    offset.head += taken * dz.xi;
    offset.groups += taken * dz.groups;
    images.move(taken);
    cur = std::move(trial);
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
