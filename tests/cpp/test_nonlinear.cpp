// Blockwise transforms and the fold error of the nonlinear fit.
#include <gtest/gtest.h>

#include "cv_search.h"
#include "nonlinear_fit.h"

using namespace qv;

namespace {
ConstMapMat view(const MatrixXd& m) { return ConstMapMat(m.data(), m.rows(), m.cols()); }
}  // namespace

TEST(Blockwise, WorkedExampleAndIdentity) {
  MatrixXd a(2, 2);
  a << 1, 2,
       0, 1;
  const MatrixXd s = MatrixXd::Ones(4, 1);
  MatrixXd inv(4, 1), trans(4, 1);
  inv << 3, 1, 3, 1;
  trans << 1, 3, 1, 3;
  EXPECT_EQ(cal_R_inv(view(s), view(a), 2), inv);
  EXPECT_EQ(cal_R_trans_inv(view(s), view(a), 2), trans);

  MatrixXd stacked(6, 3);
  stacked << 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0, 2, 3, 5, 7, 0, 1, 1;
  const MatrixXd id = MatrixXd::Identity(3, 3);
  EXPECT_EQ(cal_R_inv(view(stacked), view(id), 2), stacked);
  EXPECT_EQ(cal_R_trans_inv(view(stacked), view(id), 2), stacked);
  // rows past the blocks are zero; more blocks than rows, or a non-square block, are refused
  EXPECT_EQ(cal_R_inv(view(stacked), view(id), 1).bottomRows(3), MatrixXd::Zero(3, 3));
  EXPECT_THROW(cal_R_inv(view(stacked), view(id), 3), input_error);
  EXPECT_THROW(cal_R_trans_inv(view(stacked), view(MatrixXd::Ones(3, 2)), 1), input_error);
}

TEST(NonlinearFoldError, WorkedExampleAndEmptyCases) {
  MatrixXd train(4, 1), test(1, 1), y_test(1, 1), smooth(4, 1);
  train << 0.5, 0.5, -0.5, -0.5;
  test << 0.5;
  y_test << 1;
  smooth << 1, 1, 0, 0;
  const MatrixXd e = get_cv_error_nonlinear(train, test, y_test, {smooth});
  ASSERT_EQ(e.rows(), 1);
  ASSERT_EQ(e.cols(), 1);
  EXPECT_EQ(e(0, 0), 0.0);

  // an empty validation set gives zeros; no components an a x 0 matrix; no kappa a 0 x c one
  const MatrixXd none = get_cv_error_nonlinear(train, MatrixXd(0, 1), MatrixXd(0, 1),
                                               {smooth, 2 * smooth});
  EXPECT_EQ(none, MatrixXd::Zero(2, 1));
  EXPECT_EQ(get_cv_error_nonlinear(MatrixXd(4, 0), MatrixXd(1, 0), y_test, {smooth}).cols(), 0);
  EXPECT_EQ(get_cv_error_nonlinear(train, test, y_test, {}).rows(), 0);

  // a constant added to the smoothed responses moves only the intercept
  const MatrixXd shifted = get_cv_error_nonlinear(train, test, y_test - MatrixXd::Constant(1, 1, 2),
                                                  {(smooth.array() - 2).matrix()});
  EXPECT_NEAR(shifted(0, 0), 0.0, 1e-15);
}
