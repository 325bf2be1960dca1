// Function-on-function fit with response smoothing (plain and with scalar covariates) on the
// shared tuning search.
#include "ff_fit.h"

#include "cv_select.h"

#include <cmath>

namespace qv {

FfFit fit_ff(FunctionalDesign x, ResponseSmoothing ys, const ConstMatRef& y,
             const MatrixXd* covariates, const VectorXd& delta, std::vector<FoldSplit> splits,
             int max_comp, double stop_ratio) {
  const Index n = y.rows();
  FfFit fit;
  fit.x = std::move(x);
  fit.ys = std::move(ys);
  const Index s = covariates != nullptr ? covariates->cols() : 0;

  // Preparation, once per call.
  const Index qp = fit.x.q * fit.x.p;
  // The functional rows are taken over (they are not needed apart from the design).
  MatrixXd design;
  VectorXd mean_s = VectorXd::Zero(s);
  if (s == 0) {
    design = std::move(fit.x.design);
  } else {
    design.resize(qp + s, n);
    design.topRows(qp) = fit.x.design;
    fit.x.design.resize(0, 0);
    MatrixXd cov = covariates->transpose();
    mean_s = centre_and_scale(cov);
    design.bottomRows(s) = cov;
  }
  const SmootherFactors smoothers =
      response_smoother_factors(y, fit.ys.phi, fit.ys.j0, fit.ys.j2, fit.ys.kappa,
                                "argument 'y_param_list'[[7]]: J0 + kappa J2");
  const CvFolds folds = cv_folds_in_place(y, std::move(splits));
  const FoldErrorFn fold_error = smoothed_fold_error(y, smoothers, folds.splits);

  // Blocks run over tau (outer) and delta (inner); with covariates the whitening is kept for
  // the delta values of one tau, without them nothing is kept (one block per tau).
  const VectorXd& lambda = fit.x.lambda;
  const Index n_delta = delta.size();
  Index whitened_tau = -1;
  TuningBlock whitened;
  auto make_block = [&](Index a) {
    const Index t = a / n_delta;
    const double dv = delta(a % n_delta);
    if (s == 0) {
      return whitened_block(design, whitening_inverse(fit.x.j0, fit.x.j2, fit.x.tau(t),
                                                      "argument 'x_param_list'[[5]]: J0 + tau J2"),
                            fit.x.p);
    }
    if (t != whitened_tau) {
      const MatrixXd rinv = whitening_inverse(fit.x.j0, fit.x.j2, fit.x.tau(t),
                                              "argument 'x_param_list'[[5]]: J0 + tau J2");
      whitened = whitened_block(design, rinv, fit.x.p);
      whitened_tau = t;
    }
    // Covariate rows are not whitened: they carry the ridge weight 1 / sqrt(delta / lambda).
    TuningBlock block;
    block.design = whitened.design;
    block.design.bottomRows(s) = design.bottomRows(s);
    const MatrixXd base = block.design;
    block.lambda_design = [base, s, dv, &lambda, &design](Index b) {
      MatrixXd z = base;
      z.bottomRows(s) = design.bottomRows(s) / std::sqrt(dv / lambda(b));
      return z;
    };
    const auto unwhiten_functional = whitened.unwhiten;
    block.unwhiten = [unwhiten_functional, s, dv, &lambda](Index b, const MatrixXd& v) {
      MatrixXd c = unwhiten_functional(b, v);
      c.bottomRows(s) = v.bottomRows(s) / std::sqrt(dv / lambda(b));
      return c;
    };
    return block;
  };
  fit.choice = tuning_search(folds, lambda, fit.x.tau.size() * n_delta, make_block,
                             fold_error, max_comp, stop_ratio);
  if (!fit.choice.found()) fail_no_finite_error();

  const TuningChoice& c = fit.choice;
  fit.opt_tau = fit.x.tau(c.block / n_delta);
  fit.opt_delta = delta(c.block % n_delta);
  fit.opt_lambda = lambda(c.lambda);
  fit.opt_kappa = fit.ys.kappa(c.row);

  // Final coefficients from the kept full-data factors.
  MatrixXd u = c.scores;
  MatrixXd coef = c.coef;
  normalise_scores(u, coef);
  const MatrixXd penalty = fit.ys.j0 + fit.opt_kappa * fit.ys.j2;
  // Y Phi^T is the smoothers' shared factor.
  const MatrixXd ycoef = smoothers.y_phi * penalty.partialPivLu().inverse() /
                         static_cast<double>(y.cols());
  fit.mu = ycoef.colwise().mean().transpose();
  const MatrixXd h = u.transpose() * ycoef;
  const double sqrt_n = std::sqrt(static_cast<double>(n));
  for (Index i = 0; i < fit.x.p; ++i) {
    MatrixXd b = (coef.middleRows(i * fit.x.q, fit.x.q) / sqrt_n) * h;
    fit.mu -= b.transpose() * fit.x.means[static_cast<std::size_t>(i)];
    fit.beta.push_back(std::move(b));
  }
  fit.gamma = (coef.bottomRows(s) * h).transpose() / sqrt_n;
  fit.mu -= fit.gamma * mean_s;
  return fit;
}

}  // namespace qv
