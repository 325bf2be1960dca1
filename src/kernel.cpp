// Component extraction: projected power iterations for penalized components and their
// sequential extraction.
//
// One iteration scheme serves two representations of the problem. The dense form takes the
// criterion A and the constraint B as matrices and forms M = (B^T B)^-1 once per extraction.
// The structured form is what the fits use: A = F F^T through its factor F (n x T) and
// B = [c I ; -Z] through c and Z (d x n). The orthogonal complement of the columns of B is
// {[Z^T g / c ; g] : g in R^d}, so the projection off B needs only the d x d system
// c^2 I + Z Z^T, whose eigen-decomposition does not depend on c and is shared across lambda.
// Nothing of order n x n is formed; one iteration costs O((n + d)(d + T + j)).
#include "kernel.h"

namespace qv {

namespace {

constexpr int kMaxIterations = 40;
constexpr double kRelativeTolerance = 1e-4;
constexpr double kOrthogonalityTolerance = 1e-10;

double max_abs(const VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

MatrixXd general_inverse(const MatrixXd& m) { return m.partialPivLu().inverse(); }

// Dense problem: A and B as given, M = (B^T B)^-1.
struct DenseProblem {
  const ConstMatRef& a;
  const ConstMatRef& b;
  const ConstMatRef& m;

  Index rows() const { return b.rows(); }
  Index leading() const { return a.cols(); }
  // x - B (M (B^T x)), evaluated right to left so no m x m projector is ever formed.
  MatrixXd project(const MatrixXd& x) const {
    const MatrixXd bx = b.transpose() * x;
    const MatrixXd mbx = m * bx;
    MatrixXd out = x;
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

// Structured problem: A = F F^T, B = [c I ; -Z].
struct StructuredProblem {
  const MatrixXd& factor;  // F, n x T
  double c;
  const ConstMatRef& z;  // d x n
  // Projection off B, either through the complement (d <= n: needs (c^2 I_d + Z Z^T)^-1)
  // or directly (d > n: M = (c^2 I_n + Z^T Z)^-1, small because n is).
  bool through_complement;
  MatrixXd small_inverse;

  Index n() const { return z.cols(); }
  Index d() const { return z.rows(); }
  Index rows() const { return n() + d(); }
  Index leading() const { return n(); }

  MatrixXd project(const MatrixXd& x) const {
    const auto x1 = x.topRows(n());
    const auto x2 = x.bottomRows(d());
    MatrixXd out(x.rows(), x.cols());
    if (through_complement) {
      MatrixXd rhs = z * x1;
      rhs *= c;
      rhs.noalias() += (c * c) * x2;
      const MatrixXd g = small_inverse * rhs;
      out.topRows(n()).noalias() = z.transpose() * g;
      out.topRows(n()) /= c;
      out.bottomRows(d()) = g;
    } else {
      MatrixXd btx = c * x1;
      btx.noalias() -= z.transpose() * x2;
      const MatrixXd mbx = small_inverse * btx;
      out.topRows(n()) = x1 - c * mbx;
      out.bottomRows(d()) = x2;
      out.bottomRows(d()).noalias() += z * mbx;
    }
    return out;
  }
  VectorXd constraint_part(const VectorXd& x) const {
    VectorXd out = c * x.head(n());
    out.noalias() -= z.transpose() * x.tail(d());
    return out;
  }
  VectorXd criterion(const VectorXd& t) const {
    VectorXd y = VectorXd::Zero(t.size());
    const VectorXd ft = factor.transpose() * t.head(n());
    y.head(n()).noalias() = factor * ft;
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
void iterate(const Problem& problem, const Deflation* deflation, double& crit_value,
             Eigen::Ref<VectorXd> comp_vec) {
  const Index m = problem.rows();
  const Index n_a = problem.leading();
  VectorXd x = VectorXd::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
  double prev = 0.0;
  double v = 0.0;
  for (int k = 1;; ++k) {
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
  for (int j = 0; j < capacity; ++j) {
    poll_interrupt();
    double value = 0.0;
    if (j == 0) {
      iterate(problem, nullptr, value, comps.col(0));
    } else {
      const Deflation deflation =
          make_deflation(problem, previous_components(comps, j, problem.leading()));
      iterate(problem, &deflation, value, comps.col(j));
    }
    values(j) = value;
    count = j + 1;
    if (use_stop && value / trace < stop_ratio) break;
  }
  Components out{comps.leftCols(count), values};
  if (!use_stop) out.max_value.resize(0);
  return out;
}

Components extract_dense(const ConstMatRef& a, const ConstMatRef& b, int max_comp,
                         double stop_ratio, bool use_stop) {
  const MatrixXd m = general_inverse(b.transpose() * b);
  const ConstMatRef m_ref(m);
  const DenseProblem problem{a, b, m_ref};
  return extract(problem, a.diagonal().sum(), max_comp, stop_ratio, use_stop);
}

Components extract_structured(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio,
                              bool use_stop) {
  const VectorXd shifted = (spectrum.values.array() + c * c).inverse().matrix();
  const MatrixXd small_inverse =
      spectrum.vectors * shifted.asDiagonal() * spectrum.vectors.transpose();
  const double scale = std::sqrt(static_cast<double>(gram.centred.rows()) *
                                 static_cast<double>(gram.centred.cols()));
  const MatrixXd factor = gram.centred / scale;
  const StructuredProblem problem{factor, c, design, spectrum.of_outer, small_inverse};
  return extract(problem, factor.squaredNorm(), max_comp, stop_ratio, use_stop);
}

}  // namespace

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

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio) {
  if (kernel_path() == KernelPath::reference) {
    return cal_comp_without_max(gram.dense(), augmented_constraint(c, design), max_comp,
                                stop_ratio);
  }
  return extract_structured(gram, c, design, spectrum, max_comp, stop_ratio, true);
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, const DesignSpectrum& spectrum,
                                    int count) {
  if (kernel_path() == KernelPath::reference) {
    return cal_comp_with_max(gram.dense(), augmented_constraint(c, design), count);
  }
  return extract_structured(gram, c, design, spectrum, count, 0.0, false);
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
