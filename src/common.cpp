// The shape checks, the text of R integers in messages, the component cap and row and column
// selection.
#include "common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace qv {

namespace {

// The messages print Index counts through %i because format streams each argument, so the wide
// type is no mismatch. The null test on reason picks the shorter message, as a null char pointer
// must not reach a stream.
void require_count(const char* what, Index got, Index expected, const char* unit,
                   const char* reason) {
  if (got == expected) return;
  if (reason != nullptr) fail("%s: expected %i %s (%s), got %i", what, expected, unit, reason, got);
  fail("%s: expected %i %s, got %i", what, expected, unit, got);
}

}  // namespace

void require_rows(const char* what, Index got, Index expected, const char* reason) {
  require_count(what, got, expected, "rows", reason);
}

void require_cols(const char* what, Index got, Index expected, const char* reason) {
  require_count(what, got, expected, "columns", reason);
}

void require_square(const char* what, Index rows, Index cols) {
  require(rows == cols, "%s: expected a square matrix, got %i x %i", what, rows, cols);
}

void require_dims(const std::string& what, Index rows, Index cols, Index expected_rows,
                  Index expected_cols) {
  require(rows == expected_rows && cols == expected_cols,
          "%s: expected a %i x %i matrix, got %i x %i", what, expected_rows, expected_cols, rows,
          cols);
}

void require_nonempty(const char* what, Index size) {
  require(size > 0, "%s: must not be empty", what);
}

void require_at_least(const char* what, double value, double bound) {
  // Written as value >= bound so that NaN, for which every comparison is false, fails too.
  require(value >= bound, "%s: must be at least %s, got %s", what, bound, value);
}

std::string int_text(int value) {
  return value == kNaInteger ? std::string("NA") : std::to_string(value);
}

void require_int_at_least(const char* what, int value, int bound) {
  // NA is the smallest int, so the separate test only matters when bound is that same value.
  require(value != kNaInteger && value >= bound, "%s: must be at least %i, got %s", what, bound,
          int_text(value));
}

int component_cap(int max_comp, Index n_obs) {
  // A negative max_comp becomes 0 and n_obs counts as at least 1: 50 components for 20
  // observations give 20, and for 0 observations 1. The minimum never exceeds the int it started
  // from, so the cast back cannot overflow.
  return static_cast<int>(std::min<Index>(std::max(max_comp, 0), std::max<Index>(n_obs, 1)));
}

int capped_max_comp(int max_comp, Index n_obs) {
  // Must run before the cap, which would quietly turn NA or a negative value into 0.
  require_int_at_least("argument 'max_comp'", max_comp, 1);
  return component_cap(max_comp, n_obs);
}

std::string number_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  std::string text = buffer;
  // C writes at least two exponent digits ("1e-06"); the messages write "1e-6".
  const std::size_t e = text.find('e');
  // Skips the 'e' and the exponent's sign, then drops leading zeros but keeps the last digit:
  // "1e-06" becomes "1e-6", while "1e+10" stays.
  if (e != std::string::npos && e + 2 < text.size()) {
    const std::size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

void require_positive_pivots(const ConstVecRef& pivots, const std::string& penalty,
                             const char* param, double value) {
  // maxCoeff and minCoeff need at least one entry, so an empty set of pivots passes here.
  if (pivots.size() == 0) return;
  const double largest = pivots.cwiseAbs().maxCoeff();
  // Four pivots with largest magnitude 2 give a floor of 8 epsilon, about 1.8e-15. The comparison
  // below is strict, so pivots that are all zero (floor 0) still fail.
  const double floor = largest * static_cast<double>(pivots.size()) *
                       std::numeric_limits<double>::epsilon();
  require(std::isfinite(largest) && pivots.minCoeff() > floor,
          "%s is not positive definite for %s = %s", penalty, param, number_text(value));
}

MatrixXd zero_matrix(Index rows, Index cols, const char* what) {
  try {
    return MatrixXd::Zero(rows, cols);
  } catch (const std::bad_alloc&) {
    // The byte count is multiplied in double, since the product of two huge Index values could
    // overflow. fail never returns, so no return is needed after it.
    fail("%s: cannot allocate a %i x %i matrix (%s bytes)", what, rows, cols,
         number_text(static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double)));
  }
}

MatrixXd select_rows(const ConstMatRef& m, const std::vector<Index>& rows) {
  MatrixXd out;
  select_rows(m, rows, out);
  return out;
}

// The indices are used unchecked, and a repeated index copies its row again. out must not be the
// matrix behind m, because resize may release its storage.
void select_rows(const ConstMatRef& m, const std::vector<Index>& rows, MatrixXd& out) {
  // Column by column: the copy then writes contiguously and reads within one column at a time
  // (a row of a column-major matrix touches one cache line per column).
  out.resize(static_cast<Index>(rows.size()), m.cols());
  for (Index j = 0; j < m.cols(); ++j) {
    const double* src = m.col(j).data();
    double* dst = out.col(j).data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = src[rows[i]];
  }
}

VectorXd row_sums(const ConstMatRef& m) {
  // Without columns there is no column 0 to start the sum from.
  if (m.cols() == 0) return VectorXd::Zero(m.rows());
  VectorXd out = m.col(0);
  for (Index j = 1; j < m.cols(); ++j) out += m.col(j);
  return out;
}

VectorXd row_means(const ConstMatRef& m) {
  // A matrix without columns gives 0/0, hence NaN in each row, so callers need at least one
  // column.
  return row_sums(m) / static_cast<double>(m.cols());
}

MatrixXd select_cols(const ConstMatRef& m, const std::vector<Index>& cols) {
  MatrixXd out;
  select_cols(m, cols, out);
  return out;
}

void select_cols(const ConstMatRef& m, const std::vector<Index>& cols, MatrixXd& out) {
  out.resize(m.rows(), static_cast<Index>(cols.size()));
  for (std::size_t i = 0; i < cols.size(); ++i) out.col(static_cast<Index>(i)) = m.col(cols[i]);
}

}  // namespace qv
