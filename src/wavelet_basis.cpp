// Wavelet bases evaluated from caller tables: interpolation in the phi/psi tables, the fixed
// enumeration of a basis with its level labels, and designs of Riemann sums against it.
#include "wavelet_basis.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv {

// Interpolates linearly between neighbouring table entries and returns 0 outside the open interval
// (0, N), so both end points and NaN arguments also give 0.
VectorXd eval_wave_basis(VectorXd x, VectorXd vals, VectorXd grid, int N) {
  const Index c = vals.size();
  // The index rule below reads vals[j + 1] and grid[j + 1] for j <= c - 2.
  require(c >= 2 && grid.size() == c && N >= 1,
          "wavelet table: expected at least 2 values, as many grid points and N >= 1 "
          "(got %i values, %i grid points, N = %i)",
          c, grid.size(), N);
  // Integer quotient: with c = d * N + 1 table rows the grid spacing is 1 / d, so multiplying by f
  // both finds the cell and normalises the two weights.
  const Index d = c / N;
  const double f = static_cast<double>(d);
  VectorXd out(x.size());
  for (Index i = 0; i < x.size(); ++i) {
    const double xi = x(i);
    if (xi > 0.0 && xi < static_cast<double>(N)) {
      const Index g = static_cast<Index>(xi * f);
      // The cap keeps j + 1 inside the table when the product reaches the last index.
      const Index j = g < c - 1 ? g : c - 2;
      // For c = 7 and N = 3, d is 2; x = 1.2 falls in cell 2 (1.0 to 1.5) and gives 0.4 * vals(3)
      // + 0.6 * vals(2).
      out(i) = ((xi - grid(j)) * vals(j + 1) + (grid(j + 1) - xi) * vals(j)) * f;
    } else {
      out(i) = 0.0;
    }
  }
  return out;
}

// Returns 1 for n <= 0. The result must fit an int, which for a = 2 means n <= 30.
int pow_int(int a, int n) {
  int out = 1;
  for (int i = 0; i < n; ++i) out *= a;
  return out;
}

WaveletTables wavelet_tables(const ConstMatRef& table, int support, const char* arg) {
  require(table.rows() >= 2 && table.cols() == 2,
          "%s: the wavelet table must have at least 2 rows and 2 columns (phi, psi), got %i x %i",
          arg, table.rows(), table.cols());
  require(support >= 1, "%s: the support length N must be at least 1, got %i", arg, support);
  WaveletTables out;
  out.phi = table.col(0);
  out.psi = table.col(1);
  const Index c = table.rows();
  out.grid.resize(c);
  for (Index i = 0; i < c; ++i) {
    // Runs from 0 to the support length inclusive; the row check above keeps c - 1 from being
    // zero.
    out.grid(i) = static_cast<double>(support) * static_cast<double>(i) / static_cast<double>(c - 1);
  }
  out.support = support;
  return out;
}

// The order is a contract: wavelet_boundaries counts it, the labels follow it, and a smaller
// max_level yields a prefix of the same list. Shifts are those whose support, (k, k + support)
// divided by 2^l, overlaps (0, 1).
std::vector<WaveletFunction> wavelet_functions(int max_level, int support) {
  std::vector<WaveletFunction> out;
  for (int k = 1 - support; k <= 0; ++k) out.push_back({true, 0, k});
  for (int l = 0; l <= max_level; ++l) {
    const int last = pow_int(2, l) - 1;
    for (int k = 1 - support; k <= last; ++k) out.push_back({false, l, k});
  }
  return out;
}

// Entry l is the number of functions up to level l. Support 3 gives 6, 10, 16: three scaling
// functions plus three wavelets at level 0, then 2^l + 2 more per level.
VectorXi wavelet_boundaries(int max_level, int support, const char* arg) {
  VectorXi out(max_level + 1);
  long long count = 2LL * support;
  for (int level = 0; level <= max_level; ++level) {
    if (level > 0) count += (1LL << level) + support - 1;
    // Tested in 64 bits at each level, before the narrowing cast below.
    require(count <= INT_MAX, "%s: a wavelet basis of level %i with support %i is too large",
            arg, max_level, support);
    out(level) = static_cast<int>(count);
  }
  return out;
}

// Boundaries 6, 10, 16 label columns 0-5 as 0, 6-9 as 1 and 10-15 as 2, so scaling functions share
// label 0 with the coarsest wavelets. Boundaries must not decrease, since the level only moves
// forward.
VectorXi wavelet_level_labels(const VectorXi& boundaries) {
  const Index levels = boundaries.size();
  const Index count = levels > 0 ? std::max(0, boundaries(levels - 1)) : 0;
  VectorXi out(count);
  Index level = 0;
  for (Index k = 0; k < count; ++k) {
    while (level < levels - 1 && k >= boundaries(level)) ++level;
    out(k) = static_cast<int>(level);
  }
  return out;
}

VectorXd eval_wavelet_function(const WaveletTables& tables, const WaveletFunction& fn,
                               const ConstVecRef& t) {
  if (fn.scaling) {
    return eval_wave_basis((t.array() - fn.shift).matrix(), tables.phi, tables.grid, tables.support);
  }
  const int dilation = pow_int(2, fn.level);
  const VectorXd x = (static_cast<double>(dilation) * t.array() - fn.shift).matrix();
  // The factor 2^(l/2) offsets the narrowing by 2^l, keeping the squared integral equal across
  // levels.
  return std::sqrt(static_cast<double>(dilation)) *
         eval_wave_basis(x, tables.psi, tables.grid, tables.support);
}

// Finds the inclusive index range where a wavelet can be non-zero, assuming m equally spaced
// points on [0, 1]; the grid itself is not consulted.
GridWindow wavelet_window(const WaveletFunction& fn, int support, Index m) {
  GridWindow out{0, m - 1};
  if (fn.scaling) return out;
  // Integer quotients truncate toward zero, also for negative shifts.
  const long long dilation = pow_int(2, fn.level);
  const long long q1 = (static_cast<long long>(m - 1) * fn.shift) / dilation;
  const long long q2 = (static_cast<long long>(m - 1) * (fn.shift + support)) / dilation;
  // One extra point on each side absorbs the truncation. With m = 101, support 3, level 3 and
  // shift 1, the quotients 12 and 50 give the window 11 to 51.
  out.lo = static_cast<Index>(std::max(0LL, q1 - 1));
  out.hi = static_cast<Index>(std::min(static_cast<long long>(m - 1), q2 + 1));
  return out;
}

// Functions are rows here but columns in wavelet_design, so a coefficient function is the
// transpose times the coefficients.
MatrixXd wavelet_basis_matrix(const WaveletTables& tables, int max_level, const ConstVecRef& t) {
  const std::vector<WaveletFunction> fns = wavelet_functions(max_level, tables.support);
  MatrixXd out(static_cast<Index>(fns.size()), t.size());
  for (std::size_t s = 0; s < fns.size(); ++s) {
    out.row(static_cast<Index>(s)) = eval_wavelet_function(tables, fns[s], t).transpose();
  }
  return out;
}

MatrixXd wavelet_design(const WaveletTables& tables, int max_level, const ConstVecRef& t,
                        const ConstMatRef& curves, bool windowed) {
  require(curves.cols() == t.size(),
          "wavelet design: the curves have %i columns but their grid has %i points",
          curves.cols(), t.size());
  const std::vector<WaveletFunction> fns = wavelet_functions(max_level, tables.support);
  const Index m = t.size();
  const double m_points = static_cast<double>(m);
  MatrixXd out = MatrixXd::Zero(curves.rows(), static_cast<Index>(fns.size()));
  for (std::size_t s = 0; s < fns.size(); ++s) {
    const Index col = static_cast<Index>(s);
    if (windowed && !fns[s].scaling) {
      const GridWindow w = wavelet_window(fns[s], tables.support, m);
      const Index len = w.hi - w.lo + 1;
      // An empty window leaves the column at its initial zeros.
      if (len <= 0) continue;
      const VectorXd u = eval_wavelet_function(tables, fns[s], t.segment(w.lo, len));
      // Divides by the full grid size, not the window length, so the sum matches the unwindowed
      // branch and the scaling fit_spiky_sof uses for its intercept.
      out.col(col) = curves.middleCols(w.lo, len) * u / m_points;
    } else {
      const VectorXd u = eval_wavelet_function(tables, fns[s], t);
      out.col(col) = curves * u / m_points;
    }
  }
  return out;
}

}  // namespace qv
