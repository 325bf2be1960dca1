// Shared helpers of the C++ tests and benchmarks.
#ifndef QUORVANTEL_TEST_SUPPORT_H
#define QUORVANTEL_TEST_SUPPORT_H

#include <random>

#include "common.h"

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

#endif  // QUORVANTEL_TEST_SUPPORT_H
