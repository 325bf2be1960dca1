// Component extraction: projected power iterations for penalized components and their
// sequential extraction.
//
// One iteration scheme serves two representations of the problem. The dense form takes the
// criterion A and the constraint B as matrices and forms M = (B^T B)^-1 once per extraction.
// The structured form is what the fits use: A = F F^T through its factor F (n x T) and
// B = [c I ; -Z] through c and Z (d x n). The orthogonal complement of the columns of B is
// {[Z^T g / c ; g] : g in R^d}, so the projection off B needs only the d x d system
// c^2 I + Z Z^T, whose eigen-decomposition does not depend on c and is shared across lambda.
// Nothing of order n x n is formed. The extractions for several values of c on one design run
// as a batch, one pass over the data per iteration for all of them; through the complement an
// iteration reaches F only through Z F and F^T W (formed once per batch and per component), so
// it costs O((n + d)(d + j)).
#include "kernel.h"

#include <type_traits>

namespace qv {

namespace {

constexpr int kMaxIterations = 40;
constexpr double kRelativeTolerance = 1e-4;
constexpr double kOrthogonalityTolerance = 1e-10;
// Doubles of a tall matrix taken per chunk in batched products: about 256 KB, well inside the
// per-core cache.
constexpr Index kChunkDoubles = 32768;

double max_abs(const VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

MatrixXd general_inverse(const MatrixXd& m) { return m.partialPivLu().inverse(); }

// Dense problem: A and B as given, M = (B^T B)^-1.
struct DenseProblem {
  const ConstMatRef& a;
  const ConstMatRef& b;
  const ConstMatRef& m;

  Index rows() const { return b.rows(); }
  Index leading() const { return a.cols(); }
  // x - B (M (B^T x)), evaluated right to left so no m x m projector is ever formed; a
  // vector x keeps to matrix-vector products.
  template <typename Plain>
  Plain project(const Plain& x) const {
    const Plain bx = b.transpose() * x;
    const Plain mbx = m * bx;
    Plain out = x;
    out.noalias() -= b * mbx;
    return out;
  }
  VectorXd constraint_part(const VectorXd& x) const { return b.transpose() * x; }
  // The criterion acts on the leading coordinates only (A zero-padded to order m).
  VectorXd criterion(const VectorXd& t) const {
    VectorXd y = VectorXd::Zero(t.size());
    y.head(leading()).noalias() = a * t.head(leading());
    return y;
  }
};

// The earlier components' part outside the columns of B, for removal from every iterate.
struct Deflation {
  MatrixXd w;       // Q less its part in the columns of B
  MatrixXd g;       // (W^T W)^-1
  MatrixXd leading; // first n_a rows of Q, for the stopping test
};

template <typename Problem>
Deflation make_deflation(const Problem& problem, const MatrixXd& prev_comp) {
  Deflation out;
  out.w = problem.project(prev_comp);
  out.g = general_inverse(out.w.transpose() * out.w);
  out.leading = prev_comp.topRows(problem.leading());
  return out;
}

template <typename Problem>
VectorXd remove_parts(const Problem& problem, const Deflation* deflation, const VectorXd& x) {
  VectorXd out = problem.project(x);
  if (deflation != nullptr) {
    const VectorXd wx = deflation->w.transpose() * x;
    const VectorXd gwx = deflation->g * wx;
    out.noalias() -= deflation->w * gwx;
  }
  return out;
}

// Projected power iteration from the equal-entry start; stops after 40 iterations, or when
// the signed relative change of the criterion is below 1e-4 and the iterate is orthogonal
// to the constraints (and to the earlier components) to 1e-10.
template <typename Problem>
int iterate(const Problem& problem, const Deflation* deflation, double& crit_value,
            Eigen::Ref<VectorXd> comp_vec) {
  const Index m = problem.rows();
  const Index n_a = problem.leading();
  VectorXd x = VectorXd::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
  double prev = 0.0;
  double v = 0.0;
  int k = 1;
  for (;; ++k) {
    const VectorXd x_old = x;
    const VectorXd t = remove_parts(problem, deflation, x_old);
    const VectorXd y = problem.criterion(t);
    x = remove_parts(problem, deflation, y);
    v = x_old.dot(x);
    x /= x.norm();
    double d = max_abs(problem.constraint_part(x));
    if (deflation != nullptr) d += max_abs(deflation->leading.transpose() * x.head(n_a));
    if (k >= kMaxIterations || ((v - prev) / v < kRelativeTolerance && d < kOrthogonalityTolerance))
      break;
    prev = v;
  }
  comp_vec = x;
  crit_value = v;
  return k;
}

// Q: the leading n_a rows of the components found so far, zero below.
MatrixXd previous_components(const MatrixXd& comps, Index count, Index n_a) {
  MatrixXd q = MatrixXd::Zero(comps.rows(), count);
  q.topRows(n_a) = comps.block(0, 0, n_a, count);
  return q;
}

template <typename Problem>
Components extract(const Problem& problem, double trace, int max_comp, double stop_ratio,
                   bool use_stop) {
  const int capacity =
      use_stop ? component_cap(max_comp, problem.leading()) : std::max(max_comp, 0);
  MatrixXd comps = MatrixXd::Zero(problem.rows(), capacity);
  VectorXd values = VectorXd::Zero(capacity);
  int count = 0;
  int iterations = 0;
  for (int j = 0; j < capacity; ++j) {
    poll_interrupt();
    double value = 0.0;
    if (j == 0) {
      iterations += iterate(problem, nullptr, value, comps.col(0));
    } else {
      const Deflation deflation =
          make_deflation(problem, previous_components(comps, j, problem.leading()));
      iterations += iterate(problem, &deflation, value, comps.col(j));
    }
    values(j) = value;
    count = j + 1;
    if (use_stop && value / trace < stop_ratio) break;
  }
  Components out{comps.leftCols(count), values, iterations};
  if (!use_stop) out.max_value.resize(0);
  return out;
}

// Multi-column products with a tall matrix, for a batch of up to a few columns. The tall
// matrix is either column-major (F: entries of one column contiguous) or the transpose of a
// column-major d x n matrix (Z^T: the d entries of one observation contiguous). The loops use
// Eigen's packet primitives, so they vectorize like Eigen's own products.
using Packet = Eigen::internal::packet_traits<double>::type;
constexpr Index kPacket = Eigen::internal::packet_traits<double>::size;
constexpr Index kGroup = 4;  // columns handled together; their accumulators fill the registers

// Observations per chunk: the chunk of the tall matrix and of the columns stays in cache.
Index chunk_length(Index width) {
  return std::max<Index>(64, kChunkDoubles / std::max<Index>(width, 1));
}

// The kernels below take B (1, 2 or 4) columns; their accumulators are named variables so
// that they stay in registers.
#define QV_EACH(B, stmt)          \
  {                               \
    constexpr int b = 0;          \
    stmt;                         \
  }                               \
  if constexpr (B > 1) {          \
    constexpr int b = 1;          \
    stmt;                         \
  }                               \
  if constexpr (B > 2) {          \
    constexpr int b = 2;          \
    stmt;                         \
  }                               \
  if constexpr (B > 3) {          \
    constexpr int b = 3;          \
    stmt;                         \
  }

// out[t + b * ld_out] += sum_i f[t * ld + i] x_b[i] for t < width, i < len (column-major tall).
template <int B>
void dots_cm(double* out, Index ld_out, const double* f, Index ld, Index width, Index len,
             const double* const* x) {
  using namespace Eigen::internal;
  for (Index t = 0; t < width; ++t) {
    const double* ft = f + t * ld;
    Packet acc[4] = {pset1<Packet>(0.0), pset1<Packet>(0.0), pset1<Packet>(0.0),
                     pset1<Packet>(0.0)};
    Index i = 0;
    for (; i + kPacket <= len; i += kPacket) {
      const Packet pf = ploadu<Packet>(ft + i);
      QV_EACH(B, acc[b] = pmadd(pf, ploadu<Packet>(x[b] + i), acc[b]))
    }
    QV_EACH(B, {
      double s = predux(acc[b]);
      for (Index ii = i; ii < len; ++ii) s += ft[ii] * x[b][ii];
      out[t + b * ld_out] += s;
    })
  }
}

// y_b[i] = sum_t f[t * ld + i] u_b[t] for i < len, t < width (column-major tall).
template <int B>
void combos_cm(double* const* y, const double* f, Index ld, Index width, Index len,
               const double* const* u) {
  using namespace Eigen::internal;
  Index i = 0;
  for (; i + 2 * kPacket <= len; i += 2 * kPacket) {
    Packet lo[4], hi[4];
    QV_EACH(B, lo[b] = hi[b] = pset1<Packet>(0.0))
    for (Index t = 0; t < width; ++t) {
      const double* ft = f + t * ld + i;
      const Packet p0 = ploadu<Packet>(ft);
      const Packet p1 = ploadu<Packet>(ft + kPacket);
      QV_EACH(B, {
        const Packet ub = pset1<Packet>(u[b][t]);
        lo[b] = pmadd(p0, ub, lo[b]);
        hi[b] = pmadd(p1, ub, hi[b]);
      })
    }
    QV_EACH(B, {
      pstoreu(y[b] + i, lo[b]);
      pstoreu(y[b] + i + kPacket, hi[b]);
    })
  }
  for (; i < len; ++i) {
    QV_EACH(B, {
      double s = 0.0;
      for (Index t = 0; t < width; ++t) s += f[t * ld + i] * u[b][t];
      y[b][i] = s;
    })
  }
}

// out[r + b * ld_out] += sum_i z[i * ld + r] x_b[i] for r < d, i < len (Z column-major d x n,
// outer stride ld).
template <int B>
void axpys_rm(double* out, Index ld_out, const double* z, Index ld, Index d, Index len,
              const double* const* x) {
  using namespace Eigen::internal;
  Index r = 0;
  for (; r + 2 * kPacket <= d; r += 2 * kPacket) {
    Packet lo[4], hi[4];
    QV_EACH(B, lo[b] = hi[b] = pset1<Packet>(0.0))
    for (Index i = 0; i < len; ++i) {
      const double* zi = z + i * ld + r;
      const Packet p0 = ploadu<Packet>(zi);
      const Packet p1 = ploadu<Packet>(zi + kPacket);
      QV_EACH(B, {
        const Packet xb = pset1<Packet>(x[b][i]);
        lo[b] = pmadd(p0, xb, lo[b]);
        hi[b] = pmadd(p1, xb, hi[b]);
      })
    }
    QV_EACH(B, {
      pstoreu(out + r + b * ld_out, padd(ploadu<Packet>(out + r + b * ld_out), lo[b]));
      pstoreu(out + r + kPacket + b * ld_out,
              padd(ploadu<Packet>(out + r + kPacket + b * ld_out), hi[b]));
    })
  }
  for (; r < d; ++r) {
    QV_EACH(B, {
      double s = 0.0;
      for (Index i = 0; i < len; ++i) s += z[i * ld + r] * x[b][i];
      out[r + b * ld_out] += s;
    })
  }
}

// y_b[i] = sum_r z[i * ld + r] u_b[r] for i < len (Z column-major d x n, outer stride ld).
template <int B>
void dots_rm(double* const* y, const double* z, Index ld, Index d, Index len,
             const double* const* u) {
  using namespace Eigen::internal;
  for (Index i = 0; i < len; ++i) {
    const double* zi = z + i * ld;
    Packet acc[4];
    QV_EACH(B, acc[b] = pset1<Packet>(0.0))
    Index r = 0;
    for (; r + kPacket <= d; r += kPacket) {
      const Packet pz = ploadu<Packet>(zi + r);
      QV_EACH(B, acc[b] = pmadd(pz, ploadu<Packet>(u[b] + r), acc[b]))
    }
    QV_EACH(B, {
      double s = predux(acc[b]);
      for (Index rr = r; rr < d; ++rr) s += zi[rr] * u[b][rr];
      y[b][i] = s;
    })
  }
}
#undef QV_EACH

// Calls fn(first column, group width) over the columns in groups of 4, then 2, then 1.
template <typename Fn>
void by_group(Index cols, Fn&& fn) {
  Index l0 = 0;
  for (; l0 + 4 <= cols; l0 += 4) fn(l0, std::integral_constant<int, 4>());
  if (l0 + 2 <= cols) {
    fn(l0, std::integral_constant<int, 2>());
    l0 += 2;
  }
  if (l0 < cols) fn(l0, std::integral_constant<int, 1>());
}

// dst (width x L) = F^T x, F column-major n x width (outer stride ld).
template <typename Dst, typename X>
void cross_cm(Dst& dst, const double* f, Index ld, Index n, Index width, const X& x) {
  const Index cols = x.cols();
  dst.setZero();
  const Index chunk = chunk_length(width);
  for (Index r0 = 0; r0 < n; r0 += chunk) {
    const Index len = std::min(chunk, n - r0);
    by_group(cols, [&](Index l0, auto group) {
      constexpr int B = decltype(group)::value;
      const double* xs[4];
      for (int b = 0; b < B; ++b) xs[b] = &x.coeffRef(r0, l0 + b);
      dots_cm<B>(&dst.coeffRef(0, l0), dst.outerStride(), f + r0, ld, width, len, xs);
    });
  }
}

template <typename Dst, typename X>
void tall_reduce(Dst& dst, const MatrixXd& f, const X& x) {
  cross_cm(dst, f.data(), f.outerStride(), f.rows(), f.cols(), x);
}

// dst (n x L) = F u, F column-major n x width.
template <typename Dst, typename U>
void tall_map(Dst& dst, const MatrixXd& f, const U& u) {
  const Index n = f.rows(), width = f.cols(), cols = u.cols();
  by_group(cols, [&](Index l0, auto group) {
    constexpr int B = decltype(group)::value;
    const double* us[4];
    double* ys[4];
    for (int b = 0; b < B; ++b) {
      us[b] = &u.coeffRef(0, l0 + b);
      ys[b] = &dst.coeffRef(0, l0 + b);
    }
    combos_cm<B>(ys, f.data(), f.outerStride(), width, n, us);
  });
}

// dst (d x L) = Z x, for Z^T given as the tall matrix (Z column-major d x n, the d entries
// of one observation contiguous).
template <typename Dst, typename X>
void tall_reduce(Dst& dst, const Eigen::Transpose<const ConstMatRef>& zt, const X& x) {
  const ConstMatRef& z = zt.nestedExpression();
  const Index d = z.rows(), n = z.cols(), cols = x.cols();
  dst.setZero();
  const Index chunk = chunk_length(d);
  for (Index r0 = 0; r0 < n; r0 += chunk) {
    const Index len = std::min(chunk, n - r0);
    by_group(cols, [&](Index l0, auto group) {
      constexpr int B = decltype(group)::value;
      const double* xs[4];
      for (int b = 0; b < B; ++b) xs[b] = &x.coeffRef(r0, l0 + b);
      axpys_rm<B>(&dst.coeffRef(0, l0), dst.outerStride(), z.data() + r0 * z.outerStride(),
                  z.outerStride(), d, len, xs);
    });
  }
}

// dst (n x L) = Z^T u.
template <typename Dst, typename U>
void tall_map(Dst& dst, const Eigen::Transpose<const ConstMatRef>& zt, const U& u) {
  const ConstMatRef& z = zt.nestedExpression();
  const Index d = z.rows(), n = z.cols(), cols = u.cols();
  by_group(cols, [&](Index l0, auto group) {
    constexpr int B = decltype(group)::value;
    const double* us[4];
    double* ys[4];
    for (int b = 0; b < B; ++b) {
      us[b] = &u.coeffRef(0, l0 + b);
      ys[b] = &dst.coeffRef(0, l0 + b);
    }
    dots_rm<B>(ys, z.data(), z.outerStride(), d, n, us);
  });
}

// Structured problem for a batch of ridge levels that share the criterion and the design:
// A = F F^T / (n T) through the centred responses F (n x T), and for member l of the batch
// B_l = [c_l I ; -Z]. One pass over F and Z serves every member of an iteration (the products
// take one column per member), while each member keeps its own iterate, deflation and
// stopping test, so its result is the one it would have alone.
class StructuredBatch {
 public:
  StructuredBatch(const ResponseGram& gram, const ConstMatRef& z, const DesignSpectrum& spectrum)
      : factor_(gram.centred),
        inv_scale2_(1.0 / (static_cast<double>(gram.centred.rows()) *
                           static_cast<double>(gram.centred.cols()))),
        z_(z),
        spectrum_(spectrum) {}

  Index n() const { return z_.cols(); }
  Index d() const { return z_.rows(); }
  Index rows() const { return n() + d(); }
  double trace() const { return factor_.squaredNorm() * inv_scale2_; }
  const MatrixXd& factor() const { return factor_; }
  double inv_scale2() const { return inv_scale2_; }
  const ConstMatRef& design() const { return z_; }
  bool through_complement() const { return spectrum_.of_outer; }

  // Projection off the columns of B_c, either through the complement (d <= n: needs
  // (c^2 I_d + Z Z^T)^-1) or directly (d > n: (c^2 I_n + Z^T Z)^-1, small because n is).
  MatrixXd small_inverse(double c) const {
    const VectorXd shifted = (spectrum_.values.array() + c * c).inverse().matrix();
    return spectrum_.vectors * shifted.asDiagonal() * spectrum_.vectors.transpose();
  }

  // Column l of x projected off the columns of B_{c[l]} (`inverse[l]` from small_inverse).
  // A zero lower part (`tail_zero`) is skipped rather than multiplied.
  MatrixXd project(const MatrixXd& x, const std::vector<double>& c,
                   const std::vector<const MatrixXd*>& inverse, bool tail_zero) const {
    const Index cols = x.cols();
    const auto x1 = x.topRows(n());
    const auto x2 = x.bottomRows(d());
    MatrixXd out(x.rows(), cols);
    if (spectrum_.of_outer) {
      MatrixXd rhs(d(), cols);
      reduce(rhs, z_.transpose(), x1);
      MatrixXd g(d(), cols);
      for (Index l = 0; l < cols; ++l) {
        const double cl = c[static_cast<std::size_t>(l)];
        rhs.col(l) *= cl;
        if (!tail_zero) rhs.col(l).noalias() += (cl * cl) * x2.col(l);
        g.col(l).noalias() = *inverse[static_cast<std::size_t>(l)] * rhs.col(l);
      }
      auto top = out.topRows(n());
      map(top, z_.transpose(), g);
      for (Index l = 0; l < cols; ++l) top.col(l) /= c[static_cast<std::size_t>(l)];
      out.bottomRows(d()) = g;
    } else {
      MatrixXd btx(n(), cols);
      if (tail_zero) {
        btx.setZero();
      } else {
        map(btx, z_.transpose(), x2);
        btx = -btx;
      }
      MatrixXd mbx(n(), cols);
      for (Index l = 0; l < cols; ++l) {
        const double cl = c[static_cast<std::size_t>(l)];
        btx.col(l) += cl * x1.col(l);
        mbx.col(l).noalias() = *inverse[static_cast<std::size_t>(l)] * btx.col(l);
        out.col(l).head(n()) = x1.col(l) - cl * mbx.col(l);
      }
      auto bottom = out.bottomRows(d());
      reduce(bottom, z_.transpose(), mbx);
      if (!tail_zero) bottom += x2;
    }
    return out;
  }

  // Largest |(B_c^T x)_i| of each column: c x1 - Z^T x2.
  VectorXd constraint_residual(const MatrixXd& x, const std::vector<double>& c) const {
    MatrixXd r(n(), x.cols());
    map(r, z_.transpose(), x.bottomRows(d()));
    VectorXd out(x.cols());
    for (Index l = 0; l < x.cols(); ++l) {
      out(l) = max_abs(c[static_cast<std::size_t>(l)] * x.col(l).head(n()) - r.col(l));
    }
    return out;
  }

  // A t for each column (A acts on the leading n coordinates; the rest of the result is 0).
  MatrixXd criterion(const MatrixXd& t) const {
    MatrixXd ft(factor_.cols(), t.cols());
    reduce(ft, factor_, t.topRows(n()));
    ft *= inv_scale2_;
    MatrixXd y(n(), t.cols());
    map(y, factor_, ft);
    return y;
  }

  // Products with a tall matrix whose long side runs over the observations (F, n x T, or
  // Z^T, n x d), one column of the small operand per member. A single column is a
  // matrix-vector product, which reads the tall matrix once without repacking it. Several
  // columns go through the kernels below, which load each entry of the tall matrix once for
  // all of them, in chunks of observations that stay in cache.
  template <typename Dst, typename Tall, typename X>
  static void reduce(Dst&& dst, const Tall& tall, const X& x) {
    if (x.cols() == 1) {
      dst.col(0).noalias() = tall.transpose() * x.col(0);
    } else {
      tall_reduce(dst, tall, x);
    }
  }
  template <typename Dst, typename Tall, typename U>
  static void map(Dst&& dst, const Tall& tall, const U& u) {
    if (u.cols() == 1) {
      dst.col(0).noalias() = tall * u.col(0);
    } else {
      tall_map(dst, tall, u);
    }
  }

 private:
  const MatrixXd& factor_;
  double inv_scale2_;
  const ConstMatRef& z_;
  const DesignSpectrum& spectrum_;
};

// One ridge level of a batch: its components so far, and the earlier components' part outside
// the columns of its B, kept column by column as components are added.
struct BatchMember {
  double c = 0.0;
  MatrixXd inverse;  // small_inverse(c)
  int capacity = 0;
  bool use_stop = false;
  bool done = false;
  int count = 0;
  int iterations = 0;
  MatrixXd comps;    // m x capacity
  VectorXd values;   // capacity
  MatrixXd w;        // m x capacity: projections of the earlier components' leading parts
  MatrixXd wtw;      // capacity x capacity: W^T W, filled to count x count
  MatrixXd g;        // (W^T W)^-1 of the first count columns
  MatrixXd fw;       // T x capacity: F^T times the leading part of each column of W
};

// Removes the column-space-of-B part and the earlier components' part of column l of x, for
// member members[l].
MatrixXd remove_batch_parts(const StructuredBatch& problem,
                            const std::vector<BatchMember*>& members, const MatrixXd& x,
                            bool tail_zero) {
  std::vector<double> c;
  std::vector<const MatrixXd*> inverse;
  for (const BatchMember* m : members) {
    c.push_back(m->c);
    inverse.push_back(&m->inverse);
  }
  MatrixXd out = problem.project(x, c, inverse, tail_zero);
  for (std::size_t l = 0; l < members.size(); ++l) {
    const BatchMember& m = *members[l];
    const int j = m.count;
    if (j == 0) continue;
    const auto w = m.w.leftCols(j);
    const auto col = x.col(static_cast<Index>(l));
    const VectorXd wx = tail_zero ? VectorXd(w.topRows(problem.n()).transpose() *
                                             col.head(problem.n()))
                                  : VectorXd(w.transpose() * col);
    const VectorXd gwx = m.g * wx;
    out.col(static_cast<Index>(l)).noalias() -= w * gwx;
  }
  return out;
}

// Adds the latest component of every member to its deflation: W gains the projection of that
// component's leading part, W^T W a row and a column, and G is inverted afresh (j x j).
void extend_deflation(const StructuredBatch& problem, const std::vector<BatchMember*>& members) {
  const Index n = problem.n();
  std::vector<double> c;
  std::vector<const MatrixXd*> inverse;
  MatrixXd q = MatrixXd::Zero(problem.rows(), static_cast<Index>(members.size()));
  for (std::size_t l = 0; l < members.size(); ++l) {
    const BatchMember& m = *members[l];
    c.push_back(m.c);
    inverse.push_back(&m.inverse);
    q.col(static_cast<Index>(l)).head(n) = m.comps.col(m.count - 1).head(n);
  }
  const MatrixXd w_new = problem.project(q, c, inverse, true);
  MatrixXd fw;
  if (problem.through_complement()) {
    fw.resize(problem.factor().cols(), w_new.cols());
    StructuredBatch::reduce(fw, problem.factor(), w_new.topRows(n));
  }
  for (std::size_t l = 0; l < members.size(); ++l) {
    BatchMember& m = *members[l];
    const int j = m.count;
    m.w.col(j - 1) = w_new.col(static_cast<Index>(l));
    if (problem.through_complement()) m.fw.col(j - 1) = fw.col(static_cast<Index>(l));
    const VectorXd cross = m.w.leftCols(j).transpose() * m.w.col(j - 1);
    m.wtw.row(j - 1).head(j) = cross.transpose();
    m.wtw.col(j - 1).head(j) = cross;
    m.g = general_inverse(m.wtw.topLeftCorner(j, j));
  }
}

// The projected power iteration of the next component of every member, run together, for the
// direct projection (d > n, where everything of order n is small): the equal-entry start, at
// most 40 iterations, and per member the stop when the signed relative change of its
// criterion is below 1e-4 and its iterate is orthogonal to its constraints and its earlier
// components to 1e-10.
void iterate_batch(const StructuredBatch& problem, std::vector<BatchMember*> running) {
  const Index m = problem.rows();
  const Index n = problem.n();
  MatrixXd x = MatrixXd::Constant(m, static_cast<Index>(running.size()),
                                  1.0 / std::sqrt(static_cast<double>(m)));
  VectorXd prev = VectorXd::Zero(x.cols());
  for (int k = 1; !running.empty(); ++k) {
    const Index cols = x.cols();
    const MatrixXd t = remove_batch_parts(problem, running, x, false);
    const MatrixXd y = problem.criterion(t);
    MatrixXd x_new(m, cols);
    x_new.topRows(n) = y;
    x_new.bottomRows(problem.d()).setZero();
    x_new = remove_batch_parts(problem, running, x_new, true);
    VectorXd v(cols);
    for (Index l = 0; l < cols; ++l) {
      v(l) = x.col(l).dot(x_new.col(l));
      x_new.col(l) /= x_new.col(l).norm();
    }
    std::vector<double> c;
    for (const BatchMember* member : running) c.push_back(member->c);
    VectorXd dist = problem.constraint_residual(x_new, c);
    std::vector<BatchMember*> still;
    std::vector<Index> keep;
    for (Index l = 0; l < cols; ++l) {
      BatchMember& member = *running[static_cast<std::size_t>(l)];
      const int j = member.count;
      if (j > 0) {
        dist(l) += max_abs(member.comps.leftCols(j).topRows(n).transpose() * x_new.col(l).head(n));
      }
      if (k >= kMaxIterations ||
          ((v(l) - prev(l)) / v(l) < kRelativeTolerance && dist(l) < kOrthogonalityTolerance)) {
        member.comps.col(j) = x_new.col(l);
        member.values(j) = v(l);
        member.iterations += k;
      } else {
        still.push_back(&member);
        keep.push_back(l);
      }
    }
    if (static_cast<Index>(keep.size()) == cols) {
      x = std::move(x_new);
      prev = v;
    } else {
      x.resize(m, static_cast<Index>(keep.size()));
      prev.resize(x.cols());
      for (std::size_t i = 0; i < keep.size(); ++i) {
        x.col(static_cast<Index>(i)) = x_new.col(keep[i]);
        prev(static_cast<Index>(i)) = v(keep[i]);
      }
    }
    running = std::move(still);
  }
}

// Through the complement (d <= n) the criterion never needs a pass over F: an iterate is
// t = [Z^T g / c - W_1 G W^T x ; ...], so F^T t_1 = (Z F)^T g / c - (F^T W_1) G W^T x, and
// the next projection needs Z y_1 = (Z F) u and W^T y = (F^T W_1)^T u only. With Z F (d x T)
// formed once per batch and F^T W_1 once per component, an iteration passes once over Z, W
// and the earlier components (and the iterates), for all members together.
struct ComplementState {
  BatchMember* member;
  VectorXd x;      // current iterate (unit norm)
  VectorXd x_new;  // the next one
  VectorXd zx;     // Z x_1
  VectorXd wx;     // W^T x
  double prev = 0.0;
};

// Z x_1 and W^T x of each state's current iterate, one pass over Z for all.
void project_inputs(const StructuredBatch& problem, std::vector<ComplementState>& states) {
  const Index n = problem.n(), d = problem.d();
  MatrixXd x1(n, static_cast<Index>(states.size()));
  for (std::size_t l = 0; l < states.size(); ++l)
    x1.col(static_cast<Index>(l)) = states[l].x.head(n);
  MatrixXd zx(d, x1.cols());
  StructuredBatch::reduce(zx, problem.design().transpose(), x1);
  for (std::size_t l = 0; l < states.size(); ++l) {
    ComplementState& s = states[l];
    s.zx = zx.col(static_cast<Index>(l));
    const int j = s.member->count;
    s.wx = s.member->w.leftCols(j).transpose() * s.x;
  }
}

void iterate_complement(const StructuredBatch& problem, const std::vector<BatchMember*>& active,
                        const MatrixXd& zf) {
  const Index n = problem.n(), d = problem.d(), m = problem.rows();
  const ConstMatRef& z = problem.design();
  std::vector<ComplementState> states;
  for (BatchMember* member : active) {
    ComplementState s;
    s.member = member;
    s.x = VectorXd::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
    s.x_new.resize(m);
    states.push_back(std::move(s));
  }
  project_inputs(problem, states);
  const Index chunk = chunk_length(d);
  for (int k = 1; !states.empty(); ++k) {
    const Index cols = static_cast<Index>(states.size());
    // Small-side work of every member: g' and the deflation weights of the new iterate.
    MatrixXd gp(d, cols), x2(d, cols);
    std::vector<VectorXd> gwy(states.size());
    for (std::size_t l = 0; l < states.size(); ++l) {
      ComplementState& s = states[l];
      const BatchMember& mb = *s.member;
      const int j = mb.count;
      const double c = mb.c;
      VectorXd rhs = c * s.zx;
      rhs.noalias() += (c * c) * s.x.tail(d);
      const VectorXd g = mb.inverse * rhs;
      VectorXd u = zf.transpose() * g;
      u /= c;
      if (j > 0) {
        const VectorXd gwx = mb.g * s.wx;
        u.noalias() -= mb.fw.leftCols(j) * gwx;
      }
      u *= problem.inv_scale2();
      VectorXd rhs2 = zf * u;
      rhs2 *= c;
      gp.col(static_cast<Index>(l)).noalias() = mb.inverse * rhs2;
      x2.col(static_cast<Index>(l)) = gp.col(static_cast<Index>(l));
      if (j > 0) {
        const VectorXd wy = mb.fw.leftCols(j).transpose() * u;
        gwy[l] = mb.g * wy;
        x2.col(static_cast<Index>(l)).noalias() -= mb.w.leftCols(j).bottomRows(d) * gwy[l];
      }
    }
    // One pass over the observations: the leading part of every new iterate, its products
    // with x, itself, Z, W and the earlier components, and its constraint residual.
    VectorXd v = VectorXd::Zero(cols), sq = VectorXd::Zero(cols), resid = VectorXd::Zero(cols);
    MatrixXd zx_new = MatrixXd::Zero(d, cols);
    std::vector<VectorXd> qx(states.size()), wx1(states.size());
    for (std::size_t l = 0; l < states.size(); ++l) {
      const int j = states[l].member->count;
      qx[l] = VectorXd::Zero(j);
      wx1[l] = VectorXd::Zero(j);
    }
    MatrixXd zg(chunk, 2 * cols);
    for (Index i0 = 0; i0 < n; i0 += chunk) {
      const Index len = std::min(chunk, n - i0);
      const auto zc = z.middleCols(i0, len);
      by_group(2 * cols, [&](Index l0, auto group) {
        constexpr int B = decltype(group)::value;
        const double* us[4];
        double* ys[4];
        for (int b = 0; b < B; ++b) {
          const Index col = l0 + b;
          us[b] = col < cols ? &gp.coeffRef(0, col) : &x2.coeffRef(0, col - cols);
          ys[b] = &zg.coeffRef(0, col);
        }
        dots_rm<B>(ys, zc.data(), z.outerStride(), d, len, us);
      });
      for (std::size_t l = 0; l < states.size(); ++l) {
        ComplementState& s = states[l];
        const BatchMember& mb = *s.member;
        const int j = mb.count;
        const auto li = static_cast<Index>(l);
        auto seg = s.x_new.segment(i0, len);
        seg = zg.col(li).head(len) / mb.c;
        if (j > 0) seg.noalias() -= mb.w.leftCols(j).middleRows(i0, len) * gwy[l];
        v(li) += s.x.segment(i0, len).dot(seg);
        sq(li) += seg.squaredNorm();
        resid(li) = std::max(resid(li), max_abs(mb.c * seg - zg.col(cols + li).head(len)));
        if (j > 0) {
          qx[l].noalias() += mb.comps.leftCols(j).middleRows(i0, len).transpose() * seg;
          wx1[l].noalias() += mb.w.leftCols(j).middleRows(i0, len).transpose() * seg;
        }
      }
      by_group(cols, [&](Index l0, auto group) {
        constexpr int B = decltype(group)::value;
        const double* xs[4];
        for (int b = 0; b < B; ++b)
          xs[b] = states[static_cast<std::size_t>(l0 + b)].x_new.data() + i0;
        axpys_rm<B>(&zx_new.coeffRef(0, l0), zx_new.outerStride(), zc.data(), z.outerStride(), d,
                    len, xs);
      });
    }
    std::vector<ComplementState> still;
    for (std::size_t l = 0; l < states.size(); ++l) {
      ComplementState& s = states[l];
      BatchMember& mb = *s.member;
      const int j = mb.count;
      const auto li = static_cast<Index>(l);
      s.x_new.tail(d) = x2.col(li);
      const double value = v(li) + s.x.tail(d).dot(x2.col(li));
      const double norm = std::sqrt(sq(li) + x2.col(li).squaredNorm());
      s.x_new /= norm;
      double dist = resid(li) / norm;
      if (j > 0) dist += max_abs(qx[l]) / norm;
      if (k >= kMaxIterations ||
          ((value - s.prev) / value < kRelativeTolerance && dist < kOrthogonalityTolerance)) {
        mb.comps.col(j) = s.x_new;
        mb.values(j) = value;
        mb.iterations += k;
        continue;
      }
      s.x.swap(s.x_new);
      s.zx = zx_new.col(li) / norm;
      if (j > 0) {
        wx1[l].noalias() += mb.w.leftCols(j).bottomRows(d).transpose() * x2.col(li);
        s.wx = wx1[l] / norm;
      }
      s.prev = value;
      still.push_back(std::move(s));
    }
    states = std::move(still);
  }
}

// Components of every member: component j of all members that still extract is iterated
// together; a member leaves the batch at its capacity or when its stopping rule fires.
std::vector<Components> extract_batch(const StructuredBatch& problem,
                                      std::vector<BatchMember>& members, double stop_ratio) {
  const double trace = problem.trace();
  for (BatchMember& m : members) {
    m.comps = MatrixXd::Zero(problem.rows(), m.capacity);
    m.values = VectorXd::Zero(m.capacity);
    m.w.resize(problem.rows(), std::max(m.capacity - 1, 0));
    m.wtw.resize(std::max(m.capacity - 1, 0), std::max(m.capacity - 1, 0));
    m.fw.resize(problem.factor().cols(), std::max(m.capacity - 1, 0));
    m.done = m.capacity == 0;
  }
  // Z F, shared by every member's iterations through the complement.
  MatrixXd zf;
  if (problem.through_complement() && !members.empty()) {
    zf.resize(problem.d(), problem.factor().cols());
    zf.noalias() = problem.design() * problem.factor();
  }
  for (int j = 0;; ++j) {
    poll_interrupt();
    std::vector<BatchMember*> active;
    for (BatchMember& m : members) {
      if (!m.done) active.push_back(&m);
    }
    if (active.empty()) break;
    if (j > 0) extend_deflation(problem, active);
    if (problem.through_complement()) {
      iterate_complement(problem, active, zf);
    } else {
      iterate_batch(problem, active);
    }
    for (BatchMember* m : active) {
      m->count = j + 1;
      if (m->count == m->capacity || (m->use_stop && m->values(j) / trace < stop_ratio))
        m->done = true;
    }
  }
  std::vector<Components> out;
  out.reserve(members.size());
  for (BatchMember& m : members) {
    Components comp{m.comps.leftCols(m.count), std::move(m.values), m.iterations};
    if (!m.use_stop) comp.max_value.resize(0);
    out.push_back(std::move(comp));
  }
  return out;
}

Components extract_dense(const ConstMatRef& a, const ConstMatRef& b, int max_comp,
                         double stop_ratio, bool use_stop) {
  const MatrixXd m = general_inverse(b.transpose() * b);
  const ConstMatRef m_ref(m);
  const DenseProblem problem{a, b, m_ref};
  return extract(problem, a.diagonal().sum(), max_comp, stop_ratio, use_stop);
}

std::vector<Components> extract_structured(const ResponseGram& gram, const VectorXd& c,
                                           const ConstMatRef& design,
                                           const DesignSpectrum& spectrum,
                                           const std::vector<int>& capacity, double stop_ratio,
                                           bool use_stop) {
  const StructuredBatch problem(gram, design, spectrum);
  std::vector<BatchMember> members(static_cast<std::size_t>(c.size()));
  for (std::size_t l = 0; l < members.size(); ++l) {
    BatchMember& m = members[l];
    m.c = c(static_cast<Index>(l));
    m.inverse = problem.small_inverse(m.c);
    m.capacity = capacity[l];
    m.use_stop = use_stop;
  }
  return extract_batch(problem, members, stop_ratio);
}

}  // namespace

MatrixXd tall_cross(const ConstMatRef& tall, const ConstMatRef& x) {
  MatrixXd out(tall.cols(), x.cols());
  if (x.cols() == 1) {
    out.col(0).noalias() = tall.transpose() * x.col(0);
  } else {
    cross_cm(out, tall.data(), tall.outerStride(), tall.rows(), tall.cols(), x);
  }
  return out;
}

void power_eig_0(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                 const ConstMatRef& proj_inv, double& crit_value, Eigen::Ref<VectorXd> comp_vec) {
  const DenseProblem problem{crit_mat, constr_mat, proj_inv};
  iterate(problem, nullptr, crit_value, comp_vec);
}

void power_eig(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
               const ConstMatRef& proj_inv, MatrixXd prev_comp, double& crit_value,
               Eigen::Ref<VectorXd> comp_vec) {
  const DenseProblem problem{crit_mat, constr_mat, proj_inv};
  const Deflation deflation = make_deflation(problem, prev_comp);
  iterate(problem, &deflation, crit_value, comp_vec);
}

Components cal_comp_without_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                                int max_comp, double stop_ratio) {
  return extract_dense(crit_mat, constr_mat, max_comp, stop_ratio, true);
}

Components cal_comp_with_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                             int max_comp) {
  return extract_dense(crit_mat, constr_mat, max_comp, 0.0, false);
}

MatrixXd ResponseGram::dense() const {
  const double n = static_cast<double>(centred.rows());
  const double t = static_cast<double>(centred.cols());
  MatrixXd g = (centred * centred.transpose() / n) / t;
  return (g + g.transpose()) / 2.0;
}

ResponseGram response_gram(const ConstMatRef& y) {
  ResponseGram out;
  out.centred = y.rowwise() - y.colwise().mean();
  return out;
}

MatrixXd augmented_constraint(double c, const ConstMatRef& design) {
  const Index n = design.cols();
  MatrixXd b(n + design.rows(), n);
  b.topRows(n) = MatrixXd::Identity(n, n) * c;
  b.bottomRows(design.rows()) = -design;
  return b;
}

DesignSpectrum design_spectrum(const ConstMatRef& design) {
  DesignSpectrum out;
  out.of_outer = design.rows() <= design.cols();
  const MatrixXd gram = out.of_outer ? MatrixXd(design * design.transpose())
                                     : MatrixXd(design.transpose() * design);
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(gram);
  out.vectors = eig.eigenvectors();
  // The Gram matrix is positive semi-definite; rounding may leave tiny negative eigenvalues.
  out.values = eig.eigenvalues().cwiseMax(0.0);
  return out;
}

std::vector<Components> extract_components_batch(const ResponseGram& gram, const VectorXd& c,
                                                 const ConstMatRef& design,
                                                 const DesignSpectrum& spectrum, int max_comp,
                                                 double stop_ratio) {
  if (kernel_path() == KernelPath::reference) {
    std::vector<Components> out;
    const MatrixXd a = gram.dense();
    for (Index l = 0; l < c.size(); ++l) {
      out.push_back(
          cal_comp_without_max(a, augmented_constraint(c(l), design), max_comp, stop_ratio));
    }
    return out;
  }
  const std::vector<int> capacity(static_cast<std::size_t>(c.size()),
                                  component_cap(max_comp, design.cols()));
  return extract_structured(gram, c, design, spectrum, capacity, stop_ratio, true);
}

std::vector<Components> extract_fixed_components_batch(const ResponseGram& gram,
                                                       const VectorXd& c,
                                                       const ConstMatRef& design,
                                                       const DesignSpectrum& spectrum,
                                                       const std::vector<int>& counts) {
  require(static_cast<Index>(counts.size()) == c.size(),
          "extract_fixed_components_batch: %i counts for %i ridge levels", counts.size(),
          c.size());
  if (kernel_path() == KernelPath::reference) {
    std::vector<Components> out;
    const MatrixXd a = gram.dense();
    for (Index l = 0; l < c.size(); ++l) {
      out.push_back(cal_comp_with_max(a, augmented_constraint(c(l), design),
                                      counts[static_cast<std::size_t>(l)]));
    }
    return out;
  }
  std::vector<int> capacity;
  for (int count : counts) capacity.push_back(std::max(count, 0));
  return extract_structured(gram, c, design, spectrum, capacity, 0.0, false);
}

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio) {
  return std::move(extract_components_batch(gram, VectorXd::Constant(1, c), design, spectrum,
                                            max_comp, stop_ratio)
                       .front());
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, const DesignSpectrum& spectrum,
                                    int count) {
  return std::move(
      extract_fixed_components_batch(gram, VectorXd::Constant(1, c), design, spectrum, {count})
          .front());
}

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio) {
  return extract_components(gram, c, design, design_spectrum(design), max_comp, stop_ratio);
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count) {
  return extract_fixed_components(gram, c, design, design_spectrum(design), count);
}

}  // namespace qv
