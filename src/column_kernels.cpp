// Products of a column-major matrix with a few short vectors: the hot loops of the structured
// high-dimensional fit and the component kernel's tall products (see column_kernels.h).
#include "column_kernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv {
namespace columns {
namespace {

// The columns of a matrix with leading dimension lda, or columns given one by one.
struct Strided {
  // Column c starts at a + c * lda: with lda 10, column 3 starts at a + 30. Since lda may exceed
  // the number of rows used, a block inside a larger matrix works too.
  const double* a;
  Index lda;
  const double* operator()(Index c) const { return a + c * lda; }
};
struct Listed {
  // The columns may lie anywhere in memory and in any order. The struct holds only the borrowed
  // pointer table, which has to outlive the call.
  const double* const* columns;
  const double* operator()(Index c) const { return columns[c]; }
};

// The portable forms; the wide ones below take the same steps on four entries at a time. Every
// product is added by a fused multiply-add (std::fma rounds once, as the instruction does).
template <typename Columns>
void times_portable(double* out, Index rows, Columns column, Index cols, const double* v,
                    bool add) {
  // Clearing first lets the loop below just add. It also settles the case of no columns: out
  // becomes zero without add, and stays as it was with add.
  if (!add) std::fill(out, out + rows, 0.0);
  // Every entry of out takes its products in ascending column order, as in times_wide, so both go
  // through the same roundings. out must not overlap the columns or v, because here it is
  // rewritten after each column while the wide form holds it in registers.
  for (Index c = 0; c < cols; ++c) {
    const double* col = column(c);
    const double vc = v[c];
    for (Index i = 0; i < rows; ++i) {
      out[i] = std::fma(col[i], vc, out[i]);
    }
  }
}

// This always adds: out[t][i] gains the sum over c of a[c * lda + i] * v[t][c]. A caller that
// wants the plain product clears the four outputs first. All four vectors are served from one
// column before the next column is touched.
void times4_portable(double* const* out, Index rows, const double* a, Index lda, Index cols,
                    const double* const* v) {
  for (Index c = 0; c < cols; ++c) {
    const double* col = a + c * lda;
    for (Index t = 0; t < 4; ++t) {
      const double vt = v[t][c];
      double* o = out[t];
      for (Index i = 0; i < rows; ++i) {
        o[i] = std::fma(col[i], vt, o[i]);
      }
    }
  }
}

// Four interleaved partial sums, added as (s0 + s1) + (s2 + s3).
double dot_portable(const double* a, const double* b, Index len) {
  // Lane l sums the entries l, l + 4, l + 8 and so on. With len 6, lane 0 holds entries 0 and 4,
  // lane 1 holds 1 and 5, and lanes 2 and 3 hold one entry each. This mirrors the four slots of
  // the vector register in dot_wide.
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (Index i = 0; i < len; i += 4) {
    for (Index l = 0; l < 4; ++l) {
      const bool inside = i + l < len;  // the wide form adds 0 x 0 past the end
      lane[l] = std::fma(inside ? a[i + l] : 0.0, inside ? b[i + l] : 0.0, lane[l]);
    }
  }
  // The grouping has to match the last line of dot_wide; another order could change the last
  // digits. An empty range gives 0.
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Left-looking update in a Cholesky factorization: the four columns j to j + 3 lose what the
// finished columns 0 to j - 1 contribute, a(i, j + t) -= sum over c < j of a(i, c) * a(j + t, c).
// It runs over rows j to m - 1, so the few entries of the panel above the diagonal are changed as
// well. With j = 0 nothing happens.
void subtract_panel4_portable(double* a, Index lda, Index j, Index m) {
  for (Index c = 0; c < j; ++c) {
    const double* col = a + c * lda;
    for (Index t = 0; t < 4; ++t) {
      // Negating the multiplier is exact, so the fused step below rounds just once, on the
      // difference, and agrees with the fnmadd of the wide forms.
      const double minus_v = -col[j + t];
      double* o = a + (j + t) * lda;
      for (Index i = j; i < m; ++i) o[i] = std::fma(col[i], minus_v, o[i]);
    }
  }
}

// Solves each row against the panel's 4 x 4 triangle. minus_l holds the negated entries below the
// diagonal and inv_pivot the reciprocals of the pivots, so no division is needed. For a row
// starting 4, 7 with minus_l[1][0] = -0.5 and reciprocals 0.5 and 0.25, the first entry becomes 2
// and the second (7 - 0.5 * 2) * 0.25 = 1.5.
void finish_panel4_portable(double* a, Index lda, Index rows, const double (*minus_l)[4],
                            const double* inv_pivot) {
  for (Index i = 0; i < rows; ++i) {
    for (Index t = 0; t < 4; ++t) {
      double x = a[t * lda + i];
      // The entries read here were already overwritten with their solved values in earlier turns
      // of the t loop, so t has to ascend.
      for (Index c = 0; c < t; ++c) {
        x = std::fma(a[c * lda + i], minus_l[t][c], x);
      }
      a[t * lda + i] = x * inv_pivot[t];
    }
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Marks that the wide kernels exist in this build. Their target attributes enable the instructions
// for those functions alone, so the rest of the file still runs on a processor without them and
// the choice is made at run time.
#define QV_WIDE_COLUMNS 1
// Works through the rows in blocks and runs over all columns within a block: 55 rows go as 32, 16,
// 4 and a masked 3. The block size does not affect the digits, because each entry still starts
// from out or zero and takes its fused additions in column order.
template <typename Columns>
__attribute__((target("avx2,fma"))) void times_wide(double* out, Index rows, Columns column,
                                                    Index cols, const double* v, bool add) {
  Index i = 0;
  // Eight independent sums per pass, enough to keep both adders busy.
  for (; i + 32 <= rows; i += 32) {
    // The sums stay in registers across all columns, so out is read and written once per block and
    // not once per column. Without add, out is not read at all and may be uninitialised.
    __m256d s[8];
    s[0] = add ? _mm256_loadu_pd(out + i) : _mm256_setzero_pd();
    s[1] = add ? _mm256_loadu_pd(out + i + 4) : _mm256_setzero_pd();
    s[2] = add ? _mm256_loadu_pd(out + i + 8) : _mm256_setzero_pd();
    s[3] = add ? _mm256_loadu_pd(out + i + 12) : _mm256_setzero_pd();
    s[4] = add ? _mm256_loadu_pd(out + i + 16) : _mm256_setzero_pd();
    s[5] = add ? _mm256_loadu_pd(out + i + 20) : _mm256_setzero_pd();
    s[6] = add ? _mm256_loadu_pd(out + i + 24) : _mm256_setzero_pd();
    s[7] = add ? _mm256_loadu_pd(out + i + 28) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      const double* col = column(c) + i;
      const __m256d vc = _mm256_set1_pd(v[c]);
      s[0] = _mm256_fmadd_pd(_mm256_loadu_pd(col), vc, s[0]);
      s[1] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 4), vc, s[1]);
      s[2] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 8), vc, s[2]);
      s[3] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 12), vc, s[3]);
      s[4] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 16), vc, s[4]);
      s[5] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 20), vc, s[5]);
      s[6] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 24), vc, s[6]);
      s[7] = _mm256_fmadd_pd(_mm256_loadu_pd(col + 28), vc, s[7]);
    }
    _mm256_storeu_pd(out + i, s[0]);
    _mm256_storeu_pd(out + i + 4, s[1]);
    _mm256_storeu_pd(out + i + 8, s[2]);
    _mm256_storeu_pd(out + i + 12, s[3]);
    _mm256_storeu_pd(out + i + 16, s[4]);
    _mm256_storeu_pd(out + i + 20, s[5]);
    _mm256_storeu_pd(out + i + 24, s[6]);
    _mm256_storeu_pd(out + i + 28, s[7]);
  }
  // Fewer than 32 rows are left, so this loop runs at most once, and the next one at most three
  // times.
  for (; i + 16 <= rows; i += 16) {
    __m256d s0 = add ? _mm256_loadu_pd(out + i) : _mm256_setzero_pd();
    __m256d s1 = add ? _mm256_loadu_pd(out + i + 4) : _mm256_setzero_pd();
    __m256d s2 = add ? _mm256_loadu_pd(out + i + 8) : _mm256_setzero_pd();
    __m256d s3 = add ? _mm256_loadu_pd(out + i + 12) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      const double* col = column(c) + i;
      const __m256d vc = _mm256_set1_pd(v[c]);
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(col), vc, s0);
      s1 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 4), vc, s1);
      s2 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 8), vc, s2);
      s3 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 12), vc, s3);
    }
    _mm256_storeu_pd(out + i, s0);
    _mm256_storeu_pd(out + i + 4, s1);
    _mm256_storeu_pd(out + i + 8, s2);
    _mm256_storeu_pd(out + i + 12, s3);
  }
  for (; i + 4 <= rows; i += 4) {
    __m256d s0 = add ? _mm256_loadu_pd(out + i) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(column(c) + i), _mm256_set1_pd(v[c]), s0);
    }
    _mm256_storeu_pd(out + i, s0);
  }
  if (i < rows) {
    // The last one to three entries through masked loads and stores.
    const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
    // A lane is selected when its number is below the count of rows left: with 2 left, lanes 0 and
    // 1 pass and lanes 2 and 3 do not. _mm256_set_epi64x lists the highest lane first, which is
    // why lanes reads 3, 2, 1, 0.
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(rows - i), lanes);
    __m256d s0 = add ? _mm256_maskload_pd(out + i, mask) : _mm256_setzero_pd();
    for (Index c = 0; c < cols; ++c) {
      s0 = _mm256_fmadd_pd(_mm256_maskload_pd(column(c) + i, mask), _mm256_set1_pd(v[c]), s0);
    }
    // The unselected lanes are not written, and the masked loads above do not touch memory there
    // either, so nothing beyond rows is accessed.
    _mm256_maskstore_pd(out + i, mask, s0);
  }
}
#endif

#ifdef QV_WIDE_COLUMNS
// The multipliers of the four-vector kernels: four vectors given by pointers, or the rows of
// a Cholesky panel read in place from each finished column.
struct Vectors {
  // The call returns an address and not a value, because times4_wide broadcasts each multiplier
  // straight from memory.
  const double* const* v;
  const double* operator()(Index t, Index c) const { return v[t] + c; }
};
struct PanelRows {
  // Multiplier t of column c is the entry in row t of the panel, at panel + c * lda + t. Reading
  // it in place works because the multipliers lie in the finished columns while the update writes
  // only to the panel's own columns.
  const double* panel;  // the panel's first row in column 0
  Index lda;
  const double* operator()(Index t, Index c) const { return panel + c * lda + t; }
};

// s + x b, or s - x b by fnmadd (the digits of std::fma(x, -b, s)).
template <bool Subtract>
__attribute__((target("avx2,fma"))) inline __m256d step(__m256d x, __m256d b, __m256d s) {
  // Subtract is a template argument, so the choice is settled at compile time and costs nothing in
  // the inner loops.
  return Subtract ? _mm256_fnmadd_pd(x, b, s) : _mm256_fmadd_pd(x, b, s);
}
// Four entries, or the first ones under a mask.
__attribute__((target("avx2,fma"))) inline __m256d load4(const double* p, bool whole,
                                                         __m256i mask) {
  // Lanes outside the mask come back as zero and their memory is not read.
  return whole ? _mm256_loadu_pd(p) : _mm256_maskload_pd(p, mask);
}

// out[t][i] += (or -=) sum_c a[c lda + i] v_tc, eight rows a pass, then four without masks
// (the usual last block), then the rest under a mask.
template <bool Subtract, typename Multipliers>
__attribute__((target("avx2,fma"))) void times4_wide(double* const* out, Index rows,
                                                   const double* a, Index lda, Index cols,
                                                   Multipliers v) {
  // Both row loops load each piece of a column once and use it for all four outputs. In the
  // eight-row loop that takes eight sums, two pieces of the column and one multiplier, eleven
  // registers of the sixteen available, so the sums need not be spilled to memory.
  double* const o0 = out[0];
  double* const o1 = out[1];
  double* const o2 = out[2];
  double* const o3 = out[3];
  Index i = 0;
  for (; i + 8 <= rows; i += 8) {
    __m256d l0 = _mm256_loadu_pd(o0 + i), h0 = _mm256_loadu_pd(o0 + i + 4);
    __m256d l1 = _mm256_loadu_pd(o1 + i), h1 = _mm256_loadu_pd(o1 + i + 4);
    __m256d l2 = _mm256_loadu_pd(o2 + i), h2 = _mm256_loadu_pd(o2 + i + 4);
    __m256d l3 = _mm256_loadu_pd(o3 + i), h3 = _mm256_loadu_pd(o3 + i + 4);
    for (Index c = 0; c < cols; ++c) {
      const double* col = a + c * lda + i;
      const __m256d a0 = _mm256_loadu_pd(col), a1 = _mm256_loadu_pd(col + 4);
      // b is reused for one multiplier after another, v(0, c) to v(3, c), each applied to both
      // halves of the eight rows before the next is loaded.
      __m256d b = _mm256_broadcast_sd(v(0, c));
      l0 = step<Subtract>(a0, b, l0);
      h0 = step<Subtract>(a1, b, h0);
      b = _mm256_broadcast_sd(v(1, c));
      l1 = step<Subtract>(a0, b, l1);
      h1 = step<Subtract>(a1, b, h1);
      b = _mm256_broadcast_sd(v(2, c));
      l2 = step<Subtract>(a0, b, l2);
      h2 = step<Subtract>(a1, b, h2);
      b = _mm256_broadcast_sd(v(3, c));
      l3 = step<Subtract>(a0, b, l3);
      h3 = step<Subtract>(a1, b, h3);
    }
    _mm256_storeu_pd(o0 + i, l0);
    _mm256_storeu_pd(o0 + i + 4, h0);
    _mm256_storeu_pd(o1 + i, l1);
    _mm256_storeu_pd(o1 + i + 4, h1);
    _mm256_storeu_pd(o2 + i, l2);
    _mm256_storeu_pd(o2 + i + 4, h2);
    _mm256_storeu_pd(o3 + i, l3);
    _mm256_storeu_pd(o3 + i + 4, h3);
  }
  // Handles the up to seven rows left: of 13 rows, 8 are done above, 4 here as a whole block and 1
  // under the mask. The last step may carry i past rows, which simply ends the loop.
  for (; i < rows; i += 4) {
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(rows - i),
                                            _mm256_set_epi64x(3, 2, 1, 0));
    const bool whole = i + 4 <= rows;
    __m256d s0 = load4(o0 + i, whole, mask), s1 = load4(o1 + i, whole, mask);
    __m256d s2 = load4(o2 + i, whole, mask), s3 = load4(o3 + i, whole, mask);
    for (Index c = 0; c < cols; ++c) {
      const __m256d a0 = load4(a + c * lda + i, whole, mask);
      s0 = step<Subtract>(a0, _mm256_broadcast_sd(v(0, c)), s0);
      s1 = step<Subtract>(a0, _mm256_broadcast_sd(v(1, c)), s1);
      s2 = step<Subtract>(a0, _mm256_broadcast_sd(v(2, c)), s2);
      s3 = step<Subtract>(a0, _mm256_broadcast_sd(v(3, c)), s3);
    }
    const __m256d sums[4] = {s0, s1, s2, s3};
    double* const outs[4] = {o0 + i, o1 + i, o2 + i, o3 + i};
    for (int t = 0; t < 4; ++t) {
      if (whole) {
        _mm256_storeu_pd(outs[t], sums[t]);
      } else {
        _mm256_maskstore_pd(outs[t], mask, sums[t]);
      }
    }
  }
}

// The panel update: the panel's four columns from row j down, against the finished columns.
__attribute__((target("avx2,fma"))) void subtract_panel4_wide(double* a, Index lda, Index j,
                                                            Index m) {
  // The outputs start at row j of the panel's columns, so index 0 in times4_wide means row j and
  // the row count is m - j.
  double* const out[4] = {a + j * lda + j, a + (j + 1) * lda + j, a + (j + 2) * lda + j,
                          a + (j + 3) * lda + j};
  // a + j is row j of column 0 and plays two parts: it is the matrix being multiplied, and its
  // first four rows supply the multipliers. At least four rows must therefore remain from j down.
  times4_wide<true>(out, m - j, a + j, lda, j, PanelRows{a + j, lda});
}
#endif

#ifdef QV_WIDE_COLUMNS
// The same with eight entries a vector, sixteen rows at a time; the last rows under a mask.
__attribute__((target("avx512f"))) void subtract_panel4_wide512(double* a, Index lda, Index j,
                                                             Index m) {
  // Computes the same entries as subtract_panel4_wide, with the same fused steps in the same
  // column order, so the result does not depend on which of the two runs.
  const Index rows = m - j;
  double* const o0 = a + j * lda + j;
  // Adding lda moves to the same row j in the next panel column.
  double* const o1 = o0 + lda;
  double* const o2 = o1 + lda;
  double* const o3 = o2 + lda;
  const double* const panel = a + j;
  Index i = 0;
  for (; i + 16 <= rows; i += 16) {
    __m512d l0 = _mm512_loadu_pd(o0 + i), h0 = _mm512_loadu_pd(o0 + i + 8);
    __m512d l1 = _mm512_loadu_pd(o1 + i), h1 = _mm512_loadu_pd(o1 + i + 8);
    __m512d l2 = _mm512_loadu_pd(o2 + i), h2 = _mm512_loadu_pd(o2 + i + 8);
    __m512d l3 = _mm512_loadu_pd(o3 + i), h3 = _mm512_loadu_pd(o3 + i + 8);
    for (Index c = 0; c < j; ++c) {
      const double* col = panel + c * lda;
      const __m512d a0 = _mm512_loadu_pd(col + i), a1 = _mm512_loadu_pd(col + i + 8);
      // col[0] to col[3] are rows j to j + 3 of finished column c, the multipliers of the four
      // panel columns. They are the entries PanelRows hands out in the narrower form.
      __m512d b = _mm512_set1_pd(col[0]);
      l0 = _mm512_fnmadd_pd(a0, b, l0);
      h0 = _mm512_fnmadd_pd(a1, b, h0);
      b = _mm512_set1_pd(col[1]);
      l1 = _mm512_fnmadd_pd(a0, b, l1);
      h1 = _mm512_fnmadd_pd(a1, b, h1);
      b = _mm512_set1_pd(col[2]);
      l2 = _mm512_fnmadd_pd(a0, b, l2);
      h2 = _mm512_fnmadd_pd(a1, b, h2);
      b = _mm512_set1_pd(col[3]);
      l3 = _mm512_fnmadd_pd(a0, b, l3);
      h3 = _mm512_fnmadd_pd(a1, b, h3);
    }
    _mm512_storeu_pd(o0 + i, l0);
    _mm512_storeu_pd(o0 + i + 8, h0);
    _mm512_storeu_pd(o1 + i, l1);
    _mm512_storeu_pd(o1 + i + 8, h1);
    _mm512_storeu_pd(o2 + i, l2);
    _mm512_storeu_pd(o2 + i + 8, h2);
    _mm512_storeu_pd(o3 + i, l3);
    _mm512_storeu_pd(o3 + i + 8, h3);
  }
  for (; i < rows; i += 8) {
    // One bit per row still to do: with 5 left, (1 << 5) - 1 = 31 selects the five lowest lanes.
    // With eight or more left, all lanes are on and the step is an ordinary full one.
    const __mmask8 k =
        rows - i >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << (rows - i)) - 1u);
    __m512d s0 = _mm512_maskz_loadu_pd(k, o0 + i), s1 = _mm512_maskz_loadu_pd(k, o1 + i);
    __m512d s2 = _mm512_maskz_loadu_pd(k, o2 + i), s3 = _mm512_maskz_loadu_pd(k, o3 + i);
    for (Index c = 0; c < j; ++c) {
      const double* col = panel + c * lda;
      const __m512d a0 = _mm512_maskz_loadu_pd(k, col + i);
      s0 = _mm512_fnmadd_pd(a0, _mm512_set1_pd(col[0]), s0);
      s1 = _mm512_fnmadd_pd(a0, _mm512_set1_pd(col[1]), s1);
      s2 = _mm512_fnmadd_pd(a0, _mm512_set1_pd(col[2]), s2);
      s3 = _mm512_fnmadd_pd(a0, _mm512_set1_pd(col[3]), s3);
    }
    // The masked store matters in a column-major matrix: where lda equals m, the entry after the
    // last row is the top of the next column, and a full store would overwrite it.
    _mm512_mask_storeu_pd(o0 + i, k, s0);
    _mm512_mask_storeu_pd(o1 + i, k, s1);
    _mm512_mask_storeu_pd(o2 + i, k, s2);
    _mm512_mask_storeu_pd(o3 + i, k, s3);
  }
}
#endif

#ifdef QV_WIDE_COLUMNS
// A single accumulator is kept on purpose small, four lanes as in dot_portable. Unrolling with
// more accumulators would add the products in another order and the two forms would no longer
// agree digit for digit.
__attribute__((target("avx2,fma"))) double dot_wide(const double* a, const double* b, Index len) {
  __m256d acc = _mm256_setzero_pd();
  Index i = 0;
  for (; i + 4 <= len; i += 4) {
    acc = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), acc);
  }
  if (i < len) {
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(len - i),
                                            _mm256_set_epi64x(3, 2, 1, 0));
    // The lanes past the end contribute 0 x 0, so they leave their partial sums as they are.
    acc = _mm256_fmadd_pd(_mm256_maskload_pd(a + i, mask), _mm256_maskload_pd(b + i, mask), acc);
  }
  // _mm256_store_pd needs a 32-byte aligned address, hence the alignas.
  alignas(32) double lane[4];
  _mm256_store_pd(lane, acc);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}
#endif

#ifdef QV_WIDE_COLUMNS
// Four dot products of neighbouring columns with the same b, which is loaded once per step. Each
// follows the steps of dot_wide exactly, so out[t] has the digits of dot on column t alone. out is
// overwritten, not added to.
__attribute__((target("avx2,fma"))) void dot4_wide(double* out, const double* a, Index lda,
                                               const double* b, Index len) {
  const double* a0 = a;
  const double* a1 = a + lda;
  const double* a2 = a + 2 * lda;
  const double* a3 = a + 3 * lda;
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
  Index i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m256d bi = _mm256_loadu_pd(b + i);
    s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), bi, s0);
    s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i), bi, s1);
    s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + i), bi, s2);
    s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i), bi, s3);
  }
  if (i < len) {
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(len - i),
                                            _mm256_set_epi64x(3, 2, 1, 0));
    const __m256d bi = _mm256_maskload_pd(b + i, mask);
    s0 = _mm256_fmadd_pd(_mm256_maskload_pd(a0 + i, mask), bi, s0);
    s1 = _mm256_fmadd_pd(_mm256_maskload_pd(a1 + i, mask), bi, s1);
    s2 = _mm256_fmadd_pd(_mm256_maskload_pd(a2 + i, mask), bi, s2);
    s3 = _mm256_fmadd_pd(_mm256_maskload_pd(a3 + i, mask), bi, s3);
  }
  // Each register is folded separately, in the grouping shared by all the dot forms.
  const __m256d sums[4] = {s0, s1, s2, s3};
  for (int t = 0; t < 4; ++t) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, sums[t]);
    out[t] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
}
#endif

#ifdef QV_WIDE_COLUMNS
// Solves four rows at a time. The rows do not depend on each other, but within a row each column
// needs the solved values of those before it.
__attribute__((target("avx2,fma"))) void finish_panel4_wide(double* a, Index lda, Index rows,
                                                        const double (*minus_l)[4],
                                                        const double* inv_pivot) {
  double* a0 = a;
  double* a1 = a + lda;
  double* a2 = a + 2 * lda;
  double* a3 = a + 3 * lda;
  // Only the entries below the diagonal of minus_l are read, here as in the portable form; the
  // rest may hold anything.
  const __m256d m10 = _mm256_set1_pd(minus_l[1][0]);
  const __m256d m20 = _mm256_set1_pd(minus_l[2][0]), m21 = _mm256_set1_pd(minus_l[2][1]);
  const __m256d m30 = _mm256_set1_pd(minus_l[3][0]), m31 = _mm256_set1_pd(minus_l[3][1]);
  const __m256d m32 = _mm256_set1_pd(minus_l[3][2]);
  const __m256d i0 = _mm256_set1_pd(inv_pivot[0]), i1 = _mm256_set1_pd(inv_pivot[1]);
  const __m256d i2 = _mm256_set1_pd(inv_pivot[2]), i3 = _mm256_set1_pd(inv_pivot[3]);
  Index i = 0;
  for (; i + 4 <= rows; i += 4) {
    const __m256d x0 = _mm256_mul_pd(_mm256_loadu_pd(a0 + i), i0);
    const __m256d x1 = _mm256_mul_pd(_mm256_fmadd_pd(x0, m10, _mm256_loadu_pd(a1 + i)), i1);
    // x2 takes the products with x0 and then x1, and x3 those with x0, x1 and x2, before the
    // scaling. This is the order of the inner loop in finish_panel4_portable, so the roundings
    // agree.
    __m256d x2 = _mm256_fmadd_pd(x0, m20, _mm256_loadu_pd(a2 + i));
    x2 = _mm256_mul_pd(_mm256_fmadd_pd(x1, m21, x2), i2);
    __m256d x3 = _mm256_fmadd_pd(x0, m30, _mm256_loadu_pd(a3 + i));
    x3 = _mm256_fmadd_pd(x1, m31, x3);
    x3 = _mm256_mul_pd(_mm256_fmadd_pd(x2, m32, x3), i3);
    _mm256_storeu_pd(a0 + i, x0);
    _mm256_storeu_pd(a1 + i, x1);
    _mm256_storeu_pd(a2 + i, x2);
    _mm256_storeu_pd(a3 + i, x3);
  }
  // The last one to three rows use the portable form, which has the same fused steps and so the
  // same digits.
  if (i < rows) finish_panel4_portable(a + i, lda, rows - i, minus_l, inv_pivot);
}
#endif

#ifdef QV_WIDE_COLUMNS
// Only Form::portable rules the wide kernels out by request. With any other form the processor
// decides, so a request for the wide form falls back to the portable one where AVX2 or FMA is
// absent.
bool use_wide(Form form) { return form != Form::portable && wide_available(); }
#endif

}  // namespace

// Expects columns 0 to j - 1 to be finished and leaves the panel ready for its 4 x 4 triangle to
// be factored, after which finish_panel4 can solve the rows below it.
void subtract_panel4(double* a, Index lda, Index j, Index m, Form form) {
#ifdef QV_WIDE_COLUMNS
  // The 512-bit kernel is reached only through Form::automatic and is tried first; any other
  // non-portable form goes to the 256-bit kernel even on a processor that has both.
  if (form == Form::automatic && wide512_available()) {
    subtract_panel4_wide512(a, lda, j, m);
    return;
  }
  if (use_wide(form)) {
    subtract_panel4_wide(a, lda, j, m);
    return;
  }
#endif
  subtract_panel4_portable(a, lda, j, m);
}

// a points at the first row to solve, in the panel's first column, and the solution replaces the
// entries in place. There is no 512-bit kernel here, so automatic also means the 256-bit one.
void finish_panel4(double* a, Index lda, Index rows, const double (*minus_l)[4],
                   const double* inv_pivot, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) {
    finish_panel4_wide(a, lda, rows, minus_l, inv_pivot);
    return;
  }
#endif
  finish_panel4_portable(a, lda, rows, minus_l, inv_pivot);
}

bool wide_available() {
#ifdef QV_WIDE_COLUMNS
  // The processor is asked once, on the first call; initialising a function-local static is
  // thread-safe and later calls just read it. Both features are required because the wide kernels
  // are compiled for both.
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return wide;
#else
  return false;
#endif
}

bool wide512_available() {
#ifdef QV_WIDE_COLUMNS
  // The foundation set is enough, since the 512-bit kernel uses no instruction from the other
  // AVX-512 extensions.
  static const bool wide = __builtin_cpu_supports("avx512f");
  return wide;
#else
  return false;
#endif
}

// Adds to the four outputs, unlike times, which can also overwrite.
void times4(double* const* out, Index rows, const double* a, Index lda, Index cols,
            const double* const* v, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) {
    times4_wide<false>(out, rows, a, lda, cols, Vectors{v});
    return;
  }
#endif
  times4_portable(out, rows, a, lda, cols, v);
}

// Computes out = A v, or out += A v with add, for a matrix whose columns are lda apart. Strided
// supplies the column addresses, so the kernels are shared with times_listed.
void times(double* out, Index rows, const double* a, Index lda, Index cols, const double* v,
           bool add, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) {
    times_wide(out, rows, Strided{a, lda}, cols, v, add);
    return;
  }
#endif
  times_portable(out, rows, Strided{a, lda}, cols, v, add);
}

// As times, for columns picked out one by one, such as a subset of a larger matrix, without
// copying them together first.
void times_listed(double* out, Index rows, const double* const* columns, Index cols,
                  const double* v, bool add, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) {
    times_wide(out, rows, Listed{columns}, cols, v, add);
    return;
  }
#endif
  times_portable(out, rows, Listed{columns}, cols, v, add);
}

// Every form keeps four partial sums and folds them alike, so the choice of form affects the speed
// and not the digits.
double dot(const double* a, const double* b, Index len, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) return dot_wide(a, b, len);
#endif
  return dot_portable(a, b, len);
}

void dot4(double* out, const double* a, Index lda, const double* b, Index len, Form form) {
#ifdef QV_WIDE_COLUMNS
  if (use_wide(form)) {
    dot4_wide(out, a, lda, b, len);
    return;
  }
#endif
  // Without the wide kernel the four products are taken one after another, with the same result as
  // the joint loop.
  for (Index t = 0; t < 4; ++t) out[t] = dot_portable(a + t * lda, b, len);
}

// ---------------------------------------------------------------------------------------------
// Tall products of the component kernel
// ---------------------------------------------------------------------------------------------
namespace {

// Doubles of a tall matrix taken per chunk in batched products: about 256 KB, well inside the
// per-core cache.
constexpr Index kChunkDoubles = 32768;

using Packet = Eigen::internal::packet_traits<double>::type;
// Doubles per Packet, for example 2 with SSE2 and 4 with AVX. It follows from the flags the file
// is compiled with, whereas the kernels above are chosen at run time.
constexpr Index kPacket = Eigen::internal::packet_traits<double>::size;

// The kernels below take B (1, 2 or 4) columns; their accumulators are named variables so
// that they stay in registers.
#define QV_EACH(B, stmt)          \
  {                               \
    constexpr int b = 0;          \
    stmt;                         \
  }                               \
  if constexpr (B > 1) {          \
    constexpr int b = 1;          \
    stmt;                         \
  }                               \
  if constexpr (B > 2) {          \
    constexpr int b = 2;          \
    stmt;                         \
  }                               \
  if constexpr (B > 3) {          \
    constexpr int b = 3;          \
    stmt;                         \
  }

// out[t + b * ld_out] += sum_i f[t * ld + i] x_b[i] for t < width, i < len (column-major tall).
template <int B>
void dots_cm(double* out, Index ld_out, const double* f, Index ld, Index width, Index len,
             const double* const* x) {
  using namespace Eigen::internal;
  // Each column of f is read once for all B vectors. The result is added to out, so successive
  // chunks of rows build up the full product.
  for (Index t = 0; t < width; ++t) {
    const double* ft = f + t * ld;
    // All four are declared whatever B is; QV_EACH touches the first B only.
    Packet acc[4] = {pset1<Packet>(0.0), pset1<Packet>(0.0), pset1<Packet>(0.0),
                     pset1<Packet>(0.0)};
    // Declared outside the loop because the scalar tail below starts where the packets stop.
    Index i = 0;
    for (; i + kPacket <= len; i += kPacket) {
      const Packet pf = ploadu<Packet>(ft + i);
      QV_EACH(B, acc[b] = pmadd(pf, ploadu<Packet>(x[b] + i), acc[b]))
    }
    QV_EACH(B, {
      double s = predux(acc[b]);
      for (Index ii = i; ii < len; ++ii) s += ft[ii] * x[b][ii];
      out[t + b * ld_out] += s;
    })
  }
}

// out_b[p] = (add ? out_b[p] : 0) + sum_s a[s * ld + p] v_b[s] for p < rows, s < terms: the
// entries of out run along the contiguous side of a, two packets at a time, the terms along its
// strided side.
template <int B, bool add>
void strided_sums(double* const* out, const double* a, Index ld, Index rows, Index terms,
                  const double* const* v) {
  using namespace Eigen::internal;
  // Every block of rows runs over all terms with its sums in registers, so out is touched once per
  // block.
  Index p = 0;
  for (; p + 2 * kPacket <= rows; p += 2 * kPacket) {
    Packet lo[4], hi[4];
    QV_EACH(B, lo[b] = hi[b] = pset1<Packet>(0.0))
    for (Index s = 0; s < terms; ++s) {
      const double* as = a + s * ld + p;
      const Packet p0 = ploadu<Packet>(as);
      const Packet p1 = ploadu<Packet>(as + kPacket);
      QV_EACH(B, {
        const Packet vb = pset1<Packet>(v[b][s]);
        lo[b] = pmadd(p0, vb, lo[b]);
        hi[b] = pmadd(p1, vb, hi[b]);
      })
    }
    QV_EACH(B, {
      if constexpr (add) {
        // The old value is added after the sum is complete, not used as its starting value. The
        // scalar loop below does the same, so both treat add alike.
        lo[b] = padd(ploadu<Packet>(out[b] + p), lo[b]);
        hi[b] = padd(ploadu<Packet>(out[b] + p + kPacket), hi[b]);
      }
      pstoreu(out[b] + p, lo[b]);
      pstoreu(out[b] + p + kPacket, hi[b]);
    })
  }
  // Fewer than two packets of rows are left and are summed one by one: with packets of 4, 11 rows
  // go as one block of 8 and three single rows.
  for (; p < rows; ++p) {
    QV_EACH(B, {
      double sum = 0.0;
      for (Index s = 0; s < terms; ++s) sum += a[s * ld + p] * v[b][s];
      out[b][p] = add ? out[b][p] + sum : sum;
    })
  }
}

// y_b[i] = sum_t f[t * ld + i] u_b[t] for i < len, t < width (column-major tall).
template <int B>
void combos_cm(double* const* y, const double* f, Index ld, Index width, Index len,
               const double* const* u) {
  // Here the contiguous side is the observations and the terms are the columns of f. add is false,
  // so y is overwritten.
  strided_sums<B, false>(y, f, ld, len, width, u);
}

// out[r + b * ld_out] += sum_i z[i * ld + r] x_b[i] for r < d, i < len (Z column-major d x n,
// outer stride ld).
template <int B>
void axpys_rm(double* out, Index ld_out, const double* z, Index ld, Index d, Index len,
              const double* const* x) {
  // Here the roles are turned round: the contiguous side is the d rows of Z and each observation
  // is one term. add is true, so out collects the chunks.
  double* outs[4];
  for (int b = 0; b < B; ++b) outs[b] = out + b * ld_out;
  strided_sums<B, true>(outs, z, ld, d, len, x);
}

// y_b[i] = sum_r z[i * ld + r] u_b[r] for i < len (Z column-major d x n, outer stride ld).
template <int B>
void dots_rm(double* const* y, const double* z, Index ld, Index d, Index len,
             const double* const* u) {
  using namespace Eigen::internal;
  // Each observation is a contiguous column of Z, so its B dot products need no strided access. y
  // is overwritten, one entry per observation.
  for (Index i = 0; i < len; ++i) {
    const double* zi = z + i * ld;
    Packet acc[4];
    QV_EACH(B, acc[b] = pset1<Packet>(0.0))
    Index r = 0;
    // The packets cover the largest multiple of kPacket up to d; the scalar loop after it takes
    // the remaining rows.
    for (; r + kPacket <= d; r += kPacket) {
      const Packet pz = ploadu<Packet>(zi + r);
      QV_EACH(B, acc[b] = pmadd(pz, ploadu<Packet>(u[b] + r), acc[b]))
    }
    QV_EACH(B, {
      double s = predux(acc[b]);
      for (Index rr = r; rr < d; ++rr) s += zi[rr] * u[b][rr];
      y[b][i] = s;
    })
  }
}
#undef QV_EACH

// Calls fn(first column, group width) over the columns in groups of 4, then 2, then 1.
template <typename Fn>
void by_group(Index cols, Fn&& fn) {
  // Seven columns go as a group of 4 at column 0, a group of 2 at column 4 and a single one at
  // column 6. The width is passed as a type, so fn can use it as a template argument. With no
  // columns fn is not called.
  Index l0 = 0;
  for (; l0 + 4 <= cols; l0 += 4) fn(l0, std::integral_constant<int, 4>());
  if (l0 + 2 <= cols) {
    fn(l0, std::integral_constant<int, 2>());
    l0 += 2;
  }
  if (l0 < cols) fn(l0, std::integral_constant<int, 1>());
}

}  // namespace

Index chunk_length(Index width) {
  // A width of 30 gives 32768 / 30 = 1092 observations. Wide matrices are held at 64 at least, so
  // from width 513 on a chunk can exceed the intended size. A width of 0 counts as 1 and avoids a
  // division by zero.
  return std::max<Index>(64, kChunkDoubles / std::max<Index>(width, 1));
}

// The chunks of observations and the column groups of x: kernel(group, l0, r0, len, xs) with
// xs the rows r0 .. r0 + len - 1 of columns l0 .. l0 + B - 1 of x, into dst zeroed first.
template <typename Kernel>
void over_chunks(Eigen::Ref<MatrixXd>& dst, const ConstMatRef& x, Index n, Index width,
                 Kernel&& kernel) {
  // The kernels add chunk by chunk, so dst has to start at zero. It also makes the result zero
  // when there are no observations.
  dst.setZero();
  const Index chunk = chunk_length(width);
  for (Index r0 = 0; r0 < n; r0 += chunk) {
    // The last chunk is shorter: 2500 observations in chunks of 1092 go as 1092, 1092 and 316.
    const Index len = std::min(chunk, n - r0);
    // All column groups of x are run on one chunk before the next chunk starts, so the later
    // groups find that part of the tall matrix still in the cache.
    by_group(x.cols(), [&](Index l0, auto group) {
      constexpr int B = decltype(group)::value;
      const double* xs[4];
      for (int b = 0; b < B; ++b) xs[b] = x.data() + r0 + (l0 + b) * x.outerStride();
      kernel(group, l0, r0, len, xs);
    });
  }
}

// The column groups of u and dst: kernel(group, ys, us) with pointers to their columns.
template <typename Kernel>
void over_groups(Eigen::Ref<MatrixXd>& dst, const ConstMatRef& u, Kernel&& kernel) {
  // There is no clearing and no chunking here, because the kernels used with it overwrite their
  // outputs. dst needs at least as many columns as u.
  by_group(u.cols(), [&](Index l0, auto group) {
    constexpr int B = decltype(group)::value;
    const double* us[4];
    double* ys[4];
    for (int b = 0; b < B; ++b) {
      us[b] = u.data() + (l0 + b) * u.outerStride();
      ys[b] = &dst.coeffRef(0, l0 + b);
    }
    kernel(group, ys, us);
  });
}

void cross_tall(Eigen::Ref<MatrixXd> dst, const double* f, Index ld, Index n, Index width,
                const ConstMatRef& x) {
  // dst becomes F'x, with one row per column of f. Chunks are cut along the rows of f, which is
  // why its start moves by r0 alone.
  over_chunks(dst, x, n, width, [&](auto group, Index l0, Index r0, Index len, const double** xs) {
    dots_cm<decltype(group)::value>(&dst.coeffRef(0, l0), dst.outerStride(), f + r0, ld, width,
                                    len, xs);
  });
}

void combine_tall(Eigen::Ref<MatrixXd> dst, const double* f, Index ld, Index n, Index width,
                  const ConstMatRef& u) {
  // dst becomes F u. No chunks are needed, since strided_sums already finishes a small block of
  // rows across all columns of f before moving on.
  over_groups(dst, u, [&](auto group, double** ys, const double** us) {
    combos_cm<decltype(group)::value>(ys, f, ld, width, n, us);
  });
}

void reduce_design(Eigen::Ref<MatrixXd> dst, const double* z, Index ld, Index d, Index n,
                   const ConstMatRef& x) {
  // dst becomes Z x. An observation is a column of Z, so a chunk starts at z + r0 * ld and its
  // length is set by d.
  over_chunks(dst, x, n, d, [&](auto group, Index l0, Index r0, Index len, const double** xs) {
    axpys_rm<decltype(group)::value>(&dst.coeffRef(0, l0), dst.outerStride(), z + r0 * ld, ld, d,
                                     len, xs);
  });
}

void map_design(Eigen::Ref<MatrixXd> dst, const double* z, Index ld, Index d, Index n,
                const ConstMatRef& u) {
  // dst becomes Z'u, one row per observation. Each column of Z is used for all columns of a group
  // while it is at hand.
  over_groups(dst, u, [&](auto group, double** ys, const double** us) {
    dots_rm<decltype(group)::value>(ys, z, ld, d, n, us);
  });
}

void design_dots(double* const* y, const double* z, Index ld, Index d, Index len,
                 const double* const* u, Index count) {
  // The same product as map_design for vectors given by pointers, so the inputs and outputs need
  // not be columns of one matrix. Shifting both pointer tables by l0 selects the group, and y is
  // overwritten.
  by_group(count, [&](Index l0, auto group) {
    constexpr int B = decltype(group)::value;
    dots_rm<B>(y + l0, z, ld, d, len, u + l0);
  });
}

void design_axpys(double* out, Index ld_out, const double* z, Index ld, Index d, Index len,
                  const double* const* x, Index count) {
  // Adds to out without clearing it, unlike reduce_design, and does no chunking. A caller can thus
  // sum over several ranges of observations, but has to zero out before the first. The columns of
  // out are ld_out apart, so group l0 starts at out + l0 * ld_out.
  by_group(count, [&](Index l0, auto group) {
    constexpr int B = decltype(group)::value;
    axpys_rm<B>(out + l0 * ld_out, ld_out, z, ld, d, len, x + l0);
  });
}

}  // namespace columns
}  // namespace qv
