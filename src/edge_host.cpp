// Host access: host-list elements, fold lists, result lists and R's uniform generator.
#include "edge_host.h"

#include <algorithm>

namespace qv {

// The returned object still belongs to the list and is not protected here, so it may be used only
// while the list is alive.
SEXP list_elt(const Rcpp::List& list, int pos) {
  const R_xlen_t extent = list.size();
  if (pos < 0 || pos >= extent) {
    // The message gives the position counted from zero: asking a list of 3 for its fourth element
    // reports index=3, extent=3.
    throw Rcpp::index_out_of_bounds("Index out of bounds: [index=%i; extent=%i].", pos,
                                    static_cast<int>(extent));
  }
  return VECTOR_ELT(list, pos);
}

std::string position_text(const std::string& list, int pos) {
  return format("'%s'[[%i]]", list, pos + 1);
}

std::string position_text(const std::string& list, int pos, int inner) {
  return format("%s[[%i]]", position_text(list, pos), inner + 1);
}

std::string element_name(const std::string& list, int pos) {
  return "argument " + position_text(list, pos);
}

std::string element_name(const std::string& list, int pos, int inner) {
  return "argument " + position_text(list, pos, inner);
}

namespace {
// Integer matrices and double vectors without two dimensions fail this test and take the
// converting route.
bool borrowable(SEXP x) { return TYPEOF(x) == REALSXP && Rf_isMatrix(x); }
}  // namespace

// The members are initialized in the order of their declaration, and view_ reads both borrowed_
// and copy_, so that order must be kept. A borrowed matrix is not protected here, so the caller
// has to keep the R object alive as long as this one.
HostMatrix::HostMatrix(SEXP x)
    : borrowed_(borrowable(x)),
      copy_(borrowed_ ? MatrixXd() : Rcpp::as<MatrixXd>(x)),
      view_(borrowed_ ? REAL(x) : copy_.data(), borrowed_ ? Rf_nrows(x) : copy_.rows(),
            borrowed_ ? Rf_ncols(x) : copy_.cols()) {}

// A converted matrix is duplicated with its storage, so the view must point to the new copy_;
// pointing to the other object's would dangle once that is destroyed. A borrowed view keeps R's
// pointer.
HostMatrix::HostMatrix(const HostMatrix& other)
    : borrowed_(other.borrowed_),
      copy_(other.copy_),
      view_(borrowed_ ? other.view_.data() : copy_.data(), other.rows(), other.cols()) {}

SEXP host_list_arg(SEXP x, const char* what) {
  switch (TYPEOF(x)) {
    case VECSXP:
    case NILSXP:
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case RAWSXP:
      return x;
    default:
      fail("%s: must be a list or an atomic vector, not an object of type '%s'", what,
           Rf_type2char(TYPEOF(x)));
  }
}

// The type check has to come before Rcpp::as, because the coercion that could evaluate the object
// happens there.
Rcpp::List list_list(const Rcpp::List& list, int pos, const std::string& what) {
  return Rcpp::as<Rcpp::List>(host_list_arg(list_elt(list, pos), what.c_str()));
}

MatrixXd list_mat(const Rcpp::List& list, int pos) {
  return Rcpp::as<MatrixXd>(list_elt(list, pos));
}

VectorXd list_vec(const Rcpp::List& list, int pos) {
  return Rcpp::as<VectorXd>(list_elt(list, pos));
}

VectorXi list_ivec(const Rcpp::List& list, int pos) {
  return Rcpp::as<VectorXi>(list_elt(list, pos));
}

std::vector<MatrixXd> list_mats(const Rcpp::List& list, int count) {
  std::vector<MatrixXd> out;
  // A negative count gives an empty result. Without the clamp, the cast to an unsigned size would
  // turn it into a huge reservation.
  out.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) out.push_back(list_mat(list, i));
  return out;
}

std::vector<MatrixXd> list_mats(const Rcpp::List& list) {
  return list_mats(list, static_cast<int>(list.size()));
}

Rcpp::List mats_to_list(const std::vector<MatrixXd>& mats) {
  Rcpp::List out(mats.size());
  for (std::size_t i = 0; i < mats.size(); ++i) out[i] = Rcpp::wrap(mats[i]);
  return out;
}

std::vector<FoldSplit> folds_from_list(const Rcpp::List& fold_list, Index n, const char* arg) {
  std::vector<std::vector<Index>> test_rows(static_cast<std::size_t>(fold_list.size()));
  for (int f = 0; f < fold_list.size(); ++f) {
    const VectorXi rows = list_ivec(fold_list, f);
    for (Index i = 0; i < rows.size(); ++i) {
      const int row = rows(i);
      // The check precedes the shift to zero-based rows: for n = 10 the values 1 to 10 become 0 to
      // 9, while 0, 11 and NA stop with the fold's number. The rules on whole folds are left to
      // folds_from_rows.
      require(row != kNaInteger && row >= 1 && row <= n,
              "argument '%s', fold %i: row %s is outside 1..%i", arg, f + 1, int_text(row), n);
      test_rows[static_cast<std::size_t>(f)].push_back(row - 1);
    }
  }
  return folds_from_rows(test_rows, n, arg);
}

double host_uniform() {
  // R's generator can return the end points for some kinds; the routines need (0, 1).
  double u;
  // A draw outside the open interval is discarded and repeated, and each repeat advances R's
  // random stream by one more number.
  do {
    u = unif_rand();
  } while (u <= 0.0 || u >= 1.0);
  return u;
}

}  // namespace qv

// Rcpp reports a pending interrupt by throwing a C++ exception, so local objects are destroyed on
// the way out. It must be called from R's main thread.
void qv::poll_interrupt() { Rcpp::checkUserInterrupt(); }
