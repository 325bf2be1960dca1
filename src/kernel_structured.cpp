// The structured form of the component kernel, the one the fits use: A = F F^T through its
// factor F (n x T) and B = [c I ; -Z] through c and Z (d x n). The orthogonal complement of the
// columns of B is {[Z^T g / c ; g] : g in R^d}, so the projection off B needs only the d x d
// system c^2 I + Z Z^T, whose eigen-decomposition does not depend on c and is shared across
// lambda. Nothing of order n x n is formed. The extractions for several values of c on one
// design run as a batch. Through the complement (d <= n) the iterations run on d coordinates
// and pass over the observations only to form a component when its stopping test is due; the
// direct projection (d > n) passes once over the data per iteration for all members.
#include "kernel_structured.h"

#include "column_kernels.h"
#include "kernel_iteration.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

using namespace iteration;  // the stopping rule and helpers shared with the other form

// The products of the batch with a tall matrix (the column kernels' tall products): F or Z^T.
// dst (width x L) = F^T x, F column-major n x width.
template <typename Dst, typename X>
void tall_reduce(Dst& dst, const MatrixXd& f, const X& x) {
  columns::cross_tall(dst, f.data(), f.outerStride(), f.rows(), f.cols(), x);
}
// dst (n x L) = F u.
template <typename Dst, typename U>
void tall_map(Dst& dst, const MatrixXd& f, const U& u) {
  columns::combine_tall(dst, f.data(), f.outerStride(), f.rows(), f.cols(), u);
}
// dst (d x L) = Z x, for Z^T given as the tall matrix.
template <typename Dst, typename X>
void tall_reduce(Dst& dst, const Eigen::Transpose<const ConstMatRef>& zt, const X& x) {
  const ConstMatRef& z = zt.nestedExpression();
  columns::reduce_design(dst, z.data(), z.outerStride(), z.rows(), z.cols(), x);
}
// dst (n x L) = Z^T u.
template <typename Dst, typename U>
void tall_map(Dst& dst, const Eigen::Transpose<const ConstMatRef>& zt, const U& u) {
  const ConstMatRef& z = zt.nestedExpression();
  columns::map_design(dst, z.data(), z.outerStride(), z.rows(), z.cols(), u);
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
  // W, the projections off B of the earlier components' leading parts: as m-vectors for the
  // direct projection, through their complement coordinates h (and R h) otherwise.
  MatrixXd w;        // m x capacity
  MatrixXd h, rh;    // d x capacity
  MatrixXd ra;       // d x capacity: R times each component's coordinates
  MatrixXd wtw;      // capacity x capacity: W^T W, filled to count x count
  MatrixXd g;        // (W^T W)^-1 of the first count columns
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

// Adds the latest component of every member to its deflation (direct projection): W gains the
// projection of that component's leading part, W^T W a row and a column, and G is inverted
// afresh (j x j).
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
  for (std::size_t l = 0; l < members.size(); ++l) {
    BatchMember& m = *members[l];
    const int j = m.count;
    m.w.col(j - 1) = w_new.col(static_cast<Index>(l));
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

// Through the complement (d <= n) every vector the iteration keeps lies in the complement of
// the columns of B, {[Z^T g / c ; g] : g in R^d}: the iterates after the first, the earlier
// components and their projections W. Each is held through its coordinates g. With R the
// triangle of the thin QR of Z^T, inner products are (R g).(R g') / c^2 + g.g', and the
// criterion reaches F only through Z F, so an iteration costs O(d (d + T + j)) whatever n is.
// B^T x vanishes for every such vector, so the stopping test's orthogonality is that of the
// leading parts to the earlier components', (R g_i).(R g) / c^2. A component's leading part is
// formed (one pass over Z for every member) only when the caller asks for the components.
// R comes from the QR of Z^T rather than from Z Z^T: lambda reaches 1e-10 and the Gram
// matrix's rounding, divided by c^2, would reach the inner products unreduced.
struct ComplementFrame {
  MatrixXd zf;        // Z F (d x T)
  MatrixXd triangle;  // R (d x d), Z^T = Q R
  VectorXd z_sums;    // Z 1
};

// R of Z^T's thin QR, by chunks of observations stacked under the R so far, so that no n x d
// copy of the design is made.
MatrixXd design_triangle(const ConstMatRef& z) {
  const Index d = z.rows(), n = z.cols();
  const Index chunk = std::max<Index>(4 * d, 2048);
  MatrixXd stack(d + chunk, d);
  MatrixXd r = MatrixXd::Zero(d, d);
  for (Index i0 = 0; i0 < n; i0 += chunk) {
    const Index len = std::min(chunk, n - i0);
    stack.topRows(d) = r;
    stack.middleRows(d, len) = z.middleCols(i0, len).transpose();
    const Eigen::HouseholderQR<MatrixXd> qr(stack.topRows(d + len));
    r = qr.matrixQR().topRows(d).triangularView<Eigen::Upper>();
  }
  return r;
}

ComplementFrame complement_frame(const StructuredBatch& problem) {
  ComplementFrame out;
  out.zf.resize(problem.d(), problem.factor().cols());
  out.zf.noalias() = problem.design() * problem.factor();
  out.triangle = design_triangle(problem.design());
  out.z_sums = row_sums(problem.design());
  return out;
}

// The inner product of two complement vectors given by their coordinates g, g' and R g, R g'.
double complement_dot(double c, const VectorXd& g, const VectorXd& rg, const VectorXd& g2,
                      const VectorXd& rg2) {
  return rg.dot(rg2) / (c * c) + g.dot(g2);
}

// Adds the latest component of every member to its deflation through the complement: W's new
// column is the projection off B of the component's leading part, whose coordinates are
// (c^2 I + Z Z^T)^-1 Z Z^T a for the component's coordinates a, with Z Z^T a as R^T (R a).
void extend_coordinates(const ComplementFrame& frame, const std::vector<BatchMember*>& members) {
  const MatrixXd& r = frame.triangle;
  for (BatchMember* mp : members) {
    BatchMember& m = *mp;
    const int j = m.count;
    const double c = m.c;
    const VectorXd a = m.comps.col(j - 1).tail(r.rows());
    const VectorXd zza = r.transpose() * (r * a);
    m.h.col(j - 1).noalias() = m.inverse * zza;
    m.rh.col(j - 1).noalias() = r * m.h.col(j - 1);
    VectorXd cross(j);
    for (int i = 0; i < j; ++i) {
      cross(i) = complement_dot(c, m.h.col(i), m.rh.col(i), m.h.col(j - 1), m.rh.col(j - 1));
    }
    m.wtw.row(j - 1).head(j) = cross.transpose();
    m.wtw.col(j - 1).head(j) = cross;
    m.g = general_inverse(m.wtw.topLeftCorner(j, j));
  }
}

struct ComplementState {
  BatchMember* member;
  VectorXd g, rg;  // the iterate's coordinates (unit norm) and R g, after the first iteration
  double prev = 0.0;
};

// The next component of every member, iterated on coordinates; written to its column of the
// member's components (coordinates in the last d rows, the leading part when it is formed).
void iterate_complement(const StructuredBatch& problem, const std::vector<BatchMember*>& active,
                        const ComplementFrame& frame, bool form_leading) {
  const Index d = problem.d(), m = problem.rows();
  const MatrixXd& zf = frame.zf;
  const MatrixXd& r = frame.triangle;
  const double start = 1.0 / std::sqrt(static_cast<double>(m));
  std::vector<ComplementState> states;
  for (BatchMember* member : active) states.push_back(ComplementState{member, {}, {}, 0.0});
  for (int k = 1; !states.empty(); ++k) {
    std::vector<ComplementState> still;
    for (ComplementState& s : states) {
      BatchMember& mb = *s.member;
      const int j = mb.count;
      const double c = mb.c;
      const auto h = mb.h.leftCols(j);
      // t = P x: the start's projection off B; later iterates already lie in the complement.
      VectorXd t;
      VectorXd wx;
      if (k == 1) {
        VectorXd rhs = (c * start) * frame.z_sums;
        rhs.array() += c * c * start;
        t.noalias() = mb.inverse * rhs;
        wx = start * (h.transpose() * frame.z_sums / c + h.transpose() * VectorXd::Ones(d));
      } else {
        t = s.g;
        wx = mb.rh.leftCols(j).transpose() * s.rg / (c * c) + h.transpose() * s.g;
      }
      if (j > 0) t.noalias() -= h * (mb.g * wx);
      // y = A t = [F u ; 0]; its projection off B, less its part along W.
      VectorXd u = zf.transpose() * t;
      u /= c;
      u *= problem.inv_scale2();
      VectorXd rhs2 = zf * u;
      rhs2 *= c;
      VectorXd x = mb.inverse * rhs2;
      if (j > 0) {
        const VectorXd wy = h.transpose() * rhs2 / (c * c);
        x.noalias() -= h * (mb.g * wy);
      }
      VectorXd rx = r * x;
      const double value = k == 1 ? start * (frame.z_sums.dot(x) / c + x.sum())
                                  : complement_dot(c, s.g, s.rg, x, rx);
      const double norm = std::sqrt(rx.squaredNorm() / (c * c) + x.squaredNorm());
      x /= norm;
      rx /= norm;
      bool stop = k >= kMaxIterations;
      if (!stop && (value - s.prev) / value < kRelativeTolerance) {
        const double dist =
            j > 0 ? max_abs(VectorXd(mb.ra.leftCols(j).transpose() * rx)) / (c * c) : 0.0;
        stop = dist < kOrthogonalityTolerance;
      }
      if (stop) {
        mb.comps.col(j).tail(d) = x;
        mb.ra.col(j) = rx;
        mb.values(j) = value;
        mb.iterations += k;
        continue;
      }
      s.g = std::move(x);
      s.rg = std::move(rx);
      s.prev = value;
      still.push_back(std::move(s));
    }
    states = std::move(still);
  }
  if (!form_leading) return;
  // The leading parts Z^T g / c of the new components, one pass over Z for all members.
  const Index n = problem.n();
  const auto cols = static_cast<Index>(active.size());
  MatrixXd coords(d, cols);
  for (Index l = 0; l < cols; ++l) {
    const BatchMember& mb = *active[static_cast<std::size_t>(l)];
    coords.col(l) = mb.comps.col(mb.count).tail(d);
  }
  // Through the column kernel even for one member, so that a member's digits do not depend on
  // the size of its batch (nor on whether complement_leading forms them later).
  MatrixXd leading(n, cols);
  tall_map(leading, problem.design().transpose(), coords);
  for (Index l = 0; l < cols; ++l) {
    BatchMember& mb = *active[static_cast<std::size_t>(l)];
    mb.comps.col(mb.count).head(n) = leading.col(l) / mb.c;
  }
}

// Components of every member: component j of all members that still extract is iterated
// together; a member leaves the batch at its capacity or when its stopping rule fires.
std::vector<Components> extract_batch(const StructuredBatch& problem,
                                      std::vector<BatchMember>& members, double stop_ratio,
                                      bool form_leading) {
  // Without the leading parts (through the complement only) a component is its coordinates.
  const bool leading = form_leading || !problem.through_complement();
  const double trace = problem.trace();
  for (BatchMember& m : members) {
    // Columns are written before they are read, so new storage is not zero-filled: columns
    // past the count are never touched, and their pages never become resident.
    m.comps.resize(leading ? problem.rows() : problem.d(), m.capacity);
    m.values = VectorXd::Zero(m.capacity);
    const Index deflation = std::max(m.capacity - 1, 0);
    if (problem.through_complement()) {
      m.h.resize(problem.d(), deflation);
      m.rh.resize(problem.d(), deflation);
      m.ra.resize(problem.d(), m.capacity);
    } else {
      m.w.resize(problem.rows(), deflation);
    }
    m.wtw.resize(deflation, deflation);
    m.done = m.capacity == 0;
  }
  // Z F, R and Z 1, shared by every member's iterations through the complement.
  ComplementFrame frame;
  if (problem.through_complement() && !members.empty()) frame = complement_frame(problem);
  for (int j = 0;; ++j) {
    poll_interrupt();
    std::vector<BatchMember*> active;
    for (BatchMember& m : members) {
      if (!m.done) active.push_back(&m);
    }
    if (active.empty()) break;
    if (problem.through_complement()) {
      if (j > 0) extend_coordinates(frame, active);
      iterate_complement(problem, active, frame, leading);
    } else {
      if (j > 0) extend_deflation(problem, active);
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
    // Dropping the unused columns of a column-major matrix keeps its storage (no copy).
    m.comps.conservativeResize(Eigen::NoChange, m.count);
    Components comp{std::move(m.comps), std::move(m.values), m.iterations};
    if (!m.use_stop) comp.max_value.resize(0);
    out.push_back(std::move(comp));
  }
  return out;
}

}  // namespace

std::vector<Components> extract_structured(const ResponseGram& gram, const VectorXd& c,
                                           const ConstMatRef& design,
                                           const DesignSpectrum& spectrum,
                                           const std::vector<int>& capacity, double stop_ratio,
                                           bool use_stop, bool form_leading) {
  const StructuredBatch problem(gram, design, spectrum);
  std::vector<BatchMember> members(static_cast<std::size_t>(c.size()));
  for (std::size_t l = 0; l < members.size(); ++l) {
    BatchMember& m = members[l];
    m.c = c(static_cast<Index>(l));
    m.inverse = problem.small_inverse(m.c);
    m.capacity = capacity[l];
    m.use_stop = use_stop;
  }
  return extract_batch(problem, members, stop_ratio, form_leading);
}

MatrixXd complement_leading(const ConstMatRef& design, const ConstMatRef& coords, double c) {
  return complement_leading(design, coords, VectorXd::Constant(coords.cols(), c));
}

MatrixXd complement_leading(const ConstMatRef& design, const ConstMatRef& coords,
                            const VectorXd& c) {
  MatrixXd out(design.cols(), coords.cols());
  tall_map(out, design.transpose(), coords);
  for (Index j = 0; j < out.cols(); ++j) out.col(j) /= c(j);
  return out;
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

ResponseGram response_gram_in_place(MatrixXd&& y) {
  ResponseGram out;
  out.centred = std::move(y);
  const Eigen::RowVectorXd mean = out.centred.colwise().mean();
  out.centred.rowwise() -= mean;
  return out;
}

ResponseGram response_gram_of_rows(const ConstMatRef& y, const std::vector<Index>& rows) {
  ResponseGram out;
  response_gram_of_rows(y, rows, out);
  return out;
}

void response_gram_of_rows(const ConstMatRef& y, const std::vector<Index>& rows,
                           ResponseGram& out) {
  out.centred.resize(static_cast<Index>(rows.size()), y.cols());
  for (Index j = 0; j < y.cols(); ++j) {
    const double* src = y.col(j).data();
    auto col = out.centred.col(j);
    for (std::size_t i = 0; i < rows.size(); ++i) col(static_cast<Index>(i)) = src[rows[i]];
    // The column's mean as colwise().mean() takes it (the column's own sum).
    const double mean = col.mean();
    col.array() -= mean;
  }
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

}  // namespace qv
