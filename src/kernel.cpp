// Component extraction: projected power iterations for penalized components and their
// sequential extraction.
#include "common.h"

namespace qv {

namespace {

constexpr int kMaxIterations = 40;
constexpr double kRelativeTolerance = 1e-4;
constexpr double kOrthogonalityTolerance = 1e-10;

double max_abs(const VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

// x - B (M (B^T x)), evaluated right to left so no m x m projector is ever formed.
VectorXd remove_constraint_part(const ConstMatRef& b, const ConstMatRef& m, const VectorXd& x) {
  VectorXd bx = b.transpose() * x;
  VectorXd mbx = m * bx;
  VectorXd out = x;
  out.noalias() -= b * mbx;
  return out;
}

// The criterion acts on the leading n_a coordinates only (A zero-padded to order m).
VectorXd apply_criterion(const ConstMatRef& a, const VectorXd& t) {
  VectorXd y = VectorXd::Zero(t.size());
  const Index n_a = a.cols();
  y.head(n_a).noalias() = a * t.head(n_a);
  return y;
}

bool converged(double value, double previous, double orthogonality) {
  return (value - previous) / value < kRelativeTolerance && orthogonality < kOrthogonalityTolerance;
}

MatrixXd general_inverse(const MatrixXd& m) { return m.partialPivLu().inverse(); }

// Q: the leading n_a rows of the components found so far, zero below.
MatrixXd previous_components(const MatrixXd& comps, Index count, Index n_a) {
  MatrixXd q = MatrixXd::Zero(comps.rows(), count);
  q.topRows(n_a) = comps.block(0, 0, n_a, count);
  return q;
}

Components extract(const ConstMatRef& a, const ConstMatRef& b, int max_comp, double stop_ratio,
                   bool use_stop) {
  const MatrixXd m = general_inverse(b.transpose() * b);
  const Index rows = b.rows();
  const Index n_a = a.cols();
  const double trace = a.diagonal().sum();
  const int capacity = std::max(max_comp, 0);
  MatrixXd comps = MatrixXd::Zero(rows, capacity);
  VectorXd values = VectorXd::Zero(capacity);
  int count = 0;
  for (int j = 0; j < capacity; ++j) {
    double value = 0.0;
    if (j == 0) {
      power_eig_0(a, b, m, value, comps.col(0));
    } else {
      power_eig(a, b, m, previous_components(comps, j, n_a), value, comps.col(j));
    }
    values(j) = value;
    count = j + 1;
    if (use_stop && value / trace < stop_ratio) break;
  }
  return Components{comps.leftCols(count), values};
}

}  // namespace

void power_eig_0(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                 const ConstMatRef& proj_inv, double& crit_value, Eigen::Ref<VectorXd> comp_vec) {
  const Index m = constr_mat.rows();
  VectorXd x = VectorXd::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
  double prev = 0.0;
  double v = 0.0;
  for (int k = 1;; ++k) {
    const VectorXd x_old = x;
    const VectorXd t = remove_constraint_part(constr_mat, proj_inv, x_old);
    const VectorXd y = apply_criterion(crit_mat, t);
    x = remove_constraint_part(constr_mat, proj_inv, y);
    v = x_old.dot(x);
    x /= x.norm();
    const double d = max_abs(constr_mat.transpose() * x);
    if (k >= kMaxIterations || converged(v, prev, d)) break;
    prev = v;
  }
  comp_vec = x;
  crit_value = v;
}

void power_eig(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
               const ConstMatRef& proj_inv, MatrixXd prev_comp, double& crit_value,
               Eigen::Ref<VectorXd> comp_vec) {
  const Index m = constr_mat.rows();
  const Index n_a = crit_mat.cols();
  MatrixXd w = prev_comp;
  {
    const MatrixXd bq = constr_mat.transpose() * prev_comp;
    const MatrixXd mbq = proj_inv * bq;
    w.noalias() -= constr_mat * mbq;
  }
  const MatrixXd g = general_inverse(w.transpose() * w);
  const auto q_a = prev_comp.topRows(n_a);
  auto remove_both = [&](const VectorXd& x) {
    VectorXd out = remove_constraint_part(constr_mat, proj_inv, x);
    const VectorXd wx = w.transpose() * x;
    const VectorXd gwx = g * wx;
    out.noalias() -= w * gwx;
    return out;
  };

  VectorXd x = VectorXd::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
  double prev = 0.0;
  double v = 0.0;
  for (int k = 1;; ++k) {
    const VectorXd x_old = x;
    const VectorXd t = remove_both(x_old);
    const VectorXd y = apply_criterion(crit_mat, t);
    x = remove_both(y);
    v = x_old.dot(x);
    x /= x.norm();
    const double d1 = max_abs(constr_mat.transpose() * x);
    const double d2 = max_abs(q_a.transpose() * x.head(n_a));
    if (k >= kMaxIterations || converged(v, prev, d1 + d2)) break;
    prev = v;
  }
  comp_vec = x;
  crit_value = v;
}

Components cal_comp_without_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                                int max_comp, double stop_ratio) {
  return extract(crit_mat, constr_mat, max_comp, stop_ratio, true);
}

Components cal_comp_with_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                             int max_comp) {
  Components out = extract(crit_mat, constr_mat, max_comp, 0.0, false);
  out.max_value.resize(0);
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

MatrixXd augmented_constraint(double c, const ConstMatRef& design) {
  const Index n = design.cols();
  MatrixXd b(n + design.rows(), n);
  b.topRows(n) = MatrixXd::Identity(n, n) * c;
  b.bottomRows(design.rows()) = -design;
  return b;
}

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio) {
  return cal_comp_without_max(gram.dense(), augmented_constraint(c, design), max_comp,
                              stop_ratio);
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count) {
  return cal_comp_with_max(gram.dense(), augmented_constraint(c, design), count);
}

}  // namespace qv
