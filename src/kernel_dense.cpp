// The dense reference form of the component kernel: A and B as matrices, M = (B^T B)^-1 formed
// once per extraction. The fits use the structured form (kernel_structured); this one is what
// it is compared with, and what builds with QUORVANTEL_REFERENCE_KERNEL run.
#include "kernel_dense.h"

#include "kernel_iteration.h"

namespace qv {

namespace {

using namespace iteration;  // the stopping rule and helpers shared with the other form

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

Components extract_dense(const ConstMatRef& a, const ConstMatRef& b, int max_comp,
                         double stop_ratio, bool use_stop) {
  const MatrixXd m = general_inverse(b.transpose() * b);
  const ConstMatRef m_ref(m);
  const DenseProblem problem{a, b, m_ref};
  return extract(problem, a.diagonal().sum(), max_comp, stop_ratio, use_stop);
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

}  // namespace qv
