// Interaction models: design blocks, blockwise whitening, the fold error, the grid choice and
// the adaptive constants, each against a plain computation written out with explicit loops,
// explicit inverses and full products.
#include <gtest/gtest.h>

#include <random>

#include "interaction_adaptive.h"
#include "interaction_design.h"
#include "interaction_error.h"
#include "interaction_fit.h"
#include "interaction_whiten.h"
#include "test_support.h"

using namespace qv;

namespace {

MatrixXd random_spd(Index n, unsigned seed) {
  const MatrixXd a = random_matrix(n, n + 2, seed);
  return a * a.transpose() / double(n) + MatrixXd::Identity(n, n) * 0.1;
}

// Only two columns go into the product, so the rank is at most 2 and the matrix is singular for n
// > 2. It can be added to a positive definite matrix, but cannot be factored or inverted alone.
MatrixXd random_psd(Index n, unsigned seed) {
  const MatrixXd a = random_matrix(n, 2, seed);
  return a * a.transpose();
}

// Relative Frobenius distance; the plain computations differ from the library's only by
// rounding, so 1e-10 leaves room for ~1e-8 relative error on the worst-conditioned entries.
double rel_diff(const MatrixXd& a, const MatrixXd& b) {
  // The floor of 1.0 turns this into an absolute distance when b is small, so a reference near
  // zero does not blow up the ratio.
  return (a - b).norm() / std::max(1.0, b.norm());
}

// P0 and Q[0] are positive definite while the others have rank at most 2. A weighted sum with
// positive weight on the first matrix can therefore be factored for any tau >= 0.
InteractionPenalty random_penalty(Index d, Index d_i, unsigned seed) {
  InteractionPenalty pen;
  pen.d = d;
  pen.D_I = d_i;
  pen.P0 = random_spd(d, seed);
  pen.P1 = random_psd(d, seed + 1);
  pen.Q = {random_spd(d_i, seed + 2), random_psd(d_i, seed + 3), random_psd(d_i, seed + 4),
           random_psd(d_i, seed + 5)};
  return pen;
}

// Column means are taken over the rows passed in, so calling this with a fold's training rows
// centres on those rows alone. The divisor is rows times columns.
MatrixXd plain_gram(const MatrixXd& y) {
  MatrixXd yc = y;
  for (Index c = 0; c < y.cols(); ++c) yc.col(c).array() -= y.col(c).mean();
  MatrixXd g(y.rows(), y.rows());
  for (Index i = 0; i < y.rows(); ++i)
    for (Index j = 0; j < y.rows(); ++j) g(i, j) = yc.row(i).dot(yc.row(j)) / y.rows() / y.cols();
  return g;
}

}  // namespace

// The pairs (j, j) are included, so p predictors give p(p + 1)/2 rows: 6 for p = 3, and the single
// row (0, 0) for p = 1.
TEST(InteractionDesign, PairTableOrdersPairsByFirstThenSecondPredictor) {
  MatrixXi expected(6, 2);
  expected << 0, 0, 0, 1, 0, 2, 1, 1, 1, 2, 2, 2;
  EXPECT_EQ(pair_table(3), expected);
  EXPECT_EQ(pair_table(1), MatrixXi::Zero(1, 2));
}

TEST(InteractionDesign, BlocksMeansGramsAndFoldsAgreeWithPlainLoops) {
  const Index n = 9;
  const std::vector<MatrixXd> x = {random_matrix(n, 7, 1), random_matrix(n, 5, 2)};
  const MatrixXd y = random_matrix(n, 4, 3);
  const std::vector<MatrixXd> a = {random_matrix(3, 7, 4), random_matrix(3, 5, 5)};
  const std::vector<MatrixXd> c = {random_matrix(2, 7, 6), random_matrix(3, 5, 7)};
  // The held-out rows are deliberately out of order, so the checks below can tell listed order
  // from sorted order.
  std::vector<FoldSplit> folds = folds_from_rows({{7, 2, 4}, {0, 8, 1}, {3, 5, 6}}, n, "folds");
  const InteractionData prep = calculate_G_and_Y(x, y, a, c, folds);

  std::vector<MatrixXd> u(2);
  for (int i = 0; i < 2; ++i) {
    // These coefficients stay uncentred and unscaled, because the interaction rows are products of
    // raw coefficients and only the products are centred.
    u[i] = c[i] * x[i].transpose() / double(x[i].cols());
    MatrixXd w = a[i] * x[i].transpose() / double(x[i].cols());
    const VectorXd mean = w.rowwise().mean();
    EXPECT_LT(rel_diff(prep.G_mean_main_list[i], mean), 1e-12);
    // With the factor 1/sqrt(n) on each centred column, w * w^T is a covariance with divisor n.
    for (Index col = 0; col < n; ++col) w.col(col) = (w.col(col) - mean) / std::sqrt(double(n));
    EXPECT_LT(rel_diff(prep.G_main_list[i], w), 1e-12);
  }
  ASSERT_EQ(prep.G_inter_list.size(), 3u);
  for (Index r = 0; r < 3; ++r) {
    const MatrixXd& uj = u[prep.inter_mat(r, 0)];
    const MatrixXd& uk = u[prep.inter_mat(r, 1)];
    MatrixXd v(uj.rows() * uk.rows(), n);
    // The second predictor's index runs fastest. For pair (0, 1), with 2 and 3 coefficient rows,
    // ia = 1 and ib = 2 land in row 1 * 3 + 2 = 5, the last of six.
    for (Index ia = 0; ia < uj.rows(); ++ia)
      for (Index ib = 0; ib < uk.rows(); ++ib)
        for (Index col = 0; col < n; ++col) v(ia * uk.rows() + ib, col) = uj(ia, col) * uk(ib, col);
    const VectorXd mean = v.rowwise().mean();
    EXPECT_LT(rel_diff(prep.G_mean_inter_list[r], mean), 1e-12);
    for (Index col = 0; col < n; ++col) v.col(col) = (v.col(col) - mean) / std::sqrt(double(n));
    EXPECT_LT(rel_diff(prep.G_inter_list[r], v), 1e-12);
  }
  // (0,1) has 2 * 3 rows, (1,1) has 3 * 3
  EXPECT_EQ(prep.G_inter_list[1].rows(), 6);
  EXPECT_EQ(prep.G_inter_list[2].rows(), 9);

  const MatrixXd pi = prep.Pi.dense();
  // Symmetry is compared exactly, without a tolerance, so both triangles must hold the same bits.
  EXPECT_TRUE(pi == pi.transpose());
  EXPECT_LT(rel_diff(pi, plain_gram(y)), 1e-12);
  ASSERT_EQ(prep.Pi_train_list.size(), 3u);
  for (std::size_t f = 0; f < 3; ++f) {
    const MatrixXd pf = prep.Pi_train_list[f].dense();
    EXPECT_TRUE(pf == pf.transpose());
    const MatrixXd& ytr = prep.Y_train_list[f];
    ASSERT_EQ(ytr.rows(), 6);
    for (std::size_t i = 0; i < folds[f].train.size(); ++i) {
      EXPECT_TRUE(ytr.row(Index(i)) == y.row(folds[f].train[i]));  // raw rows, increasing
    }
    // The reference centres on the six training rows. Reusing the means of all nine rows would
    // give a different matrix and fail here.
    EXPECT_LT(rel_diff(pf, plain_gram(ytr)), 1e-12);
    for (std::size_t i = 0; i < folds[f].test.size(); ++i) {
      EXPECT_TRUE(prep.Y_valid_list[f].row(Index(i)) == y.row(folds[f].test[i]));  // listed order
    }
  }
  // The test rows keep the order in which the caller listed them, while the training rows are the
  // increasing complement.
  EXPECT_EQ(prep.folds[0].test, (std::vector<Index>{7, 2, 4}));
  EXPECT_EQ(prep.folds[0].train, (std::vector<Index>{0, 1, 3, 5, 6, 8}));
}

TEST(InteractionWhitening, ForwardAndBackSolvesMatchExplicitInverses) {
  const Index d = 3, d_i = 4, s_m = 2, s_i = 2, cols = 5;
  const InteractionPenalty pen = random_penalty(d, d_i, 11);
  InteractionWeights w{MatrixXd(s_m, 2), MatrixXd(s_i, 4)};
  // The first row of each weight table is all ones and the second is uneven, so taking weights
  // from the wrong block or column changes the result.
  w.main << 1, 1, 0.5, 2;
  w.inter << 1, 1, 1, 1, 2, 0.3, 1.5, 0.7;
  const double tau = 0.8;
  const MatrixXd g = random_matrix(s_m * d + s_i * d_i, cols, 12);
  const MatrixXd r = cal_R_trans_inv(g, w, pen, s_m, s_i, tau);
  const MatrixXd back = cal_R_inv(r, w, pen, s_m, s_i, tau);
  for (Index b = 0; b < s_m + s_i; ++b) {
    const bool main = b < s_m;
    const Index h = main ? d : d_i;
    // Main blocks come first, then interactions. With d = 3, d_i = 4 and two of each, the blocks
    // start at rows 0, 3, 6 and 10 of 14.
    const Index start = main ? b * d : s_m * d + (b - s_m) * d_i;
    // Tau scales every penalty except the first of its kind, whose weight enters unscaled.
    const MatrixXd m =
        main ? MatrixXd(w.main(b, 0) * pen.P0 + w.main(b, 1) * tau * pen.P1)
             : MatrixXd(w.inter(b - s_m, 0) * pen.Q[0] +
                        tau * (w.inter(b - s_m, 1) * pen.Q[1] + w.inter(b - s_m, 2) * pen.Q[2] +
                               w.inter(b - s_m, 3) * pen.Q[3]));
    const MatrixXd m_inv = m.inverse();
    const MatrixXd gb = g.middleRows(start, h);
    const MatrixXd rb = r.middleRows(start, h);
    // R_b^T R_b = G_b^T M_b^-1 G_b for any factor with L L^T = M_b
    EXPECT_LT(rel_diff(rb.transpose() * rb, gb.transpose() * m_inv * gb), 1e-10);
    // forward solve with a lower triangular factor
    EXPECT_LT(rel_diff(m.llt().matrixL() * rb, gb), 1e-10);
    // inverse transform after forward transform: M_b^-1 G_b
    EXPECT_LT(rel_diff(back.middleRows(start, h), m_inv * gb), 1e-10);
  }
}

// At tau = 0 the rank-deficient penalties drop out, leaving P0 and Q[0] alone to be factored. Both
// are positive definite, so the solve still exists.
TEST(InteractionWhitening, UnitWeightsAtTauZeroUseTheFirstPenaltiesAlone) {
  const Index d = 3, d_i = 4;
  const InteractionPenalty pen = random_penalty(d, d_i, 21);
  const MatrixXd g = random_matrix(d + d_i, 2, 22);
  const MatrixXd r = cal_R_trans_inv(g, unit_weights(1, 1), pen, 1, 1, 0.0);
  EXPECT_LT(rel_diff(r.topRows(d), pen.P0.llt().matrixL().solve(g.topRows(d))), 1e-12);
  EXPECT_LT(rel_diff(r.bottomRows(d_i), pen.Q[0].llt().matrixL().solve(g.bottomRows(d_i))), 1e-12);
}

TEST(InteractionWhitening, OneKindOfBlockOrNone) {
  const Index d = 2, d_i = 3;
  const InteractionPenalty pen = random_penalty(d, d_i, 31);
  const MatrixXd only_inter = random_matrix(2 * d_i, 3, 32);
  const MatrixXd r = cal_R_trans_inv(only_inter, unit_weights(0, 2), pen, 0, 2, 0.5);
  const MatrixXd m = pen.Q[0] + 0.5 * (pen.Q[1] + pen.Q[2] + pen.Q[3]);
  // Checking the second block shows that the interaction offset begins at row 0 when there are no
  // main effects: this block starts at row d_i = 3.
  EXPECT_LT(rel_diff(r.bottomRows(d_i), m.llt().matrixL().solve(only_inter.bottomRows(d_i))),
            1e-12);
  const MatrixXd only_main = random_matrix(d, 3, 33);
  const MatrixXd z = cal_R_inv(only_main, unit_weights(1, 0), pen, 1, 0, 0.5);
  const MatrixXd mm = pen.P0 + 0.5 * pen.P1;
  // The back transform on its own solves with the upper factor L^T. Only after the forward solve
  // with L does it amount to multiplying by the inverse penalty.
  EXPECT_LT(rel_diff(z, mm.llt().matrixU().solve(only_main)), 1e-12);
  // With no effects at all the result must still carry the four columns, since they stand for the
  // right-hand sides and not for the blocks.
  const MatrixXd empty = cal_R_trans_inv(MatrixXd(0, 4), unit_weights(0, 0), pen, 0, 0, 1.0);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(empty.cols(), 4);
}

TEST(InteractionExtract, PicksFlaggedValuesInOrder) {
  VectorXi values = index_range(5);
  VectorXi flags(5);
  flags << 1, 0, 0, 1, 1;
  VectorXi expected(3);
  expected << 0, 3, 4;
  EXPECT_EQ(extract(values, flags), expected);
  EXPECT_EQ(extract(values, VectorXi::Zero(5)).size(), 0);
  EXPECT_EQ(extract(VectorXi(0), VectorXi(0)).size(), 0);
  // Flags must be 0 or 1, so a 2 is rejected and not read as selected. A length mismatch is
  // rejected too.
  flags(1) = 2;
  EXPECT_THROW(extract(values, flags), input_error);
  EXPECT_THROW(extract(index_range(2), VectorXi::Ones(3)), input_error);
}

namespace {

// The fold error written out: coefficient rows from explicit products, the prediction with k
// components as one full product.
MatrixXd plain_fold_error(const MatrixXd& t_tr, const MatrixXd& t_va, const MatrixXd& y_tr,
                          const MatrixXd& y_va, const ResponseSettings& ys,
                          const PenaltyInverses& inv) {
  const Index k_max = t_tr.cols();
  // This constant gives the intercept column unit norm over the training rows. The validation rows
  // below reuse the same value, not one based on their own count, because the coefficients were
  // computed against it.
  const double h = 1.0 / std::sqrt(double(t_tr.rows()));
  MatrixXd z_tr(t_tr.rows(), k_max + 1), z_va(t_va.rows(), k_max + 1);
  z_tr << VectorXd::Constant(t_tr.rows(), h), t_tr;
  z_va << VectorXd::Constant(t_va.rows(), h), t_va;
  // Column t holds the projected cross product for component t, with the intercept in column 0.
  // This is why slot t of the penalty inverses pairs with column t.
  const MatrixXd j = ys.projection * y_tr.transpose() * z_tr;
  MatrixXd e(ys.kappa.size(), k_max);
  for (Index l = 0; l < ys.kappa.size(); ++l) {
    MatrixXd f(k_max + 1, y_tr.cols());
    for (Index t = 0; t <= k_max; ++t)
      f.row(t) = (ys.basis.transpose() * inv[l][t] * j.col(t)).transpose();
    for (Index k = 1; k <= k_max; ++k) {
      // Using k components means k + 1 columns, as the intercept is always part of the prediction.
      const MatrixXd pred = z_va.leftCols(k + 1) * f.topRows(k + 1);
      // The error is divided by the number of response points but not by the number of validation
      // rows, so larger folds weigh more when fold errors are added up.
      e(l, k - 1) = (pred - y_va).squaredNorm() / double(y_va.cols());
    }
  }
  return e;
}

struct FoldCase {
  ResponseSettings ys;
  PenaltyInverses inv;
  MatrixXd t_tr, t_va, y_tr, y_va;
};

FoldCase fold_case(Index n_tr, Index n_va, Index k, unsigned seed) {
  const Index q = 4, m_y = 6;
  FoldCase c;
  c.ys.kappa = VectorXd(3);
  c.ys.kappa << 0.01, 0.1, 1.0;
  c.ys.basis = random_matrix(q, m_y, seed);
  c.ys.projection = random_matrix(q, m_y, seed + 1) / double(m_y);
  VectorXd mult(k + 2);
  // The multipliers 1, 1.5, 2, ... differ from slot to slot, so using the inverse of a
  // neighbouring component would show up as a wrong error.
  for (Index t = 0; t < mult.size(); ++t) mult(t) = 1.0 + 0.5 * double(t);
  c.inv =
      response_penalty_inverses(random_spd(q, seed + 2), random_psd(q, seed + 3), c.ys.kappa, mult);
  c.t_tr = random_matrix(n_tr, k, seed + 4);
  c.t_va = random_matrix(n_va, k, seed + 5);
  c.y_tr = random_matrix(n_tr, m_y, seed + 6);
  c.y_va = random_matrix(n_va, m_y, seed + 7);
  return c;
}

}  // namespace

TEST(InteractionFoldError, AgreesWithFullProductsForEveryKappaAndCount) {
  // Each shape lists training rows, validation rows and components. The last two cover a single
  // component and a single validation row.
  for (const auto& shape : {std::array<Index, 3>{8, 3, 3}, {8, 3, 1}, {7, 1, 2}}) {
    const FoldCase c = fold_case(shape[0], shape[1], shape[2], 40 + unsigned(shape[2]));
    const MatrixXd e = get_cv_error_ff_interaction(c.t_tr, c.t_va, c.y_tr, c.y_va, c.ys, c.inv);
    ASSERT_EQ(e.rows(), 3);
    ASSERT_EQ(e.cols(), shape[2]);
    EXPECT_LT(rel_diff(e, plain_fold_error(c.t_tr, c.t_va, c.y_tr, c.y_va, c.ys, c.inv)), 1e-12);
  }
}

TEST(InteractionFoldError, LaterComponentsNeverChangeEarlierColumns) {
  const FoldCase c = fold_case(9, 4, 3, 60);
  const MatrixXd all = get_cv_error_ff_interaction(c.t_tr, c.t_va, c.y_tr, c.y_va, c.ys, c.inv);
  // Dropping the third component must leave the errors for one and two components as they were,
  // because column k - 1 depends on the first k components only.
  const MatrixXd two = get_cv_error_ff_interaction(c.t_tr.leftCols(2), c.t_va.leftCols(2), c.y_tr,
                                                   c.y_va, c.ys, c.inv);
  EXPECT_LT(rel_diff(all.leftCols(2), two), 1e-13);
}

TEST(InteractionFoldError, OneValidationRowGivesOneCurvesSquaredError) {
  const FoldCase c = fold_case(6, 1, 1, 70);
  const MatrixXd e = get_cv_error_ff_interaction(c.t_tr, c.t_va, c.y_tr, c.y_va, c.ys, c.inv);
  const MatrixXd z_tr = with_intercept(c.t_tr, 6);
  const MatrixXd cross = c.ys.projection * c.y_tr.transpose() * z_tr;
  const Eigen::RowVectorXd pred =
      (1.0 / std::sqrt(6.0)) * (c.ys.basis.transpose() * c.inv[0][0] * cross.col(0)).transpose() +
      c.t_va(0, 0) * (c.ys.basis.transpose() * c.inv[0][1] * cross.col(1)).transpose();
  // The 6.0 here is the number of response points, whereas the sqrt(6.0) above comes from the six
  // training rows. The two happen to be equal in this case.
  EXPECT_NEAR(e(0, 0), (pred - c.y_va.row(0)).squaredNorm() / 6.0, 1e-12 * e(0, 0));
}

namespace {

InteractionFit weight_fit(Index rows, Index k, unsigned seed) {
  InteractionFit fit;
  fit.opt_z = random_matrix(rows, k, seed);
  // The absolute value plus 0.1 keeps every entry positive, so dividing by the largest one in
  // plain_size is well defined.
  fit.opt_max_value = (random_matrix(k, 1, seed + 1).array().abs() + 0.1).matrix();
  fit.opt_K = int(k);
  return fit;
}

// Size of one block under penalty p: the quadratic forms of its columns are summed, each weighted
// by its component's value relative to the largest, so the leading component counts fully.
double plain_size(const MatrixXd& z, const VectorXd& mv, Index start, Index h, const MatrixXd& p) {
  double s = 0;
  for (Index c = 0; c < z.cols(); ++c) {
    const VectorXd zc = z.block(start, c, h, 1);
    s += mv(c) / mv.maxCoeff() * std::abs(double(zc.transpose() * p * zc));
  }
  return s;
}

}  // namespace

TEST(InteractionAdaptive, EffectWeightsAreRelativeToTheFirstMainEffect) {
  const Index d = 3, d_i = 4, s_m = 2, s_i = 1;
  const InteractionPenalty pen = random_penalty(d, d_i, 80);
  const InteractionFit fit = weight_fit(s_m * d + s_i * d_i, 3, 81);
  const InteractionWeights w = effect_weights(fit, pen, s_m, s_i);
  // The reference effect is exactly 1. Put through the formula below it would give 1 / (1 + 1e-6),
  // so it has to be set apart.
  EXPECT_EQ(w.main(0, 0), 1.0);
  EXPECT_EQ(w.main(0, 1), 1.0);
  const double r0 = plain_size(fit.opt_z, fit.opt_max_value, 0, d, pen.P0);
  const double r1 = plain_size(fit.opt_z, fit.opt_max_value, 0, d, pen.P1);
  // The small term 1e-6 * r0 keeps the divisor positive and caps the weight at 1e6 when the block
  // has size 0.
  EXPECT_NEAR(w.main(1, 0),
              r0 / (plain_size(fit.opt_z, fit.opt_max_value, d, d, pen.P0) + 1e-6 * r0),
              1e-10 * w.main(1, 0));
  EXPECT_NEAR(w.main(1, 1),
              r1 / (plain_size(fit.opt_z, fit.opt_max_value, d, d, pen.P1) + 1e-6 * r1),
              1e-10 * w.main(1, 1));
  EXPECT_NEAR(w.inter(0, 0),
              r0 / (plain_size(fit.opt_z, fit.opt_max_value, 2 * d, d_i, pen.Q[0]) + 1e-6 * r0),
              1e-10 * w.inter(0, 0));
  // Q[1] to Q[3] are compared with the first main effect's size under P1, while Q[0] above is
  // compared with its size under P0.
  for (int e = 1; e < 4; ++e) {
    EXPECT_NEAR(w.inter(0, e),
                r1 / (plain_size(fit.opt_z, fit.opt_max_value, 2 * d, d_i, pen.Q[e]) + 1e-6 * r1),
                1e-10 * w.inter(0, e));
  }
  // a single effect keeps unit weights; interactions alone have no reference
  const InteractionWeights one = effect_weights(weight_fit(d_i, 2, 82), pen, 0, 1);
  EXPECT_TRUE(one.inter == MatrixXd::Ones(1, 4));
  EXPECT_THROW(effect_weights(weight_fit(2 * d_i, 2, 83), pen, 0, 2), input_error);
}

TEST(InteractionAdaptive, ResponseMultipliersRepeatTheLastFittedSlot) {
  const Index n = 10, q = 4, m_y = 6, k = 2;
  const int max_comp = 4;
  InteractionFit fit;
  fit.opt_T = random_matrix(n, k, 90);
  fit.opt_K = int(k);
  // This index selects the second kappa, so the reference below has to use inv[1].
  fit.opt_kappa_index = 1;
  const MatrixXd y = random_matrix(n, m_y, 91);
  const MatrixXd h = random_matrix(q, m_y, 92);
  const MatrixXd w_y = random_spd(q, 93);
  VectorXd kappa(2);
  kappa << 0.1, 1.0;
  const PenaltyInverses inv = response_penalty_inverses(random_spd(q, 94), random_psd(q, 95), kappa,
                                                        VectorXd::Ones(max_comp + 1));
  const VectorXd a = response_multipliers(fit, y, h, w_y, inv, max_comp);
  ASSERT_EQ(a.size(), max_comp + 1);
  MatrixXd z(n, k + 1);
  z.col(0).setConstant(1.0 / std::sqrt(double(n)));
  // The fitted scores are not of unit length here, so each is normalised first to put it on the
  // same scale as the intercept column.
  for (Index c = 0; c < k; ++c) z.col(c + 1) = fit.opt_T.col(c) / fit.opt_T.col(c).norm();
  const MatrixXd v = h * y.transpose() * z;
  VectorXd s(k + 1);
  for (Index c = 0; c <= k; ++c) {
    const VectorXd vc = inv[1][c] * v.col(c);
    s(c) = vc.dot(w_y * vc);
  }
  EXPECT_NEAR(a(0), 1.0, 1e-15);
  for (Index c = 1; c <= k; ++c) EXPECT_NEAR(a(c), s(0) / s(c), 1e-10 * a(c));
  // Two components were fitted but five slots are needed, so slots 3 and 4 copy slot 2. Exact
  // equality holds because the value is copied, not recomputed.
  for (Index c = k + 1; c <= max_comp; ++c) EXPECT_EQ(a(c), a(k));
  // an empty size matrix gives sizes 0 and multipliers that are not finite
  EXPECT_FALSE(std::isfinite(response_multipliers(fit, y, h, MatrixXd(0, 0), inv, max_comp)(1)));
}
