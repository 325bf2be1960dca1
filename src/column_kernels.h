// Products of a column-major matrix with a few short vectors: the hot loops of the structured
// high-dimensional fit and, below, the tall products of the component kernel's batches.
//
// The high-dimensional fit's loops (its Cholesky factorizations, triangular solves and products
// with the columns of the active groups): every entry is summed in one fixed order, column by
// column, one fused multiply-add at a time (dot products in four interleaved partial sums),
// whatever the vector width: the wide form (AVX2 with FMA; for the Cholesky panel update AVX-512),
// taken where the processor has it, gives the same digits as the portable one (std::fma), so
// results do not depend on the machine.
#ifndef QUORVANTEL_COLUMN_KERNELS_H
#define QUORVANTEL_COLUMN_KERNELS_H

#include "common.h"

namespace qv {
namespace columns {

// automatic: the widest form the processor has; avx2: AVX2 with FMA where the processor has
// them (for the tests of a kernel that also has an AVX-512 form); portable: std::fma.
enum class Form { automatic, avx2, portable };

// Whether the processor has AVX2 with FMA, and AVX-512 (used by the Cholesky panel update).
bool wide_available();
bool wide512_available();

// out[i] = (add ? out[i] : 0) + sum_c a[c lda + i] v[c], i < rows.
void times(double* out, Index rows, const double* a, Index lda, Index cols, const double* v,
           bool add, Form form = Form::automatic);
// The same for columns given one by one: out[i] = (add ? out[i] : 0) + sum_c columns[c][i] v[c].
void times_listed(double* out, Index rows, const double* const* columns, Index cols,
                  const double* v, bool add, Form form = Form::automatic);
// out[t][i] += sum_c a[c lda + i] v[t][c] for t < 4: one pass over a for four vectors.
void times4(double* const* out, Index rows, const double* a, Index lda, Index cols,
            const double* const* v, Form form = Form::automatic);
// sum_i a[i] b[i].
double dot(const double* a, const double* b, Index len, Form form = Form::automatic);
// out[t] = sum_i a[t lda + i] b[i] for t < 4, each as `dot` sums it: one pass over b.
void dot4(double* out, const double* a, Index lda, const double* b, Index len,
          Form form = Form::automatic);

// The update of a left-looking Cholesky panel from the finished columns: in the four columns
// j..j+3 of a (leading dimension lda), every row i in j..m-1 takes
// a[(j+t) lda + i] -= sum_{c < j} a[c lda + i] a[c lda + j + t], the terms in column order (the
// rows of the panel's diagonal block above the diagonal take it too). The panel's multipliers
// are read in place, rows j..j+3 of each finished column.
void subtract_panel4(double* a, Index lda, Index j, Index m, Form form = Form::automatic);

// The rows below the 4 x 4 diagonal block of a Cholesky panel whose earlier columns are
// already subtracted: with a_t = a + t lda (t < 4), each row i becomes, for t = 0..3 in turn,
// a_t[i] := (a_t[i] + sum_{c < t} a_c[i] minus_l[t][c]) * inv_pivot[t], the terms added in
// column order (minus_l[t][c]: minus the finished entry (t, c) of the block).
void finish_panel4(double* a, Index lda, Index rows, const double (*minus_l)[4],
                   const double* inv_pivot, Form form = Form::automatic);

// ---------------------------------------------------------------------------------------------
// Tall products of the component kernel's batches: a tall matrix whose long side runs over the
// observations (F, n x width, column-major; or Z^T for Z column-major d x n, the d entries of
// one observation contiguous) with one column of the small operand per batch member. The loops
// use Eigen's packet primitives, so they vectorize like Eigen's own products (their digits
// follow the build's packet width, as Eigen's do); columns go four, two or one at a time, each
// entry of the tall matrix loaded once for all of them, in chunks of observations that stay in
// cache. A column's sums do not depend on how many columns share the pass.
// ---------------------------------------------------------------------------------------------
// Observations per chunk for a tall matrix of `width` entries per observation (about 256 KB).
Index chunk_length(Index width);
// dst (width x L) = F^T x, F with leading dimension ld, x n x L.
void cross_tall(Eigen::Ref<MatrixXd> dst, const double* f, Index ld, Index n, Index width,
                const ConstMatRef& x);
// dst (n x L) = F u, u width x L.
void combine_tall(Eigen::Ref<MatrixXd> dst, const double* f, Index ld, Index n, Index width,
                  const ConstMatRef& u);
// dst (d x L) = Z x, x n x L (Z with leading dimension ld).
void reduce_design(Eigen::Ref<MatrixXd> dst, const double* z, Index ld, Index d, Index n,
                   const ConstMatRef& x);
// dst (n x L) = Z^T u, u d x L.
void map_design(Eigen::Ref<MatrixXd> dst, const double* z, Index ld, Index d, Index n,
                const ConstMatRef& u);
// One chunk of len observations, for `count` columns given by pointers:
// y[b][i] = sum_r z[i ld + r] u[b][r] (i < len, r < d), and
// out[r + b ld_out] += sum_i z[i ld + r] x[b][i] (r < d, i < len).
void design_dots(double* const* y, const double* z, Index ld, Index d, Index len,
                 const double* const* u, Index count);
void design_axpys(double* out, Index ld_out, const double* z, Index ld, Index d, Index len,
                  const double* const* x, Index count);

}  // namespace columns
}  // namespace qv

#endif  // QUORVANTEL_COLUMN_KERNELS_H
