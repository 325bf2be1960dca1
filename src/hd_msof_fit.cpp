// High-dimensional multiple scalar-on-function fit: group-sparse components.
#include "common.h"

namespace {

// Modified Gram-Schmidt on the rows, in row order.
template <typename Mat>
void orthonormalize_rows(Mat& rows) {
  const Eigen::Index k = rows.rows();
  if (k == 0) return;
  rows.row(0) /= rows.row(0).norm();
  for (Eigen::Index j = 0; j + 1 < k; ++j) {
    const Eigen::Index below = k - 1 - j;
    auto lower = rows.bottomRows(below);
    const Eigen::VectorXd c = lower * rows.row(j).transpose();
    lower.noalias() -= c * rows.row(j);
    rows.row(j + 1) /= rows.row(j + 1).norm();
  }
}

}  // namespace

Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat) {
  orthonormalize_rows(row_mat);
  return row_mat;
}

void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat) { orthonormalize_rows(row_mat); }
