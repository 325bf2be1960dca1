// Rank-revealing QR, the level cross-validation against a plain ridge regression on the
// weighted design, and the acceptance rules of the level search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "cv_select.h"
#include "spiky_sof_fit.h"
#include "test_support.h"

using namespace qv;

namespace {

// Folds of 0..n-1 by residue, test rows in decreasing order (not sorted on purpose).
std::vector<FoldSplit> residue_folds(Index n, Index k) {
  std::vector<std::vector<Index>> rows(static_cast<std::size_t>(k));
  for (Index i = n - 1; i >= 0; --i) rows[static_cast<std::size_t>(i % k)].push_back(i);
  return folds_from_rows(rows, n, "folds");
}

// The cross-validation written out plainly: ridge regression of the centred training
// responses on the weighted design columns, centred with the training means.
MatrixXd reference_cv(const MatrixXd& design, const VectorXd& y, const VectorXd& alphas,
                      const VectorXd& lambdas, const VectorXi& levels,
                      const std::vector<FoldSplit>& folds, double shift, double bound) {
  MatrixXd out = MatrixXd::Zero(alphas.size(), lambdas.size());
  for (Index i = 0; i < alphas.size(); ++i) {
    const VectorXd w = level_weights(levels, alphas(i), shift, bound);
    const MatrixXd z = w.asDiagonal() * design.transpose();
    for (const FoldSplit& f : folds) {
      MatrixXd z_tr = select_cols(z, f.train);
      MatrixXd z_te = select_cols(z, f.test);
      VectorXd y_tr(static_cast<Index>(f.train.size())), y_te(static_cast<Index>(f.test.size()));
      for (std::size_t s = 0; s < f.train.size(); ++s) y_tr(static_cast<Index>(s)) = y(f.train[s]);
      for (std::size_t s = 0; s < f.test.size(); ++s) y_te(static_cast<Index>(s)) = y(f.test[s]);
      const VectorXd mu = z_tr.rowwise().mean();
      z_tr.colwise() -= mu;
      z_te.colwise() -= mu;
      const double yb = y_tr.mean();
      y_tr.array() -= yb;
      y_te.array() -= yb;
      for (Index k = 0; k < lambdas.size(); ++k) {
        const MatrixXd sys =
            z_tr * z_tr.transpose() + lambdas(k) * MatrixXd::Identity(z.rows(), z.rows());
        const VectorXd beta = sys.partialPivLu().solve(z_tr * y_tr);
        out(i, k) += (z_te.transpose() * beta - y_te).squaredNorm();
      }
    }
  }
  return out;
}

struct CvCase {
  MatrixXd design;
  VectorXd y;
  VectorXi levels;
};

CvCase small_case(Index n, Index p_cols, unsigned seed) {
  CvCase c;
  c.design = random_matrix(n, p_cols, seed);
  c.y = random_matrix(n, 1, seed + 1).col(0) + c.design.col(0);
  c.levels.resize(p_cols);
  for (Index q = 0; q < p_cols; ++q) c.levels(q) = static_cast<int>(q % 4);
  return c;
}

}  // namespace

TEST(HouseholderQr, WorkedExamples) {
  MatrixXd a(2, 1);
  a << 3, 4;
  const MatrixXd r = QR_house(a);
  ASSERT_EQ(r.rows(), 1);
  ASSERT_EQ(r.cols(), 1);
  EXPECT_DOUBLE_EQ(r(0, 0), -5.0);
  const QrFactors f = QR_full(a);
  EXPECT_DOUBLE_EQ(f.R(0, 0), -5.0);
  ASSERT_EQ(f.Q.rows(), 2);
  ASSERT_EQ(f.Q.cols(), 1);
  EXPECT_NEAR(f.Q(0, 0), -0.6, 1e-15);
  EXPECT_NEAR(f.Q(1, 0), -0.8, 1e-15);

  // Pivoting picks column 1 first; the columns come back in input order.
  MatrixXd d(2, 2);
  d << 1, 0, 0, 2;
  const MatrixXd rd = QR_house(d);
  MatrixXd expect(2, 2);
  expect << 0, 2, 1, 0;
  EXPECT_TRUE(rd.isApprox(expect, 1e-15)) << rd;
  EXPECT_TRUE((rd.transpose() * rd).isApprox(d.transpose() * d, 1e-15));

  // A doubled column has rank 1.
  MatrixXd dbl(5, 2);
  dbl.col(0) = random_matrix(5, 1, 3).col(0);
  dbl.col(1) = 2.0 * dbl.col(0);
  const MatrixXd r1 = QR_house(dbl);
  EXPECT_EQ(r1.rows(), 1);
  EXPECT_TRUE((r1.transpose() * r1).isApprox(dbl.transpose() * dbl, 1e-13));
}

TEST(HouseholderQr, GramAndReconstructionIdentities) {
  struct Shape {
    Index m, n, rank;
  };
  // tall, square, wide, and rank-deficient products
  for (const Shape& s : {Shape{8, 5, 5}, Shape{6, 6, 6}, Shape{3, 7, 3}, Shape{9, 6, 2},
                         Shape{4, 10, 2}}) {
    MatrixXd a = s.rank == std::min(s.m, s.n)
                     ? random_matrix(s.m, s.n, 10)
                     : MatrixXd(random_matrix(s.m, s.rank, 11) * random_matrix(s.rank, s.n, 12));
    const MatrixXd r = QR_house(a);
    const QrFactors f = QR_full(a);
    EXPECT_EQ(r.rows(), s.rank) << s.m << "x" << s.n;
    EXPECT_EQ(f.R, r);
    ASSERT_EQ(f.Q.rows(), s.m);
    ASSERT_EQ(f.Q.cols(), s.rank);
    // Relative to the entries, which are O(1) to O(10).
    EXPECT_LT((r.transpose() * r - a.transpose() * a).norm(), 1e-11 * a.squaredNorm());
    EXPECT_LT((f.Q * f.R - a).norm(), 1e-11 * a.norm());
    EXPECT_TRUE((f.Q.transpose() * f.Q).isApprox(MatrixXd::Identity(s.rank, s.rank), 1e-12));
  }
}

TEST(HouseholderQr, DegenerateInputs) {
  const MatrixXd zero = MatrixXd::Zero(4, 3);
  EXPECT_EQ(QR_house(zero).rows(), 0);
  EXPECT_EQ(QR_house(zero).cols(), 3);
  const QrFactors f = QR_full(zero);
  EXPECT_EQ(f.Q.rows(), 4);
  EXPECT_EQ(f.Q.cols(), 0);
  MatrixXd bad = random_matrix(4, 3, 2);
  bad(2, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(QR_house(bad).rows(), 0);
  bad(2, 1) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(QR_house(bad).rows(), 0);
  // An already reduced column takes a step without a reflection.
  MatrixXd e(3, 2);
  e << 2, 1, 0, 1, 0, 1;
  const QrFactors g = QR_full(e);
  EXPECT_EQ(g.R.rows(), 2);
  EXPECT_TRUE((g.Q * g.R).isApprox(e, 1e-14));
  EXPECT_EQ(QR_house(MatrixXd(0, 0)).rows(), 0);
}

TEST(LevelCrossValidation, WeightExample) {
  VectorXi g(1);
  g << 1;
  EXPECT_EQ(level_weights(g, 1.0, 1.0, 3.0)(0), 0.5);
}

TEST(LevelCrossValidation, AgreesWithPlainRidge) {
  // P < n and P > n (wide designs reduce to the rank of the observations).
  for (Index p_cols : {5, 40}) {
    const CvCase c = small_case(23, p_cols, 5);
    VectorXd alphas(3), lambdas(4);
    alphas << 0.5, 1.0, 2.0;
    lambdas << 1e-3, 0.1, 1.0, 10.0;
    const std::vector<FoldSplit> folds = residue_folds(23, 4);
    const MatrixXd cv = cv_fix_level(c.design, c.y, alphas, lambdas, c.levels, folds, 1.5, 0.2);
    const MatrixXd ref = reference_cv(c.design, c.y, alphas, lambdas, c.levels, folds, 1.5, 0.2);
    ASSERT_EQ(cv.rows(), 3);
    ASSERT_EQ(cv.cols(), 4);
    // The QR route and the direct solve differ by rounding only.
    EXPECT_TRUE(cv.isApprox(ref, 1e-8)) << cv << "\n\n" << ref;
  }
}

TEST(LevelCrossValidation, RowsAndColumnsAreSeparable) {
  const CvCase c = small_case(17, 9, 8);
  VectorXd alphas(2), lambdas(3);
  alphas << 0.7, 1.3;
  lambdas << 0.01, 0.5, 4.0;
  const std::vector<FoldSplit> folds = residue_folds(17, 3);
  const MatrixXd cv = cv_fix_level(c.design, c.y, alphas, lambdas, c.levels, folds, 0.5, 1.0);
  for (Index k = 0; k < lambdas.size(); ++k) {
    const MatrixXd one = cv_fix_level(c.design, c.y, alphas, lambdas.segment(k, 1), c.levels,
                                      folds, 0.5, 1.0);
    EXPECT_EQ(MatrixXd(one), MatrixXd(cv.col(k)));
  }
  for (Index i = 0; i < alphas.size(); ++i) {
    const MatrixXd one = cv_fix_level(c.design, c.y, alphas.segment(i, 1), lambdas, c.levels,
                                      folds, 0.5, 1.0);
    EXPECT_EQ(MatrixXd(one), MatrixXd(cv.row(i)));
  }
}

TEST(LevelCrossValidation, SingleValidationObservationAndPermutedTraining) {
  const CvCase c = small_case(12, 6, 21);
  VectorXd alphas(1), lambdas(2);
  alphas << 1.0;
  lambdas << 0.1, 2.0;
  const std::vector<FoldSplit> one = folds_from_rows({{4}}, 12, "folds");
  const MatrixXd cv = cv_fix_level(c.design, c.y, alphas, lambdas, c.levels, one, 1.0, 0.5);
  const MatrixXd ref = reference_cv(c.design, c.y, alphas, lambdas, c.levels, one, 1.0, 0.5);
  EXPECT_TRUE(cv.isApprox(ref, 1e-9));

  // Permuting the training observations (design rows and responses together) changes nothing.
  std::vector<Index> perm(12);
  std::iota(perm.begin(), perm.end(), 0);
  std::mt19937 gen(3);
  std::shuffle(perm.begin(), perm.begin() + 4, gen);
  std::shuffle(perm.begin() + 5, perm.end(), gen);
  ASSERT_EQ(perm[4], 4);
  const MatrixXd design_p = select_rows(c.design, perm);
  VectorXd y_p(12);
  for (Index i = 0; i < 12; ++i) y_p(i) = c.y(perm[static_cast<std::size_t>(i)]);
  const MatrixXd cv_p = cv_fix_level(design_p, y_p, alphas, lambdas, c.levels, one, 1.0, 0.5);
  EXPECT_TRUE(cv_p.isApprox(cv, 1e-10));
}

TEST(LevelCrossValidation, DegenerateDesigns) {
  // A zero design has rank 0: predictions are 0 and the error is the sum of the squared
  // centred validation responses.
  const CvCase c = small_case(10, 4, 2);
  const MatrixXd zero = MatrixXd::Zero(10, 4);
  VectorXd alphas(1), lambdas(1);
  alphas << 1.0;
  lambdas << 1.0;
  const std::vector<FoldSplit> folds = residue_folds(10, 2);
  const MatrixXd cv = cv_fix_level(zero, c.y, alphas, lambdas, c.levels, folds, 0.5, 1.0);
  double expect = 0.0;
  for (const FoldSplit& f : folds) {
    double mean = 0.0;
    for (Index r : f.train) mean += c.y(r);
    mean /= static_cast<double>(f.train.size());
    for (Index r : f.test) expect += (c.y(r) - mean) * (c.y(r) - mean);
  }
  EXPECT_NEAR(cv(0, 0), expect, 1e-12 * expect);

  // alpha = 0 leaves the weights undefined for labels below the shift: the row is not finite
  // instead of passing for a fit that predicts 0.
  VectorXd alphas0(2);
  alphas0 << 0.0, 1.0;
  const MatrixXd cv0 = cv_fix_level(c.design, c.y, alphas0, lambdas, c.levels, folds, 1.5, 1.0);
  EXPECT_TRUE(std::isnan(cv0(0, 0)));
  EXPECT_TRUE(std::isfinite(cv0(1, 0)));
}

TEST(LevelSearch, AcceptanceRules) {
  // One lower bound: the first candidate is accepted on any finite error, however large (large
  // responses give large errors); only non-finite errors are never accepted.
  LevelSearch s;
  EXPECT_FALSE(s.offer(std::numeric_limits<double>::quiet_NaN(), 1, 1.0));
  EXPECT_FALSE(s.offer(std::numeric_limits<double>::infinity(), 1, 1.0));
  EXPECT_TRUE(s.offer(1e25, 1, 1.0));
  EXPECT_TRUE(s.offer(10.0, 1, 1.0));
  // same level: any strict improvement
  EXPECT_FALSE(s.offer(10.0, 1, 1.0));
  EXPECT_TRUE(s.offer(9.99, 1, 1.0));
  // deeper level at the same bound: must be below 0.95 * best
  EXPECT_FALSE(s.offer(0.95 * 9.99, 2, 1.0));
  LevelSearch t;
  t.offer(10.0, 1, 1.0);
  EXPECT_FALSE(t.offer(9.6, 2, 1.0));
  EXPECT_TRUE(t.offer(9.4, 2, 1.0));
  EXPECT_EQ(t.level, 2);
  // once level 2 is the best, another level-2 shift wins on any strict improvement
  EXPECT_TRUE(t.offer(9.39, 2, 1.0));
  // back at a shallower level at the same bound: plain strict improvement
  EXPECT_TRUE(t.offer(9.3, 1, 1.0));
  EXPECT_EQ(t.level, 1);

  // A smaller lower bound than the best's: must be below 0.95 * best, whatever the level.
  LevelSearch u;
  u.offer(10.0, 2, 1.0);
  EXPECT_FALSE(u.offer(9.6, 1, 0.5));
  EXPECT_FALSE(u.offer(9.6, 2, 0.5));
  EXPECT_TRUE(u.offer(9.4, 1, 0.5));
  EXPECT_EQ(u.lower_bound, 0.5);
  // a larger lower bound: plain strict improvement, also at a deeper level
  EXPECT_TRUE(u.offer(9.39, 2, 2.0));
  EXPECT_EQ(u.best, 9.39);
}

namespace {

// Largest entrywise relative difference; entries must be not-a-number at the same places.
double max_relative_difference(const MatrixXd& a, const MatrixXd& b) {
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.cols(), b.cols());
  double out = 0.0;
  for (Index j = 0; j < a.cols(); ++j) {
    for (Index i = 0; i < a.rows(); ++i) {
      EXPECT_EQ(std::isnan(a(i, j)), std::isnan(b(i, j))) << i << "," << j;
      if (std::isnan(a(i, j)) || a(i, j) == b(i, j)) continue;
      out = std::max(out, std::abs(a(i, j) - b(i, j)) / std::max(std::abs(a(i, j)), std::abs(b(i, j))));
    }
  }
  return out;
}

struct SmallCase {
  const char* name;
  Index n, cols, folds;
  MatrixXd design;
  VectorXi levels;
};

SmallCase small_system_case(const char* name, Index n, Index cols, Index folds, unsigned seed) {
  SmallCase c{name, n, cols, folds, random_matrix(n, cols, seed), VectorXi(cols)};
  for (Index q = 0; q < cols; ++q) c.levels(q) = static_cast<int>(q * 4 / cols);
  return c;
}

}  // namespace

TEST(SmallSystems, AgreeWithTheQrRouteOnEveryLeadingBlock) {
  std::vector<SmallCase> cases;
  cases.push_back(small_system_case("n far above the columns", 300, 12, 5, 31));
  cases.push_back(small_system_case("n just above the columns", 40, 16, 4, 32));
  cases.push_back(small_system_case("n below the columns", 20, 30, 4, 33));
  {
    // Nearly collinear columns (four directions and a little noise), as wavelet designs of
    // smooth curves are: the tiny lambdas test the graded ridge systems.
    SmallCase c = small_system_case("nearly collinear columns", 150, 14, 5, 34);
    c.design = random_matrix(150, 4, 35) * random_matrix(4, 14, 36) + 1e-4 * c.design;
    cases.push_back(c);
  }
  {
    // A repeated column, a multiple of another and a zero column: the training factor is
    // rank-deficient and the rank rule drops the remainder.
    SmallCase c = small_system_case("dependent and zero columns", 120, 10, 4, 37);
    c.design.col(3) = c.design.col(1);
    c.design.col(7) = 2.0 * c.design.col(2);
    c.design.col(9).setZero();
    cases.push_back(c);
  }
  {
    // Every observation twice: equal column norms wherever the QR route pivots.
    SmallCase c = small_system_case("repeated observations", 120, 8, 3, 38);
    c.design.bottomRows(60) = c.design.topRows(60);
    cases.push_back(c);
  }
  {
    // Labels up to 7 with alpha = 100: the weights of label 7 are exactly 0.
    SmallCase c = small_system_case("zero weights", 200, 16, 5, 39);
    for (Index q = 0; q < 16; ++q) c.levels(q) = static_cast<int>(q / 2);
    cases.push_back(c);
  }
  VectorXd alphas(4), lambdas(6);
  alphas << 0.05, 0.5, 2.0, 100.0;
  lambdas << 1e-12, 1e-8, 1e-4, 1e-1, 1.0, 100.0;
  for (const SmallCase& c : cases) {
    const VectorXd y = c.design.col(0) - 0.5 * c.design.col(1) + random_matrix(c.n, 1, 40).col(0);
    const std::vector<FoldSplit> folds = residue_folds(c.n, c.folds);
    const SmallSystems systems = fold_systems(c.design, y, folds);
    for (Index width : {c.cols / 2, c.cols}) {
      const VectorXi labels = c.levels.head(width);
      SmallSystemWork work(width);
      std::vector<Index> unsettled;
      const MatrixXd small = cv_fix_level_small(systems, width, alphas, lambdas, labels, 1.5,
                                                0.1, work, unsettled);
      const MatrixXd plain = cv_fix_level(c.design.leftCols(width), y, alphas, lambdas, labels,
                                          folds, 1.5, 0.1);
      EXPECT_TRUE(unsettled.empty()) << c.name;
      EXPECT_TRUE(small.allFinite()) << c.name;
      EXPECT_LT(max_relative_difference(small, plain), 1e-11) << c.name << ", width " << width
                                                              << "\n" << small << "\n\n" << plain;
    }
  }
}

TEST(SmallSystems, SingleValidationObservationAndNonFiniteWeights) {
  const CvCase c = small_case(30, 6, 41);
  VectorXd alphas(2), lambdas(2);
  alphas << 0.0, 1.0;  // alpha = 0: weights undefined below the shift
  lambdas << 0.1, 2.0;
  const std::vector<FoldSplit> one = folds_from_rows({{4}}, 30, "folds");
  SmallSystemWork work(6);
  std::vector<Index> unsettled;
  const MatrixXd small = cv_fix_level_small(fold_systems(c.design, c.y, one), 6, alphas, lambdas,
                                            c.levels, 1.5, 0.5, work, unsettled);
  const MatrixXd plain = cv_fix_level(c.design, c.y, alphas, lambdas, c.levels, one, 1.5, 0.5);
  EXPECT_TRUE(std::isnan(small(0, 0)) && std::isnan(small(0, 1)));
  EXPECT_LT(max_relative_difference(small, plain), 1e-12);
  EXPECT_TRUE(unsettled.empty());
}

TEST(SmallSystems, OverflowingFactorsAreLeftToTheQrRoute) {
  // Entries of +-5e157 stay finite in the weighted design (weights 1e150 for alpha = 0.01 below
  // the shift with lower bound 1e-300, about 6.5 for alpha = 1), but the squared norms inside
  // the reductions overflow: both rows are left to the QR route, which the fit then runs.
  const Index n = 100;
  MatrixXd design = random_matrix(n, 3, 42).array().sign() * 5e157;
  VectorXi levels = VectorXi::Zero(3);
  VectorXd alphas(2), lambdas(1);
  alphas << 0.01, 1.0;
  lambdas << 1.0;
  const VectorXd y = random_matrix(n, 1, 43).col(0);
  const std::vector<FoldSplit> folds = residue_folds(n, 4);
  SmallSystemWork work(3);
  std::vector<Index> unsettled;
  const MatrixXd cv = cv_fix_level_small(fold_systems(design, y, folds), 3, alphas, lambdas,
                                         levels, 1.0, 1e-300, work, unsettled);
  EXPECT_EQ(unsettled, (std::vector<Index>{0, 1}));
  EXPECT_TRUE((cv.array() == 0.0).all());
  // A weight that overflows the weighted design itself gives not-a-number, as on the QR route.
  alphas << 0.01, 0.01;
  const MatrixXd big = design * 1e10;
  const MatrixXd nan_rows = cv_fix_level_small(fold_systems(big, y, folds), 3, alphas, lambdas,
                                               levels, 1.0, 1e-300, work, unsettled);
  EXPECT_TRUE(unsettled.empty());
  EXPECT_TRUE(std::isnan(nan_rows(0, 0)));
  EXPECT_TRUE(std::isnan(cv_fix_level(big, y, alphas, lambdas, levels, folds, 1.0, 1e-300)(0, 0)));
}

TEST(SmallSystems, ApplyOnlyWithPositiveLambdasAndTwiceTheColumnsInTraining) {
  const std::vector<FoldSplit> folds = residue_folds(50, 5);  // 40 training rows each
  VectorXd lambdas(2);
  lambdas << 1e-10, 1.0;
  EXPECT_TRUE(small_systems_apply(folds, 20, lambdas));
  EXPECT_FALSE(small_systems_apply(folds, 21, lambdas));
  lambdas(0) = 0.0;
  EXPECT_FALSE(small_systems_apply(folds, 5, lambdas));
  lambdas(0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(small_systems_apply(folds, 5, lambdas));
}

TEST(SpikyFit, SmallSystemsGiveTheQrRoutesSearch) {
  // Two predictors on different grids, n = 300 in 5 folds: 240 training rows, at least twice
  // the 2 * 16 columns of the deepest level, so every level goes through the small systems.
  // The reference runs the search on the QR route, with the stacked designs in the fit's order.
  const int J = 2, N = 3;
  const Index n = 300;
  SpikyInput in;
  in.basis.max_level = J;
  in.basis.tables = wavelet_tables(random_matrix(N * 16 + 1, 2, 50), N, "table");
  in.basis.boundaries = wavelet_boundaries(J, N, "boundaries");
  in.basis.labels = wavelet_level_labels(in.basis.boundaries);
  for (Index m : {33, 17}) {
    VectorXd t(m);
    for (Index s = 0; s < m; ++s) t(s) = static_cast<double>(s) / static_cast<double>(m - 1);
    in.grids.push_back(t);
    in.curves.push_back(random_matrix(n, 3, 51 + static_cast<unsigned>(m)) *
                        random_matrix(3, m, 52 + static_cast<unsigned>(m)) +
                        0.1 * random_matrix(n, m, 53 + static_cast<unsigned>(m)));
  }
  in.y_vec = in.curves[0].col(8) - in.curves[1].col(3) + 0.3 * random_matrix(n, 1, 54).col(0);
  in.alpha_grid.resize(3);
  in.alpha_grid << 0.1, 0.5, 2.0;
  in.lambda_grid.resize(4);
  in.lambda_grid << 1e-8, 1e-4, 1e-1, 10.0;
  in.bound_grid.resize(2);
  in.bound_grid << 10.0, 0.1;
  in.folds = residue_folds(n, 5);
  const SpikyResult fit = fit_spiky_sof(in);

  std::vector<MatrixXd> designs;
  for (std::size_t j = 0; j < 2; ++j) {
    designs.push_back(wavelet_design(in.basis.tables, J, in.grids[j], in.curves[j], true));
  }
  LevelSearch search;
  MatrixXd error_mat;
  double shift_best = 0.0;
  for (Index v = 0; v < in.bound_grid.size(); ++v) {
    for (int level = 1; level <= J; ++level) {
      const Index k = in.basis.boundaries(level);
      MatrixXd x(n, 2 * k);
      VectorXi g(2 * k);
      for (Index j = 0; j < 2; ++j) {
        x.middleCols(j * k, k) = designs[static_cast<std::size_t>(j)].leftCols(k);
        g.segment(j * k, k) = in.basis.labels.head(k);
      }
      for (int s = 1; s <= 2 * level - 1; ++s) {
        MatrixXd e = cv_fix_level(x, in.y_vec, in.alpha_grid, in.lambda_grid, g, in.folds,
                                  0.5 * s, in.bound_grid(v));
        if (search.offer(first_min(e).value, level, in.bound_grid(v))) {
          error_mat = e;
          shift_best = 0.5 * s;
        }
      }
    }
  }
  ASSERT_TRUE(search.found);
  EXPECT_EQ(fit.opt_level, search.level);
  EXPECT_EQ(fit.opt_lower_bound, search.lower_bound);
  EXPECT_EQ(fit.opt_shift, shift_best);
  const MatrixMin best = first_min(error_mat);
  EXPECT_EQ(fit.opt_alpha, in.alpha_grid(best.row));
  EXPECT_EQ(fit.opt_lambda, in.lambda_grid(best.col));
  EXPECT_LT(max_relative_difference(fit.error_mat, error_mat), 1e-12);
  EXPECT_NEAR(fit.min_cv_error, best.value, 1e-10 * best.value);
}
