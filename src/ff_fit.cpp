// Function-on-function fit with response smoothing.
#include "common.h"

namespace qv {

MatrixXd get_cv_error_ffsig(MatrixXd score_train, MatrixXd score_test, MatrixXd y_test,
                            const std::vector<MatrixXd>& y_smooth_list) {
  MatrixXd error(static_cast<Index>(y_smooth_list.size()), score_train.cols());
  for (std::size_t l = 0; l < y_smooth_list.size(); ++l) {
    error.row(static_cast<Index>(l)) =
        get_cv_error_mf(score_train, score_test, y_smooth_list[l], y_test).transpose();
  }
  return error;
}

}  // namespace qv
