// The first strict minimum of an error matrix and the failure of a search that found nothing.
#include "cv_select.h"

#include <algorithm>

namespace qv {

MatrixMin first_min(const ConstMatRef& m) {
  return first_min(m, std::vector<int>(static_cast<std::size_t>(m.cols()),
                                       static_cast<int>(m.rows())));
}

MatrixMin first_min(const ConstMatRef& m, const std::vector<int>& used_rows) {
  MatrixMin best;
  RunningMin running;
  for (Index c = 0; c < m.cols(); ++c) {
    const Index rows = std::min<Index>(m.rows(), used_rows[static_cast<std::size_t>(c)]);
    for (Index r = 0; r < rows; ++r) {
      if (running.offer(m(r, c))) {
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
       "non-finite)");
}

}  // namespace qv
