// R edge of the multiple-output fit: C_cv_mof reads and checks its host lists, calls the fit and
// builds the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "edge_settings.h"
#include "mof_fit.h"

// Row count n comes from the response and is the yardstick for the curves, the component cap and
// the folds, so it is taken first. Reading and checking the lists come before the design is built
// and fitted, and the chosen settings go back to R as a named list.
Rcpp::List C_cv_mof(Rcpp::List t_x_list, Rcpp::List x_list, const qv::HostMatrix& y_arg,
                    Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double stop_ratio) {
  using namespace qv;
  const ConstMapMat& y_mat = y_arg.view();
  const Index n = y_mat.rows();
  FunctionalInput input = read_functional(t_x_list, x_list, param_list, n, "param_list");
  max_comp = capped_max_comp(max_comp, n);
  const CvFolds folds = cv_folds_in_place(y_mat, folds_from_list(fold_list, n));

  // The move gives up input, so nothing below may read it.
  const FunctionalDesign x = functional_design(std::move(input), n);
  const MofFit fit = fit_mof(x, y_mat, folds, max_comp, stop_ratio);
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(fit.mu),
      Rcpp::Named("beta.expan.coef") = mats_to_list(fit.beta),
      Rcpp::Named("min_error") = fit.choice.min_error, Rcpp::Named("opt_K") = fit.choice.n_comp,
      Rcpp::Named("opt_lambda") = fit.opt_lambda, Rcpp::Named("opt_tau") = fit.opt_tau);
}
