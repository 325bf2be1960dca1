// Host access at the R edge: bounds-checked reading of host lists, fold lists, result lists of
// matrices and the host's uniform random numbers.
#ifndef QUORVANTEL_EDGE_HOST_H
#define QUORVANTEL_EDGE_HOST_H

#include <RcppEigen.h>

#include "common.h"
#include "cv_folds.h"

#include <string>
#include <vector>

namespace qv {

// A host-list argument as Rcpp converts it: a list as it is, an atomic vector (or NULL)
// coerced with as.list. Rcpp coerces by evaluating as.list(<x>), which would evaluate a call
// or look up a symbol, so anything else is an R error naming `what`, and nothing is evaluated.
SEXP host_list_arg(SEXP x, const char* what);
// An entry wrapper's argument before its conversion: host lists go through host_list_arg.
template <typename T>
SEXP wrapper_arg(SEXP x, const char*) {
  return x;
}
template <>
inline SEXP wrapper_arg<Rcpp::List>(SEXP x, const char* name) {
  return host_list_arg(x, ("argument '" + std::string(name) + "'").c_str());
}

// How messages name a position in a host list: 1-based as R indexes it, after the quoted
// argument, "argument 'x_list'[[3]]", nested "argument 'x_param_list'[[4]][[2]]" (positions
// are 0-based here). Faults of an element then read like those of an argument, through the
// shape checks of common.h: "argument 'x_list'[[3]]: expected 40 rows (...), got 39".
// position_text is the position alone ("'x_list'[[3]]"), for messages that refer to it.
std::string element_name(const std::string& list, int pos);
std::string element_name(const std::string& list, int pos, int inner);
std::string position_text(const std::string& list, int pos);
std::string position_text(const std::string& list, int pos, int inner);

// A numeric matrix argument read in place: a double matrix is borrowed from R's memory (read
// only, for the call; the large fits' responses are their largest argument, and a private copy
// doubled them); any other value is converted as a MatrixXd argument is (an integer matrix
// coerced to double, "Not a matrix." without dimensions).
class HostMatrix {
 public:
  HostMatrix(SEXP x);  // NOLINT: the entry wrappers convert through this constructor
  HostMatrix(const HostMatrix& other);
  HostMatrix& operator=(const HostMatrix&) = delete;
  const ConstMapMat& view() const { return view_; }
  Index rows() const { return view_.rows(); }
  Index cols() const { return view_.cols(); }

 private:
  bool borrowed_;
  MatrixXd copy_;  // the converted values when not borrowed
  ConstMapMat view_;
};

// Rcpp's operator[] on a list does not check the position, so every element is read through
// list_elt.
SEXP list_elt(const Rcpp::List& list, int pos);
// An element that is itself a host list, checked and coerced like a host-list argument;
// `what` names it in messages ("argument 'x_param_list'[[5]]").
Rcpp::List list_list(const Rcpp::List& list, int pos, const std::string& what);
MatrixXd list_mat(const Rcpp::List& list, int pos);
VectorXd list_vec(const Rcpp::List& list, int pos);
VectorXi list_ivec(const Rcpp::List& list, int pos);
// All elements of a host list as matrices.
std::vector<MatrixXd> list_mats(const Rcpp::List& list);
// The first `count` elements of a host list as matrices (bounds-checked).
std::vector<MatrixXd> list_mats(const Rcpp::List& list, int count);
Rcpp::List mats_to_list(const std::vector<MatrixXd>& mats);

// From a host list of 1-based test-row vectors; rows must lie in 1..n, be distinct within a
// fold, and every fold must leave at least one training row.
std::vector<FoldSplit> folds_from_list(const Rcpp::List& fold_list, Index n,
                                       const char* arg = "fold_list");

// One draw from R's uniform generator strictly inside (0, 1); valid only inside the
// random-number scope that every entry wrapper opens. The core receives it as its source.
double host_uniform();

}  // namespace qv

#endif  // QUORVANTEL_EDGE_HOST_H
