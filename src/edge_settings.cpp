// Settings lists shared by several routines, read and checked at the R edge.
#include "edge_settings.h"

#include "edge_host.h"

#include <string>

namespace qv {

FunctionalInput read_functional(const Rcpp::List& t_x_list, const Rcpp::List& x_list,
                                   const Rcpp::List& param_list, Index n, const char* param_arg) {
  FunctionalInput out;
  out.p = t_x_list.size();
  require_nonempty("argument 't_x_list'", out.p);
  out.curves = list_mats(x_list, static_cast<int>(out.p));
  out.lambda = list_vec(param_list, 1);
  const Rcpp::List bases_list = list_list(param_list, 3);
  out.bases = list_mats(bases_list, static_cast<int>(out.p));
  const Rcpp::List pair = list_list(param_list, 4);
  out.j0 = list_mat(pair, 0);
  out.j2 = list_mat(pair, 1);
  out.tau = list_vec(param_list, 5);

  out.q = out.bases[0].rows();
  const std::string first_basis = format("argument '%s'[[4]][[1]] (rows)", param_arg);
  require_nonempty(first_basis.c_str(), out.q);
  for (Index i = 0; i < out.p; ++i) {
    const auto& x = out.curves[static_cast<std::size_t>(i)];
    const auto& m = out.bases[static_cast<std::size_t>(i)];
    require(x.rows() == n,
            "argument 'x_list'[[%i]]: expected %i rows (the rows of 'y_mat'), got %i", i + 1, n,
            x.rows());
    const std::string basis = format("argument '%s'[[4]][[%i]]", param_arg, i + 1);
    require_rows(basis.c_str(), m.rows(), out.q);
    require(m.cols() == x.cols(),
            "argument '%s'[[4]][[%i]]: expected %i columns (the grid points of x_list[[%i]]), "
            "got %i",
            param_arg, i + 1, x.cols(), i + 1, m.cols());
  }
  for (int k = 0; k < 2; ++k) {
    const MatrixXd& j = k == 0 ? out.j0 : out.j2;
    const std::string what = format("argument '%s'[[5]][[%i]]", param_arg, k + 1);
    require_rows(what.c_str(), j.rows(), out.q);
    require_cols(what.c_str(), j.cols(), out.q);
  }
  require_nonempty(format("argument '%s'[[2]] (lambda grid)", param_arg).c_str(),
                   out.lambda.size());
  require_nonempty(format("argument '%s'[[6]] (tau grid)", param_arg).c_str(),
                   out.tau.size());

  return out;
}

FunctionalDesign functional_design(FunctionalInput in, Index n) {
  return functional_design(in.curves, in.bases, std::move(in.j0), std::move(in.j2),
                           std::move(in.lambda), std::move(in.tau), n);
}

ResponseSmoothing response_smoothing(const Rcpp::List& y_param_list, Index n_grid) {
  ResponseSmoothing out;
  out.kappa = list_vec(y_param_list, 1);
  out.phi = list_mat(y_param_list, 3);
  const Rcpp::List pair = list_list(y_param_list, 6);
  out.j0 = list_mat(pair, 0);
  out.j2 = list_mat(pair, 1);
  require_nonempty("argument 'y_param_list'[[2]] (kappa grid)", out.kappa.size());
  require(out.phi.cols() == n_grid,
          "argument 'y_param_list'[[4]]: expected %i columns (the columns of 'y_mat'), got %i",
          n_grid, out.phi.cols());
  const Index qy = out.phi.rows();
  for (int k = 0; k < 2; ++k) {
    const MatrixXd& j = k == 0 ? out.j0 : out.j2;
    const std::string what = format("argument 'y_param_list'[[7]][[%i]]", k + 1);
    require_rows(what.c_str(), j.rows(), qy);
    require_cols(what.c_str(), j.cols(), qy);
  }
  return out;
}

WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level) {
  WaveletSettings out;
  out.max_level = Rcpp::as<int>(list_elt(param_list, 3));
  require(out.max_level != NA_INTEGER && out.max_level >= min_level,
          "argument '%s[[4]]' (J): must be at least %i, got %s", arg, min_level,
          int_text(out.max_level));
  const MatrixXd table = list_mat(param_list, 4);
  const int support = Rcpp::as<int>(list_elt(param_list, 5));
  require(support != NA_INTEGER && support >= 1,
          "argument '%s[[6]]' (N): must be at least 1, got %s", arg,
          int_text(support));
  const std::string table_arg = std::string("argument '") + arg + "[[5]]'";
  out.tables = wavelet_tables(table, support, table_arg.c_str());
  out.boundaries = list_ivec(param_list, 6);
  require(out.boundaries.size() == static_cast<Index>(out.max_level) + 1,
          "argument '%s[[7]]' (level boundaries): expected J + 1 = %i entries, got %i", arg,
          static_cast<Index>(out.max_level) + 1, out.boundaries.size());
  const std::string b_arg = std::string("argument '") + arg + "[[7]]' (level boundaries)";
  const VectorXi expected = wavelet_boundaries(out.max_level, support, b_arg.c_str());
  for (Index L = 0; L < expected.size(); ++L) {
    require(out.boundaries(L) == expected(L),
            "%s: entry %i is %s, but a basis with J = %i and N = %i needs %i", b_arg, L + 1,
            int_text(out.boundaries(L)),
            out.max_level, support, expected(L));
  }
  out.labels = wavelet_level_labels(out.boundaries);
  return out;
}

}  // namespace qv
