// Nonlinear function-on-function fit on caller-stacked predictor coefficients.
#include "common.h"

Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat) {
  qv::require(a_mat.cols() == b_mat.rows(),
              "c_prod: the columns of 'a_mat' (%i) must equal the rows of 'b_mat' (%i)",
              a_mat.cols(), b_mat.rows());
  Eigen::MatrixXd out = a_mat * b_mat;
  return out;
}
