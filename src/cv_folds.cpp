// Fold splitting, the recentred fold design and score normalisation.
#include "cv_folds.h"

#include <algorithm>
#include <cmath>

namespace qv {

// Each listed row must lie in 0..n-1, as it indexes the marker array directly. Test rows keep
// their given order and training rows come out ascending: with n = 5, test {3, 1} leaves training
// {0, 2, 4}.
std::vector<FoldSplit> folds_from_rows(const std::vector<std::vector<Index>>& test_rows, Index n,
                                       const char* arg) {
  require(!test_rows.empty(), "argument '%s': at least one fold is required", arg);
  std::vector<FoldSplit> folds;
  folds.reserve(test_rows.size());
  std::vector<char> in_test(static_cast<std::size_t>(n));
  for (std::size_t f = 0; f < test_rows.size(); ++f) {
    // The marker array is shared by all folds, so marks left from the previous one would look like
    // repeats.
    std::fill(in_test.begin(), in_test.end(), 0);
    FoldSplit fold;
    fold.test = test_rows[f];
    for (Index row : fold.test) {
      char& seen = in_test[static_cast<std::size_t>(row)];
      require(!seen, "argument '%s', fold %i: row %i is repeated", arg, f + 1, row + 1);
      seen = 1;
    }
    for (Index r = 0; r < n; ++r) {
      if (!in_test[static_cast<std::size_t>(r)]) fold.train.push_back(r);
    }
    // With repeats already refused, this fails exactly when the fold tests all n rows. An empty
    // test set passes.
    require(!fold.train.empty(), "argument '%s', fold %i: leaves no training rows", arg, f + 1);
    folds.push_back(std::move(fold));
  }
  return folds;
}

std::vector<FoldSplit> folds_from_indicator(const MatrixXi& fold_mat, Index n, const char* arg) {
  require(fold_mat.rows() == n, "argument '%s': expected %i rows (one per observation), got %i",
          arg, n, fold_mat.rows());
  std::vector<std::vector<Index>> test_rows(static_cast<std::size_t>(fold_mat.cols()));
  for (Index f = 0; f < fold_mat.cols(); ++f) {
    for (Index r = 0; r < n; ++r) {
      const int flag = fold_mat(r, f);
      // An NA entry is neither 0 nor 1, so it stops here and is shown as "NA".
      require(flag == 0 || flag == 1,
              "argument '%s', fold %i: entries must be 0 or 1, row %i holds %s", arg, f + 1, r + 1,
              int_text(flag));
      if (flag == 1) test_rows[static_cast<std::size_t>(f)].push_back(r);
    }
  }
  return folds_from_rows(test_rows, n, arg);
}

FoldDesign split_fold_design(const ConstMatRef& design, const FoldSplit& fold) {
  FoldDesign out;
  split_fold_design(design, fold, out);
  return out;
}

// Observations are the columns of design. Test columns are shifted and scaled with the training
// mean and scale, so nothing from the test set enters the transformation.
void split_fold_design(const ConstMatRef& design, const FoldSplit& fold, FoldDesign& out) {
  select_cols(design, fold.train, out.train);
  select_cols(design, fold.test, out.test);
  const VectorXd mean = row_means(out.train);
  // Brings sums of squares over the training columns up to the full count: 80 of 100 observations
  // give sqrt(100/80), about 1.118.
  const double scale = std::sqrt(static_cast<double>(design.cols())) /
                       std::sqrt(static_cast<double>(fold.train.size()));
  // Centred and scaled in one pass (the same two roundings as one step after the other).
  out.test = (out.test.colwise() - mean) * scale;
  out.train = (out.train.colwise() - mean) * scale;
}

void normalise_scores(Eigen::Ref<MatrixXd> train, Eigen::Ref<MatrixXd> test) {
  for (Index c = 0; c < train.cols(); ++c) {
    // The norm comes from the training scores alone and must be nonzero. Training scores (3, 4)
    // have norm 5 and become (0.6, 0.8), and a test score of 10 becomes 2.
    const double s = train.col(c).norm();
    train.col(c) /= s;
    test.col(c) /= s;
  }
}

}  // namespace qv
