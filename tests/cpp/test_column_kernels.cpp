// The column kernels give the same digits in their wide and portable forms, and the sums of a
// plain loop that takes the terms in column order, each by one fused multiply-add.
#include "column_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using qv::Index;
using qv::columns::Form;

// A fixed seed makes each run use the same values; callers pass different seeds to get unrelated
// arrays.
std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Every row count up to past the widest block (32 rows), so each tail path runs.
constexpr Index kMaxRows = 41;

TEST(ColumnKernels, ProductsAgreeWithAColumnOrderLoopInBothForms) {
  const Index lda = kMaxRows + 3;  // a leading dimension larger than the rows used
  for (Index cols : {0, 1, 3, 8}) {
    // Eight columns are filled whatever `cols` is, so the smaller counts read a leading part of
    // the same storage.
    const std::vector<double> a = random_values(static_cast<std::size_t>(lda * 8), 1u);
    const std::vector<double> v = random_values(8, 2u);
    for (Index rows = 1; rows <= kMaxRows; ++rows) {
      for (bool add : {false, true}) {
        const std::vector<double> start = random_values(static_cast<std::size_t>(rows), 3u);
        // The output starts from random values in both modes, so a kernel that reads its old
        // content when `add` is false gives a wrong sum.
        std::vector<double> expected = start;
        for (Index i = 0; i < rows; ++i) {
          double s = add ? start[i] : 0.0;
          // The order of the terms and the single rounding of each step fix the last digit, which
          // the exact comparisons below rely on.
          for (Index c = 0; c < cols; ++c) s = std::fma(a[c * lda + i], v[c], s);
          expected[i] = s;
        }
        // The columns also given one by one, in reverse storage order.
        std::vector<const double*> listed;
        std::vector<double> copy(static_cast<std::size_t>(lda * 8));
        for (Index c = cols - 1; c >= 0; --c) {
          // Column c is stored in slot cols - 1 - c: with three columns, column 0 sits in slot 2.
          // The listed pointers thus run backwards through memory, and a kernel that assumed a
          // forward stride from the first one would fail.
          std::copy_n(a.begin() + c * lda, lda, copy.begin() + (cols - 1 - c) * lda);
        }
        for (Index c = 0; c < cols; ++c) listed.push_back(copy.data() + (cols - 1 - c) * lda);
        for (Form form : {Form::automatic, Form::portable}) {
          std::vector<double> out = start;
          qv::columns::times(out.data(), rows, a.data(), lda, cols, v.data(), add, form);
          EXPECT_EQ(out, expected) << "rows " << rows << " cols " << cols;
          out = start;
          qv::columns::times_listed(out.data(), rows, listed.data(), cols, v.data(), add, form);
          EXPECT_EQ(out, expected) << "listed, rows " << rows << " cols " << cols;
        }
      }
      // Four vectors in one pass: each as if on its own.
      std::vector<std::vector<double>> out4(4, random_values(static_cast<std::size_t>(rows), 5u));
      std::vector<std::vector<double>> vs;
      // Different seeds per vector, so that mixing up two of the four would show.
      for (unsigned t = 0; t < 4; ++t) vs.push_back(random_values(8, 10u + t));
      for (Form form : {Form::automatic, Form::portable}) {
        std::vector<std::vector<double>> got = out4;
        double* outs[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
        const double* vv[4] = {vs[0].data(), vs[1].data(), vs[2].data(), vs[3].data()};
        qv::columns::times4(outs, rows, a.data(), lda, cols, vv, form);
        for (unsigned t = 0; t < 4; ++t) {
          std::vector<double> single = out4[t];
          // The reference adds to its start values because times4 has no such flag and accumulates
          // into its outputs. The portable single-vector form was compared with the plain loop
          // just above for the same sizes.
          qv::columns::times(single.data(), rows, a.data(), lda, cols, vs[t].data(), true,
                             Form::portable);
          EXPECT_EQ(got[t], single) << "rows " << rows << " cols " << cols << " vector " << t;
        }
      }
    }
  }
}

TEST(ColumnKernels, DotProductsTakeTheSameStepsInBothForms) {
  const std::vector<double> a = random_values(kMaxRows, 20u);
  const std::vector<double> b = random_values(kMaxRows, 21u);
  EXPECT_EQ(qv::columns::dot(a.data(), b.data(), 0), 0.0);
  for (Index len = 1; len <= kMaxRows; ++len) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    // Term i goes to lane i mod 4, and the lanes are then added in pairs. With length 6, lanes 0
    // and 1 take two terms and lanes 2 and 3 take one. Another grouping could round differently.
    for (Index i = 0; i < len; ++i) lane[i % 4] = std::fma(a[i], b[i], lane[i % 4]);
    const double expected = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    EXPECT_EQ(qv::columns::dot(a.data(), b.data(), len, Form::automatic), expected) << len;
    EXPECT_EQ(qv::columns::dot(a.data(), b.data(), len, Form::portable), expected) << len;
  }
  // Four columns at once, each summed as one dot product.
  const Index lda = kMaxRows + 2;
  const std::vector<double> four = random_values(static_cast<std::size_t>(4 * lda), 22u);
  // Length 0 is included, where all four results must be zero.
  for (Index len = 0; len <= kMaxRows; ++len) {
    for (Form form : {Form::automatic, Form::portable}) {
      double out[4];
      qv::columns::dot4(out, four.data(), lda, b.data(), len, form);
      for (Index t = 0; t < 4; ++t) {
        EXPECT_EQ(out[t], qv::columns::dot(four.data() + t * lda, b.data(), len, Form::portable))
            << "len " << len << " column " << t;
      }
    }
  }
}

TEST(ColumnKernels, CholeskyPanelUpdateTakesTheSameStepsInBothForms) {
  const Index lda = kMaxRows + 2;
  // The whole square is compared afterwards, so a write outside rows j to m - 1 of the four panel
  // columns also fails.
  const std::vector<double> start = random_values(static_cast<std::size_t>(lda * lda), 31u);
  for (Index j : {0, 1, 3, 8, 13}) {
    // m starts at j + 4 so that the panel holds its own four diagonal rows. With j = 0 there are
    // no earlier columns and the panel must stay unchanged.
    for (Index m = j + 4; m <= kMaxRows; ++m) {
      // Each entry of the panel's columns, from row j down, takes its terms in column order.
      std::vector<double> expected = start;
      for (Index t = 0; t < 4; ++t) {
        for (Index i = j; i < m; ++i) {
          double x = expected[(j + t) * lda + i];
          for (Index c = 0; c < j; ++c) {
            // The multiplier for panel column t comes from row j + t of the earlier column c,
            // negated so that the fused step subtracts. Columns before j are read but not written.
            x = std::fma(expected[c * lda + i], -expected[c * lda + j + t], x);
          }
          expected[(j + t) * lda + i] = x;
        }
      }
      for (Form form : {Form::automatic, Form::avx2, Form::portable}) {
        std::vector<double> got = start;
        qv::columns::subtract_panel4(got.data(), lda, j, m, form);
        EXPECT_EQ(got, expected) << "j " << j << ", m " << m;
      }
    }
  }
}

TEST(ColumnKernels, CholeskyPanelRowsTakeTheSameStepsInBothForms) {
  // Row t holds the multipliers of column t, already negated, so the fused step adds them. Entries
  // on and above the diagonal are not read by the loop below.
  const double minus_l[4][4] = {{0, 0, 0, 0}, {0.3, 0, 0, 0}, {-0.7, 0.2, 0, 0}, {0.1, -0.4, 0.9, 0}};
  const double inv_pivot[4] = {1.25, 0.8, 2.0, 0.6};
  const Index lda = kMaxRows + 1;
  const std::vector<double> start = random_values(static_cast<std::size_t>(4 * lda), 30u);
  for (Index rows = 0; rows <= kMaxRows; ++rows) {
    std::vector<double> expected = start;
    for (Index i = 0; i < rows; ++i) {
      for (Index t = 0; t < 4; ++t) {
        double x = expected[t * lda + i];
        // Column t uses the earlier columns after their pivot scaling, so the columns must be
        // finished in order. A row starting 1, 1, 1 becomes 1.25, then (1 + 0.3 * 1.25) * 0.8 =
        // 1.1, then (1 - 0.7 * 1.25 + 0.2 * 1.1) * 2 = 0.69.
        for (Index c = 0; c < t; ++c) x = std::fma(expected[c * lda + i], minus_l[t][c], x);
        expected[t * lda + i] = x * inv_pivot[t];
      }
    }
    for (Form form : {Form::automatic, Form::portable}) {
      std::vector<double> got = start;
      qv::columns::finish_panel4(got.data(), lda, rows, minus_l, inv_pivot, form);
      // Rows past `rows` are compared too and must keep their start values; with zero rows nothing
      // may change.
      EXPECT_EQ(got, expected) << "rows " << rows;
    }
  }
}

}  // namespace
