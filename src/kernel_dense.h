// The dense reference form of the component kernel: projected power iterations and the
// sequential extraction of penalized components on an explicit criterion A and constraint B.
#ifndef QUORVANTEL_KERNEL_DENSE_H
#define QUORVANTEL_KERNEL_DENSE_H

#include "common.h"

namespace qv {

struct Components {
  MatrixXd beta;       // m x k, column j is component j (unit norm)
  VectorXd max_value;  // length max_comp (capped by component_cap); criterion values, 0 past
                       // the last component
  int iterations = 0;  // power iterations run over all components (for the benchmarks)
};

void power_eig_0(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                 const ConstMatRef& proj_inv, double& crit_value,
                 Eigen::Ref<VectorXd> comp_vec);
void power_eig(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
               const ConstMatRef& proj_inv, MatrixXd prev_comp, double& crit_value,
               Eigen::Ref<VectorXd> comp_vec);
Components cal_comp_without_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                                int max_comp, double stop_ratio);
Components cal_comp_with_max(const ConstMatRef& crit_mat, const ConstMatRef& constr_mat,
                             int max_comp);

}  // namespace qv

#endif  // QUORVANTEL_KERNEL_DENSE_H
