// The structured extraction (criterion by its factor, constraint through the d x d system)
// against the dense routines, on a table of shapes, ridge levels and stopping regimes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kernel.h"
#include "test_support.h"

using namespace qv;

namespace {

struct Case {
  Index n, d, t;
  double lambda;
  int max_comp;
  double stop_ratio;
};

// Largest column-wise relative difference; columns are compared with their signs, which both
// forms fix the same way (same start vector, same iteration).
double relative_difference(const MatrixXd& a, const MatrixXd& b) {
  double worst = 0.0;
  for (Index j = 0; j < a.cols(); ++j)
    worst = std::max(worst, (a.col(j) - b.col(j)).norm() / std::max(b.col(j).norm(), 1e-300));
  return worst;
}

}  // namespace

TEST(StructuredKernel, MatchesDenseRoutines) {
  const std::vector<Case> cases = {
      {40, 6, 5, 1e-4, 4, 0.0},   {40, 6, 5, 1e-2, 4, 0.0},   {40, 6, 5, 1.0, 4, 0.0},
      {40, 6, 5, 1e2, 4, 0.0},    {40, 6, 5, 1e4, 4, 0.0},    {12, 30, 8, 1e-4, 5, 0.0},
      {12, 30, 8, 1.0, 5, 0.0},   {12, 30, 8, 1e4, 5, 0.0},   {60, 10, 3, 0.5, 6, 0.0},
      {60, 10, 20, 0.5, 8, 0.05}, {25, 25, 4, 2.0, 10, 0.0},  {30, 4, 6, 1e-3, 3, 1e9}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": n=" << c.n << " d=" << c.d
                                    << " lambda=" << c.lambda);
    const MatrixXd y = random_matrix(c.n, c.t, 100u + unsigned(i));
    const MatrixXd z = random_matrix(c.d, c.n, 200u + unsigned(i), 0.3);
    const ResponseGram gram = response_gram(y);
    const double root = std::sqrt(c.lambda);
    const MatrixXd b = augmented_constraint(root, z);

    const Components dense = cal_comp_without_max(gram.dense(), b, c.max_comp, c.stop_ratio);
    const Components fast = extract_components(gram, root, z, c.max_comp, c.stop_ratio);
    ASSERT_EQ(fast.beta.cols(), dense.beta.cols());
    // A few hundred flops of rounding per entry, amplified by up to 40 iterations.
    EXPECT_LT(relative_difference(fast.beta, dense.beta), 1e-8);
    EXPECT_LT((fast.max_value - dense.max_value).cwiseAbs().maxCoeff(),
              1e-8 * dense.max_value.cwiseAbs().maxCoeff());

    const Components dense_fixed = cal_comp_with_max(gram.dense(), b, c.max_comp);
    const DesignSpectrum spectrum = design_spectrum(z);
    const Components fast_fixed = extract_fixed_components(gram, root, z, spectrum, c.max_comp);
    ASSERT_EQ(fast_fixed.beta.cols(), c.max_comp);
    EXPECT_LT(relative_difference(fast_fixed.beta, dense_fixed.beta), 1e-8);
  }
}

TEST(StructuredKernel, StopRuleAndCapRegimesAreExercised) {
  // The table above must cover both regimes: one case stops early, others extract all.
  const MatrixXd y = random_matrix(30, 4, 7u);
  const MatrixXd z = random_matrix(4, 30, 8u, 0.3);
  const Components stopped = extract_components(response_gram(y), std::sqrt(1e-3), z, 3, 1e9);
  EXPECT_EQ(stopped.beta.cols(), 1);
  const Components full = extract_components(response_gram(y), 1.0, z, 3, 0.0);
  EXPECT_EQ(full.beta.cols(), 3);
}

TEST(StructuredKernel, ComponentsSatisfyTheConstraints) {
  const Index n = 50, d = 7;
  const MatrixXd y = random_matrix(n, 6, 31u);
  const MatrixXd z = random_matrix(d, n, 32u, 0.5);
  const double c = 0.3;
  const Components comps = extract_components(response_gram(y), c, z, 4, 0.0);
  const MatrixXd b = augmented_constraint(c, z);
  EXPECT_LT((b.transpose() * comps.beta).cwiseAbs().maxCoeff(), 1e-10);
  const MatrixXd scores = comps.beta.topRows(n);
  const MatrixXd cross = scores.transpose() * scores;
  EXPECT_LT((cross - MatrixXd(cross.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 1e-10);
}

TEST(StructuredKernel, BatchedLevelsEqualSingleExtractions) {
  // One batch over a lambda grid against one extraction per lambda and against the dense
  // routines: d <= n (through the complement) and d > n, several components so that the
  // deflation runs, a stopping ratio that fires at different counts for different lambdas,
  // and fixed counts that differ across the batch (a zero count included).
  struct Shape {
    Index n, d, t;
  };
  const VectorXd lambda = (VectorXd(4) << 1e-4, 1e-2, 1.0, 1e3).finished();
  const VectorXd roots = lambda.array().sqrt().matrix();
  for (const Shape& s : {Shape{50, 6, 7}, Shape{12, 30, 5}}) {
    SCOPED_TRACE(testing::Message() << "n=" << s.n << " d=" << s.d);
    const MatrixXd y = random_matrix(s.n, s.t, 41u);
    const MatrixXd z = random_matrix(s.d, s.n, 42u, 0.3);
    const ResponseGram gram = response_gram(y);
    const DesignSpectrum spectrum = design_spectrum(z);
    const std::vector<Components> batch =
        extract_components_batch(gram, roots, z, spectrum, 5, 0.02);
    const std::vector<int> counts = {3, 0, 5, 1};
    const std::vector<Components> fixed =
        extract_fixed_components_batch(gram, roots, z, spectrum, counts);
    ASSERT_EQ(batch.size(), 4u);
    ASSERT_EQ(fixed.size(), 4u);
    std::vector<Index> stopped_at;
    for (Index l = 0; l < 4; ++l) {
      const auto sl = static_cast<std::size_t>(l);
      const Components single = extract_components(gram, roots(l), z, 5, 0.02);
      const Components dense = cal_comp_without_max(
          gram.dense(), augmented_constraint(roots(l), z), 5, 0.02);
      ASSERT_EQ(batch[sl].beta.cols(), single.beta.cols());
      ASSERT_EQ(batch[sl].beta.cols(), dense.beta.cols());
      stopped_at.push_back(batch[sl].beta.cols());
      EXPECT_LT(relative_difference(batch[sl].beta, single.beta), 1e-12);
      EXPECT_LT(relative_difference(batch[sl].beta, dense.beta), 1e-8);
      EXPECT_LT((batch[sl].max_value - dense.max_value).cwiseAbs().maxCoeff(),
                1e-8 * dense.max_value.cwiseAbs().maxCoeff());
      const Components fixed_dense =
          cal_comp_with_max(gram.dense(), augmented_constraint(roots(l), z), counts[sl]);
      ASSERT_EQ(fixed[sl].beta.cols(), counts[sl]);
      EXPECT_LT(relative_difference(fixed[sl].beta, fixed_dense.beta), 1e-8);
    }
    // The stopping rule ends the lambdas of the batch at different counts.
    EXPECT_GT(*std::max_element(stopped_at.begin(), stopped_at.end()),
              *std::min_element(stopped_at.begin(), stopped_at.end()));
  }
}
