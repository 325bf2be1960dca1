// The structured form of the component kernel: the response Gram criterion held through its
// centred rows, the design spectrum shared across the lambda grid, and the batched extraction of
// components for several ridge levels of one design.
#ifndef QUORVANTEL_KERNEL_STRUCTURED_H
#define QUORVANTEL_KERNEL_STRUCTURED_H

#include "common.h"
#include "kernel_dense.h"

#include <vector>

namespace qv {

// The leading parts Z^T g / c of components given by their coordinates g (the columns of
// `coords`), with the digits the kernel's own components have.
MatrixXd complement_leading(const ConstMatRef& design, const ConstMatRef& coords, double c);
// The same for columns of several ridge levels in one pass over the design: column j is
// divided by c(j).
MatrixXd complement_leading(const ConstMatRef& design, const ConstMatRef& coords,
                            const VectorXd& c);

// The criterion every function-on-function fit hands the kernel: the response Gram matrix
// (Yc Yc^T / n) / T of a set of response rows, Yc the rows less their column means.
// It is held through the centred rows, so callers never need to keep n x n matrices.
struct ResponseGram {
  MatrixXd centred;  // Yc, n x T
  MatrixXd dense() const;  // the symmetrized n x n Gram matrix
  Index size() const { return centred.rows(); }
};
ResponseGram response_gram(const ConstMatRef& y);
// The same for rows the caller no longer needs: centred in place, with no second copy.
ResponseGram response_gram_in_place(MatrixXd&& y);
// The same of the listed rows of y (a fold's training rows), selected and centred column by
// column while the column is in cache.
ResponseGram response_gram_of_rows(const ConstMatRef& y, const std::vector<Index>& rows);
// The same into `out`, its storage reused where the shapes agree.
void response_gram_of_rows(const ConstMatRef& y, const std::vector<Index>& rows,
                           ResponseGram& out);

// The part of the augmented problem that does not depend on c: the eigen-decomposition of
// Z Z^T (d <= n) or of Z^T Z (d > n). Fits compute it once per design (per tau and per fold)
// and pass it to every extraction over the lambda grid.
struct DesignSpectrum {
  MatrixXd vectors;
  VectorXd values;
  bool of_outer = true;  // decomposes Z Z^T
};
DesignSpectrum design_spectrum(const ConstMatRef& design);

// Components of the augmented problems with criterion `gram` and constraints [c(l) I ; -Z] for
// every ridge level c(l) of one design Z (d x n), in one batch: element l extracts at most
// capacity[l] components, stopping early by the rule of cal_comp_without_max when `use_stop`.
// Without `form_leading`, a design with d <= n gives each component's last d rows only (its
// coordinates in the complement of B's columns), for callers that need only the count or the
// criterion values.
std::vector<Components> extract_structured(const ResponseGram& gram, const VectorXd& c,
                                           const ConstMatRef& design,
                                           const DesignSpectrum& spectrum,
                                           const std::vector<int>& capacity, double stop_ratio,
                                           bool use_stop, bool form_leading = true);

}  // namespace qv

#endif  // QUORVANTEL_KERNEL_STRUCTURED_H
