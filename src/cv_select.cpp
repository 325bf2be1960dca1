// The first strict minimum of an error matrix and the failure of a search that found nothing.
#include "cv_select.h"

namespace qv {

MatrixMin first_min(const ConstMatRef& m) {
  MatrixMin best;
  for (Index c = 0; c < m.cols(); ++c) {
    for (Index r = 0; r < m.rows(); ++r) {
      if (m(r, c) < best.value) {
        best.value = m(r, c);
        best.row = r;
        best.col = c;
      }
    }
  }
  return best;
}

[[noreturn]] void fail_no_finite_error() {
  fail("no tuning setting gave a finite cross-validation error (every summed error is "
       "non-finite or at least 1e20)");
}

}  // namespace qv
