// Group-sparse maximization, its constrained form and the sequential components, against
// closed forms and plain Eigen computations.
#include <gtest/gtest.h>

#include <random>

#include "cv_search.h"
#include "hd_msof_fit.h"
#include "test_support.h"

using namespace qv;

namespace {

struct CountingUniform {
  std::mt19937 gen;
  std::uniform_real_distribution<double> dist{0.001, 0.999};
  int draws = 0;
  explicit CountingUniform(unsigned seed = 5u) : gen(seed) {}
  double operator()() {
    ++draws;
    return dist(gen);
  }
};

VectorXd group_norms(const VectorXd& x, Index head, Index len, Index groups) {
  VectorXd a(groups);
  for (Index l = 0; l < groups; ++l) a(l) = x.segment(head + l * len, len).norm();
  return a;
}

// ||x_head||^2 + rho ((1 - alpha) ||a||^2 + alpha ||a||_1^2), a the group norms.
double group_norm_sq(const VectorXd& x, Index head, Index len, Index groups, double rho,
                     double alpha) {
  const VectorXd a = group_norms(x, head, len, groups);
  const double l1 = a.sum();
  return x.head(head).squaredNorm() + rho * ((1.0 - alpha) * a.squaredNorm() + alpha * l1 * l1);
}

// The problem constOptOrth_H is given by get_comp: B = orth([I, -X]) and its Gram matrices.
struct Constraint {
  MatrixXd b;
  MatrixXd gram_head;
  std::vector<MatrixXd> grams;
};
Constraint tie_constraint(const MatrixXd& x, Index len, Index groups) {
  const Index n = x.rows();
  MatrixXd b(n, n + x.cols());
  b << MatrixXd::Identity(n, n), -x;
  Constraint c{find_orth_basis(b), MatrixXd(), {}};
  c.gram_head = c.b.leftCols(n) * c.b.leftCols(n).transpose();
  for (Index l = 0; l < groups; ++l) {
    const MatrixXd bl = c.b.middleCols(n + l * len, len);
    c.grams.push_back(bl * bl.transpose());
  }
  return c;
}

}  // namespace

TEST(MaxLinearH, ResultLiesOnTheUnitSphereAndAttainsTheDualValue) {
  const Index head = 3, len = 4, groups = 5;
  const VectorXd v = random_matrix(head + len * groups, 1, 1u);
  for (const double alpha : {0.0, 0.3, 0.8}) {
    for (const double rho : {0.5, 4.0}) {
      const GroupMax r = maxLinearH(v, head, len, groups, rho, alpha);
      EXPECT_NEAR(group_norm_sq(r.x, head, len, groups, rho, alpha), 1.0, 1e-12);
      EXPECT_NEAR(v.dot(r.x), r.normc / std::sqrt(rho), 1e-12);
      EXPECT_LT((r.a - group_norms(v, head, len, groups)).norm(), 1e-14);
      // No random point of the unit ball does better.
      for (unsigned s = 0; s < 20; ++s) {
        VectorXd other = random_matrix(v.size(), 1, 100u + s);
        other /= std::sqrt(group_norm_sq(other, head, len, groups, rho, alpha));
        EXPECT_LE(v.dot(other), v.dot(r.x) + 1e-12);
      }
    }
  }
}

TEST(MaxLinearH, ClosedFormsAndInactiveGroups) {
  // One group, alpha = 0: x = [sqrt(rho) v_head ; v_group / sqrt(rho)] / Dn.
  const VectorXd v = random_matrix(7, 1, 2u);
  const double rho = 3.0;
  const GroupMax one = maxLinearH(v, 2, 5, 1, rho, 0.0);
  const double dn = std::sqrt(rho * v.head(2).squaredNorm() + v.tail(5).squaredNorm());
  VectorXd ref(7);
  ref << std::sqrt(rho) * v.head(2) / dn, v.tail(5) / std::sqrt(rho) / dn;
  EXPECT_LT((one.x - ref).cwiseAbs().maxCoeff(), 1e-14);
  EXPECT_NEAR(one.normc, dn, 1e-13);
  // No head: Dn = d = a^T u.
  const GroupMax nohead = maxLinearH(v.tail(6), 0, 2, 3, rho, 0.4);
  EXPECT_NEAR(nohead.normc, nohead.a.dot(nohead.u), 1e-14);
  // A group with a small norm falls below the threshold and is zero.
  VectorXd w(6);
  w << 5, 5, 0.01, -0.02, 4, -3;
  const GroupMax sparse = maxLinearH(w, 0, 2, 3, 1.0, 0.5);
  EXPECT_EQ(sparse.id_nonzero, (VectorXi(2) << 0, 2).finished());
  EXPECT_EQ(sparse.x(2), 0.0);
  EXPECT_EQ(sparse.x(3), 0.0);
  EXPECT_NE(sparse.x(0), 0.0);
}

TEST(ConstOptOrth, ConvergesToTheConstrainedMaximum) {
  const Index n = 8, len = 3, groups = 4;
  const MatrixXd x = random_matrix(n, len * groups, 3u);
  const Constraint c = tie_constraint(x, len, groups);
  const VectorXd y = random_matrix(n + len * groups, 1, 4u);
  const double tol = 1e-11;
  for (const double alpha : {0.0, 0.4}) {
    const double rho = 0.8;
    const OrthMax r = constOptOrth_H(y, c.gram_head, c.b, VectorXd::Zero(n), c.grams,
                                     static_cast<int>(n), len, groups, rho, alpha, tol);
    EXPECT_LE(r.h, tol);
    EXPECT_GE(r.count1, 1);
    EXPECT_LE(r.count1, 50);
    // Feasible: on the unit sphere of the norm and in the null space of B (t = X w).
    EXPECT_NEAR(group_norm_sq(r.x, n, len, groups, rho, alpha), 1.0, 1e-12);
    EXPECT_LT((r.x.head(n) - x * r.x.tail(len * groups)).norm(), 1e-5);
    // No random feasible point does better.
    const MatrixXd proj =
        MatrixXd::Identity(y.size(), y.size()) - c.b.transpose() * c.b;  // onto null(B)
    for (unsigned s = 0; s < 20; ++s) {
      VectorXd other = proj * random_matrix(y.size(), 1, 200u + s);
      other /= std::sqrt(group_norm_sq(other, n, len, groups, rho, alpha));
      EXPECT_LE(y.dot(other), y.dot(r.x) + 1e-6);
    }
    // Warm start from the solution: no iteration, the multiplier is taken as given.
    const OrthMax again = constOptOrth_H(y, c.gram_head, c.b, r.t, c.grams,
                                         static_cast<int>(n), len, groups, rho, alpha, tol);
    EXPECT_EQ(again.count1, 0);
    EXPECT_EQ(again.t, r.t);
    EXPECT_LE(again.h, tol);
  }
}

TEST(ConstOptOrth, EarlyReturnAndIterationCap) {
  const Index n = 5, len = 2, groups = 3;
  const MatrixXd x = random_matrix(n, len * groups, 6u);
  const Constraint c = tie_constraint(x, len, groups);
  const VectorXd y = random_matrix(n + len * groups, 1, 7u);
  // Tolerance above the starting h: nothing to do, t stays 0.
  const OrthMax loose = constOptOrth_H(y, c.gram_head, c.b, VectorXd::Zero(n), c.grams,
                                       static_cast<int>(n), len, groups, 1.0, 0.3, 1e300);
  EXPECT_EQ(loose.count1, 0);
  EXPECT_EQ(loose.t, VectorXd::Zero(n));
  // A tolerance h never meets: stops after 50 Newton steps.
  const OrthMax capped = constOptOrth_H(y, c.gram_head, c.b, VectorXd::Zero(n), c.grams,
                                        static_cast<int>(n), len, groups, 1.0, 0.3, -1.0);
  EXPECT_EQ(capped.count1, 50);
}

TEST(GetComp, AlphaZeroFirstComponentIsTheGeneralizedEigenvector) {
  // alpha = 0: maximize w^T S w subject to w^T (X^T X + rho I) w = 1.
  const Index n = 12, len = 2, groups = 3, p = len * groups;
  MatrixXd x = random_matrix(n, p, 8u);
  x.rowwise() -= x.colwise().mean();
  MatrixXd yc = random_matrix(n, 2, 9u);
  yc.rowwise() -= yc.colwise().mean();
  const double rho = 0.5;
  CountingUniform uniform;
  const GroupComponents r = get_comp(x, yc.transpose(), 1, 4, len, groups, rho, 0.0, 0.0,
                                     1e-11, std::ref(uniform));
  ASSERT_EQ(r.upp_comp, 1);
  EXPECT_EQ(uniform.draws, n + p);
  const MatrixXd s = x.transpose() * yc * yc.transpose() * x;
  const MatrixXd c = x.transpose() * x + rho * MatrixXd::Identity(p, p);
  Eigen::GeneralizedSelfAdjointEigenSolver<MatrixXd> ges(s, c);
  const double top = ges.eigenvalues().maxCoeff();
  EXPECT_NEAR(r.obj_val(0), top, 1e-7 * top);
  const VectorXd w = r.beta.col(0);
  EXPECT_NEAR(w.dot(c * w), 1.0, 1e-8);
  EXPECT_NEAR(r.obj_val(0), w.dot(s * w), 1e-10 * top);
}

TEST(GetComp, LaterScoresAreOrthogonalToEarlierOnes) {
  const Index n = 15, len = 3, groups = 4, p = len * groups;
  MatrixXd x = random_matrix(n, p, 10u);
  x.rowwise() -= x.colwise().mean();
  MatrixXd yc = random_matrix(n, 3, 11u);
  yc.rowwise() -= yc.colwise().mean();
  const double rho = 1.0, alpha = 0.3;
  CountingUniform uniform;
  const GroupComponents r = get_comp(x, yc.transpose(), 0, 4, len, groups, rho, alpha, 0.0,
                                     1e-11, std::ref(uniform));
  // thresh = 0 never stops early.
  ASSERT_EQ(r.upp_comp, 4);
  ASSERT_EQ(r.beta.cols(), 4);
  EXPECT_EQ(uniform.draws, 4 * (n + p));
  const MatrixXd scores = x * r.beta;
  const MatrixXd s = x.transpose() * yc * yc.transpose() * x;
  // The inner solver stops at ||gradient||^2 <= 1e-11, so the constraints (t = X w and the
  // orthogonality rows) hold to about sqrt(1e-11) ~ 3e-6, relative to unit-norm vectors.
  const double slack = 1e-5;
  for (Index k = 0; k < 4; ++k) {
    const VectorXd w = r.beta.col(k);
    // ||X w||^2 + rho ((1 - alpha) ||a||^2 + alpha ||a||_1^2) = 1 for the weights' group norms
    VectorXd u(n + p);
    u << x * w, w;
    EXPECT_NEAR(group_norm_sq(u, n, len, groups, rho, alpha), 1.0, slack);
    EXPECT_NEAR(r.obj_val(k), w.dot(s * w), 1e-8 * r.obj_val(0));
    for (Index j = 0; j < k; ++j) {
      EXPECT_LT(std::abs(scores.col(k).dot(scores.col(j))),
                slack * scores.col(k).norm() * scores.col(j).norm());
    }
  }
}

TEST(GetComp, StoppingRules) {
  const Index n = 10, len = 2, groups = 3;
  MatrixXd x = random_matrix(n, len * groups, 12u);
  x.rowwise() -= x.colwise().mean();
  MatrixXd yc = random_matrix(n, 2, 13u);
  yc.rowwise() -= yc.colwise().mean();
  auto run = [&](int n_comp, int max_comp, double thresh) {
    CountingUniform uniform;
    return get_comp(x, yc.transpose(), n_comp, max_comp, len, groups, 1.0, 0.2, thresh, 1e-11,
                    std::ref(uniform));
  };
  EXPECT_EQ(run(0, 1, 0.5).upp_comp, 1);
  EXPECT_EQ(run(2, 3, 0.9).upp_comp, 2);  // a fixed count ignores the ratio
  // thresh 1 cannot stop before the second component (the first ratio is 1); the second ratio
  // is below 1, so it stops there.
  EXPECT_EQ(run(0, 3, 1.0).upp_comp, 2);
  // The same source gives the same components.
  const GroupComponents a = run(0, 3, 0.0), b = run(0, 3, 0.0);
  EXPECT_EQ(a.beta, b.beta);
  // A ratio threshold between the second and third ratios keeps the second component.
  const double r2 = a.obj_val(1) / a.obj_val.head(2).sum();
  EXPECT_EQ(run(0, 3, r2 * (1 + 1e-9)).upp_comp, 2);
}

TEST(GetComp, StrongGroupPenaltyDropsWeakPredictors) {
  // Responses driven by predictor 0 only; with a large l1 weight the others are zero.
  const Index n = 30, len = 3, groups = 5, p = len * groups;
  MatrixXd x = random_matrix(n, p, 14u);
  x.rowwise() -= x.colwise().mean();
  MatrixXd yc = x.leftCols(len) * random_matrix(len, 2, 15u) + 0.01 * random_matrix(n, 2, 16u);
  yc.rowwise() -= yc.colwise().mean();
  CountingUniform uniform;
  const GroupComponents r = get_comp(x, yc.transpose(), 1, 1, len, groups, 1.0, 0.9, 0.0,
                                     1e-11, std::ref(uniform));
  const VectorXd a = group_norms(r.beta.col(0), 0, len, groups);
  EXPECT_GT(a(0), 0.0);
  EXPECT_EQ(a.tail(groups - 1).cwiseAbs().maxCoeff(), 0.0);
}

TEST(HdFoldError, IsTheMultipleOutputFoldError) {
  const MatrixXd tr = random_matrix(9, 3, 17u), te = random_matrix(4, 3, 18u);
  const MatrixXd ytr = random_matrix(9, 2, 19u), yte = random_matrix(4, 2, 20u);
  EXPECT_EQ(get_cv_error_hd_mf(tr, te, ytr, yte), get_cv_error_mf(tr, te, ytr, yte));
}
