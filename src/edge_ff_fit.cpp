// R edge of the function-on-function fit: C_cv_ff_sig and C_cv_ff_sig_with_scalar read and check
// their host lists, call the fit and build the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "edge_settings.h"
#include "ff_fit.h"

namespace qv {
namespace {

// The arguments of both routines, read and checked in a fixed order, then the fit.
FfFit read_and_fit_ff(const Rcpp::List& t_x_list, const Rcpp::List& x_list, const ConstMatRef& y,
                      const MatrixXd* covariates, const Rcpp::List& x_param_list,
                      const Rcpp::List& y_param_list, const Rcpp::List& fold_list, int max_comp,
                      double stop_ratio) {
  // The row count of y is the reference for the covariate check, the component cap, the folds and
  // the design below.
  const Index n = y.rows();
  FunctionalInput x = read_functional(t_x_list, x_list, x_param_list, n, "x_param_list");
  // Without covariates the delta grid is the single value 1, so fit_ff receives a nonempty grid
  // from both routines.
  VectorXd delta = VectorXd::Ones(1);
  if (covariates != nullptr) {
    require(covariates->rows() == n,
            "argument 'z_mat': expected %i rows (the rows of 'y_mat'), got %i", n,
            covariates->rows());
    // Position 8 counts from zero, so this is R's x_param_list[[9]]. It is read here only when
    // covariates are given.
    delta = list_vec(x_param_list, 8);
    require_nonempty((element_name("x_param_list", 8) + " (delta grid)").c_str(), delta.size());
  }
  ResponseSmoothing ys = response_smoothing(y_param_list, y.cols());
  max_comp = capped_max_comp(max_comp, n);
  // The folds are converted before the design is computed, so a row number out of range stops the
  // call ahead of the matrix products.
  std::vector<FoldSplit> splits = folds_from_list(fold_list, n);
  // A statement of its own, so that the curves are released before the fit runs.
  FunctionalDesign design = functional_design(std::move(x), n);
  // The design, the response settings and the splits are handed over and must not be used
  // afterwards. y stays a view and covariates a pointer, so the caller's matrices must live until
  // the fit returns.
  return fit_ff(std::move(design), std::move(ys), y, covariates, delta, std::move(splits),
                max_comp, stop_ratio);
}

}  // namespace
}  // namespace qv

// The null covariates argument selects the fit without scalar predictors, which is why the result
// has neither gamma coefficients nor opt_delta. y_mat is passed on as a view and may point
// straight into R's memory, so it is only read.
Rcpp::List C_cv_ff_sig(Rcpp::List t_x_list, Rcpp::List x_list, const qv::HostMatrix& y_mat,
                       Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                       int max_comp, double stop_ratio) {
  const qv::FfFit fit = qv::read_and_fit_ff(t_x_list, x_list, y_mat.view(), nullptr,
                                            x_param_list, y_param_list, fold_list, max_comp,
                                            stop_ratio);
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(fit.mu),
      Rcpp::Named("beta.expan.coef") = qv::mats_to_list(fit.beta),
      Rcpp::Named("min_error") = fit.choice.min_error,
      Rcpp::Named("opt_K") = fit.choice.n_comp, Rcpp::Named("opt_lambda") = fit.opt_lambda,
      Rcpp::Named("opt_tau") = fit.opt_tau, Rcpp::Named("opt_kappa") = fit.opt_kappa);
}

// z_mat is taken by value and passed by address, so the pointer refers to this routine's own copy
// and stays valid for the whole fit.
Rcpp::List C_cv_ff_sig_with_scalar(Rcpp::List t_x_list, Rcpp::List x_list,
                                   const qv::HostMatrix& y_mat, Eigen::MatrixXd z_mat,
                                   Rcpp::List x_param_list, Rcpp::List y_param_list,
                                   Rcpp::List fold_list, int max_comp, double stop_ratio) {
  const qv::FfFit fit = qv::read_and_fit_ff(t_x_list, x_list, y_mat.view(), &z_mat, x_param_list,
                                            y_param_list, fold_list, max_comp, stop_ratio);
  // The same entries as in C_cv_ff_sig, with the covariate coefficients and the chosen delta
  // added.
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(fit.mu),
      Rcpp::Named("beta.expan.coef") = qv::mats_to_list(fit.beta),
      Rcpp::Named("gamma.expan.coef") = Rcpp::wrap(fit.gamma),
      Rcpp::Named("min_error") = fit.choice.min_error,
      Rcpp::Named("opt_K") = fit.choice.n_comp, Rcpp::Named("opt_lambda") = fit.opt_lambda,
      Rcpp::Named("opt_delta") = fit.opt_delta, Rcpp::Named("opt_tau") = fit.opt_tau,
      Rcpp::Named("opt_kappa") = fit.opt_kappa);
}
