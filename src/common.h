// Core basics every numerical unit shares: Eigen type names, the input error and its message
// formatting, the shape checks, R's missing integer, the selection sentinel and the component cap.
#ifndef QUORVANTEL_COMMON_H
#define QUORVANTEL_COMMON_H

#include <Eigen/Dense>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::MatrixXi;
using Eigen::VectorXd;
using Eigen::VectorXi;
using ConstMatRef = Eigen::Ref<const MatrixXd>;
using ConstVecRef = Eigen::Ref<const VectorXd>;
using ConstMapMat = Eigen::Map<const MatrixXd>;

// Every running minimum of a tuning search starts here and only strictly smaller errors replace
// it, so a setting counts as found only when its error is finite and below this value.
constexpr double kErrorSentinel = 1e20;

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
// "argument 'y_mat': expected 40 rows, got 39".
void require_rows(const char* what, Index got, Index expected);
void require_cols(const char* what, Index got, Index expected);
void require_square(const char* what, Index rows, Index cols);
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

}  // namespace qv

#endif  // QUORVANTEL_COMMON_H
