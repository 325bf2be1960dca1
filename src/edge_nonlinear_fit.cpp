// R edge of the nonlinear fit: C_cv_nonlinear_ff reads and checks its host lists, calls the fit
// and builds the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "edge_settings.h"
#include "nonlinear_fit.h"

namespace {

// R code finds these values by element name, so renaming one changes the interface.
Rcpp::List nonlinear_result(const qv::NonlinearFit& f) {
  return Rcpp::List::create(
      Rcpp::Named("min_error") = f.min_error, Rcpp::Named("opt_K") = f.opt_K,
      Rcpp::Named("opt_lambda") = f.opt_lambda, Rcpp::Named("opt_tau") = f.opt_tau,
      Rcpp::Named("opt_kappa") = f.opt_kappa, Rcpp::Named("opt_T") = Rcpp::wrap(f.opt_T),
      Rcpp::Named("opt_z") = Rcpp::wrap(f.opt_z));
}

}  // namespace

Rcpp::List C_cv_nonlinear_ff(Eigen::MatrixXd x_mat, Eigen::MatrixXd y_mat,
                             Rcpp::List x_param_list, Rcpp::List y_param_list,
                             Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio) {
  using namespace qv;
  // Observations are the rows of y_mat but the columns of x_mat, which is why n is compared with
  // x_mat.cols() below.
  const Index n = y_mat.rows();
  const int d = Rcpp::as<int>(list_elt(x_param_list, 0));
  const MatrixXd p0 = list_mat(x_param_list, 1);
  const MatrixXd p1 = list_mat(x_param_list, 2);
  // Position 3 of the list is skipped; nothing in this routine reads it.
  const VectorXd lambda = list_vec(x_param_list, 4);
  const VectorXd tau = list_vec(x_param_list, 5);
  const ResponseSmoothing ys = response_smoothing(y_param_list, y_mat.cols());

  require(d != NA_INTEGER && d >= 1, "%s (number of predictors): must be at least 1, got %s",
          element_name("x_param_list", 0), int_text(d));
  // The rows of p0 set the penalty size p; p0 must be square and p1 must match it.
  const Index p = p0.rows();
  require_square(element_name("x_param_list", 1).c_str(), p0.rows(), p0.cols());
  require_rows(element_name("x_param_list", 2), p1.rows(), p);
  require_cols(element_name("x_param_list", 2), p1.cols(), p);
  require(x_mat.cols() == n, "argument 'x_mat': expected %i columns (the rows of 'y_mat'), got %i",
          n, x_mat.cols());
  // Each column of x_mat has room for p values per predictor: with d = 3 and p = 20 it must have
  // 60 rows.
  require(x_mat.rows() == d * p,
          "argument 'x_mat': expected %i rows (%i predictors times the penalty size %i), got %i",
          d * p, d, p, x_mat.rows());
  max_comp = capped_max_comp(max_comp, n);
  // Left non-const so that the call below can move from it; a const vector could not be moved
  // from.
  std::vector<FoldSplit> splits = folds_from_indicator(fold_mat, n);

  return nonlinear_result(fit_nonlinear(x_mat, y_mat, d, p0, p1, lambda, tau, ys,
                                        std::move(splits), max_comp, stop_ratio));
}
