// High-dimensional multiple scalar-on-function fit: group-sparse maximization, its constrained
// form, row orthonormalization, sequential components, the cross-validated fit and prediction.
#ifndef QUORVANTEL_HD_MSOF_FIT_H
#define QUORVANTEL_HD_MSOF_FIT_H

#include "common.h"
#include "cv_folds.h"
#include "hd_msof_iteration.h"

#include <functional>
#include <ostream>
#include <vector>

// Modified Gram-Schmidt on the rows of a matrix, in row order (the registered routine), and
// the same on a mapped matrix in place.
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat);
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat);

namespace qv {

// Group-sparse components (high-dimensional scalar-on-function fit), dense form: the
// constraint rows are held as a g x (n + p) matrix (hd_msof_structured holds them through
// p x p quantities). Types and iteration policy: hd_msof_iteration.h.
// ---------------------------------------------------------------------------------------------
GroupMax maxLinearH(const ConstVecRef& v, int n_head, int group_len, int n_group, double rho,
                    double alpha);
// Maximizes y^T x on the unit ball subject to M x = 0 (M with orthonormal rows), by Newton on
// the multipliers; gram_head and gram_list hold M_h M_h^T and M_K M_K^T per group.
struct OrthMax {
  VectorXd x;
  VectorXd t;
  int count1 = 0;
  double h = 0.0;
};
OrthMax constOptOrth_H(const ConstVecRef& y, const ConstMatRef& gram_head, const ConstMatRef& m,
                       const ConstVecRef& t_start, const std::vector<MatrixXd>& gram_list,
                       int n_head, int group_len, int n_group, double rho, double alpha,
                       double tol, InnerEvents* events = nullptr);
// Weights on the columns of x (n x p) with mutually orthogonal scores x w, maximizing the
// covariance with the centred responses yt (q x n); random starts come from `uniform`.
GroupComponents get_comp(const ConstMatRef& x, const ConstMatRef& yt, int n_comp, int max_comp,
                         int group_len, int n_group, double rho, double alpha, double thresh,
                         double tol, const std::function<double()>& uniform,
                         InnerEvents* events = nullptr);

struct TripleErrors {
  double lambda;
  double tau;
  double eta;
  VectorXd errors;
};

struct HdMsofFit {
  MatrixXd xb;
  double x_scale = 0.0;
  MatrixXd beta;
  MatrixXd norm_trans_inv;
  std::vector<VectorXd> mu_x;
  std::vector<TripleErrors> errors;
  int opt_k = 0;
  double opt_eta = 0.0;
  double opt_lambda = 0.0;
  double opt_tau = 0.0;
  double min_error = 0.0;
};

struct HdMsofInput {
  std::vector<MatrixXd> curves;  // J matrices n x p_j
  MatrixXd y;                    // n x q
  std::vector<MatrixXd> basis;   // J matrices p_j x L
  VectorXd eta;
  MatrixXd k0;
  MatrixXd k1;
  int n_basis = 0;
  MatrixXd pairs;  // rows (tau, lambda)
  std::vector<FoldSplit> folds;
  int max_comp = 0;
  double thresh = 0.0;
};

// The cross-validated fit over (eta, tau, lambda); prints one line per triple to `log` and
// draws its random starts from `uniform`.
HdMsofFit fit_hd_msof(const HdMsofInput& in, const std::function<double()>& uniform,
                      std::ostream& log);
// Predicted responses of new curves from the parts of a fit.
MatrixXd predict_msof(const std::vector<MatrixXd>& curves, double x_scale,
                      const MatrixXd& xb_train, const MatrixXd& beta,
                      const MatrixXd& norm_trans_inv, const std::vector<VectorXd>& mu_x,
                      const std::vector<MatrixXd>& basis, const MatrixXd& y_train);

}  // namespace qv

#endif  // QUORVANTEL_HD_MSOF_FIT_H
