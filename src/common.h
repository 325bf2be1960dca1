// Core basics every numerical unit shares: Eigen type names, the input error and its message
// formatting, the shape checks, R's missing integer, the selection sentinel, the component cap
// and row and column selection.
#ifndef QUORVANTEL_COMMON_H
#define QUORVANTEL_COMMON_H

#include <Eigen/Dense>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::MatrixXi;
using Eigen::VectorXd;
using Eigen::VectorXi;
using ConstMatRef = Eigen::Ref<const MatrixXd>;
using ConstVecRef = Eigen::Ref<const VectorXd>;
using ConstMapMat = Eigen::Map<const MatrixXd>;

// Every running minimum of a tuning search starts here (+Inf) and only finite, strictly smaller
// errors replace it, so every finite error can be chosen, however large the responses make it
// (a start at 1e20 refused every setting of responses of about 1e10), and a setting counts as
// found only when its error is finite. It also marks "no error": the min_error of a result that
// accepted nothing, a stepwise candidate that was not scored.
constexpr double kErrorSentinel = std::numeric_limits<double>::infinity();

// R's missing integer (NA_integer_), which integer arguments may hold.
constexpr int kNaInteger = std::numeric_limits<int>::min();

// ---------------------------------------------------------------------------------------------
// Errors. Every caller-controlled index, size or shape is checked before it reaches memory;
// a failed check throws input_error, which the binding turns into an R error with this text.
// ---------------------------------------------------------------------------------------------
class input_error : public std::invalid_argument {
 public:
  explicit input_error(const std::string& what) : std::invalid_argument(what) {}
};

namespace detail {
inline void format_into(std::ostringstream& out, const char* fmt) {
  for (; *fmt != '\0'; ++fmt) {
    if (fmt[0] == '%' && fmt[1] == '%') ++fmt;
    out << *fmt;
  }
}
template <typename T, typename... Rest>
void format_into(std::ostringstream& out, const char* fmt, T&& value, Rest&&... rest) {
  for (; *fmt != '\0'; ++fmt) {
    if (fmt[0] == '%' && fmt[1] == '%') {
      out << '%';
      ++fmt;
    } else if (fmt[0] == '%' && (fmt[1] == 'i' || fmt[1] == 's')) {
      out << value;
      format_into(out, fmt + 2, std::forward<Rest>(rest)...);
      return;
    } else {
      out << *fmt;
    }
  }
}
}  // namespace detail

// printf-like messages with %i and %s, each argument written as a stream writes it.
template <typename... Args>
std::string format(const char* fmt, Args&&... args) {
  std::ostringstream out;
  detail::format_into(out, fmt, std::forward<Args>(args)...);
  return out.str();
}

template <typename... Args>
[[noreturn]] void fail(const char* fmt, Args&&... args) {
  throw input_error(format(fmt, std::forward<Args>(args)...));
}

template <typename... Args>
void require(bool ok, const char* fmt, Args&&... args) {
  if (!ok) fail(fmt, std::forward<Args>(args)...);
}

// Shape checks with messages that read alike everywhere, e.g.
// "argument 'y_mat': expected 40 rows, got 39", with the reason for the expected count when
// given: "argument 'x_list'[[2]]: expected 40 rows (the rows of 'y_mat'), got 39".
void require_rows(const char* what, Index got, Index expected, const char* reason = nullptr);
void require_cols(const char* what, Index got, Index expected, const char* reason = nullptr);
inline void require_rows(const std::string& what, Index got, Index expected,
                         const char* reason = nullptr) {
  require_rows(what.c_str(), got, expected, reason);
}
inline void require_cols(const std::string& what, Index got, Index expected,
                         const char* reason = nullptr) {
  require_cols(what.c_str(), got, expected, reason);
}
void require_square(const char* what, Index rows, Index cols);
// "<what>: expected a 5 x 5 matrix, got 4 x 5".
void require_dims(const std::string& what, Index rows, Index cols, Index expected_rows,
                  Index expected_cols);
void require_nonempty(const char* what, Index size);
void require_at_least(const char* what, double value, double bound);
// The same for an R integer, which may be NA (shown as "NA").
void require_int_at_least(const char* what, int value, int bound);
// An R integer as messages show it: "NA" for the missing value.
std::string int_text(int value);

// The most components an extraction that chooses its own count can return. Components have
// mutually orthogonal score vectors over the n observations in play, so there are never more
// than n of them; a larger max_comp is capped here, so that a huge value costs neither memory
// nor time. Results for max_comp <= n are unchanged.
int component_cap(int max_comp, Index n_obs);
// A fit's `max_comp` argument: at least 1 (else an error naming it), then capped at the n
// observations of the call, before anything is sized or looped by it.
int capped_max_comp(int max_comp, Index n_obs);

// A tuning value as messages show it: "1e-6", "0.25".
std::string number_text(double value);
// Penalty and whitening matrices must be positive definite: a factorization with a pivot that
// is not positive (relative to the largest, at the rounding level of the matrix size) is an
// error "<matrix>: <penalty> is not positive definite for <param> = <value>", e.g.
// "argument 'x_param_list'[[5]]: J0 + tau J2 is not positive definite for tau = 1e-6".
// Without it an indefinite or singular penalty gave a normal-looking fit or non-finite
// coefficients beside a finite error.
void require_positive_pivots(const ConstVecRef& pivots, const std::string& penalty,
                             const char* param, double value);
// A zero matrix of rows x cols; an allocation that fails is an error naming `what` and the
// size asked for, instead of a bare "std::bad_alloc".
MatrixXd zero_matrix(Index rows, Index cols, const char* what);

// The row sums (means) of m with the digits of m.rowwise().sum() (.mean()), which add along
// each row in column order, but in one pass over the columns: a row of a column-major matrix
// touches every cache line of it, so the row-by-row reduction read a wide matrix once per row.
VectorXd row_sums(const ConstMatRef& m);
VectorXd row_means(const ConstMatRef& m);

// The listed rows (columns) of m, in the order listed; the indices must lie inside m.
MatrixXd select_rows(const ConstMatRef& m, const std::vector<Index>& rows);
MatrixXd select_cols(const ConstMatRef& m, const std::vector<Index>& cols);
// The same into `out`, whose storage is reused when it has the shape already (the folds of a
// search mostly have one size: large fresh blocks cost a page fault per 4 KB).
void select_rows(const ConstMatRef& m, const std::vector<Index>& rows, MatrixXd& out);
void select_cols(const ConstMatRef& m, const std::vector<Index>& cols, MatrixXd& out);

// Gives the host the chance to deliver a user interrupt (Ctrl-C). The fits call it between
// folds, tuning values and components, never inside an iteration. It returns, or throws the
// host's interrupt exception, which unwinds the call (every matrix released) before the entry
// wrapper hands the interrupt to R. Defined at the R edge (edge_host.cpp: R's check inside
// R_ToplevelExec, so R's long jump never crosses C++ frames); the core's test and benchmark
// builds, which run without R, link a no-op.
void poll_interrupt();

}  // namespace qv

#endif  // QUORVANTEL_COMMON_H
