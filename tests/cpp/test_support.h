// Shared helpers of the C++ tests and benchmarks.
#ifndef QUORVANTEL_TEST_SUPPORT_H
#define QUORVANTEL_TEST_SUPPORT_H

#include <Eigen/Dense>

#include <random>

// A reproducible matrix of independent normal entries (standard deviation `scale`), filled
// column by column.
inline Eigen::MatrixXd random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed,
                                     double scale = 1.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist(0.0, scale);
  Eigen::MatrixXd m(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j)
    for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = dist(gen);
  return m;
}

// Residual sum of squares of the least-squares fit on [1, first k scores], k = 1..cols,
// divided by the number of response columns: the plain form of the fold errors.
inline Eigen::VectorXd least_squares_errors(const Eigen::MatrixXd& train,
                                           const Eigen::MatrixXd& test,
                                           const Eigen::MatrixXd& y_train,
                                           const Eigen::MatrixXd& y_test) {
  Eigen::VectorXd out(train.cols());
  for (Eigen::Index k = 1; k <= train.cols(); ++k) {
    Eigen::MatrixXd x(train.rows(), k + 1), xt(test.rows(), k + 1);
    x << Eigen::VectorXd::Ones(train.rows()), train.leftCols(k);
    xt << Eigen::VectorXd::Ones(test.rows()), test.leftCols(k);
    const Eigen::MatrixXd coef = x.colPivHouseholderQr().solve(y_train);
    out(k - 1) = (y_test - xt * coef).squaredNorm() / double(y_test.cols());
  }
  return out;
}

#endif  // QUORVANTEL_TEST_SUPPORT_H
