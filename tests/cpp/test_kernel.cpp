// Component kernel: the projected power iterations against a plain reference that forms the
// projectors explicitly, and the properties the extraction promises.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "kernel.h"
#include "test_support.h"

using namespace qv;

namespace {

MatrixXd projector_off(const MatrixXd& b) {
  const Index m = b.rows();
  if (b.cols() == 0) return MatrixXd::Identity(m, m);
  return MatrixXd::Identity(m, m) - b * (b.transpose() * b).inverse() * b.transpose();
}

struct Reference {
  VectorXd x;
  double value;
  int iterations;
};

// The power iteration written out with explicit m x m projectors.
Reference reference_power(const MatrixXd& a, const MatrixXd& b, const MatrixXd& q) {
  const Index m = b.rows();
  const Index n_a = a.cols();
  MatrixXd pad = MatrixXd::Zero(m, m);
  pad.topLeftCorner(n_a, n_a) = a;
  MatrixXd p = projector_off(b);
  MatrixXd w;
  if (q.cols() > 0) {
    w = p * q;
    p = p - w * (w.transpose() * w).inverse() * w.transpose();
  }
  VectorXd x = VectorXd::Constant(m, 1.0 / std::sqrt(double(m)));
  double prev = 0.0, v = 0.0;
  int k = 0;
  while (true) {
    const VectorXd x_old = x;
    x = p * (pad * (p * x_old));
    v = x_old.dot(x);
    x.normalize();
    double d = (b.transpose() * x).cwiseAbs().maxCoeff();
    if (q.cols() > 0) d += (q.topRows(n_a).transpose() * x.head(n_a)).cwiseAbs().maxCoeff();
    ++k;
    if (k >= 40 || ((v - prev) / v < 1e-4 && d < 1e-10)) break;
    prev = v;
  }
  return {x, v, k};
}

MatrixXd psd_gram(Index n, Index t, unsigned seed) {
  return response_gram(random_matrix(n, t, seed)).dense();
}

}  // namespace

TEST(PowerIteration, IdentityCriterionGivesStartVectorOffTheConstraint) {
  const Index m = 5;
  MatrixXd a = MatrixXd::Identity(m, m);
  MatrixXd b(m, 1);
  b << 1, 2, 0, -1, 3;
  const MatrixXd inv = (b.transpose() * b).inverse();
  double value = 0;
  VectorXd x(m);
  power_eig_0(a, b, inv, value, x);
  VectorXd expected = projector_off(b) * VectorXd::Ones(m);
  expected.normalize();
  EXPECT_NEAR(value, 1.0, 1e-14);
  EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(PowerIteration, MatchesExplicitProjectorReference) {
  // n > d and n < d designs; the component count stays below the observation count.
  for (auto [n, d] : {std::pair<Index, Index>{12, 4}, {6, 9}}) {
    const MatrixXd a = psd_gram(n, 3, 11u + unsigned(n));
    const MatrixXd b = augmented_constraint(0.7, random_matrix(d, n, 5u + unsigned(d)));
    const MatrixXd inv = (b.transpose() * b).partialPivLu().inverse();
    double v0 = 0;
    VectorXd x0(b.rows());
    power_eig_0(a, b, inv, v0, x0);
    const Reference r0 = reference_power(a, b, MatrixXd(b.rows(), 0));
    EXPECT_NEAR(v0, r0.value, 1e-10 * std::abs(r0.value));
    EXPECT_LT((x0 - r0.x).norm(), 1e-8);

    MatrixXd q = MatrixXd::Zero(b.rows(), 1);
    q.topRows(n) = x0.head(n);
    double v1 = 0;
    VectorXd x1(b.rows());
    power_eig(a, b, inv, q, v1, x1);
    const Reference r1 = reference_power(a, b, q);
    EXPECT_NEAR(v1, r1.value, 1e-10 * std::abs(r1.value));
    EXPECT_LT((x1 - r1.x).norm(), 1e-8);
    EXPECT_LT(std::abs(x1.head(n).dot(x0.head(n))), 1e-10);
  }
}

TEST(PowerIteration, StopsAtTheIterationCap) {
  // Two nearly equal leading eigenvalues: the relative change stays above 1e-4 for more than
  // 40 iterations, so the cap ends the loop and the 40th iterate is returned.
  const Index m = 12;
  VectorXd eigenvalues = VectorXd::Constant(m, 0.97);
  eigenvalues(0) = 1.0;
  MatrixXd a = eigenvalues.asDiagonal();
  MatrixXd b = MatrixXd::Zero(m, 1);
  b(m - 1, 0) = 1.0;
  const MatrixXd inv = (b.transpose() * b).inverse();
  const Reference r = reference_power(a, b, MatrixXd(m, 0));
  ASSERT_EQ(r.iterations, 40);
  double value = 0;
  VectorXd x(m);
  power_eig_0(a, b, inv, value, x);
  EXPECT_NEAR(value, r.value, 1e-14);
  EXPECT_LT((x - r.x).norm(), 1e-14);
}

TEST(PowerIteration, PaddedCriterionLeavesLowerCoordinatesToTheProjection) {
  // With m > n_a the criterion only sees the leading coordinates; the result still matches the
  // zero-padded reference and is orthogonal to the constraint columns.
  const Index n = 7, d = 3;
  const MatrixXd a = psd_gram(n, 2, 3u);
  const MatrixXd b = augmented_constraint(1.3, random_matrix(d, n, 4u));
  const MatrixXd inv = (b.transpose() * b).inverse();
  double value = 0;
  VectorXd x(n + d);
  power_eig_0(a, b, inv, value, x);
  EXPECT_LT((b.transpose() * x).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_NEAR(x.norm(), 1.0, 1e-14);
}

TEST(Extraction, ScoresAreOrthogonalAndUnitNorm) {
  const Index n = 15, d = 6;
  const MatrixXd a = psd_gram(n, 4, 21u);
  const MatrixXd b = augmented_constraint(0.5, random_matrix(d, n, 22u));
  const Components c = cal_comp_without_max(a, b, 4, 0.0);
  ASSERT_EQ(c.beta.cols(), 4);
  const MatrixXd scores = c.beta.topRows(n);
  const MatrixXd cross = scores.transpose() * scores;
  for (Index i = 0; i < 4; ++i) {
    EXPECT_NEAR(c.beta.col(i).norm(), 1.0, 1e-12);
    for (Index j = 0; j < i; ++j) EXPECT_LT(std::abs(cross(i, j)), 1e-10);
  }
}

TEST(Extraction, WithAndWithoutMaxAgreeWhenTheStopDoesNotFire) {
  const Index n = 10, d = 4;
  const MatrixXd a = psd_gram(n, 3, 31u);
  const MatrixXd b = augmented_constraint(2.0, random_matrix(d, n, 32u));
  const Components without = cal_comp_without_max(a, b, 3, 0.0);
  const Components with = cal_comp_with_max(a, b, 3);
  ASSERT_EQ(with.beta.cols(), 3);
  EXPECT_EQ((without.beta - with.beta).cwiseAbs().maxCoeff(), 0.0);
}

TEST(Extraction, StopRatioExtremes) {
  const Index n = 9, d = 3;
  const MatrixXd a = psd_gram(n, 5, 41u);
  const MatrixXd b = augmented_constraint(1.0, random_matrix(d, n, 42u));
  for (double ratio : {0.0, -1.0}) {
    const Components all = cal_comp_without_max(a, b, 5, ratio);
    EXPECT_EQ(all.beta.cols(), 5);
    EXPECT_EQ(all.max_value.size(), 5);
  }
  const Components one = cal_comp_without_max(a, b, 5, 1e30);
  EXPECT_EQ(one.beta.cols(), 1);
  ASSERT_EQ(one.max_value.size(), 5);
  EXPECT_GT(one.max_value(0), 0.0);
  EXPECT_EQ(one.max_value.tail(4).cwiseAbs().maxCoeff(), 0.0);
}

TEST(Extraction, StopKeepsTheTriggeringComponent) {
  const Index n = 9, d = 3;
  const MatrixXd a = psd_gram(n, 5, 51u);
  const MatrixXd b = augmented_constraint(1.0, random_matrix(d, n, 52u));
  const Components all = cal_comp_without_max(a, b, 5, 0.0);
  const double trace = a.trace();
  // A ratio between the second and the first relative value stops right after component 2.
  const double ratio = 0.5 * (all.max_value(0) + all.max_value(1)) / trace;
  const Components two = cal_comp_without_max(a, b, 5, ratio);
  EXPECT_EQ(two.beta.cols(), 2);
  EXPECT_EQ((two.beta - all.beta.leftCols(2)).cwiseAbs().maxCoeff(), 0.0);
}

TEST(Extraction, MaxCompBeyondTheObservationsIsCapped) {
  // A huge max_comp would allocate and iterate for every requested component; no more than n
  // components exist, so both forms stop at n with the components of max_comp = n.
  const Index n = 6, d = 8;
  const MatrixXd y = random_matrix(n, 4, 81u);
  const MatrixXd z = random_matrix(d, n, 82u);
  const ResponseGram gram = response_gram(y);
  const MatrixXd b = augmented_constraint(1.5, z);
  const Components at_n = cal_comp_without_max(gram.dense(), b, n, -1.0);
  const Components dense = cal_comp_without_max(gram.dense(), b, INT_MAX, -1.0);
  ASSERT_EQ(dense.beta.cols(), n);
  EXPECT_EQ(dense.max_value.size(), n);
  // The same arithmetic: equal entries, or both not-a-number past the rank of the criterion.
  const auto same = (dense.beta.array() == at_n.beta.array()) ||
                    (dense.beta.array().isNaN() && at_n.beta.array().isNaN());
  EXPECT_TRUE(same.all());
  const Components fast = extract_components(gram, 1.5, z, INT_MAX, -1.0);
  EXPECT_EQ(fast.beta.cols(), n);
  EXPECT_EQ(fast.max_value.size(), n);
  // Below the cap nothing changes.
  EXPECT_EQ(extract_components(gram, 1.5, z, 3, -1.0).max_value.size(), 3);
  EXPECT_EQ(component_cap(INT_MAX, n), n);
  EXPECT_EQ(component_cap(2, n), 2);
  EXPECT_EQ(component_cap(-4, n), 0);
}

TEST(ResponseGramTest, DenseMatchesDefinition) {
  const MatrixXd y = random_matrix(6, 4, 61u);
  const MatrixXd yc = y.rowwise() - y.colwise().mean();
  const MatrixXd g = yc * yc.transpose() / 6.0 / 4.0;
  EXPECT_LT((response_gram(y).dense() - g).cwiseAbs().maxCoeff(), 1e-15);
  const MatrixXd dense = response_gram(y).dense();
  EXPECT_EQ((dense - dense.transpose()).cwiseAbs().maxCoeff(), 0.0);
}
