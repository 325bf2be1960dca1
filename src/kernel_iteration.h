// The power iteration's stopping rule and the small helpers shared by the dense and the
// structured forms of the component kernel, so that both stop alike.
#ifndef QUORVANTEL_KERNEL_ITERATION_H
#define QUORVANTEL_KERNEL_ITERATION_H

#include "common.h"

namespace qv {
namespace iteration {

// At most 40 iterations; otherwise a stop when the signed relative change of the criterion is
// below 1e-4 and the iterate is orthogonal to the constraints (and the earlier components) to
// 1e-10.
constexpr int kMaxIterations = 40;
constexpr double kRelativeTolerance = 1e-4;
constexpr double kOrthogonalityTolerance = 1e-10;

inline double max_abs(const VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

inline MatrixXd general_inverse(const MatrixXd& m) { return m.partialPivLu().inverse(); }

}  // namespace iteration
}  // namespace qv

#endif  // QUORVANTEL_KERNEL_ITERATION_H
