// The component kernel: power iterations, sequential extraction of penalized components in the
// dense and the structured form, the response Gram criterion and the design spectrum.
#ifndef QUORVANTEL_KERNEL_H
#define QUORVANTEL_KERNEL_H

#include "common.h"

#include <vector>

namespace qv {

struct Components {
  MatrixXd beta;       // m x k, column j is component j (unit norm)
  VectorXd max_value;  // length max_comp (capped by component_cap); criterion values, 0 past
                       // the last component
  int iterations = 0;  // power iterations run over all components (for the benchmarks)
};

void power_eig_0(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                 const ConstMatRef& proj_inv, double& crit_value,
                 Eigen::Ref<VectorXd> comp_vec);
void power_eig(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
               const ConstMatRef& proj_inv, MatrixXd prev_comp, double& crit_value,
               Eigen::Ref<VectorXd> comp_vec);
Components cal_comp_without_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                                int max_comp, double stop_ratio);
Components cal_comp_with_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                             int max_comp);

// The criterion every function-on-function fit hands the kernel: the response Gram matrix
// (Yc Yc^T / n) / T of a set of response rows, Yc the rows less their column means.
// It is held through the centred rows, so callers never need to keep n x n matrices.
struct ResponseGram {
  MatrixXd centred;  // Yc, n x T
  MatrixXd dense() const;  // the symmetrized n x n Gram matrix
  Index size() const { return centred.rows(); }
};
ResponseGram response_gram(const ConstMatRef& y);

// Components of the augmented problem with criterion `gram` and constraint [c I ; -Z]
// (Z: d x n). extract_components chooses the count by the stopping rule
// (cal_comp_without_max); extract_fixed_components extracts exactly `count`
// (cal_comp_with_max). Both give the components of the dense routines up to rounding without
// forming any n x n matrix.
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count);

// The part of the augmented problem that does not depend on c: the eigen-decomposition of
// Z Z^T (d <= n) or of Z^T Z (d > n). Fits compute it once per design (per tau and per fold)
// and pass it to every extraction over the lambda grid.
struct DesignSpectrum {
  MatrixXd vectors;
  VectorXd values;
  bool of_outer = true;  // decomposes Z Z^T
};
DesignSpectrum design_spectrum(const ConstMatRef& design);
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, const DesignSpectrum& spectrum,
                                    int count);
// The same for several ridge levels c(l) of one design at once: element l is what the single
// call with c(l) returns (up to rounding), but every iteration passes once over the design for
// all levels. `counts` gives each level's count.
std::vector<Components> extract_components_batch(const ResponseGram& gram, const VectorXd& c,
                                                 const ConstMatRef& design,
                                                 const DesignSpectrum& spectrum, int max_comp,
                                                 double stop_ratio);
std::vector<Components> extract_fixed_components_batch(const ResponseGram& gram,
                                                       const VectorXd& c,
                                                       const ConstMatRef& design,
                                                       const DesignSpectrum& spectrum,
                                                       const std::vector<int>& counts);

// Which form extract_components uses. Builds with QUORVANTEL_REFERENCE_KERNEL defined run the
// fits on the dense routines; they exist to compare and benchmark the two forms.
enum class KernelPath { structured, reference };
constexpr KernelPath kernel_path() {
#ifdef QUORVANTEL_REFERENCE_KERNEL
  return KernelPath::reference;
#else
  return KernelPath::structured;
#endif
}
// tall^T x for a long column-major `tall` (n x w) and a few columns x (n x k): one read of
// `tall` serves four columns of x, where a matrix product would first repack `tall`.
MatrixXd tall_cross(const ConstMatRef& tall, const ConstMatRef& x);
// The augmented constraint matrix [c I ; -Z].
MatrixXd augmented_constraint(double c, const ConstMatRef& design);

}  // namespace qv

#endif  // QUORVANTEL_KERNEL_H
