// Products of a column-major matrix with a few short vectors, the hot loops of the structured
// high-dimensional fit (its Cholesky factorizations, triangular solves and products with the
// columns of the active groups). Every entry is summed in one fixed order, column by column,
// one fused multiply-add at a time (dot products in four interleaved partial sums), whatever
// the vector width: the wide form (AVX2 with FMA; for the Cholesky panel update AVX-512),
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

}  // namespace columns
}  // namespace qv

#endif  // QUORVANTEL_COLUMN_KERNELS_H
