// Fold errors against a plain least-squares computation, and the fold machinery.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cv_search.h"
#include "cv_select.h"
#include "test_support.h"

using namespace qv;

namespace {

// Centred, orthonormal training scores and test scores on the same scale.
void make_scores(Index n_tr, Index n_te, Index k, unsigned seed, MatrixXd& train, MatrixXd& test) {
  MatrixXd raw = random_matrix(n_tr, k, seed);
  raw.rowwise() -= raw.colwise().mean();
  Eigen::HouseholderQR<MatrixXd> qr(raw);
  train = qr.householderQ() * MatrixXd::Identity(n_tr, k);
  test = random_matrix(n_te, k, seed + 1);
}

}  // namespace

TEST(FoldErrors, MultipleOutputMatchesLeastSquares) {
  MatrixXd train, test;
  make_scores(20, 7, 4, 3u, train, test);
  const MatrixXd y_train = random_matrix(20, 5, 9u);
  const MatrixXd y_test = random_matrix(7, 5, 10u);
  const VectorXd e = get_cv_error_mf(train, test, y_train, y_test);
  const VectorXd ref = least_squares_errors(train, test, y_train, y_test);
  EXPECT_LT((e - ref).cwiseAbs().maxCoeff(), 1e-10 * ref.maxCoeff());
}

TEST(FoldErrors, SmoothedRowsEqualTheMultipleOutputError) {
  MatrixXd train, test;
  make_scores(12, 4, 3, 5u, train, test);
  const MatrixXd y_test = random_matrix(4, 6, 6u);
  const std::vector<MatrixXd> smooth = {random_matrix(12, 6, 7u), random_matrix(12, 6, 8u)};
  const MatrixXd e = get_cv_error_ffsig(train, test, y_test, smooth);
  ASSERT_EQ(e.rows(), 2);
  ASSERT_EQ(e.cols(), 3);
  for (Index l = 0; l < 2; ++l) {
    const VectorXd ref = least_squares_errors(train, test, smooth[l], y_test);
    EXPECT_LT((e.row(l).transpose() - ref).cwiseAbs().maxCoeff(), 1e-10 * ref.maxCoeff());
  }
  // Doubling the responses multiplies every error by 4.
  const MatrixXd e2 = get_cv_error_ffsig(train, test, 2 * y_test, {2 * smooth[0], 2 * smooth[1]});
  EXPECT_LT((e2 - 4 * e).cwiseAbs().maxCoeff(), 1e-12 * e.maxCoeff());
}

TEST(FoldErrors, EdgeCases) {
  MatrixXd train, test;
  make_scores(8, 3, 2, 13u, train, test);
  // No components: an L x 0 matrix and an empty vector.
  EXPECT_EQ(get_cv_error_ffsig(MatrixXd(8, 0), MatrixXd(3, 0), random_matrix(3, 4, 1u),
                               {random_matrix(8, 4, 2u)})
                .cols(),
            0);
  EXPECT_EQ(get_cv_error_mf(MatrixXd(8, 0), MatrixXd(3, 0), random_matrix(8, 4, 1u),
                            random_matrix(3, 4, 2u))
                .size(),
            0);
  // Test responses at the training means with zero test scores: all errors 0.
  const MatrixXd y_train = random_matrix(8, 4, 14u);
  const MatrixXd y_test = y_train.colwise().mean().replicate(3, 1);
  const VectorXd e = get_cv_error_mf(train, MatrixXd::Zero(3, 2), y_train, y_test);
  EXPECT_LT(e.cwiseAbs().maxCoeff(), 1e-25);
  // Scoring the training set itself: errors never increase with k.
  const VectorXd self = get_cv_error_mf(train, train, y_train, y_train);
  EXPECT_LE(self(1), self(0) + 1e-12);
}

TEST(Folds, SplitKeepsTestOrderAndIncreasingTraining) {
  const std::vector<FoldSplit> folds = folds_from_rows({{4, 0, 2}, {1, 3}}, 6, "fold_list");
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_EQ(folds[0].test, (std::vector<Index>{4, 0, 2}));
  EXPECT_EQ(folds[0].train, (std::vector<Index>{1, 3, 5}));
  EXPECT_EQ(folds[1].train, (std::vector<Index>{0, 2, 4, 5}));
}

TEST(Folds, RejectsBadFolds) {
  EXPECT_THROW(folds_from_rows({}, 4, "fold_list"), input_error);
  EXPECT_THROW(folds_from_rows({{1, 1}}, 4, "fold_list"), input_error);
  EXPECT_THROW(folds_from_rows({{0, 1, 2, 3}}, 4, "fold_list"), input_error);
  MatrixXi bad(3, 1);
  bad << 0, 2, 1;
  EXPECT_THROW(folds_from_indicator(bad, 3), input_error);
  EXPECT_THROW(folds_from_indicator(MatrixXi::Zero(2, 1), 3), input_error);
  MatrixXi good(3, 2);
  good << 1, 0, 0, 1, 1, 0;
  const std::vector<FoldSplit> folds = folds_from_indicator(good, 3);
  EXPECT_EQ(folds[0].test, (std::vector<Index>{0, 2}));
  EXPECT_EQ(folds[1].train, (std::vector<Index>{0, 2}));
}

TEST(Folds, DesignPartsRecentredWithTrainingMeans) {
  const MatrixXd z = random_matrix(3, 8, 17u);
  const FoldSplit fold{{6, 1}, {0, 2, 3, 4, 5, 7}};
  const FoldDesign parts = split_fold_design(z, fold);
  const MatrixXd train = select_cols(z, fold.train);
  const VectorXd mean = train.rowwise().mean();
  const double scale = std::sqrt(8.0 / 6.0);
  EXPECT_LT(parts.train.rowwise().sum().cwiseAbs().maxCoeff(), 1e-14);
  EXPECT_LT((parts.test.col(0) - (z.col(6) - mean) * scale).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(Folds, OnePassReductionsKeepTheDigitsOfTheTwoStepForms) {
  // Row sums and means by one pass over the columns, the fold's centred training responses
  // and the recentred design parts, against the forms they replace, to the last digit; wide
  // and narrow shapes, a single column and none.
  struct Shape {
    Index rows, cols;
  };
  for (const Shape& sh : {Shape{20, 1000}, Shape{3, 7}, Shape{5, 1}, Shape{4, 0}}) {
    SCOPED_TRACE(testing::Message() << sh.rows << " x " << sh.cols);
    const MatrixXd m = random_matrix(sh.rows, sh.cols, 23u, 1e3);
    EXPECT_TRUE(row_sums(m) == VectorXd(m.rowwise().sum()));
    if (sh.cols > 0) EXPECT_TRUE(row_means(m) == VectorXd(m.rowwise().mean()));
  }
  const MatrixXd y = random_matrix(40, 6, 24u, 1e4);
  MatrixXd shifted = y;
  shifted.array() += 1e6;  // an offset, so that the means' rounding shows
  std::vector<Index> rows;
  for (Index i = 0; i < 40; ++i) {
    if (i % 5 != 2) rows.push_back(i);
  }
  const MatrixXd plain = response_gram_in_place(select_rows(shifted, rows)).centred;
  EXPECT_TRUE(response_gram_of_rows(shifted, rows).centred == plain);
  const MatrixXd z = random_matrix(20, 40, 25u);
  const FoldSplit fold = folds_from_rows({{2, 7, 12, 17, 22, 27, 32, 37}}, 40, "fold_list")[0];
  const FoldDesign parts = split_fold_design(z, fold);
  MatrixXd train = select_cols(z, fold.train);
  MatrixXd test = select_cols(z, fold.test);
  const VectorXd mean = train.rowwise().mean();
  const double scale = std::sqrt(40.0) / std::sqrt(32.0);
  train.colwise() -= mean;
  train *= scale;
  test.colwise() -= mean;
  test *= scale;
  EXPECT_TRUE(parts.train == train);
  EXPECT_TRUE(parts.test == test);
  // The test rows of a fold into storage of another fold's shape, then of its own.
  const std::vector<Index> test_rows = {2, 7, 12, 17, 22, 27, 32, 37};
  const CentredTest direct = centred_test(select_rows(shifted, test_rows));
  CentredTest into;
  for (const std::vector<Index>& r : {rows, test_rows}) centred_test(shifted, r, into);
  EXPECT_TRUE(into.centred == direct.centred);
  EXPECT_TRUE(into.mean == direct.mean);
  EXPECT_TRUE(into.sums == direct.sums);
  EXPECT_EQ(into.sum_squares, direct.sum_squares);
}

TEST(Selection, FirstStrictMinimumScansColumnsFirst) {
  MatrixXd m(2, 3);
  m << 5, 1, 1,
       1, 7, 1;
  const MatrixMin best = first_min(m);
  EXPECT_EQ(best.row, 1);
  EXPECT_EQ(best.col, 0);
  MatrixXd nan = MatrixXd::Constant(2, 2, std::nan(""));
  EXPECT_EQ(first_min(nan).col, -1);
  EXPECT_EQ(first_min(MatrixXd::Constant(2, 2, 1e25)).col, 0);  // large but finite
  // Entries past a column's used rows are placeholders, excluded by position.
  MatrixXd marked(3, 2);
  marked << 9e40, 5e40,
            1e30, 1e30,
            1e30, 1e30;
  const MatrixMin used = first_min(marked, {1, 1});
  EXPECT_EQ(used.row, 0);
  EXPECT_EQ(used.col, 1);
  EXPECT_EQ(first_min(marked).row, 1);
  RunningMin r;
  EXPECT_FALSE(r.found());
  EXPECT_FALSE(r.offer(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(r.offer(std::nan("")));
  EXPECT_TRUE(r.offer(1e300));
  EXPECT_TRUE(r.offer(3));
  EXPECT_FALSE(r.offer(3));
}

TEST(FoldErrors, TallCrossEqualsTheProduct) {
  // Widths of 1 to 9 columns cover the groups of four, two and one and the row tails.
  const MatrixXd tall = random_matrix(1203, 7, 21u);
  for (Index k = 1; k <= 9; ++k) {
    const MatrixXd x = random_matrix(1203, k, 22u + unsigned(k));
    const MatrixXd ref = tall.transpose() * x;
    EXPECT_LT((tall_cross(tall, x) - ref).cwiseAbs().maxCoeff(), 1e-12 * ref.cwiseAbs().maxCoeff());
  }
}

TEST(FoldErrors, SmootherFactorsGiveTheSmoothedFoldError) {
  // The fits' fold error works through the smoother factors; it must equal
  // get_cv_error_ffsig on the explicit training rows of every smoother.
  const Index n = 30, t = 9, qy = 4;
  const MatrixXd y = random_matrix(n, t, 31u);
  const MatrixXd phi = random_matrix(qy, t, 32u);
  const MatrixXd r = random_matrix(qy, qy, 33u);
  const MatrixXd j0 = MatrixXd::Identity(qy, qy) + 0.1 * r * r.transpose();
  const MatrixXd j2 = MatrixXd::Identity(qy, qy);
  const VectorXd kappa = (VectorXd(3) << 1e-3, 0.1, 10.0).finished();
  const std::vector<FoldSplit> splits = folds_from_rows({{3, 0, 17, 8}, {29, 5, 11}}, n, "folds");
  // The factors are read in place by the error, so they are kept beside it.
  const SmootherFactors factors = response_smoother_factors(y, phi, j0, j2, kappa, "J0 + kappa J2");
  const FoldErrorFn error = smoothed_fold_error(y, factors, splits);
  for (std::size_t f = 0; f < splits.size(); ++f) {
    MatrixXd train, test;
    make_scores(static_cast<Index>(splits[f].train.size()),
                static_cast<Index>(splits[f].test.size()), 3, 40u + unsigned(f), train, test);
    std::vector<MatrixXd> smooth;
    for (Index l = 0; l < kappa.size(); ++l) {
      const MatrixXd s = y * phi.transpose() * (j0 + kappa(l) * j2).inverse() * phi / double(t);
      smooth.push_back(select_rows(s, splits[f].train));
    }
    const MatrixXd ref = get_cv_error_ffsig(train, test, select_rows(y, splits[f].test), smooth);
    const MatrixXd got = error(f, train, test);
    EXPECT_LT((got - ref).cwiseAbs().maxCoeff(), 1e-10 * ref.cwiseAbs().maxCoeff());
  }
}

namespace {

// The smoothed fold errors in long double, residual by residual: the reference of the
// expanded form.
MatrixXd long_double_errors(const MatrixXd& test, const MatrixXd& y_test,
                            const std::vector<MatrixXd>& coef,
                            const std::vector<Eigen::RowVectorXd>& means) {
  using Ld = long double;
  MatrixXd out(static_cast<Index>(coef.size()), test.cols());
  for (std::size_t l = 0; l < coef.size(); ++l) {
    for (Index k = 0; k < test.cols(); ++k) {
      Ld sum = 0;
      for (Index t = 0; t < y_test.cols(); ++t) {
        for (Index i = 0; i < y_test.rows(); ++i) {
          Ld r = Ld(y_test(i, t)) - Ld(means[l](t));
          for (Index j = 0; j <= k; ++j) r -= Ld(coef[l](j, t)) * Ld(test(i, j));
          sum += r * r;
        }
      }
      out(static_cast<Index>(l), k) = static_cast<double>(sum / Ld(y_test.cols()));
    }
  }
  return out;
}

}  // namespace

// The one-pass (expanded) errors against the residual form and a long double reference, on a
// table of cases: a common offset of 1e8 in the responses and the training means (which the
// centring keeps out of the cancelling terms), one test row, one component and as many
// components as test rows, nearly exact fits (where the expansion loses relative digits, within
// its stated bound), and no test rows.
TEST(FoldErrors, ExpandedErrorsMatchTheResidualForm) {
  struct Case {
    const char* name;
    Index n_te, k, t, n_set;
    double offset;  // added to every response and every training mean
    double noise;   // size of the responses' part the scores do not explain
  };
  const Case cases[] = {
      {"plain", 7, 3, 5, 2, 0.0, 1.0},
      {"offset 1e8", 9, 4, 6, 3, 1e8, 1.0},
      {"offset 1e8, one test row", 1, 4, 3, 2, 1e8, 1.0},
      {"one component", 6, 1, 4, 2, 0.0, 1.0},
      {"as many components as test rows", 10, 10, 5, 2, 1e3, 1.0},
      {"nearly exact fit", 8, 3, 5, 2, 0.0, 1e-6},
      {"nearly exact fit, offset 1e8", 8, 3, 5, 2, 1e8, 1e-6},
      {"no test rows", 0, 3, 4, 2, 1e8, 1.0},
  };
  const double u = std::numeric_limits<double>::epsilon() / 2;
  unsigned seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixXd test = random_matrix(c.n_te, c.k, seed++);
    std::vector<MatrixXd> coef;
    std::vector<Eigen::RowVectorXd> means;
    for (Index l = 0; l < c.n_set; ++l) {
      coef.push_back(random_matrix(c.k, c.t, seed++));
      means.push_back(random_matrix(1, c.t, seed++).array() + c.offset);
    }
    // Responses the first setting explains up to `noise`.
    MatrixXd y_test = test * coef[0] + random_matrix(c.n_te, c.t, seed++, c.noise);
    y_test.rowwise() += means[0];

    const MatrixXd direct = smoothed_errors(test, y_test, coef, means);
    const MatrixXd expanded = smoothed_errors_expanded(test, centred_test(y_test), coef, means);
    const MatrixXd ref = long_double_errors(test, y_test, coef, means);
    ASSERT_EQ(expanded.rows(), c.n_set);
    ASSERT_EQ(expanded.cols(), c.k);
    if (c.n_te == 0) {
      EXPECT_EQ(expanded, MatrixXd::Zero(c.n_set, c.k));
      continue;
    }
    const CentredTest centred = centred_test(y_test);
    for (Index l = 0; l < c.n_set; ++l) {
      const auto sl = static_cast<std::size_t>(l);
      const double spread = std::sqrt(centred.sum_squares) +
                            std::sqrt(static_cast<double>(c.n_te)) *
                                (centred.mean - means[sl]).norm() +
                            (test * coef[sl]).norm();
      const double bound =
          4.0 * static_cast<double>(c.n_te + c.k) * u * spread * spread / static_cast<double>(c.t);
      for (Index k = 0; k < c.k; ++k) {
        EXPECT_LE(std::abs(expanded(l, k) - ref(l, k)), bound) << "setting " << l << ", k " << k;
        EXPECT_GE(expanded(l, k), 0.0);
        // Where the residual is not tiny beside the spread, both forms agree to a few units in
        // the last place.
        if (ref(l, k) > 1e-6 * spread * spread / static_cast<double>(c.t)) {
          EXPECT_NEAR(expanded(l, k), direct(l, k), 1e-12 * ref(l, k));
        }
      }
    }
  }
}
