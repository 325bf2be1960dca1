// Folds of the cross-validated fits: test and training rows, their parsing from an indicator
// matrix, the recentred fold design and the score normalisation.
#ifndef QUORVANTEL_CV_FOLDS_H
#define QUORVANTEL_CV_FOLDS_H

#include "common.h"

#include <vector>

namespace qv {

struct FoldSplit {
  std::vector<Index> test;   // 0-based, in the order given
  std::vector<Index> train;  // 0-based, increasing
};
// From lists of 0-based test rows, each already checked to lie in 0..n-1; rows must be
// distinct within a fold, and every fold must leave at least one training row.
std::vector<FoldSplit> folds_from_rows(const std::vector<std::vector<Index>>& test_rows, Index n,
                                       const char* arg);
// From an n x F 0/1 indicator matrix (column f marks the test rows of fold f).
std::vector<FoldSplit> folds_from_indicator(const MatrixXi& fold_mat, Index n,
                                            const char* arg = "fold_mat");

// A fold's design parts, recentred with the training column means and rescaled by
// sqrt(n) / sqrt(n_tr).
struct FoldDesign {
  MatrixXd train;  // d x n_tr
  MatrixXd test;   // d x n_te
};
FoldDesign split_fold_design(const ConstMatRef& design, const FoldSplit& fold);
// The same into `out`, its storage reused where the shapes agree.
void split_fold_design(const ConstMatRef& design, const FoldSplit& fold, FoldDesign& out);

// Divides every column of `train` and of `test` by the Euclidean norm of the train column.
void normalise_scores(Eigen::Ref<MatrixXd> train, Eigen::Ref<MatrixXd> test);

}  // namespace qv

#endif  // QUORVANTEL_CV_FOLDS_H
