// Nonlinear function-on-function fit on caller-stacked predictor coefficients.
#include "common.h"

#include <cmath>
#include <limits>

namespace qv {

namespace {

MatrixXd blockwise(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks,
                   bool transpose) {
  const Index p = block_mat.cols();
  require(block_mat.rows() == p,
          "blockwise transform: the block matrix must be square, got %i x %i", block_mat.rows(),
          p);
  require(static_cast<Index>(std::max(n_blocks, 0)) * p <= stacked_mat.rows(),
          "blockwise transform: %i blocks of %i rows exceed the %i rows of the stacked matrix",
          n_blocks, p, stacked_mat.rows());
  return apply_blockwise(stacked_mat, block_mat, std::max(n_blocks, 0), transpose);
}

}  // namespace

MatrixXd cal_R_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat, int n_blocks) {
  return blockwise(stacked_mat, block_mat, n_blocks, false);
}

MatrixXd cal_R_trans_inv(const ConstMapMat& stacked_mat, const ConstMapMat& block_mat,
                         int n_blocks) {
  return blockwise(stacked_mat, block_mat, n_blocks, true);
}

// The same arithmetic as the function-on-function fold error.
MatrixXd get_cv_error_nonlinear(const ConstMatRef& score_train, const ConstMatRef& score_test,
                                const ConstMatRef& y_test,
                                const std::vector<MatrixXd>& y_smooth_list) {
  return get_cv_error_ffsig(score_train, score_test, y_test, y_smooth_list);
}

namespace {

ConstMapMat map_of(const MatrixXd& m) { return ConstMapMat(m.data(), m.rows(), m.cols()); }

Rcpp::List nonlinear_result(double min_error, int opt_k, double opt_lambda, double opt_tau,
                            double opt_kappa, const MatrixXd& opt_t, const MatrixXd& opt_z) {
  return Rcpp::List::create(
      Rcpp::Named("min_error") = min_error, Rcpp::Named("opt_K") = opt_k,
      Rcpp::Named("opt_lambda") = opt_lambda, Rcpp::Named("opt_tau") = opt_tau,
      Rcpp::Named("opt_kappa") = opt_kappa, Rcpp::Named("opt_T") = Rcpp::wrap(opt_t),
      Rcpp::Named("opt_z") = Rcpp::wrap(opt_z));
}

}  // namespace
}  // namespace qv

Eigen::MatrixXd c_prod(Eigen::MatrixXd a_mat, Eigen::MatrixXd b_mat) {
  qv::require(a_mat.cols() == b_mat.rows(),
              "c_prod: the columns of 'a_mat' (%i) must equal the rows of 'b_mat' (%i)",
              a_mat.cols(), b_mat.rows());
  Eigen::MatrixXd out = a_mat * b_mat;
  return out;
}

Rcpp::List C_cv_nonlinear_ff(Eigen::MatrixXd x_mat, Eigen::MatrixXd y_mat,
                             Rcpp::List x_param_list, Rcpp::List y_param_list,
                             Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio) {
  using namespace qv;
  const Index n = y_mat.rows();
  const int d = Rcpp::as<int>(list_elt(x_param_list, 0));
  const MatrixXd p0 = list_mat(x_param_list, 1);
  const MatrixXd p1 = list_mat(x_param_list, 2);
  const VectorXd lambda = list_vec(x_param_list, 4);
  const VectorXd tau = list_vec(x_param_list, 5);
  const ResponseSmoothing ys = response_smoothing(y_param_list, y_mat.cols());

  require(d != NA_INTEGER && d >= 1,
          "argument 'x_param_list'[[1]] (number of predictors): must be at least 1, got %s",
          int_text(d));
  const Index p = p0.rows();
  require_square("argument 'x_param_list'[[2]]", p0.rows(), p0.cols());
  require_rows("argument 'x_param_list'[[3]]", p1.rows(), p);
  require_cols("argument 'x_param_list'[[3]]", p1.cols(), p);
  require(x_mat.cols() == n, "argument 'x_mat': expected %i columns (the rows of 'y_mat'), got %i",
          n, x_mat.cols());
  require(x_mat.rows() == d * p,
          "argument 'x_mat': expected %i rows (%i predictors times the penalty size %i), got %i",
          d * p, d, p, x_mat.rows());
  max_comp = capped_max_comp(max_comp, n);
  std::vector<FoldSplit> splits = folds_from_indicator(fold_mat, n);

  // Nothing is accepted: min_error stays 1e20, the factors empty and the chosen values NaN.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const MatrixXd empty(0, 0);
  if (tau.size() == 0) return nonlinear_result(1e20, 0, none, none, none, empty, empty);

  const ResponseGram gram = response_gram(y_mat);
  const SmootherFactors smoothers =
      response_smoother_factors(y_mat, ys.phi, ys.j0, ys.j2, ys.kappa);
  const CvFolds folds = cv_folds(y_mat, std::move(splits));
  const FoldErrorFn fold_error = smoothed_fold_error(y_mat, smoothers, folds.splits);
  auto make_block = [&](Index t) {
    const MatrixXd r = whitening_inverse(p0, p1, tau(t));
    TuningBlock block;
    block.design = cal_R_trans_inv(map_of(x_mat), map_of(r), d);
    block.unwhiten = [r, d](Index, const MatrixXd& v) {
      return cal_R_inv(map_of(v), map_of(r), d);
    };
    return block;
  };
  const TuningChoice c = tuning_search(gram, folds.splits, folds.grams, lambda, tau.size(), make_block, fold_error,
                                       max_comp, stop_ratio);
  if (!c.found()) return nonlinear_result(1e20, 0, none, none, none, empty, empty);
  return nonlinear_result(c.min_error, c.n_comp, lambda(c.lambda), tau(c.block), ys.kappa(c.row),
                          c.scores, c.coef);
}
