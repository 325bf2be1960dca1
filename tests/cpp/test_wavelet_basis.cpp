// Wavelet basis: interpolation in the tables, the enumeration and its level labels, and the
// windowed designs against plain full Riemann sums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "wavelet_basis.h"
#include "test_support.h"

using namespace qv;

namespace {

// A c x 2 table whose values are non-zero everywhere inside the support, so that any point the
// window leaves out would show up in the sums.
MatrixXd positive_table(Index c, unsigned seed) {
  MatrixXd t = random_matrix(c, 2, seed).array().abs() + 0.5;
  return t;
}

VectorXd single(double x) { return VectorXd::Constant(1, x); }

}  // namespace

TEST(WaveletBasis, PowInt) {
  EXPECT_EQ(pow_int(2, 0), 1);
  EXPECT_EQ(pow_int(2, 10), 1024);
  EXPECT_EQ(pow_int(2, -1), 1);
  EXPECT_EQ(pow_int(3, 4), 81);
}

TEST(WaveletBasis, InterpolationIndexRule) {
  // N = 3 and c = 3 * 2^4 + 1 = 49: d = 16, and x = 1.5 sits on table point 24.
  const MatrixXd table = random_matrix(49, 2, 1);
  const WaveletTables tab = wavelet_tables(table, 3, "table");
  EXPECT_EQ(tab.grid(48), 3.0);
  EXPECT_EQ(eval_wave_basis(single(1.5), tab.phi, tab.grid, 3)(0), tab.phi(24));

  // Open interval at both ends; not-a-number gives 0.
  VectorXd x(5);
  x << 0.0, 3.0, -0.25, 3.5, std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(eval_wave_basis(x, tab.phi, tab.grid, 3).isZero(0.0));

  // Inside the support the result is linear interpolation between neighbouring table points.
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> unif(0.0, 3.0);
  for (int rep = 0; rep < 50; ++rep) {
    const double xi = unif(gen);
    const Index j = static_cast<Index>(std::floor(xi * 16));
    const double w = (xi - tab.grid(j)) * 16;
    const double expect = (1 - w) * tab.phi(j) + w * tab.phi(j + 1);
    EXPECT_NEAR(eval_wave_basis(single(xi), tab.phi, tab.grid, 3)(0), expect, 1e-12);
  }
  // Just inside N the last segment (j = c - 2) is used.
  const double near_end = 3.0 - 1e-9;
  const double last = ((near_end - tab.grid(47)) * tab.phi(48) + (tab.grid(48) - near_end) * tab.phi(47)) * 16;
  EXPECT_EQ(eval_wave_basis(single(near_end), tab.phi, tab.grid, 3)(0), last);
}

TEST(WaveletBasis, InconsistentTableLengthsStillFollowTheRule) {
  // c = 48 with N = 3: d = 16 and x = 2.99 gives g = 47 = c - 1, clamped to j = c - 2 = 46.
  const WaveletTables t48 = wavelet_tables(random_matrix(48, 2, 2), 3, "table");
  const double x = 2.99;
  const double expect48 = ((x - t48.grid(46)) * t48.psi(47) + (t48.grid(47) - x) * t48.psi(46)) * 16;
  EXPECT_EQ(eval_wave_basis(single(x), t48.psi, t48.grid, 3)(0), expect48);
  // c = 11 with N = 3: d = 3 and f = 3 although the spacing is 0.3; the rule applies as stated.
  const WaveletTables t10 = wavelet_tables(random_matrix(11, 2, 3), 3, "table");
  const double y = 1.2;
  const Index j = static_cast<Index>(y * 3);
  const double expect10 = ((y - t10.grid(j)) * t10.phi(j + 1) + (t10.grid(j + 1) - y) * t10.phi(j)) * 3;
  EXPECT_EQ(eval_wave_basis(single(y), t10.phi, t10.grid, 3)(0), expect10);
  // Fewer values than the support length: d = 0, so every value is 0.
  const WaveletTables t2 = wavelet_tables(random_matrix(2, 2, 5), 3, "table");
  EXPECT_EQ(eval_wave_basis(single(1.0), t2.phi, t2.grid, 3)(0), 0.0);
}

TEST(WaveletBasis, EnumerationAndLabels) {
  // J = 0, N = 2: two scaling functions and two level-0 wavelets, all of label 0.
  const std::vector<WaveletFunction> small = wavelet_functions(0, 2);
  ASSERT_EQ(small.size(), 4u);
  EXPECT_TRUE(small[0].scaling && small[0].shift == -1);
  EXPECT_TRUE(small[1].scaling && small[1].shift == 0);
  EXPECT_TRUE(!small[2].scaling && small[2].level == 0 && small[2].shift == -1);
  EXPECT_TRUE(!small[3].scaling && small[3].level == 0 && small[3].shift == 0);
  const VectorXi b0 = wavelet_boundaries(0, 2, "b");
  ASSERT_EQ(b0.size(), 1);
  EXPECT_EQ(b0(0), 4);
  EXPECT_TRUE((wavelet_level_labels(b0).array() == 0).all());

  // N = 3, J = 2: b = (6, 10, 16); labels 0 (x6), 1 (x4, k = -2 .. 1), 2 (x6, k = -2 .. 3).
  const VectorXi b = wavelet_boundaries(2, 3, "b");
  ASSERT_EQ(b.size(), 3);
  EXPECT_EQ(b(0), 6);
  EXPECT_EQ(b(1), 10);
  EXPECT_EQ(b(2), 16);
  const VectorXi labels = wavelet_level_labels(b);
  VectorXi expect(16);
  expect << 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2;
  EXPECT_EQ(labels, expect);
  const std::vector<WaveletFunction> fns = wavelet_functions(2, 3);
  ASSERT_EQ(fns.size(), 16u);
  EXPECT_EQ(fns[6].level, 1);
  EXPECT_EQ(fns[6].shift, -2);
  EXPECT_EQ(fns[9].shift, 1);
  EXPECT_EQ(fns[10].level, 2);
  EXPECT_EQ(fns[10].shift, -2);
  EXPECT_EQ(fns[15].shift, 3);

  // The basis is exactly the functions whose support (k, k + N) / 2^l meets (0, 1), and the
  // count is N + sum_l (2^l + N - 1).
  for (int N = 1; N <= 5; ++N) {
    for (int J = 0; J <= 4; ++J) {
      const std::vector<WaveletFunction> all = wavelet_functions(J, N);
      std::size_t count = static_cast<std::size_t>(N);
      for (int l = 0; l <= J; ++l) count += static_cast<std::size_t>(pow_int(2, l) + N - 1);
      EXPECT_EQ(all.size(), count);
      EXPECT_EQ(static_cast<std::size_t>(wavelet_boundaries(J, N, "b")(J)), count);
      for (const WaveletFunction& fn : all) {
        const double scale = fn.scaling ? 1.0 : pow_int(2, fn.level);
        EXPECT_LT(fn.shift / scale, 1.0);
        EXPECT_GT((fn.shift + N) / scale, 0.0);
      }
    }
  }
}

TEST(WaveletBasis, BoundariesThatWouldOverflowAreRejected) {
  EXPECT_THROW(wavelet_boundaries(31, 3, "b"), input_error);
  EXPECT_NO_THROW(wavelet_boundaries(20, 3, "b"));
}

TEST(WaveletBasis, TablesAreChecked) {
  EXPECT_THROW(wavelet_tables(MatrixXd::Zero(1, 2), 3, "table"), input_error);
  EXPECT_THROW(wavelet_tables(MatrixXd::Zero(5, 3), 3, "table"), input_error);
  EXPECT_THROW(wavelet_tables(MatrixXd::Zero(5, 2), 0, "table"), input_error);
}

TEST(WaveletBasis, BasisMatrixRowsFollowTheEnumeration) {
  const WaveletTables tab = wavelet_tables(random_matrix(3 * 8 + 1, 2, 6), 3, "table");
  VectorXd t = VectorXd::LinSpaced(21, 0.0, 1.0);
  const MatrixXd basis = wavelet_basis_matrix(tab, 2, t);
  ASSERT_EQ(basis.rows(), 16);
  ASSERT_EQ(basis.cols(), 21);
  // Row 12: level 2, k = 0, i.e. 2 psi(4 t).
  const VectorXd x = (4.0 * t.array()).matrix();
  EXPECT_TRUE(basis.row(12).transpose().isApprox(2.0 * eval_wave_basis(x, tab.psi, tab.grid, 3)));
  // Row 1: phi(t + 1).
  const VectorXd y = (t.array() + 1.0).matrix();
  EXPECT_EQ(VectorXd(basis.row(1).transpose()), eval_wave_basis(y, tab.phi, tab.grid, 3));
}

TEST(WaveletBasis, WindowedDesignEqualsFullRiemannSums) {
  for (int N : {1, 2, 3, 5}) {
    for (Index m : {1, 2, 7, 33, 50}) {
      const WaveletTables tab = wavelet_tables(positive_table(N * 16 + 1, 7 + N), N, "table");
      const VectorXd t = m == 1 ? VectorXd(VectorXd::Zero(1)) : VectorXd(VectorXd::LinSpaced(m, 0.0, 1.0));
      const MatrixXd curves = random_matrix(6, m, 11);
      const MatrixXd full = wavelet_design(tab, 4, t, curves, false);
      const MatrixXd windowed = wavelet_design(tab, 4, t, curves, true);
      // Same non-zero terms, possibly summed in another order.
      EXPECT_TRUE(windowed.isApprox(full, 1e-13) || (full - windowed).norm() < 1e-13)
          << "N = " << N << ", m = " << m;
      // Against the basis matrix: design = curves * basis^T / m.
      const MatrixXd basis = wavelet_basis_matrix(tab, 4, t);
      EXPECT_TRUE(full.isApprox(curves * basis.transpose() / static_cast<double>(m), 1e-13) ||
                  (full - curves * basis.transpose() / static_cast<double>(m)).norm() < 1e-13);
    }
  }
}

TEST(WaveletBasis, WindowIndices) {
  // Level 2, k = 1, N = 3 on 9 points: q1 = 8 / 4 = 2, q2 = 32 / 4 = 8; window 1 .. 8.
  const GridWindow w = wavelet_window({false, 2, 1}, 3, 9);
  EXPECT_EQ(w.lo, 1);
  EXPECT_EQ(w.hi, 8);
  // Negative shifts truncate toward zero: k = -2, N = 3, l = 1, m = 9: q1 = -16 / 2 = -8,
  // q2 = 8 / 2 = 4; window 0 .. 5.
  const GridWindow v = wavelet_window({false, 1, -2}, 3, 9);
  EXPECT_EQ(v.lo, 0);
  EXPECT_EQ(v.hi, 5);
  const GridWindow s = wavelet_window({true, 0, -1}, 3, 9);
  EXPECT_EQ(s.lo, 0);
  EXPECT_EQ(s.hi, 8);
}
