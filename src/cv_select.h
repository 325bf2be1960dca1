// Selection rules of the tuning searches: the running minimum from the sentinel, the first strict
// minimum of an error matrix, and the failure when no setting is found.
#ifndef QUORVANTEL_CV_SELECT_H
#define QUORVANTEL_CV_SELECT_H

#include "common.h"

namespace qv {

// Running minimum: starts at the sentinel and only strictly smaller values replace it, so ties keep
// the earliest candidate and non-finite values never win.
struct RunningMin {
  double value = kErrorSentinel;
  bool offer(double candidate) {
    if (candidate < value) {
      value = candidate;
      return true;
    }
    return false;
  }
  bool found() const { return value < kErrorSentinel; }
};
// First strict minimum of a matrix scanned column by column, rows in order within a column.
struct MatrixMin {
  double value = kErrorSentinel;
  Index row = -1;
  Index col = -1;
};
MatrixMin first_min(const ConstMatRef& m);

// The error of a fit whose search found no setting with a finite error below the sentinel.
[[noreturn]] void fail_no_finite_error();

}  // namespace qv

#endif  // QUORVANTEL_CV_SELECT_H
