// Multiple-output function-on-function fit: the fold error shared by every fit whose
// prediction is a least-squares regression on unit-norm training scores with an intercept.
#include "common.h"

namespace qv {

VectorXd get_cv_error_mf(MatrixXd score_train, MatrixXd score_test, MatrixXd y_train,
                         MatrixXd y_test) {
  const Index n_tr = score_train.rows();
  const Index n_comp = score_train.cols();
  const double c = 1.0 / std::sqrt(static_cast<double>(n_tr));
  const double n_cols = static_cast<double>(y_test.cols());
  MatrixXd residual = std::move(y_test);
  // Intercept: (c 1_te) (c 1_tr)^T y_train, the training column means on every test row.
  const Eigen::RowVectorXd intercept = (VectorXd::Constant(n_tr, c).transpose() * y_train);
  residual.rowwise() -= c * intercept;
  VectorXd error(n_comp);
  for (Index k = 0; k < n_comp; ++k) {
    const Eigen::RowVectorXd coef = score_train.col(k).transpose() * y_train;
    residual.noalias() -= score_test.col(k) * coef;
    error(k) = residual.squaredNorm() / n_cols;
  }
  return error;
}

}  // namespace qv
