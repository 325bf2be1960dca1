// Stepwise selection of interaction models: admissible candidates, the choice of the change,
// and the candidate error at fixed tuning values against the grid search's error matrix.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "interaction_design.h"
#include "interaction_error.h"
#include "interaction_fit.h"
#include "interaction_stepwise.h"
#include "interaction_whiten.h"
#include "test_support.h"

using namespace qv;

namespace {

// Entry order matters: main flags follow the predictors and interaction flags follow the rows of
// pair_table.
VectorXi flags(std::initializer_list<int> v) {
  VectorXi out(static_cast<Index>(v.size()));
  Index i = 0;
  for (int x : v) out(i++) = x;
  return out;
}

VectorXd values(std::initializer_list<double> v) {
  VectorXd out(static_cast<Index>(v.size()));
  Index i = 0;
  for (double x : v) out(i++) = x;
  return out;
}

MatrixXd random_spd(Index n, unsigned seed) {
  const MatrixXd a = random_matrix(n, n + 2, seed);
  return a * a.transpose() / double(n) + MatrixXd::Identity(n, n) * 0.5;
}

}  // namespace

TEST(InteractionStepwise, AdmissibleCandidatesKeepTheHierarchyAndAvoidVisitedModels) {
  const MatrixXi pairs = pair_table(2);  // (0,0), (0,1), (1,1)
  // Only the model with both main effects and no interactions counts as visited, so adding or
  // removing a single effect gives a new model.
  std::vector<EffectFlags> history = {{flags({1, 1}), flags({0, 0, 0})}};
  // The empty model is refused even when the history is empty, so this is a rule of its own and
  // not a repeat check.
  EXPECT_FALSE(admissible(flags({0, 0}), flags({0, 0, 0}), pairs, {}));       // empty
  EXPECT_FALSE(admissible(flags({1, 1}), flags({0, 0, 0}), pairs, history));  // visited
  EXPECT_TRUE(admissible(flags({1, 0}), flags({0, 0, 0}), pairs, history));
  // (0,1) needs both main effects; (0,0) only the first
  EXPECT_FALSE(admissible(flags({1, 0}), flags({0, 1, 0}), pairs, history));
  EXPECT_TRUE(admissible(flags({1, 0}), flags({1, 0, 0}), pairs, history));
  EXPECT_FALSE(admissible(flags({1, 0}), flags({0, 0, 1}), pairs, history));
  EXPECT_TRUE(admissible(flags({1, 1}), flags({0, 1, 0}), pairs, history));
  // an interaction alone is not a model without its main effect
  EXPECT_FALSE(admissible(flags({0, 0}), flags({1, 0, 0}), pairs, {}));
}

TEST(InteractionStepwise, ChangeChoiceTiesGoToTheInteraction) {
  // The first argument holds the main effect errors and the second the interaction errors. Both
  // have a minimum of 2 here, and the tie goes to interaction 1.
  StepChange c = choose_change(values({3, 2, 2}), values({5, 2}));
  EXPECT_FALSE(c.stop);
  EXPECT_FALSE(c.main);
  EXPECT_EQ(c.index, 1);
  c = choose_change(values({3, 1.5, 1.5}), values({5, 2}));
  EXPECT_TRUE(c.main);
  EXPECT_EQ(c.index, 1);  // first index among equal main errors
  c = choose_change(values({1e20, 1e20}), values({1e20}));
  EXPECT_TRUE(c.stop);
  // The value 9.5e19 is the smallest on offer, yet it still stops the search, so the test is
  // against a threshold and not for equality with 1e20.
  c = choose_change(values({1e20, 9.5e19}), values({1e20}));
  EXPECT_TRUE(c.stop);  // both above 9e19
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every comparison with NaN is false, so a plain running minimum that starts from a NaN entry
  // would never move on to the 4.
  c = choose_change(values({nan, 4}), values({nan}));
  EXPECT_TRUE(c.main);
  EXPECT_EQ(c.index, 1);  // a NaN never wins
  // Either list may be empty. The choice then rests on the other one, where 7 beats 1e20.
  c = choose_change(VectorXd(0), values({1e20, 7}));
  EXPECT_FALSE(c.main);
  EXPECT_EQ(c.index, 1);
}

namespace {

struct Problem {
  InteractionData prep;
  InteractionGrid grid;
  ResponseSettings ys;
  PenaltyInverses inv;
};

Problem small_problem() {
  const Index n = 12, q = 4, m_y = 7;
  Problem pr;
  const std::vector<MatrixXd> x = {random_matrix(n, 9, 1), random_matrix(n, 8, 2)};
  const MatrixXd y =
      x[0].leftCols(m_y) + 0.5 * x[1].rightCols(m_y) + 0.1 * random_matrix(n, m_y, 3);
  const std::vector<MatrixXd> a = {random_matrix(3, 9, 4), random_matrix(3, 8, 5)};
  const std::vector<MatrixXd> c = {random_matrix(2, 9, 6), random_matrix(2, 8, 7)};
  // The folds hold 3, 4 and 5 rows, so a mix-up between fold sizes would not go unnoticed as it
  // could with equal folds.
  pr.prep = calculate_G_and_Y(
      x, y, a, c, folds_from_rows({{0, 5, 9}, {1, 4, 7, 10}, {2, 3, 6, 8, 11}}, n, "f"));
  pr.grid.p = 2;
  pr.grid.n = n;
  pr.grid.lambda = values({0.5, 2.0});
  pr.grid.tau = values({0.1, 1.0});
  pr.grid.penalty.d = 3;
  // An interaction block has 2 * 2 = 4 rows, the product of the two row counts in c, and must
  // match the size of the Q matrices.
  pr.grid.penalty.D_I = 4;
  pr.grid.penalty.P0 = random_spd(3, 8);
  pr.grid.penalty.P1 = random_spd(3, 9);
  pr.grid.penalty.Q = {random_spd(4, 10), random_spd(4, 11), random_spd(4, 12), random_spd(4, 13)};
  pr.ys.kappa = values({0.01, 0.1, 1.0});
  pr.ys.basis = random_matrix(q, m_y, 14);
  pr.ys.projection = random_matrix(q, m_y, 15) / double(m_y);
  // Four multipliers cover the intercept and three components, so the tests must not ask for more
  // than three.
  pr.inv = response_penalty_inverses(random_spd(q, 16), random_spd(q, 17), pr.ys.kappa,
                                     VectorXd::Ones(4));
  return pr;
}

// The summed error matrix at one tau and lambda, folds extracted with the dense kernel.
MatrixXd plain_error_matrix(const Problem& pr, const VectorXi& main, const VectorXi& inter,
                            double tau, double lambda, int k) {
  const VectorXi sel_m = extract(index_range(2), main);
  const VectorXi sel_i = extract(index_range(3), inter);
  // The design stacks 3 rows for each selected main effect, followed by 4 for each selected
  // interaction. Whitening must use the same counts to find the blocks.
  const MatrixXd design = stacked_design(pr.prep, sel_m, sel_i, 3, 4);
  const MatrixXd r = cal_R_trans_inv(design, unit_weights(sel_m.size(), sel_i.size()),
                                     pr.grid.penalty, sel_m.size(), sel_i.size(), tau);
  MatrixXd sum;
  for (std::size_t f = 0; f < pr.prep.folds.size(); ++f) {
    const FoldDesign part = split_fold_design(r, pr.prep.folds[f]);
    const Components comps = cal_comp_with_max(
        pr.prep.Pi_train_list[f].dense(), augmented_constraint(std::sqrt(lambda), part.train), k);
    const Index n_tr = part.train.cols();
    // The leading n_tr entries of each component are the training scores, and the remaining
    // r.rows() entries belong to the whitened design rows.
    MatrixXd t_tr = comps.beta.topRows(n_tr);
    // Held-out scores come from the lower part of the component, mapped through the held-out
    // columns of the design and divided by sqrt(lambda).
    MatrixXd t_va = part.test.transpose() * comps.beta.bottomRows(r.rows()) / std::sqrt(lambda);
    for (Index c = 0; c < k; ++c) {
      // The norm is taken over the training rows only, and the validation scores are divided by
      // that same number. Normalising them separately would break the link to the coefficients
      // fitted on the training scores.
      const double s = t_tr.col(c).norm();
      t_tr.col(c) /= s;
      t_va.col(c) /= s;
    }
    const MatrixXd e = get_cv_error_ff_interaction(t_tr, t_va, pr.prep.Y_train_list[f],
                                                   pr.prep.Y_valid_list[f], pr.ys, pr.inv);
    // The first fold assigns instead of adding, since sum starts as a 0 by 0 matrix.
    sum = f == 0 ? e : MatrixXd(sum + e);
  }
  return sum;
}

}  // namespace

TEST(InteractionStepwise, FixedParameterErrorIsTheGridSearchEntry) {
  const Problem pr = small_problem();
  const VectorXi main = flags({1, 1});
  const VectorXi none = flags({0, 0, 0});
  const InteractionFit fit =
      cv_over_tau(pr.prep, unit_weights(2, 0), pr.grid, pr.inv, pr.ys, main, none, 3, 0.0);
  // The comparison below reads column opt_K - 1, so a fit without components would index column
  // -1.
  ASSERT_GE(fit.opt_K, 1);
  // same flags: the entry (l*, K - 1) is the minimum the search kept
  const double same =
      cv_with_fixed_params(pr.prep, fit, unit_weights(2, 0), pr.grid, pr.inv, pr.ys, main, none);
  // The fixed-parameter error must reproduce the search's minimum, because model, weights, tau,
  // lambda, kappa and component count are all unchanged.
  EXPECT_NEAR(same, fit.min_error, 1e-10 * fit.min_error);
  // other flags: the entry of the summed error matrix at the fit's tau and lambda
  for (const auto& model :
       {std::make_pair(main, flags({0, 1, 0})), std::make_pair(flags({1, 0}), flags({1, 0, 0}))}) {
    // The unit weights are sized by the number of selected effects, not by all candidates. The
    // first model has two main effects and one interaction, the second one of each.
    const Index s_m = model.first.sum(), s_i = model.second.sum();
    const double got = cv_with_fixed_params(pr.prep, fit, unit_weights(s_m, s_i), pr.grid, pr.inv,
                                            pr.ys, model.first, model.second);
    const MatrixXd e =
        plain_error_matrix(pr, model.first, model.second, fit.opt_tau, fit.opt_lambda, fit.opt_K);
    // dense and structured kernel paths agree to rounding
    EXPECT_NEAR(got, e(fit.opt_kappa_index, fit.opt_K - 1), 1e-8 * got);
  }
}

TEST(InteractionStepwise, ReportEndsWithTheBestModel) {
  const Problem pr = small_problem();
  std::ostringstream out;
  const EffectFlags best = stepwise_selection(pr.prep, pr.grid, pr.inv, pr.ys, 3, 0.0, out);
  const std::string text = out.str();
  const std::string sep = std::string(66, '#') + " \n";
  // Without this guard, a report shorter than the separator would make the unsigned subtraction
  // below wrap around, and substr would throw.
  ASSERT_GE(text.size(), 2 * sep.size());
  // The extra 8 characters are the length of the step line: four letters, two spaces, the digit
  // and the newline.
  EXPECT_EQ(text.substr(0, sep.size() + 8), sep + "Step  1\n");
  EXPECT_NE(text.find("\nmin_cv_error 1e+20\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - sep.size()), sep);
  ASSERT_EQ(best.main.size(), 2);
  ASSERT_EQ(best.inter.size(), 3);
  std::ostringstream row;
  // The report numbers effects from 1, hence the added 1. The transpose makes Eigen print the
  // indices on one line, so two selected effects read as 1 2.
  row << extract(index_range(2), best.main).transpose().array() + 1;
  if (best.main.sum() > 0) {
    EXPECT_NE(text.find("finally selected main effecs " + row.str() + "\n"), std::string::npos);
  }
}
