// The component kernel's entry points for the fits: the extractions they call, which run on
// the structured form (kernel_structured) or, in reference builds, on the dense form
// (kernel_dense); the augmented constraint and one tall product.
#ifndef QUORVANTEL_KERNEL_H
#define QUORVANTEL_KERNEL_H

#include "common.h"
#include "kernel_dense.h"
#include "kernel_structured.h"

#include <vector>

namespace qv {

// Components of the augmented problem with criterion `gram` and constraint [c I ; -Z]
// (Z: d x n). extract_components chooses the count by the stopping rule
// (cal_comp_without_max); extract_fixed_components extracts exactly `count`
// (cal_comp_with_max). Both give the components of the dense routines up to rounding without
// forming any n x n matrix.
Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio);
Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count);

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
// The components extract_components_batch gives each ridge level, where the kernel holds them
// through their coordinates (d <= n) as those alone (the last d rows; complement_leading forms
// the leading parts to the same digits): a search keeps every level's, the count and the
// criterion values, without n-sized storage.
std::vector<Components> component_coordinates_batch(const ResponseGram& gram, const VectorXd& c,
                                                    const ConstMatRef& design,
                                                    const DesignSpectrum& spectrum, int max_comp,
                                                    double stop_ratio);
// Without `form_leading`, a design with d <= n gives each component's coordinates only (the
// last d rows; see extract_structured), whose leading parts complement_leading forms.
std::vector<Components> extract_fixed_components_batch(const ResponseGram& gram,
                                                       const VectorXd& c,
                                                       const ConstMatRef& design,
                                                       const DesignSpectrum& spectrum,
                                                       const std::vector<int>& counts,
                                                       bool form_leading = true);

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
