// R edge of the high-dimensional scalar-on-function fit: cv_hd_msof and get_pred_msof read and
// check their host lists, call the fit or the prediction and build the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "hd_msof_fit.h"

#include <string>

// The lists are first unpacked into one HdMsofInput, then their shapes are checked against n (rows
// of y_mat) and l (number of basis functions), and only then does the fit run. An element that
// cannot be converted is therefore reported before a shape that does not match.
Rcpp::List cv_hd_msof(Rcpp::List x_list, Eigen::MatrixXd y_mat, Rcpp::List basis_list,
                      Rcpp::List param_list, Rcpp::List fold_list, int max_comp, double thresh) {
  using qv::Index;
  qv::HdMsofInput in;
  const int n_pred = static_cast<int>(x_list.size());
  qv::require(n_pred >= 1, "argument 'x_list': must hold at least one predictor");
  // Positions count from zero: 1, 2, 3, 4 and 6 are R's param_list[[2]] to [[5]] and [[7]]. The
  // elements [[1]] and [[6]] are not read here.
  in.eta = qv::list_vec(param_list, 1);
  in.k0 = qv::list_mat(param_list, 2);
  in.k1 = qv::list_mat(param_list, 3);
  in.n_basis = Rcpp::as<int>(qv::list_elt(param_list, 4));
  in.pairs = qv::list_mat(param_list, 6);
  in.curves = qv::list_mats(x_list);
  // Exactly n_pred bases are read. A shorter basis_list fails the bounds check in list_elt, and
  // surplus elements are ignored.
  in.basis = qv::list_mats(basis_list, n_pred);
  // y_mat is moved from here on, so the row count below has to come from in.y.
  in.y = std::move(y_mat);
  const Index n = in.y.rows();
  const int l = in.n_basis;
  using qv::element_name;
  // l is checked before the penalties and bases because their expected dimensions are stated in
  // terms of it.
  qv::require_int_at_least((element_name("param_list", 4) + " (number of basis functions)").c_str(),
                           l, 1);
  const std::string k0 = element_name("param_list", 2) + " (K0)";
  const std::string k1 = element_name("param_list", 3) + " (K1)";
  // Being square and having l rows together fix K0 as l x l; K1 gets the same pair of checks.
  qv::require_square(k0.c_str(), in.k0.rows(), in.k0.cols());
  qv::require_rows(k0, in.k0.rows(), l);
  qv::require_square(k1.c_str(), in.k1.rows(), in.k1.cols());
  qv::require_rows(k1, in.k1.rows(), l);
  // The bases are stored as grid points by functions here. With 40 rows in y_mat, 100 grid points
  // and l = 20, the curves must be 40 x 100 and the basis 100 x 20.
  for (int j = 0; j < n_pred; ++j) {
    const qv::MatrixXd& x = in.curves[j];
    const qv::MatrixXd& e = in.basis[j];
    const std::string curves = element_name("x_list", j);
    qv::require_rows(curves, x.rows(), n, "one per row of 'y_mat'");
    qv::require_rows(element_name("basis_list", j), e.rows(), x.cols(),
                     ("one per column of " + qv::position_text("x_list", j)).c_str());
    qv::require_cols(element_name("basis_list", j), e.cols(), l, "the number of basis functions");
  }
  qv::require_nonempty((element_name("param_list", 1) + " (eta grid)").c_str(), in.eta.size());
  const std::string pairs = element_name("param_list", 6) + " (tau, lambda pairs)";
  qv::require_cols(pairs, in.pairs.cols(), 2);
  qv::require_nonempty(pairs.c_str(), in.pairs.rows());
  for (Index r = 0; r < in.pairs.rows(); ++r) {
    // The conditions state what is accepted, so a NaN fails them as well. A tau of 0 is refused,
    // while a lambda of 0 is accepted and a lambda of 1 is not.
    qv::require(in.pairs(r, 0) > 0.0, "%s, row %i: tau must be positive, got %s",
                element_name("param_list", 6), r + 1, in.pairs(r, 0));
    qv::require(in.pairs(r, 1) >= 0.0 && in.pairs(r, 1) < 1.0,
                "%s, row %i: lambda must lie in [0, 1), got %s", element_name("param_list", 6),
                r + 1, in.pairs(r, 1));
  }
  max_comp = qv::capped_max_comp(max_comp, n);
  // Without a response column there is nothing to fit (and every product would be empty).
  qv::require(in.y.cols() >= 1, "argument 'y_mat': expected at least one column (one per "
              "response), got 0");
  in.folds = qv::folds_from_list(fold_list, n);
  in.max_comp = max_comp;
  in.thresh = thresh;

  // R's uniform generator and output stream are passed in as arguments. host_uniform needs the
  // random-number scope of the entry wrapper, so this call must stay inside it.
  const qv::HdMsofFit fit = qv::fit_hd_msof(in, qv::host_uniform, Rcpp::Rcout);
  Rcpp::List errors(fit.errors.size());
  // Each error record becomes a named list, kept in the order of fit.errors, so the errors can be
  // matched to their lambda, tau and eta.
  for (std::size_t i = 0; i < fit.errors.size(); ++i) {
    const qv::TripleErrors& t = fit.errors[i];
    errors[i] = Rcpp::List::create(Rcpp::Named("lambda") = t.lambda, Rcpp::Named("tau") = t.tau,
                                   Rcpp::Named("eta") = t.eta, Rcpp::Named("errors") = t.errors);
  }
  Rcpp::List mu_x(fit.mu_x.size());
  for (std::size_t j = 0; j < fit.mu_x.size(); ++j) mu_x[j] = Rcpp::wrap(fit.mu_x[j]);
  return Rcpp::List::create(
      Rcpp::Named("XbTransInv") = fit.xb, Rcpp::Named("X.scale") = fit.x_scale,
      Rcpp::Named("Beta") = fit.beta, Rcpp::Named("normTransInv") = fit.norm_trans_inv,
      Rcpp::Named("mu.x") = mu_x, Rcpp::Named("errors") = errors,
      Rcpp::Named("opt.K") = fit.opt_k, Rcpp::Named("opt.eta") = fit.opt_eta,
      Rcpp::Named("opt.lambda") = fit.opt_lambda, Rcpp::Named("opt.tau") = fit.opt_tau,
      Rcpp::Named("min.error") = fit.min_error);
}

// Checks the parts of a fitted model against n_pred, n_basis and each other before predict_msof
// combines them; the prediction itself does no host access from here on.
Eigen::MatrixXd get_pred_msof(Rcpp::List x_new_list, double x_scale, Eigen::MatrixXd xb_train,
                              Eigen::MatrixXd beta_mat, Eigen::MatrixXd norm_trans_inv,
                              Rcpp::List mu_x_list, Rcpp::List basis_list,
                              Eigen::MatrixXd y_train, int n_new, int n_basis, int n_pred) {
  using qv::Index;
  qv::require_int_at_least("argument 'n_pred'", n_pred, 1);
  qv::require_int_at_least("argument 'n_basis'", n_basis, 1);
  // R's missing integer is tested explicitly, and int_text turns the value into text for the
  // message. Zero new rows are accepted, provided that the curve matrices have zero rows too.
  qv::require(n_new != NA_INTEGER && n_new >= 0, "argument 'n_new': must not be negative, got %s",
              qv::int_text(n_new));
  // The cast comes before the product so that it is computed as an Index. On a 64-bit platform
  // 50000 predictors with 50000 basis functions give 2.5e9, which would overflow an int.
  const Index width = static_cast<Index>(n_pred) * n_basis;
  qv::require_cols("argument 'xb_train' (n_pred x n_basis)", xb_train.cols(), width);
  qv::require_rows("argument 'beta_mat' (n_pred x n_basis)", beta_mat.rows(), width);
  qv::require_rows("argument 'norm_trans_inv' (n_basis)", norm_trans_inv.rows(), n_basis);
  qv::require_cols("argument 'norm_trans_inv' (n_basis)", norm_trans_inv.cols(), n_basis);
  qv::require_rows("argument 'y_train' (one row per row of 'xb_train')", y_train.rows(),
                   xb_train.rows());
  // Only the first n_pred elements of the lists are read; a shorter list is an index error.
  const std::vector<qv::MatrixXd> curves = qv::list_mats(x_new_list, n_pred);
  const std::vector<qv::MatrixXd> basis = qv::list_mats(basis_list, n_pred);
  std::vector<qv::VectorXd> mu_x;
  for (int j = 0; j < n_pred; ++j) mu_x.push_back(qv::list_vec(mu_x_list, j));
  for (int j = 0; j < n_pred; ++j) {
    using qv::element_name;
    // One grid length ties three objects together: with 101 columns in the new curves, the basis
    // needs 101 rows and the mean vector 101 entries.
    const Index grid = curves[j].cols();
    const std::string per_column = "one per column of " + qv::position_text("x_new_list", j);
    qv::require_rows(element_name("x_new_list", j), curves[j].rows(), n_new, "'n_new'");
    qv::require_rows(element_name("basis_list", j), basis[j].rows(), grid, per_column.c_str());
    qv::require_cols(element_name("basis_list", j), basis[j].cols(), n_basis, "'n_basis'");
    qv::require(mu_x[j].size() == grid, "%s: expected length %i (%s), got %i",
                element_name("mu_x_list", j), grid, per_column, mu_x[j].size());
  }
  return qv::predict_msof(curves, x_scale, xb_train, beta_mat, norm_trans_inv, mu_x, basis,
                          y_train);
}
