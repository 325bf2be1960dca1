// Interaction models, coefficient functions and prediction of a fitted model.
#include "interaction_coef.h"

#include "design.h"
#include "interaction_design.h"
#include "interaction_error.h"
#include "cv_folds.h"

#include <cmath>

namespace qv {

namespace {

// Response coefficient rows of a fit on `basis`, from its unit-norm scores.
MatrixXd fitted_coefficient_rows(const FittedInteraction& fit, const ConstMatRef& scores,
                                 const ConstMatRef& y_mat, const ConstMatRef& projection,
                                 const ConstMatRef& basis) {
  // Row 0 of the result belongs to the intercept and the later rows to the components, in score
  // order. Both callers rely on this, and on passing training scores already at unit norm.
  const MatrixXd cross = response_cross(projection, y_mat, with_intercept(scores, scores.rows()));
  return coefficient_rows(basis, fit.inverses, cross);
}

}  // namespace

// Turns the score model back into functions of the raw predictors. x_list must be the training
// data, because its means undo the centring that the scores were built with.
InteractionCoefficients find_coef_ff_interaction(const FittedInteraction& fit,
                                                 const std::vector<MatrixXd>& x_list,
                                                 const ConstMatRef& y_mat,
                                                 const ConstMatRef& projection,
                                                 const ConstMatRef& out_basis) {
  const Index n = fit.opt_T.rows();
  const Index k = fit.opt_T.cols();
  MatrixXd scores = fit.opt_T;
  VectorXd g(k);
  for (Index c = 0; c < k; ++c) {
    // The factors are kept because the same scaling must be applied to the columns of opt_z below;
    // otherwise weights and coefficient rows would refer to different scores.
    g(c) = 1.0 / scores.col(c).norm();
    scores.col(c) *= g(c);
  }
  const MatrixXd cf = fitted_coefficient_rows(fit, scores, y_mat, projection, out_basis);
  // Combining the components gives one row per basis coefficient and one column per response
  // output point. The division carries over the sqrt(n_x) scaling of the design, so w applies to
  // unscaled basis coefficients.
  const MatrixXd w =
      (fit.opt_z * g.asDiagonal() * cf.bottomRows(k)) / std::sqrt(static_cast<double>(fit.n_x));
  InteractionCoefficients out;
  out.intercept = cf.row(0).transpose() / std::sqrt(static_cast<double>(n));
  const Index d = fit.d;
  for (Index j = 0; j < fit.sel_m.size(); ++j) {
    const int i = fit.sel_m(j);
    const MatrixXd& x = x_list[static_cast<std::size_t>(i)];
    const auto w_j = w.middleRows(j * d, d);
    out.coef_main.push_back(fit.main_out[static_cast<std::size_t>(i)].transpose() * w_j);
    const VectorXd basis_mean =
        fit.main_bases[static_cast<std::size_t>(i)] * x.colwise().mean().transpose();
    // The fit used centred coefficients, so each effect's training mean is moved into the
    // intercept. Dividing by the number of grid points matches the average that stands for the
    // integral over the grid.
    out.intercept -= (w_j.transpose() * basis_mean) / static_cast<double>(x.cols());
  }
  // Interaction blocks follow all main blocks in the rows of w, in the order of sel_i.
  const Index offset = fit.sel_m.size() * d;
  for (Index kk = 0; kk < fit.sel_i.size(); ++kk) {
    const int a = fit.inter_mat(fit.sel_i(kk), 0);
    const int b = fit.inter_mat(fit.sel_i(kk), 1);
    const MatrixXd& c_a = fit.inter_bases[static_cast<std::size_t>(a)];
    const MatrixXd& c_b = fit.inter_bases[static_cast<std::size_t>(b)];
    const MatrixXd& f_a = fit.inter_out[static_cast<std::size_t>(a)];
    const MatrixXd& f_b = fit.inter_out[static_cast<std::size_t>(b)];
    const MatrixXd& x_a = x_list[static_cast<std::size_t>(a)];
    const MatrixXd& x_b = x_list[static_cast<std::size_t>(b)];
    const auto w_k = w.middleRows(offset + kk * fit.D_I, fit.D_I);
    std::vector<MatrixXd> surfaces;
    surfaces.reserve(static_cast<std::size_t>(w.cols()));
    for (Index c = 0; c < w.cols(); ++c) {
      // entry (r, s) of the coefficient matrix is w[r L_b + s]
      const VectorXd w_c = w_k.col(c);
      // The map is column-major with L_b rows, so column r holds the run for one r, and the
      // transpose puts r on the rows. With L_a = 2 and L_b = 3, w[4] lands at (1, 1).
      const MatrixXd m = Eigen::Map<const MatrixXd>(w_c.data(), c_b.rows(), c_a.rows()).transpose();
      const MatrixXd s1 = c_a.transpose() * m * c_b;
      surfaces.push_back(f_a.transpose() * m * f_b);
      const MatrixXd xs = x_a * s1;
      // Summing the elementwise product gives the sum over observations of x_a s1 x_b^T taken row
      // by row, without forming an n x n matrix. Divided by both grid sizes and then by n, it is
      // the interaction's training mean, which leaves the intercept.
      const double q = (xs.array() * x_b.array()).sum() / static_cast<double>(x_a.cols()) /
                       static_cast<double>(x_b.cols());
      out.intercept(c) -= q / static_cast<double>(n);
    }
    out.coef_inter.push_back(std::move(surfaces));
  }
  return out;
}

// Rebuilds the design for new curves with the training means and scale, then applies the fitted
// weights. x_new is indexed by predictor like the training list, and its first entry sets the row
// count even if that predictor is not selected.
MatrixXd pred_ff_inter(const FittedInteraction& fit, const std::vector<MatrixXd>& x_new,
                       const ConstMatRef& y_mat, const ConstMatRef& projection,
                       const ConstMatRef& out_basis) {
  const Index n_new = x_new[0].rows();
  const Index d = fit.d;
  const Index s_m = fit.sel_m.size();
  const double scale = std::sqrt(static_cast<double>(fit.n_x));
  MatrixXd design(s_m * d + fit.sel_i.size() * fit.D_I, n_new);
  for (Index j = 0; j < s_m; ++j) {
    const int i = fit.sel_m(j);
    MatrixXd u = basis_coefficients(fit.main_bases[static_cast<std::size_t>(i)],
                                    x_new[static_cast<std::size_t>(i)]);
    // Means are stored by position among the selected effects, while bases are stored by
    // predictor, hence j here and i above.
    u.colwise() -= fit.main_means[static_cast<std::size_t>(j)];
    design.middleRows(j * d, d) = u / scale;
  }
  for (Index k = 0; k < fit.sel_i.size(); ++k) {
    const int a = fit.inter_mat(fit.sel_i(k), 0);
    const int b = fit.inter_mat(fit.sel_i(k), 1);
    MatrixXd v = face_splitting(basis_coefficients(fit.inter_bases[static_cast<std::size_t>(a)],
                                                   x_new[static_cast<std::size_t>(a)]),
                                basis_coefficients(fit.inter_bases[static_cast<std::size_t>(b)],
                                                   x_new[static_cast<std::size_t>(b)]));
    v.colwise() -= fit.inter_means[static_cast<std::size_t>(k)];
    design.middleRows(s_m * d + k * fit.D_I, fit.D_I) = v / scale;
  }
  MatrixXd scores_new = design.transpose() * fit.opt_z;
  MatrixXd scores = fit.opt_T;
  // The coefficient rows belong to unit-norm training scores, so the new scores must get the
  // training columns' factors, not norms of their own.
  normalise_scores(scores, scores_new);
  const MatrixXd cf = fitted_coefficient_rows(fit, scores, y_mat, projection, out_basis);
  // The training row count is passed, not n_new, so that the intercept column has the scale its
  // coefficient row was computed with.
  return with_intercept(scores_new, scores.rows()) * cf;
}

}  // namespace qv
