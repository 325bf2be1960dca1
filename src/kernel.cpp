// The component kernel's entry points: each extraction runs on the structured form, or on the
// dense reference form in builds with QUORVANTEL_REFERENCE_KERNEL.
#include "kernel.h"

#include "column_kernels.h"

namespace qv {

MatrixXd tall_cross(const ConstMatRef& tall, const ConstMatRef& x) {
  MatrixXd out(tall.cols(), x.cols());
  // A single column is a plain matrix-vector product, written straight into the result without a
  // temporary.
  if (x.cols() == 1) {
    out.col(0).noalias() = tall.transpose() * x.col(0);
  } else {
    // The stride is passed separately from the row count, so `tall` may be a block whose columns
    // are not adjacent in memory.
    columns::cross_tall(out, tall.data(), tall.outerStride(), tall.rows(), tall.cols(), x);
  }
  return out;
}

// The result is (n + d) x n, so a 2 x 3 design gives a 5 x 3 matrix. For x split into its first n
// entries x1 and last d entries x2, B^T x is c x1 - Z^T x2.
MatrixXd augmented_constraint(double c, const ConstMatRef& design) {
  const Index n = design.cols();
  MatrixXd b(n + design.rows(), n);
  b.topRows(n) = MatrixXd::Identity(n, n) * c;
  b.bottomRows(design.rows()) = -design;
  return b;
}

std::vector<Components> extract_components_batch(const ResponseGram& gram, const VectorXd& c,
                                                 const ConstMatRef& design,
                                                 const DesignSpectrum& spectrum, int max_comp,
                                                 double stop_ratio) {
  if (kernel_path() == KernelPath::reference) {
    std::vector<Components> out;
    // The n x n criterion does not depend on c, so it is formed once for all levels; each level
    // still builds and inverts its own constraint system.
    const MatrixXd a = gram.dense();
    for (Index l = 0; l < c.size(); ++l) {
      out.push_back(
          cal_comp_without_max(a, augmented_constraint(c(l), design), max_comp, stop_ratio));
    }
    return out;
  }
  // Every level gets the same cap, the one the dense extraction applies, so `max_value` has the
  // same length on both paths.
  const std::vector<int> capacity(static_cast<std::size_t>(c.size()),
                                  component_cap(max_comp, design.cols()));
  return extract_structured(gram, c, design, spectrum, capacity, stop_ratio, true);
}

std::vector<Components> component_coordinates_batch(const ResponseGram& gram, const VectorXd& c,
                                                    const ConstMatRef& design,
                                                    const DesignSpectrum& spectrum, int max_comp,
                                                    double stop_ratio) {
  if (kernel_path() == KernelPath::reference) {
    // The dense form has no coordinates-only result, so these components keep all n + d rows.
    // Taking the last d rows gives the coordinates on either path.
    return extract_components_batch(gram, c, design, spectrum, max_comp, stop_ratio);
  }
  const std::vector<int> capacity(static_cast<std::size_t>(c.size()),
                                  component_cap(max_comp, design.cols()));
  return extract_structured(gram, c, design, spectrum, capacity, stop_ratio, true, false);
}

std::vector<Components> extract_fixed_components_batch(const ResponseGram& gram,
                                                       const VectorXd& c,
                                                       const ConstMatRef& design,
                                                       const DesignSpectrum& spectrum,
                                                       const std::vector<int>& counts,
                                                       bool form_leading) {
  // Both paths index `counts` by ridge level, so the lengths must agree before either runs.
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
  // Capacities size matrices and must not be negative. Counts {3, -1} become {3, 0}, and a level
  // with capacity 0 returns no components, as in the dense form.
  for (int count : counts) capacity.push_back(std::max(count, 0));
  // The ratio 0.0 is never consulted because the stopping rule is off; each level runs to its
  // capacity and returns an empty `max_value`.
  return extract_structured(gram, c, design, spectrum, capacity, 0.0, false, form_leading);
}

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              const DesignSpectrum& spectrum, int max_comp, double stop_ratio) {
  // `front()` is an lvalue even in a temporary vector, so without the move the component matrix
  // would be copied.
  return std::move(extract_components_batch(gram, VectorXd::Constant(1, c), design, spectrum,
                                            max_comp, stop_ratio)
                       .front());
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, const DesignSpectrum& spectrum,
                                    int count) {
  // The one-element `{count}` matches the single ridge level, which the length check requires.
  return std::move(
      extract_fixed_components_batch(gram, VectorXd::Constant(1, c), design, spectrum, {count})
          .front());
}

Components extract_components(const ResponseGram& gram, double c, const ConstMatRef& design,
                              int max_comp, double stop_ratio) {
  // The spectrum is independent of c but is decomposed again on each call; for repeated calls on
  // one design, compute it once and use the overload that takes it.
  return extract_components(gram, c, design, design_spectrum(design), max_comp, stop_ratio);
}

Components extract_fixed_components(const ResponseGram& gram, double c,
                                    const ConstMatRef& design, int count) {
  return extract_fixed_components(gram, c, design, design_spectrum(design), count);
}

}  // namespace qv
