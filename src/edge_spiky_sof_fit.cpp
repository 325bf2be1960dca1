// R edge of the spiky scalar-on-function fit: c_cv_spiky_scalar_on_function reads and checks its
// host lists, calls the fit and builds the result list.
#include "edge_host.h"
#include "edge_routines.h"
#include "edge_settings.h"
#include "spiky_sof_fit.h"

#include <string>
#include <utility>

// Turns R lists into a SpikyInput, runs the cross-validated fit and hands its choices and
// coefficients back as a named list. Grids and curves are read pairwise and checked against each
// other and against the length of the response. The tuning grids, wavelet settings and folds come
// next, since the settings need the longest grid and the folds need n. Data is moved into the
// input struct only after the last check.
Rcpp::List c_cv_spiky_scalar_on_function(Rcpp::List t_x_list, Rcpp::List x_list,
                                         Eigen::VectorXd y_vec, Rcpp::List x_param_list,
                                         Rcpp::List fold_list) {
  using namespace qv;
  // Arguments, all checked before any heavy work.
  const int p = static_cast<int>(x_list.size());
  const Index n = y_vec.size();
  require(t_x_list.size() == x_list.size(),
          "argument 't_x_list': expected %i grids (one per element of 'x_list'), got %i", p,
          static_cast<int>(t_x_list.size()));
  std::vector<VectorXd> grids;
  std::vector<MatrixXd> curves;
  for (int j = 0; j < p; ++j) {
    grids.push_back(list_vec(t_x_list, j));
    curves.push_back(list_mat(x_list, j));
    const std::string name = element_name("x_list", j);
    require_rows(name, curves.back().rows(), n);
    // Column k of a curve matrix holds the values at point k of the same predictor's grid, so the
    // two lengths must agree.
    require_cols(name, curves.back().cols(), grids.back().size(),
                 ("the points of " + position_text("t_x_list", j)).c_str());
  }
  const VectorXd alpha_grid = list_vec(x_param_list, 1);
  const VectorXd lambda_grid = list_vec(x_param_list, 2);
  Index grid_points = 0;
  // The longest grid bounds the wavelet level: with grids of 50, 128 and 90 points the bound is
  // 128, which level 7 (2^7 = 128) still meets and level 8 (256) exceeds.
  for (const VectorXd& g : grids) grid_points = std::max(grid_points, g.size());
  const WaveletSettings basis =
      read_wavelet_settings(x_param_list, "x_param_list", 1, grid_points);
  const VectorXd bound_grid = list_vec(x_param_list, 7);
  require_nonempty((element_name("x_param_list", 1) + " (alpha grid)").c_str(),
                   alpha_grid.size());
  require_nonempty((element_name("x_param_list", 2) + " (lambda grid)").c_str(),
                   lambda_grid.size());
  require_nonempty((element_name("x_param_list", 7) + " (lower-bound grid)").c_str(),
                   bound_grid.size());
  std::vector<FoldSplit> folds = folds_from_list(fold_list, n);

  SpikyInput in;
  // From here on grids, curves, y_vec and folds are moved from; later code may use p, which was
  // taken earlier, but not their sizes.
  in.grids = std::move(grids);
  in.curves = std::move(curves);
  in.y_vec = std::move(y_vec);
  in.alpha_grid = alpha_grid;
  in.lambda_grid = lambda_grid;
  in.bound_grid = bound_grid;
  in.basis = basis;
  in.folds = std::move(folds);  // the fold rows hold F * n indices: moved, not copied
  const SpikyResult r = fit_spiky_sof(in);
  Rcpp::List coef(p);
  // Coefficients keep the order of 'x_list', and r.coef must hold at least p entries.
  for (int j = 0; j < p; ++j) coef[j] = Rcpp::wrap(r.coef[static_cast<std::size_t>(j)]);

  return Rcpp::List::create(
      Rcpp::Named("error_mat") = r.error_mat, Rcpp::Named("min_cv_error") = r.min_cv_error,
      Rcpp::Named("opt_level") = r.opt_level, Rcpp::Named("opt_shift") = r.opt_shift,
      Rcpp::Named("opt_lower_bound") = r.opt_lower_bound,
      Rcpp::Named("opt_level_vec") = r.opt_level_vec, Rcpp::Named("opt_alpha") = r.opt_alpha,
      Rcpp::Named("opt_lambda") = r.opt_lambda, Rcpp::Named("coef") = coef,
      Rcpp::Named("mu") = r.mu);
}
