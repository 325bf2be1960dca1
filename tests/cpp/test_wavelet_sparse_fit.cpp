// Sparse wavelet fit stages: combination tables, level weights and shrinkage, the stored fold
// scores against a plain recomputation, and the fold errors against least squares.
#include <gtest/gtest.h>

#include <random>

#include "wavelet_sparse_fit.h"
#include "test_support.h"

using namespace qv;

namespace {

// Fold f tests the rows r with r % n_folds == f.
std::vector<FoldSplit> modulo_folds(Index n, Index n_folds) {
  // The indicator has one row per observation and one column per fold, a 1 marking a validation
  // row. Each row gets a single 1, so the validation sets partition the rows: with n = 12 and 3
  // folds, row 7 goes to fold 1 (7 % 3), which tests rows 1, 4, 7 and 10 and trains on the other
  // eight.
  MatrixXi ind = MatrixXi::Zero(n, n_folds);
  for (Index r = 0; r < n; ++r) ind(r, r % n_folds) = 1;
  return folds_from_indicator(ind, n);
}

}  // namespace

// Pins the column order (level, alpha, tau, lambda) and the row order, in which lambda varies
// fastest, then tau, then alpha. The score test below reads its settings from these columns by
// number.
TEST(SpikeFit, ParamIndexSetOrder) {
  VectorXd alpha(2), tau(1), lambda(3);
  alpha << 0.1, 0.7;
  tau << 2.0;
  lambda << 1.0, 10.0, 100.0;
  const MatrixXd one = param_index_set(1, alpha, tau, lambda);
  ASSERT_EQ(one.rows(), 6);
  ASSERT_EQ(one.cols(), 4);
  MatrixXd expected(6, 4);
  // One level, two alphas, one tau and three lambdas give 1 * 2 * 1 * 3 = 6 rows.
  expected << 1, 0.1, 2, 1, 1, 0.1, 2, 10, 1, 0.1, 2, 100,  //
      1, 0.7, 2, 1, 1, 0.7, 2, 10, 1, 0.7, 2, 100;
  EXPECT_EQ(one, expected);
  // Levels run from 1, outermost; no level gives no combination.
  const MatrixXd two = param_index_set(2, alpha, tau, lambda);
  ASSERT_EQ(two.rows(), 12);
  EXPECT_EQ(two.topRows(6), expected);
  EXPECT_TRUE((two.bottomRows(6).col(0).array() == 2.0).all());
  EXPECT_EQ(param_index_set(0, alpha, tau, lambda).rows(), 0);
}

TEST(SpikeFit, LevelWeightsAndShrinkage) {
  VectorXi labels(3);
  labels << 0, 1, 2;
  // cutoff 1, alpha 0.5, tau 0, lambda 4: (4 * 2^(2 * 0.5 * L))^(-1/2)
  const VectorXd w = spike_weights(labels, 1, 0.5, 0.0, 4.0);
  // Label 0 leaves lambda alone, 4^(-1/2) = 0.5; label 2 gives (4 * 4)^(-1/2) = 0.25.
  EXPECT_DOUBLE_EQ(w(0), 0.5);
  EXPECT_DOUBLE_EQ(w(2), 0.25);
  EXPECT_DOUBLE_EQ(w(1), 1.0 / std::sqrt(8.0));
  // tau > 0 damps the rows above the cutoff and enlarges those below it.
  const VectorXd damped = spike_weights(labels, 1, 0.5, 1.0, 4.0);
  EXPECT_LT(damped(2), w(2));
  // At the cutoff the exponent tau * (label - cutoff) is zero, so tau has no effect there. One
  // level above, the penalty grows by e and the weight shrinks by exp(-0.5).
  EXPECT_DOUBLE_EQ(damped(1), w(1));
  EXPECT_GT(damped(0), w(0));
  EXPECT_NEAR(damped(2), w(2) * std::exp(-0.5), 1e-15);

  // alpha 0.5, tau 0, lambda 1: label 1 is divided by 2 + 1, label 0 by 2.
  const VectorXd d = spike_shrinkage(labels, 1, 0.5, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(d(0), 2.0);
  EXPECT_DOUBLE_EQ(d(1), 3.0);
  EXPECT_DOUBLE_EQ(d(2), 5.0);
  // With alpha 0 only tau acts: label 0 lies two levels below cutoff 2, so lambda is multiplied by
  // exp(-2 log 2) = 1/4, and the divisor is 3/4 + 1.
  EXPECT_DOUBLE_EQ(spike_shrinkage(labels, 2, 0.0, std::log(2.0), 3.0)(0), 3.0 / 4.0 + 1.0);
}

TEST(SpikeFit, SmoothedResponseKeepsTheLevelsUpToTheCutoff) {
  const MatrixXd theta = random_matrix(5, 6, 1u);
  const MatrixXd basis = random_matrix(6, 9, 2u);
  VectorXi labels(6), bounds(3);
  labels << 0, 0, 1, 1, 2, 2;
  bounds << 2, 4, 6;
  // Cutoff 1 reads bounds(1) = 4, so the first four functions enter the sum and the two of label 2
  // are dropped, not merely shrunk.
  const MatrixXd y = spike_smoothed_response(theta, basis, labels, bounds, 1, 0.5, 0.0, 1.0);
  MatrixXd ref = theta.col(0) * basis.row(0) / 2.0 + theta.col(1) * basis.row(1) / 2.0 +
                 theta.col(2) * basis.row(2) / 3.0 + theta.col(3) * basis.row(3) / 3.0;
  EXPECT_LT((y - ref).cwiseAbs().maxCoeff(), 1e-13);
}

TEST(SpikeFit, PredictorScoresMatchAPlainRecomputation) {
  const Index n = 30;
  const Index p = 2;
  VectorXi labels(8), bounds(3);
  labels << 0, 0, 0, 0, 1, 1, 2, 2;
  bounds << 4, 6, 8;
  std::vector<MatrixXd> designs;
  for (Index j = 0; j < p; ++j) {
    MatrixXd d = random_matrix(8, n, 10u + unsigned(j));
    // Centre each basis coefficient over the observations; the division by sqrt(n) below then
    // makes d * d^T a covariance with divisor n.
    d.colwise() -= d.rowwise().mean();
    designs.push_back(d / std::sqrt(double(n)));
  }
  const MatrixXd y = random_matrix(n, 7, 20u);
  // Ten folds that partition the observations and an eleventh with no validation rows: the
  // training store needs 10 (n - 3) + n = 10 n rows.
  MatrixXi ind = MatrixXi::Zero(n, 11);
  for (Index r = 0; r < n; ++r) ind(r, r % 10) = 1;
  const std::vector<FoldSplit> folds = folds_from_indicator(ind, n);
  const ResponseGram gram = response_gram(y);
  std::vector<ResponseGram> fold_grams;
  for (const FoldSplit& fold : folds) {
    fold_grams.push_back(response_gram(select_rows(y, fold.train)));
  }

  VectorXd alpha(2), tau(1), lambda(2);
  alpha << 0.0, 1.0;
  tau << 0.5;
  lambda << 0.5, 2.0;
  // Two levels, two alphas, one tau and two lambdas: 8 combinations, hence 3 * 8 = 24 score
  // columns. Cutoffs 1 and 2 keep 6 and 8 rows per predictor.
  const MatrixXd param_x = param_index_set(2, alpha, tau, lambda);
  const int max_comp = 3;
  const SpikeScores s = spike_predictor_scores(designs, labels, bounds, param_x, gram, fold_grams,
                                               folds, max_comp, 0.0);
  ASSERT_EQ(s.train.rows(), 10 * (n - 3) + n);
  ASSERT_EQ(s.test.rows(), n);
  ASSERT_EQ(s.train.cols(), max_comp * param_x.rows());
  ASSERT_EQ(s.ncomp.size(), std::size_t(param_x.rows()));

  const MatrixXd g = gram.dense();
  for (Index c = 0; c < param_x.rows(); ++c) {
    const int cutoff = int(param_x(c, 0));
    const Index k = bounds(cutoff);
    EXPECT_EQ(s.ncomp[c], max_comp);  // stop ratio 0: every component is kept
    if (c > 0) EXPECT_EQ(s.offset[c], s.offset[c - 1] + s.ncomp[c - 1]);
    // The stacked design and weights written out row by row.
    MatrixXd xs(p * k, n);
    VectorXd w(p * k);
    for (Index j = 0; j < p; ++j) {
      xs.middleRows(j * k, k) = designs[j].topRows(k);
      for (Index r = 0; r < k; ++r) {
        const double lev = labels(r);
        // The same weight formula as in the level test, with tau in column 2, lambda in column 3
        // and alpha in column 1; 4^(alpha * lev) equals 2^(2 * alpha * lev).
        w(j * k + r) = 1.0 / std::sqrt(std::exp((lev - cutoff) * param_x(c, 2)) * param_x(c, 3) *
                                       std::pow(4.0, param_x(c, 1) * lev));
      }
    }
    MatrixXd h(n + p * k, n);
    h << MatrixXd::Identity(n, n), -(w.asDiagonal() * xs);
    // The component count comes from the full data, and the fold extractions below are asked for
    // that same count, so a combination occupies the same columns in every fold.
    EXPECT_EQ(cal_comp_without_max(g, h, max_comp, 0.0).beta.cols(), s.ncomp[c]);
    for (std::size_t f = 0; f < folds.size(); ++f) {
      const Index n_tr = Index(folds[f].train.size());
      const Index n_te = Index(folds[f].test.size());
      MatrixXd tr(p * k, n_tr), te(p * k, n_te);
      for (Index i = 0; i < n_tr; ++i) tr.col(i) = xs.col(folds[f].train[i]);
      for (Index i = 0; i < n_te; ++i) te.col(i) = xs.col(folds[f].test[i]);
      const VectorXd mu = tr.rowwise().mean();
      // The designs already carry 1 / sqrt(n), so this factor replaces it by 1 / sqrt(n_tr):
      // sqrt(30 / 27) for the ten ordinary folds and 1 for the eleventh.
      const double scale = std::sqrt(double(n)) / std::sqrt(double(n_tr));
      tr = (tr.colwise() - mu) * scale;
      // Validation columns take the training mean and scale; using their own would put the two
      // sets of scores on different footings.
      te = (te.colwise() - mu) * scale;
      MatrixXd hf(n_tr + p * k, n_tr);
      hf << MatrixXd::Identity(n_tr, n_tr), -(w.asDiagonal() * tr);
      const MatrixXd beta = cal_comp_with_max(fold_grams[f].dense(), hf, s.ncomp[c]).beta;
      MatrixXd t_tr = beta.topRows(n_tr);
      MatrixXd t_te = te.transpose() * (w.asDiagonal() * beta.bottomRows(p * k));
      // Both parts are divided by the training norm, so validation scores stay on the training
      // scale and need not have unit norm themselves.
      for (Index l = 0; l < t_tr.cols(); ++l) {
        const double norm = t_tr.col(l).norm();
        t_tr.col(l) /= norm;
        t_te.col(l) /= norm;
      }
      const auto stored_tr = s.train.block(s.train_row[f], s.offset[c], n_tr, s.ncomp[c]);
      const auto stored_te = s.test.block(s.test_row[f], s.offset[c], n_te, s.ncomp[c]);
      // The same arithmetic in another order: agreement to rounding.
      EXPECT_LT((stored_tr - t_tr).cwiseAbs().maxCoeff(), 1e-9);
      // The eleventh fold has an empty validation block, and maxCoeff needs at least one entry.
      if (n_te > 0) EXPECT_LT((stored_te - t_te).cwiseAbs().maxCoeff(), 1e-9);
      for (Index l = 0; l < s.ncomp[c]; ++l) EXPECT_NEAR(stored_tr.col(l).norm(), 1.0, 1e-12);
    }
  }
  // Validation blocks follow each other: fold f starts where fold f - 1 ended.
  for (std::size_t f = 1; f < folds.size(); ++f) {
    EXPECT_EQ(s.train_row[f], s.train_row[f - 1] + Index(folds[f - 1].train.size()));
    EXPECT_EQ(s.test_row[f], s.test_row[f - 1] + Index(folds[f - 1].test.size()));
  }
}

TEST(SpikeFit, ErrorsMatchLeastSquaresAndLeaveUnusedEntries) {
  const Index n = 12;
  const std::vector<FoldSplit> folds = modulo_folds(n, 3);
  const MatrixXd y_smooth = random_matrix(n, 5, 30u);
  const MatrixXd y_obs = random_matrix(n, 5, 31u);
  std::vector<MatrixXd> y_test;
  // The fit uses the smoothed response on the training rows, while errors are measured against the
  // observed one; y_test must follow the fold order.
  for (const FoldSplit& fold : folds) y_test.push_back(select_rows(y_obs, fold.test));

  // Two combinations of 2 and 1 components; training scores centred and orthonormal, so that
  // the sequential residual update is the least-squares fit on the intercept and the scores.
  SpikeScores s;
  s.ncomp = {2, 1};
  // Combination 0 owns columns 0 and 1, combination 1 owns column 2; columns 3 to 5 stay zero and
  // belong to neither.
  s.offset = {0, 2};
  const int max_comp = 3;
  s.train = MatrixXd::Zero(3 * 8, max_comp * 2);
  s.test = MatrixXd::Zero(n, max_comp * 2);
  std::vector<std::vector<MatrixXd>> train_blocks(2), test_blocks(2);
  for (std::size_t f = 0; f < folds.size(); ++f) {
    s.train_row.push_back(Index(f) * 8);
    s.test_row.push_back(Index(f) * 4);
    for (Index c = 0; c < 2; ++c) {
      MatrixXd raw = random_matrix(8, s.ncomp[c], 40u + unsigned(f * 2 + c));
      // Centring must precede the QR: the columns of Q span those of raw, so they too are
      // orthogonal to the intercept.
      raw.rowwise() -= raw.colwise().mean();
      Eigen::HouseholderQR<MatrixXd> qr(raw);
      // Multiplying by the 8 x ncomp identity keeps just the leading columns of Q, the orthonormal
      // basis of the scores.
      const MatrixXd tr = qr.householderQ() * MatrixXd::Identity(8, s.ncomp[c]);
      const MatrixXd te = random_matrix(4, s.ncomp[c], 60u + unsigned(f * 2 + c));
      s.train.block(s.train_row[f], s.offset[c], 8, s.ncomp[c]) = tr;
      s.test.block(s.test_row[f], s.offset[c], 4, s.ncomp[c]) = te;
      train_blocks[c].push_back(tr);
      test_blocks[c].push_back(te);
    }
  }
  const MatrixXd e = spike_cv_errors(y_smooth, folds, y_test, s, max_comp);
  ASSERT_EQ(e.rows(), max_comp);
  ASSERT_EQ(e.cols(), 2);
  for (Index c = 0; c < 2; ++c) {
    // Errors add up over folds without averaging; the helper has already divided each by the 5
    // response columns.
    VectorXd ref = VectorXd::Zero(s.ncomp[c]);
    for (std::size_t f = 0; f < folds.size(); ++f) {
      ref += least_squares_errors(train_blocks[c][f], test_blocks[c][f],
                                  select_rows(y_smooth, folds[f].train), y_test[f]);
    }
    EXPECT_LT((e.col(c).head(s.ncomp[c]) - ref).cwiseAbs().maxCoeff(), 1e-10 * ref.maxCoeff());
    // Component counts a combination never reached hold 1e30, since a zero there would look like a
    // perfect fit: row 2 for combination 0, rows 1 and 2 for combination 1.
    for (Index g = s.ncomp[c]; g < max_comp; ++g) EXPECT_EQ(e(g, c), 1e30);
  }
}
