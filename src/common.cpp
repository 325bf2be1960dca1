// The shape checks, the text of R integers in messages and the component cap.
#include "common.h"

#include <algorithm>

namespace qv {

void require_rows(const char* what, Index got, Index expected) {
  require(got == expected, "%s: expected %i rows, got %i", what, expected, got);
}

void require_cols(const char* what, Index got, Index expected) {
  require(got == expected, "%s: expected %i columns, got %i", what, expected, got);
}

void require_square(const char* what, Index rows, Index cols) {
  require(rows == cols, "%s: expected a square matrix, got %i x %i", what, rows, cols);
}

void require_nonempty(const char* what, Index size) {
  require(size > 0, "%s: must not be empty", what);
}

void require_at_least(const char* what, double value, double bound) {
  require(value >= bound, "%s: must be at least %s, got %s", what, bound, value);
}

std::string int_text(int value) {
  return value == kNaInteger ? std::string("NA") : std::to_string(value);
}

void require_int_at_least(const char* what, int value, int bound) {
  require(value != kNaInteger && value >= bound, "%s: must be at least %i, got %s", what, bound,
          int_text(value));
}

int component_cap(int max_comp, Index n_obs) {
  return static_cast<int>(std::min<Index>(std::max(max_comp, 0), std::max<Index>(n_obs, 1)));
}

int capped_max_comp(int max_comp, Index n_obs) {
  require_int_at_least("argument 'max_comp'", max_comp, 1);
  return component_cap(max_comp, n_obs);
}

}  // namespace qv
