// The structured group-sparse components against the dense form they replace: the same
// iterates (the same Newton steps, warm starts, backtracking and caps), the same random draws
// and the same components up to rounding, on both sides of n = p.
#include <gtest/gtest.h>

#include <random>

#include "common.h"
#include "hd_msof_fit.h"
#include "hd_msof_structured.h"
#include "test_support.h"

using namespace qv;

namespace {

struct CountingUniform {
  std::mt19937 gen;
  std::uniform_real_distribution<double> dist{0.001, 0.999};
  int draws = 0;
  explicit CountingUniform(unsigned seed) : gen(seed) {}
  double operator()() {
    ++draws;
    return dist(gen);
  }
};

// Centred predictor coefficients scaled to a largest row norm of 1 and centred responses, as
// the cross-validated fit hands them over.
struct Problem {
  MatrixXd x;
  MatrixXd yc;
  int len = 0;
  int groups = 0;
};
Problem problem(Index n, int len, int groups, Index q, unsigned seed) {
  Problem pr{random_matrix(n, len * groups, seed), MatrixXd(), len, groups};
  pr.x.rowwise() -= pr.x.colwise().mean();
  pr.x /= pr.x.rowwise().norm().maxCoeff();
  // Responses driven by the first two predictors, so that sparse fits have groups to find.
  pr.yc = pr.x.leftCols(2 * len) * random_matrix(2 * len, q, seed + 1) +
          0.1 * random_matrix(n, q, seed + 2);
  pr.yc.rowwise() -= pr.yc.colwise().mean();
  return pr;
}

// The dense constraint rows of get_comp after the components w_1 .. w_k: orth([I, -X]), then
// one normalized row [0 ; X^T X w_j] less its projection per component, with Gram matrices.
struct DenseRows {
  MatrixXd b;
  MatrixXd gram_head;
  std::vector<MatrixXd> grams;
};
DenseRows dense_rows(const Problem& pr, const MatrixXd& w) {
  const Index n = pr.x.rows(), p = pr.x.cols();
  MatrixXd b(n, n + p);
  b << MatrixXd::Identity(n, n), -pr.x;
  b = find_orth_basis(b);
  for (Index j = 0; j < w.cols(); ++j) {
    VectorXd r = VectorXd::Zero(n + p);
    r.tail(p) = pr.x.transpose() * (pr.x * w.col(j));
    r -= b.transpose() * (b * r);
    r /= r.norm();
    b.conservativeResize(b.rows() + 1, Eigen::NoChange);
    b.row(b.rows() - 1) = r.transpose();
  }
  DenseRows d{b, b.leftCols(n) * b.leftCols(n).transpose(), {}};
  for (int l = 0; l < pr.groups; ++l) {
    const MatrixXd bl = b.middleCols(n + l * pr.len, pr.len);
    d.grams.push_back(bl * bl.transpose());
  }
  return d;
}

double rel_diff(const MatrixXd& a, const MatrixXd& b) {
  return (a - b).norm() / std::max(b.norm(), 1e-300);
}

void expect_same_events(const InnerEvents& s, const InnerEvents& d, const std::string& label) {
  EXPECT_EQ(s.calls, d.calls) << label;
  EXPECT_EQ(s.newton_steps, d.newton_steps) << label;
  EXPECT_EQ(s.warm_starts, d.warm_starts) << label;
  EXPECT_EQ(s.backtracks, d.backtracks) << label;
  EXPECT_EQ(s.newton_capped, d.newton_capped) << label;
  EXPECT_EQ(s.power_capped, d.power_capped) << label;
}

}  // namespace

TEST(StructuredInner, FollowsTheDenseNewtonIterationColdAndWarm) {
  struct Case {
    Index n;
    int len, groups, n_rows;  // n_rows: component rows appended to the tie rows
    double rho, alpha;
  };
  const std::vector<Case> cases = {
      {30, 3, 4, 0, 0.8, 0.0}, {30, 3, 4, 2, 0.8, 0.4}, {8, 3, 5, 1, 1.5, 0.5},  // n < p
      {8, 3, 5, 0, 0.3, 0.9},  {50, 2, 6, 3, 2.0, 0.6},
  };
  InnerEvents all_s, all_d;
  for (const Case& cs : cases) {
    const std::string label = "n=" + std::to_string(cs.n) + " rows=" +
                              std::to_string(cs.n_rows) + " alpha=" + std::to_string(cs.alpha);
    const Problem pr = problem(cs.n, cs.len, cs.groups, 2, 40u + cs.n);
    const Index n = cs.n, p = pr.x.cols();
    const MatrixXd w = random_matrix(p, cs.n_rows, 7u);
    const DenseRows d = dense_rows(pr, w);
    ScoreConstraints c(pr.x);
    for (Index j = 0; j < w.cols(); ++j) c.add_component(w.col(j));

    InnerEvents ev_s, ev_d;
    HeadGroups warm{VectorXd::Zero(p), VectorXd::Zero(p)};
    VectorXd t = VectorXd::Zero(d.b.rows());
    // Two calls in a row, the second warm-started from the first, as the power iteration does.
    const VectorXd y_first = random_matrix(p, 1, 60u);
    for (unsigned call = 0; call < 2; ++call) {
      // The second criterion is close to the first, so its warm start pays off.
      const VectorXd y_g = y_first + (call == 0 ? 0.0 : 0.05) * random_matrix(p, 1, 61u);
      VectorXd y(n + p);
      y << VectorXd::Zero(n), y_g;
      const OrthMax dense = constOptOrth_H(y, d.gram_head, d.b, t, d.grams, static_cast<int>(n),
                                           cs.len, cs.groups, cs.rho, cs.alpha, 1e-11, &ev_d);
      const StructuredOrthMax fast = orth_group_max(y_g, c, warm, cs.len, cs.groups, cs.rho,
                                                    cs.alpha, 1e-11, &ev_s);
      EXPECT_EQ(fast.count1, dense.count1) << label;
      // Heads lie in the range of X, where X^T is one-to-one: compare X^T head.
      VectorXd x(2 * p), x_dense(2 * p);
      x << fast.head_scale * (c.gram * fast.head), fast.x_groups;
      x_dense << pr.x.transpose() * dense.x.head(n), dense.x.tail(p);
      EXPECT_LT(rel_diff(x, x_dense), 1e-9) << label;
      EXPECT_NEAR(fast.head_scale * (pr.x * fast.head).norm(), dense.x.head(n).norm(), 1e-9)
          << label;
      EXPECT_LE(fast.h, 1e-11) << label;
      // The multiplier's image M^T t is what the structured form carries.
      const VectorXd image = d.b.transpose() * dense.t;
      VectorXd offset(2 * p), offset_dense(2 * p);
      offset << c.gram * fast.offset.head, fast.offset.groups;
      offset_dense << pr.x.transpose() * image.head(n), image.tail(p);
      EXPECT_LT((offset - offset_dense).norm(), 1e-9 * std::max(1.0, offset_dense.norm()))
          << label;
      t = dense.t;
      warm = fast.offset;
    }
    expect_same_events(ev_s, ev_d, label);
    all_s.warm_starts += ev_s.warm_starts;
    all_s.backtracks += ev_s.backtracks;
  }
  // The table exercises the warm start and the backtracking.
  EXPECT_GT(all_s.warm_starts, 0);
  EXPECT_GT(all_s.backtracks, 0);
}

TEST(StructuredInner, IterationCapAndNoIteration) {
  const Problem pr = problem(10, 2, 4, 2, 3u);
  const Index n = 10, p = 8;
  const DenseRows d = dense_rows(pr, MatrixXd(p, 0));
  const ScoreConstraints c(pr.x);
  const VectorXd y_g = random_matrix(p, 1, 4u);
  VectorXd y(n + p);
  y << VectorXd::Zero(n), y_g;
  const HeadGroups none{VectorXd::Zero(p), VectorXd::Zero(p)};
  // A tolerance h never meets: both stop after 50 Newton steps, at the same maximizer.
  InnerEvents ev;
  const OrthMax dense = constOptOrth_H(y, d.gram_head, d.b, VectorXd::Zero(n), d.grams, 10, 2,
                                       4, 1.0, 0.3, -1.0);
  const StructuredOrthMax fast = orth_group_max(y_g, c, none, 2, 4, 1.0, 0.3, -1.0, &ev);
  EXPECT_EQ(dense.count1, 50);
  EXPECT_EQ(fast.count1, 50);
  EXPECT_EQ(ev.newton_capped, 1);
  EXPECT_LT(rel_diff(fast.x_groups, dense.x.tail(p)), 1e-9);
  // A tolerance above the first h: no step, no multiplier.
  const StructuredOrthMax idle = orth_group_max(y_g, c, none, 2, 4, 1.0, 0.3, 1e300);
  EXPECT_EQ(idle.count1, 0);
  EXPECT_EQ(idle.offset.head, VectorXd::Zero(p));
  EXPECT_EQ(idle.offset.groups, VectorXd::Zero(p));
}

TEST(StructuredComponents, AgreeWithTheDenseFormOnATableOfCases) {
  struct Case {
    Index n;
    int len, groups;
    Index q;
    int n_comp, max_comp;
    double rho, alpha, thresh;
  };
  const std::vector<Case> cases = {
      {40, 3, 4, 2, 0, 4, 1.0, 0.3, 0.0},   // n > p, several responses, cap on components
      {40, 3, 4, 1, 0, 4, 0.5, 0.0, 0.05},  // one response, ratio rule
      {9, 3, 5, 3, 0, 3, 1.0, 0.6, 0.0},    // n < p
      {9, 2, 6, 1, 2, 3, 0.2, 0.9, 0.0},    // n < p, one response, fixed count
      {60, 2, 8, 2, 3, 3, 4.0, 0.5, 0.0},
  };
  InnerEvents all;
  for (const Case& cs : cases) {
    const std::string label = "n=" + std::to_string(cs.n) + " q=" + std::to_string(cs.q) +
                              " alpha=" + std::to_string(cs.alpha);
    const Problem pr = problem(cs.n, cs.len, cs.groups, cs.q, 80u + cs.n);
    CountingUniform u_s(9u), u_d(9u);
    InnerEvents ev_s, ev_d;
    const GroupComponents fast =
        get_comp_structured(pr.x, pr.yc.transpose(), cs.n_comp, cs.max_comp, cs.len, cs.groups,
                            cs.rho, cs.alpha, cs.thresh, 1e-11, std::ref(u_s), &ev_s);
    const GroupComponents dense =
        get_comp(pr.x, pr.yc.transpose(), cs.n_comp, cs.max_comp, cs.len, cs.groups, cs.rho,
                 cs.alpha, cs.thresh, 1e-11, std::ref(u_d), &ev_d);
    ASSERT_EQ(fast.upp_comp, dense.upp_comp) << label;
    EXPECT_EQ(u_s.draws, u_d.draws) << label;
    EXPECT_LT(rel_diff(fast.beta, dense.beta), 1e-8) << label;
    EXPECT_LT(rel_diff(fast.obj_val, dense.obj_val), 1e-8) << label;
    // Inactive groups are exactly zero in both.
    for (Index j = 0; j < fast.beta.size(); ++j) {
      EXPECT_EQ(fast.beta(j) == 0.0, dense.beta(j) == 0.0) << label << " entry " << j;
    }
    expect_same_events(ev_s, ev_d, label);
    all.warm_starts += ev_s.warm_starts;
    all.backtracks += ev_s.backtracks;
  }
  EXPECT_GT(all.warm_starts, 0);
  EXPECT_GT(all.backtracks, 0);
}

TEST(StructuredComponents, ScoresStayOrthogonalForLargeN) {
  // n = 3000 would need 3000 x 3000 matrices in the dense form; the structured one needs none.
  const Problem pr = problem(3000, 4, 10, 2, 5u);
  CountingUniform uniform(11u);
  const GroupComponents r = get_comp_structured(pr.x, pr.yc.transpose(), 0, 4, 4, 10, 1.0, 0.5,
                                                0.0, 1e-11, std::ref(uniform));
  ASSERT_EQ(r.upp_comp, 4);
  EXPECT_EQ(uniform.draws, 4 * (3000 + 40));
  const MatrixXd scores = pr.x * r.beta;
  for (Index k = 0; k < 4; ++k) {
    for (Index j = 0; j < k; ++j) {
      // The inner tolerance 1e-11 on the squared gradient leaves the constraint rows met to
      // about 3e-6 / (normc sqrt(rho)); relative to the scores that is of order 1e-5.
      EXPECT_LT(std::abs(scores.col(k).dot(scores.col(j))),
                1e-4 * scores.col(k).norm() * scores.col(j).norm());
    }
  }
}

TEST(Components, AComponentWithUnmetConstraintsEndsTheExtraction) {
  // Smooth, nearly collinear predictors (singular values falling by 5 per step): with no
  // ratio rule the late components have tiny scores, which meet the constraint rows in
  // absolute terms but not orthogonality to the earlier scores. Both forms keep only the
  // components before the first such one.
  const Index n = 40;
  const int len = 4, groups = 3;
  const Index p = len * groups;
  const Eigen::HouseholderQR<MatrixXd> qu(random_matrix(n, p, 31u)), qv(random_matrix(p, p, 32u));
  VectorXd sv(p);
  for (Index i = 0; i < p; ++i) sv(i) = std::pow(10.0, -0.7 * static_cast<double>(i));
  MatrixXd x = qu.householderQ() * MatrixXd::Identity(n, p) * sv.asDiagonal() *
               (qv.householderQ() * MatrixXd::Identity(p, p)).transpose();
  x.rowwise() -= x.colwise().mean();
  x /= x.rowwise().norm().maxCoeff();
  MatrixXd yc = x * random_matrix(p, 1, 33u) + 1e-3 * random_matrix(n, 1, 34u);
  yc.rowwise() -= yc.colwise().mean();
  for (bool structured : {true, false}) {
    const std::string label = structured ? "structured" : "dense";
    CountingUniform uniform(5u);
    const GroupComponents r =
        structured ? get_comp_structured(x, yc.transpose(), 0, 12, len, groups, 1.0, 0.5, 0.0,
                                         1e-11, std::ref(uniform))
                   : get_comp(x, yc.transpose(), 0, 12, len, groups, 1.0, 0.5, 0.0, 1e-11,
                              std::ref(uniform));
    ASSERT_TRUE(r.stopped_unmet) << label;
    EXPECT_GT(r.violation, kConstraintTolerance) << label;
    ASSERT_GE(r.upp_comp, 2) << label;
    ASSERT_LT(r.upp_comp, 12) << label;
    EXPECT_EQ(r.beta.cols(), r.upp_comp) << label;
    EXPECT_EQ(r.obj_val.size(), r.upp_comp) << label;
    // The draws of the stopping component were taken: the host stream advances as if it had
    // been kept.
    EXPECT_EQ(uniform.draws, (r.upp_comp + 1) * (n + p)) << label;
    // The kept scores are orthogonal within the tolerance, so the per-score regression is the
    // least-squares one: its training error falls with every component.
    MatrixXd t = x * r.beta;
    for (Index k = 0; k < t.cols(); ++k) t.col(k) /= t.col(k).norm();
    const MatrixXd g = t.transpose() * t;
    EXPECT_LT((g - MatrixXd::Identity(r.upp_comp, r.upp_comp)).cwiseAbs().maxCoeff(),
              kConstraintTolerance)
        << label;
    double previous = yc.squaredNorm();
    for (Index k = 0; k < t.cols(); ++k) {
      const MatrixXd tk = t.leftCols(k + 1);
      const double sse = (yc - tk * (tk.transpose() * yc)).squaredNorm();
      EXPECT_LE(sse, previous * (1 + 1e-12)) << label << " component " << k + 1;
      previous = sse;
    }
  }
}
