// Settings lists shared by several routines, read and checked at the R edge.
#include "edge_settings.h"

#include "edge_host.h"

#include <string>

namespace qv {

// Reads all the pieces first and then checks their sizes against each other. With n = 50, 100 grid
// points and q = 20, a curve matrix must be 50 by 100, its basis 20 by 100, and j0 and j2 both 20
// by 20. param_arg only supplies the list's name for messages.
FunctionalInput read_functional(const Rcpp::List& t_x_list, const Rcpp::List& x_list,
                                   const Rcpp::List& param_list, Index n, const char* param_arg) {
  FunctionalInput out;
  // The length of t_x_list alone sets the number of predictors; its contents are not read here,
  // and entries of x_list beyond that count are ignored.
  out.p = t_x_list.size();
  require_nonempty("argument 't_x_list'", out.p);
  out.curves.reserve(static_cast<std::size_t>(out.p));
  for (int i = 0; i < static_cast<int>(out.p); ++i) out.curves.emplace_back(list_elt(x_list, i));
  out.lambda = list_vec(param_list, 1);
  const Rcpp::List bases_list = list_list(param_list, 3, element_name(param_arg, 3));
  out.bases = list_mats(bases_list, static_cast<int>(out.p));
  const Rcpp::List pair = list_list(param_list, 4, element_name(param_arg, 4));
  out.j0 = list_mat(pair, 0);
  out.j2 = list_mat(pair, 1);
  out.tau = list_vec(param_list, 5);

  // Reading bases[0] relies on the earlier check that p is not zero. Its row count becomes the
  // size that the other bases and both penalty matrices must share.
  out.q = out.bases[0].rows();
  require_nonempty((element_name(param_arg, 3, 0) + " (rows)").c_str(), out.q);
  for (Index i = 0; i < out.p; ++i) {
    const int pos = static_cast<int>(i);
    const auto& x = out.curves[static_cast<std::size_t>(i)];
    const auto& m = out.bases[static_cast<std::size_t>(i)];
    require_rows(element_name("x_list", pos), x.rows(), n, "the rows of 'y_mat'");
    const std::string basis = element_name(param_arg, 3, pos);
    require_rows(basis, m.rows(), out.q);
    // Curves may have different grids, so each basis is compared with its own curve and not with a
    // common width.
    require_cols(basis, m.cols(), x.cols(),
                 ("the grid points of " + position_text("x_list", pos)).c_str());
  }
  for (int k = 0; k < 2; ++k) {
    const MatrixXd& j = k == 0 ? out.j0 : out.j2;
    const std::string what = element_name(param_arg, 4, k);
    require_rows(what, j.rows(), out.q);
    require_cols(what, j.cols(), out.q);
  }
  require_nonempty((element_name(param_arg, 1) + " (lambda grid)").c_str(), out.lambda.size());
  require_nonempty((element_name(param_arg, 5) + " (tau grid)").c_str(), out.tau.size());

  return out;
}

// Hands over to the overload that takes separate parts. Taking the input by value keeps the curves
// alive until that call returns.
FunctionalDesign functional_design(FunctionalInput in, Index n) {
  std::vector<ConstMapMat> curves;
  // The loop variable is a reference, so each view is taken from the stored HostMatrix and not
  // from a temporary copy.
  for (const HostMatrix& x : in.curves) curves.push_back(x.view());
  return functional_design(curves, in.bases, std::move(in.j0), std::move(in.j2),
                           std::move(in.lambda), std::move(in.tau), n);
}

ResponseSmoothing response_smoothing(const Rcpp::List& y_param_list, Index n_grid) {
  ResponseSmoothing out;
  out.kappa = list_vec(y_param_list, 1);
  out.phi = list_mat(y_param_list, 3);
  const Rcpp::List pair = list_list(y_param_list, 6, element_name("y_param_list", 6));
  out.j0 = list_mat(pair, 0);
  out.j2 = list_mat(pair, 1);
  require_nonempty((element_name("y_param_list", 1) + " (kappa grid)").c_str(),
                   out.kappa.size());
  require_cols(element_name("y_param_list", 3), out.phi.cols(), n_grid, "the columns of 'y_mat'");
  // The rows of phi fix the size of both penalty matrices, just as q does for the predictors.
  const Index qy = out.phi.rows();
  for (int k = 0; k < 2; ++k) {
    const MatrixXd& j = k == 0 ? out.j0 : out.j2;
    const std::string what = element_name("y_param_list", 6, k);
    require_rows(what, j.rows(), qy);
    require_cols(what, j.cols(), qy);
  }
  return out;
}

WaveletSettings read_wavelet_settings(const Rcpp::List& param_list, const char* arg,
                                      int min_level, Index grid_points) {
  WaveletSettings out;
  out.max_level = Rcpp::as<int>(list_elt(param_list, 3));
  const std::string level_arg = element_name(arg, 3) + " (J)";
  require(out.max_level != NA_INTEGER && out.max_level >= min_level,
          "%s: must be at least %i, got %s", level_arg, min_level, int_text(out.max_level));
  // The limit of 62 is tested first so that the shift stays within a 64-bit Index. With 100 grid
  // points, level 6 passes (64 <= 100) and level 7 does not (128 > 100).
  require(out.max_level < 62 && (Index{1} << out.max_level) <= grid_points,
          "%s: level %i has 2^%i finest wavelets, more than the %i points of the grid it is "
          "evaluated on (the basis would need about 2^%i functions per curve)",
          level_arg, out.max_level, out.max_level, grid_points,
          static_cast<long long>(out.max_level) + 1);
  const MatrixXd table = list_mat(param_list, 4);
  const int support = Rcpp::as<int>(list_elt(param_list, 5));
  require(support != NA_INTEGER && support >= 1, "%s (N): must be at least 1, got %s",
          element_name(arg, 5), int_text(support));
  out.tables = wavelet_tables(table, support, element_name(arg, 4).c_str());
  out.boundaries = list_ivec(param_list, 6);
  const std::string b_arg = element_name(arg, 6) + " (level boundaries)";
  // The length is checked before the loop below indexes the entries; J = 3 calls for 4 of them.
  require(out.boundaries.size() == static_cast<Index>(out.max_level) + 1,
          "%s: expected J + 1 = %i entries, got %i", b_arg,
          static_cast<Index>(out.max_level) + 1, out.boundaries.size());
  // The boundaries follow from J and N alone, so the supplied ones are compared with a fresh
  // computation instead of being taken as given.
  const VectorXi expected = wavelet_boundaries(out.max_level, support, b_arg.c_str());
  for (Index L = 0; L < expected.size(); ++L) {
    // The message reports L + 1 because R counts entries from one.
    require(out.boundaries(L) == expected(L),
            "%s: entry %i is %s, but a basis with J = %i and N = %i needs %i", b_arg, L + 1,
            int_text(out.boundaries(L)),
            out.max_level, support, expected(L));
  }
  // Labels are derived last, once the boundaries are known to agree with J and N.
  out.labels = wavelet_level_labels(out.boundaries);
  return out;
}

}  // namespace qv
