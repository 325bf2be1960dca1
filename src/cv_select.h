// Selection rules of the tuning searches: the running minimum from the sentinel, the first strict
// minimum of an error matrix, and the failure when no setting is found.
#ifndef QUORVANTEL_CV_SELECT_H
#define QUORVANTEL_CV_SELECT_H

#include "common.h"

#include <cmath>
#include <vector>

namespace qv {

// Running minimum: starts at the sentinel (+Inf) and only finite, strictly smaller values replace
// it, so ties keep the earliest candidate and non-finite values never win.
struct RunningMin {
  double value = kErrorSentinel;
  bool offer(double candidate) {
    if (std::isfinite(candidate) && candidate < value) {
      value = candidate;
      return true;
    }
    return false;
  }
  bool found() const { return value < kErrorSentinel; }
};
// First strict finite minimum of a matrix scanned column by column, rows in order within a
// column (row and col -1 when no entry is finite).
struct MatrixMin {
  double value = kErrorSentinel;
  Index row = -1;
  Index col = -1;
};
MatrixMin first_min(const ConstMatRef& m);
// The same over the first used_rows[c] rows of each column c only: the other entries are
// placeholders, excluded by position whatever value they hold.
MatrixMin first_min(const ConstMatRef& m, const std::vector<int>& used_rows);

// The error of a fit whose search found no setting with a finite error below the sentinel.
[[noreturn]] void fail_no_finite_error();

}  // namespace qv

#endif  // QUORVANTEL_CV_SELECT_H
