// Group-sparse components without any n x n matrix.
//
// get_comp maximizes over u = [t ; w] (t: n scores, w: p = J L weights) under constraint rows
// B u = 0 that tie t to X w (the rows of [I_n, -X]) and, after component j, make later scores
// orthogonal to X w_j (one row [0 ; X^T X w_j] each). The dense form keeps B (g x (n + p),
// g = n + k) with orthonormal rows and solves a g x g Newton system per inner step. Everything
// it computes depends on B only through its row space, whose complement is
//   N = {[X v ; v] : A^T v = 0},  A = X^T X [w_1 .. w_k]  (p x k),
// so a projection needs the p x p metric I + X^T X and the k x k matrix A^T (I + X^T X)^-1 A.
// The Newton step B^T (B D B^T)^-1 B y (D the Hessian of the squared dual norm in u: a scaled
// identity on the head, block-diagonal plus rank one on the active groups, zero elsewhere)
// reduces, once the head is eliminated, to a system on the active groups and a k x k Schur
// complement. The head of every inner iterate stays in the range of X, so X enters the inner
// iteration only through its triangular factor R. The residual of a projection lies in the
// (r + k)-dimensional complement of N, so h, the squared norm the iteration drives to zero, is
// the squared norm of r + k coordinates in an orthonormal basis of that complement. The
// iterates move along straight lines (z + f dz), so the products that an evaluation needs
// are carried along with them: each group's coordinates of the point and of the step are
// formed once per step, when the group is active, and every trial point of the step combines
// them. An evaluation then costs O((r + k) J_act + p) and a Newton step O(p m + m^3) (m:
// entries of the active groups), independent of n. A call costs O(n p^2) once for the factor,
// O(p^2 k) per component and O(n) per component for the random start.
#ifndef QUORVANTEL_HD_MSOF_STRUCTURED_H
#define QUORVANTEL_HD_MSOF_STRUCTURED_H

#include "hd_msof_iteration.h"

#include <functional>

namespace qv {

// The group part of maxLinearH for a vector whose head has squared norm head_sq: "x" holds the
// J L group entries only; the head entries are the head times sqrt(rho) / normc.
GroupMax group_linear_max(const ConstVecRef& groups, double head_sq, int group_len, int n_group,
                          double rho, double alpha);

// The row space of get_comp's constraints, held through p x p and p x k quantities. With
// X = Q_x R (R: r x p, r = min(n, p)) the head of every inner iterate is Q_x xi for an r-vector
// xi, and the projection onto N of [Q_x xi ; g] is [Q_x R v ; v] with v = Q (R^T xi + g),
// Q = M^-1 - M^-1 A S^-1 A^T M^-1, M = I + X^T X, S = A^T M^-1 A.
// What the projection leaves, the residual, lies in the complement of N, the column space of
// [[I, 0] ; [-R^T, A]] (r + k columns): its norm is the norm of its coordinates in an
// orthonormal basis V of that space, r + k numbers instead of r + p.
struct ScoreConstraints {
  MatrixXd r_factor;    // R, r x p
  MatrixXd r_factor_t;  // R^T
  MatrixXd gram;        // X^T X = R^T R
  MatrixXd metric_inv;  // M^-1
  MatrixXd a;           // p x k: X^T X w_j of the components so far
  MatrixXd metric_a;    // M^-1 A
  MatrixXd q;           // Q, recomputed with every component
  // V^T split by coordinates, (r + k) rows: its head columns, its group columns and the head
  // columns times R; one row more per component.
  MatrixXd basis_head;
  MatrixXd basis_groups;
  MatrixXd basis_head_r;
  // [X^T X ; V_h^T R], so that one pass over the active columns moves a step's head products.
  MatrixXd line_stacked;

  explicit ScoreConstraints(const ConstMatRef& x);
  // Appends the row that keeps later scores orthogonal to X w.
  void add_component(const ConstVecRef& w);

 private:
  void refresh();
};

// A vector [X head ; groups] of u-space: its head is given by p weights.
struct HeadGroups {
  VectorXd head;
  VectorXd groups;
};

// constOptOrth_H for y = [0 ; y_groups] (the only form get_comp passes) under the constraints
// c. The multiplier t is carried as its image M^T t in u-space, which is all the warm start
// needs; zeros mean no warm start. The maximizer is [head_scale X head ; x_groups], so
// X^T x_head = head_scale X^T X head.
struct StructuredOrthMax {
  VectorXd x_groups;
  VectorXd head;
  double head_scale = 0.0;
  HeadGroups offset;  // M^T t
  int count1 = 0;
  double h = 0.0;
};
StructuredOrthMax orth_group_max(const ConstVecRef& y_groups, const ScoreConstraints& c,
                                 const HeadGroups& warm, int group_len, int n_group, double rho,
                                 double alpha, double tol, InnerEvents* events = nullptr);

// get_comp through ScoreConstraints: the same iterates, random draws and stopping rules.
// `initial`, when given, holds the constraints of x before any component (ScoreConstraints(x)),
// so that fits of one design under several (rho, alpha) share its factorizations.
GroupComponents get_comp_structured(const ConstMatRef& x, const ConstMatRef& yt, int n_comp,
                                    int max_comp, int group_len, int n_group, double rho,
                                    double alpha, double thresh, double tol,
                                    const std::function<double()>& uniform,
                                    InnerEvents* events = nullptr,
                                    const ScoreConstraints* initial = nullptr);

}  // namespace qv

#endif  // QUORVANTEL_HD_MSOF_STRUCTURED_H
