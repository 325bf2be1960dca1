// R edge of the sparse wavelet-based fit: c_cv_ff_spike reads and checks its host lists, calls the
// fit and builds the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "edge_settings.h"
#include "wavelet_sparse_fit.h"

namespace {

using namespace qv;

// The settings of one side of the fit, read from its parameter list by position.
WaveletSide read_wavelet_side(const Rcpp::List& list, const char* arg, Index grid_points) {
  WaveletSide side;
  // Positions count from 0 and are the same for both sides: 1, 2 and 7 are the tuning grids, while
  // 3 to 6 belong to the wavelet settings read below.
  side.alpha = list_vec(list, 1);
  side.tau = list_vec(list, 2);
  side.lambda = list_vec(list, 7);
  // An empty grid would leave the search without a combination to try, so it is refused here under
  // the name of the list it came from.
  require_nonempty((element_name(arg, 1) + " (alpha grid)").c_str(), side.alpha.size());
  require_nonempty((element_name(arg, 2) + " (tau grid)").c_str(), side.tau.size());
  require_nonempty((element_name(arg, 7) + " (lambda grid)").c_str(), side.lambda.size());
  side.basis = read_wavelet_settings(list, arg, 1, grid_points);
  return side;
}

}  // namespace

// Checks the predictors against the rows of 'y_mat', reads both wavelet sides through the same
// helper, then passes one SpikeInput to the fit and unpacks the result. The order matters: each
// side's settings need the number of grid points, so the grids are read first, and the folds need
// n.
Rcpp::List c_cv_ff_spike(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                         Rcpp::List x_param_list, Rcpp::List y_param_list,
                         Eigen::MatrixXi fold_mat, int max_comp, double stop_ratio) {
  using namespace qv;
  // Every argument is checked before any basis is evaluated.
  const Index n = y_mat.rows();
  const Index m_y = y_mat.cols();
  const Index p = x_list.size();
  require(p > 0, "argument 'x_list': must hold at least one predictor");
  require(t_x_list.size() == p,
          "argument 't_x_list': expected %i grids (one per element of 'x_list'), got %i", p,
          t_x_list.size());
  std::vector<VectorXd> grids;
  std::vector<MatrixXd> curves;
  for (int j = 0; j < p; ++j) {
    grids.push_back(list_vec(t_x_list, j));
    curves.push_back(list_mat(x_list, j));
    require_nonempty(element_name("t_x_list", j).c_str(), grids.back().size());
    const std::string curves_j = element_name("x_list", j);
    require_rows(curves_j, curves.back().rows(), n, "one per row of 'y_mat'");
    require_cols(curves_j, curves.back().cols(), grids.back().size(),
                 ("one per point of " + position_text("t_x_list", j)).c_str());
  }
  // The level limit follows the longest predictor grid, so a predictor observed on fewer points
  // does not lower it for the others.
  Index x_points = 0;
  for (const VectorXd& g : grids) x_points = std::max(x_points, g.size());
  const WaveletSide xs = read_wavelet_side(x_param_list, "x_param_list", x_points);
  for (Index l = 0; l < xs.lambda.size(); ++l) {
    // The entry number is shown counting from one, as R users index, so l = 0 is reported as entry
    // 1. A NaN fails the comparison as well.
    require(xs.lambda(l) > 0.0, "%s (lambda grid): values must be positive, entry %i is %s",
            element_name("x_param_list", 7), l + 1, xs.lambda(l));
  }
  const VectorXd t_y = list_vec(y_param_list, 0);
  const std::string response_grid = element_name("y_param_list", 0) + " (response grid)";
  require_nonempty(response_grid.c_str(), t_y.size());
  require(t_y.size() == m_y, "%s: expected %i points (one per column of 'y_mat'), got %i",
          response_grid, m_y, t_y.size());
  // The response has a single grid, so its own length is the limit for the level on this side.
  const WaveletSide ys = read_wavelet_side(y_param_list, "y_param_list", t_y.size());
  const std::vector<FoldSplit> folds = folds_from_indicator(fold_mat, n);
  // The cap depends on the number of observations, and the fit below receives the capped value
  // instead of the caller's.
  max_comp = capped_max_comp(max_comp, n);

  SpikeInput in;
  in.grids = std::move(grids);
  in.curves = std::move(curves);
  in.y = std::move(y_mat);
  in.t_y = t_y;
  in.x = xs;
  in.y_side = ys;
  in.folds = folds;
  in.max_comp = max_comp;
  in.stop_ratio = stop_ratio;
  // The input struct is given up to the fit, so the large matrices need not be copied again; in
  // must not be read afterwards.
  const SpikeResult r = fit_ff_spike(std::move(in));

  // Each combo vector holds level, alpha, tau and lambda in that order. The level sits among
  // doubles there and is cast back to an integer for R.
  return Rcpp::List::create(
      Rcpp::Named("min_cv_mat") = r.min_cv_mat, Rcpp::Named("mu") = r.fit.mu,
      Rcpp::Named("Beta_list") = mats_to_list(r.fit.beta), Rcpp::Named("opt_comp") = r.opt_comp,
      Rcpp::Named("opt_i_level_x") = static_cast<int>(r.combo_x(0)),
      Rcpp::Named("opt_alpha_x") = r.combo_x(1), Rcpp::Named("opt_tau_x") = r.combo_x(2),
      Rcpp::Named("opt_lambda_x") = r.combo_x(3),
      Rcpp::Named("opt_i_level_y") = static_cast<int>(r.combo_y(0)),
      Rcpp::Named("opt_alpha_y") = r.combo_y(1), Rcpp::Named("opt_tau_y") = r.combo_y(2),
      Rcpp::Named("opt_lambda_y") = r.combo_y(3), Rcpp::Named("param_index_set_x") = r.param_x,
      Rcpp::Named("param_index_set_y") = r.param_y,
      Rcpp::Named("opt_i_x") = static_cast<int>(r.opt_i_x),
      Rcpp::Named("opt_i_y") = static_cast<int>(r.opt_i_y));
}
