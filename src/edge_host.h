// Host access at the R edge: bounds-checked reading of host lists, fold lists, result lists of
// matrices and the host's uniform random numbers.
#ifndef QUORVANTEL_EDGE_HOST_H
#define QUORVANTEL_EDGE_HOST_H

#include <RcppEigen.h>

#include "common.h"
#include "cv_folds.h"

#include <vector>

namespace qv {

// Rcpp's operator[] on a list does not check the position, so every element is read through
// list_elt.
SEXP list_elt(const Rcpp::List& list, int pos);
// An element that is itself a host list, coerced with as.list like a host-list argument.
Rcpp::List list_list(const Rcpp::List& list, int pos);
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
