// The shared tuning search: loop order, summing over folds, selection and the kept factors,
// with fold errors supplied by the test so that the outcome is known in advance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "cv_search.h"
#include "cv_select.h"
#include "design.h"
#include "test_support.h"

using namespace qv;

namespace {

struct SearchCase {
  MatrixXd y = random_matrix(12, 4, 1u);
  MatrixXd design = random_matrix(3, 12, 2u);
  ResponseGram gram = response_gram(y);
  CvFolds folds = cv_folds(y, folds_from_rows({{0, 5, 2}, {7, 3}, {11, 9, 4}}, 12, "fold_list"));
  VectorXd lambda = (VectorXd(3) << 0.1, 1.0, 10.0).finished();
};

// Blocks whose design is the shared one scaled by (block + 1).
std::function<TuningBlock(Index)> scaled_blocks(const MatrixXd& design) {
  return [&design](Index a) {
    TuningBlock block;
    block.design = design * double(a + 1);
    block.unwhiten = [](Index, const MatrixXd& v) { return v; };
    return block;
  };
}

}  // namespace

TEST(TuningSearch, EqualErrorsKeepTheFirstSettingAndItsFullDataFactors) {
  SearchCase s;
  const FoldErrorFn constant = [](std::size_t, MatrixXd train, MatrixXd) {
    return MatrixXd::Ones(2, train.cols());
  };
  const TuningChoice c = tuning_search(s.gram, s.folds, s.lambda, 2,
                                       scaled_blocks(s.design), constant, 3, 0.0);
  ASSERT_TRUE(c.found());
  EXPECT_EQ(c.block, 0);
  EXPECT_EQ(c.lambda, 0);
  EXPECT_EQ(c.row, 0);
  EXPECT_EQ(c.n_comp, 1);
  EXPECT_DOUBLE_EQ(c.min_error, 3.0);  // one per fold, summed
  // The kept factors are the full-data fit of that setting, cut to one component.
  const Components full = extract_components(s.gram, std::sqrt(0.1), s.design, 3, 0.0);
  EXPECT_LT((c.scores - full.beta.topRows(12).leftCols(1)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((c.coef - full.beta.bottomRows(3).leftCols(1) / std::sqrt(0.1)).cwiseAbs().maxCoeff(),
            1e-12);
}

TEST(TuningSearch, SumsFoldsAndScansComponentsBeforeRows) {
  SearchCase s;
  // Block 1, lambda index 2 is best; within it row 1 of column 1 and row 0 of column 2 tie
  // after summing, and the smaller component count wins. The search scores a fold's blocks in
  // order, every lambda of a block in a row, so the call count tells block and lambda.
  int call = 0;
  const FoldErrorFn error = [&](std::size_t f, MatrixXd train, MatrixXd) {
    const Index b = call % 3;
    const Index block = (call / 3) % 2;
    ++call;
    MatrixXd e = MatrixXd::Constant(2, train.cols(), 5.0);
    if (block == 1 && b == 2) {
      e(1, 1) = 1.0 + double(f);
      e(0, 2) = 3.0 - double(f);
    }
    return e;
  };
  const TuningChoice c =
      tuning_search(s.gram, s.folds, s.lambda, 2, scaled_blocks(s.design), error, 3, 0.0);
  EXPECT_EQ(c.block, 1);
  EXPECT_EQ(c.lambda, 2);
  EXPECT_EQ(c.row, 1);
  EXPECT_EQ(c.n_comp, 2);
  EXPECT_DOUBLE_EQ(c.min_error, 6.0);
  EXPECT_EQ(c.scores.cols(), 2);
  EXPECT_EQ(c.coef.rows(), 3);
}

TEST(TuningSearch, NonFiniteErrorsNeverWin) {
  SearchCase s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Non-finite in block 0, and in the first entry of every block-1 matrix: the finite later
  // entries of block 1 still compete (block from the call count, as above).
  int call = 0;
  const FoldErrorFn error = [&](std::size_t, MatrixXd train, MatrixXd) {
    const Index block = (call++ / 3) % 2;
    MatrixXd e = MatrixXd::Constant(1, train.cols(), block == 0 ? nan : 2.0);
    e(0, 0) = nan;
    return e;
  };
  TuningChoice c =
      tuning_search(s.gram, s.folds, s.lambda, 2, scaled_blocks(s.design), error, 2, 0.0);
  EXPECT_EQ(c.block, 1);
  EXPECT_EQ(c.n_comp, 2);
  const FoldErrorFn all_nan = [&](std::size_t, MatrixXd train, MatrixXd) {
    return MatrixXd::Constant(1, train.cols(), nan);
  };
  c = tuning_search(s.gram, s.folds, s.lambda, 2, scaled_blocks(s.design), all_nan, 2,
                    0.0);
  EXPECT_FALSE(c.found());
  EXPECT_EQ(c.min_error, std::numeric_limits<double>::infinity());
}

TEST(TuningSearch, FoldScoresAreNormalisedTrainingAndTestParts) {
  SearchCase s;
  bool checked = false;
  const FoldErrorFn inspect = [&](std::size_t f, MatrixXd train, MatrixXd test) {
    if (f == 1 && !checked) {
      // fold 1 (test rows 7, 3) at the first lambda, computed directly
      const FoldDesign parts = split_fold_design(s.design, s.folds.splits[1]);
      const Components comp = extract_fixed_components(s.folds.gram(1), std::sqrt(0.1),
                                                       parts.train, int(train.cols()));
      MatrixXd u = comp.beta.topRows(10);
      MatrixXd t = parts.test.transpose() * comp.beta.bottomRows(3) / std::sqrt(0.1);
      for (Index k = 0; k < u.cols(); ++k) {
        const double norm = u.col(k).norm();
        u.col(k) /= norm;
        t.col(k) /= norm;
      }
      EXPECT_LT((train - u).cwiseAbs().maxCoeff(), 1e-12);
      EXPECT_LT((test - t).cwiseAbs().maxCoeff(), 1e-12);
      EXPECT_EQ(test.rows(), 2);
      checked = true;
    }
    return MatrixXd::Ones(1, train.cols());
  };
  tuning_search(s.gram, s.folds, s.lambda, 1, scaled_blocks(s.design), inspect, 2, 0.0);
  EXPECT_TRUE(checked);
}

TEST(TuningSearch, KeptFactorsAreTheChosenLevelsOwnExtractionDigitForDigit) {
  // The chosen level is the last of a batch of three and keeps two components (the deflation
  // runs); its scores, coefficients and criterion values are those of extracting that level
  // alone, to the last digit: through the coordinates (d <= n) and directly (d > n).
  struct Shape {
    Index n, d;
  };
  for (const Shape& sh : {Shape{12, 3}, Shape{12, 20}}) {
    SCOPED_TRACE(testing::Message() << "n=" << sh.n << " d=" << sh.d);
    const MatrixXd y = random_matrix(sh.n, 4, 1u);
    const MatrixXd design = random_matrix(sh.d, sh.n, 2u, 0.3);
    const CvFolds folds =
        cv_folds(y, folds_from_rows({{0, 5, 2}, {7, 3}, {11, 9, 4}}, sh.n, "fold_list"));
    const VectorXd lambda = (VectorXd(3) << 0.1, 1.0, 10.0).finished();
    int call = 0;
    const FoldErrorFn error = [&](std::size_t, MatrixXd train, MatrixXd) {
      MatrixXd e = MatrixXd::Constant(1, train.cols(), 5.0);
      if (call++ % 3 == 2 && train.cols() >= 2) e(0, 1) = 1.0;
      return e;
    };
    const TuningChoice c =
        tuning_search(folds, lambda, 1, scaled_blocks(design), error, 4, 0.0);
    ASSERT_EQ(c.lambda, 2);
    ASSERT_EQ(c.n_comp, 2);
    const Components alone =
        extract_components(response_gram(y), std::sqrt(10.0), design, 4, 0.0);
    const MatrixXd scores = alone.beta.topRows(sh.n).leftCols(2);
    const MatrixXd coef = alone.beta.bottomRows(sh.d).leftCols(2) / std::sqrt(10.0);
    EXPECT_TRUE(c.scores == scores);
    EXPECT_TRUE(c.coef == coef);
    EXPECT_TRUE(c.max_value == alone.max_value.head(2));
  }
}

TEST(TuningSearch, EveryLevelsFoldScoresAreThoseItGetsAlone) {
  // Three levels of six components: the training scores of the first two are formed in one
  // pass over the fold's design, the third's in another; each level's normalised scores equal
  // those of its own extraction on the fold, to the last digit.
  const Index n = 40, d = 8;
  const MatrixXd y = random_matrix(n, 5, 31u);
  const MatrixXd design = random_matrix(d, n, 32u, 0.5);
  const CvFolds folds = cv_folds(
      y, folds_from_rows({{0, 5, 9, 13, 22, 30, 31, 38}, {1, 2, 17, 25, 33, 39}}, n, "fold_list"));
  const VectorXd lambda = (VectorXd(3) << 0.01, 0.3, 5.0).finished();
  int calls = 0;
  const FoldErrorFn inspect = [&](std::size_t f, MatrixXd train, MatrixXd test) {
    const Index b = calls++ % 3;
    const FoldDesign parts = split_fold_design(design, folds.splits[f]);
    const FoldScores alone = fold_scores(folds.gram(f), parts, lambda(b),
                                         design_spectrum(parts.train), int(train.cols()));
    EXPECT_EQ(train.cols(), 6);
    EXPECT_TRUE(train == alone.train) << "fold " << f << ", level " << b;
    EXPECT_TRUE(test == alone.test) << "fold " << f << ", level " << b;
    return MatrixXd::Ones(1, train.cols());
  };
  tuning_search(folds, lambda, 1, scaled_blocks(design), inspect, 6, 0.0);
  EXPECT_EQ(calls, 6);
}
