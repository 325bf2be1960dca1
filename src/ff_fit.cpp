// Function-on-function fit with response smoothing (plain and with scalar covariates), and the
// tuning search that every component fit runs.
#include "common.h"

#include <cmath>
#include <memory>

namespace qv {

MatrixXd get_cv_error_ffsig(const ConstMatRef& score_train, const ConstMatRef& score_test,
                            const ConstMatRef& y_test,
                            const std::vector<MatrixXd>& y_smooth_list) {
  MatrixXd error(static_cast<Index>(y_smooth_list.size()), score_train.cols());
  for (std::size_t l = 0; l < y_smooth_list.size(); ++l) {
    error.row(static_cast<Index>(l)) =
        get_cv_error_mf(score_train, score_test, y_smooth_list[l], y_test).transpose();
  }
  return error;
}

// ---------------------------------------------------------------------------------------------
// Tuning search
// ---------------------------------------------------------------------------------------------
CvFolds cv_folds(const ConstMatRef& y, std::vector<FoldSplit> splits) {
  CvFolds out;
  out.grams.reserve(splits.size());
  for (const FoldSplit& fold : splits) {
    out.grams.push_back(response_gram(select_rows(y, fold.train)));
  }
  out.splits = std::move(splits);
  return out;
}

[[noreturn]] void fail_no_finite_error() {
  fail("no tuning setting gave a finite cross-validation error (every summed error is "
       "non-finite or at least 1e20)");
}

namespace {

// Training and test scores of a fold's components, both divided by the training columns'
// norms.
FoldScores scores_of(const Components& comp, const FoldDesign& part, double lambda) {
  const Index n_tr = part.train.cols();
  FoldScores out{comp.beta.topRows(n_tr),
                 (part.test.transpose() * comp.beta.bottomRows(part.train.rows())) /
                     std::sqrt(lambda)};
  normalise_scores(out.train, out.test);
  return out;
}

VectorXd roots(const VectorXd& lambda) { return lambda.array().sqrt().matrix(); }

// Full-data components of every lambda of a block. A design that does not depend on lambda is
// decomposed once and its extractions run together, one pass over the data for all lambdas.
std::vector<Components> full_data_components(const ResponseGram& gram, const TuningBlock& block,
                                             const VectorXd& lambda, int max_comp,
                                             double stop_ratio) {
  if (!block.lambda_design) {
    return extract_components_batch(gram, roots(lambda), block.design,
                                    design_spectrum(block.design), max_comp, stop_ratio);
  }
  std::vector<Components> out;
  for (Index b = 0; b < lambda.size(); ++b) {
    const MatrixXd design = block.lambda_design(b);
    out.push_back(extract_components(gram, std::sqrt(lambda(b)), design,
                                     design_spectrum(design), max_comp, stop_ratio));
  }
  return out;
}

// Normalised scores of one fold for every lambda, with the full-data counts; batched like the
// full-data fits.
std::vector<FoldScores> fold_scores_over_lambda(const ResponseGram& fold_gram,
                                                const TuningBlock& block, const FoldSplit& split,
                                                const VectorXd& lambda,
                                                const std::vector<int>& counts) {
  std::vector<FoldScores> out;
  if (!block.lambda_design) {
    const FoldDesign parts = split_fold_design(block.design, split);
    const std::vector<Components> comps = extract_fixed_components_batch(
        fold_gram, roots(lambda), parts.train, design_spectrum(parts.train), counts);
    for (Index b = 0; b < lambda.size(); ++b)
      out.push_back(scores_of(comps[static_cast<std::size_t>(b)], parts, lambda(b)));
    return out;
  }
  for (Index b = 0; b < lambda.size(); ++b) {
    const FoldDesign parts = split_fold_design(block.lambda_design(b), split);
    out.push_back(fold_scores(fold_gram, parts, lambda(b), design_spectrum(parts.train),
                              counts[static_cast<std::size_t>(b)]));
  }
  return out;
}

}  // namespace

FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda,
                       const DesignSpectrum& spectrum, int count) {
  return scores_of(
      extract_fixed_components(gram, std::sqrt(lambda), part.train, spectrum, count), part,
      lambda);
}

TuningChoice tuning_search(const ResponseGram& gram, const std::vector<FoldSplit>& splits,
                           const std::vector<ResponseGram>& fold_grams, const VectorXd& lambda,
                           Index n_blocks,
                           const std::function<TuningBlock(Index)>& make_block,
                           const FoldErrorFn& fold_error, int max_comp, double stop_ratio) {
  const Index n = gram.size();
  const Index n_lambda = lambda.size();
  TuningChoice best;
  RunningMin overall;
  for (Index a = 0; a < n_blocks; ++a) {
    const TuningBlock block = make_block(a);
    const Index d = block.design.rows();

    // Full-data fits: the stopping rule fixes each lambda's component count.
    const std::vector<Components> full =
        full_data_components(gram, block, lambda, max_comp, stop_ratio);
    std::vector<int> count;
    for (const Components& comp : full) count.push_back(static_cast<int>(comp.beta.cols()));

    // Folds: the same counts on every fold, errors summed over folds.
    std::vector<MatrixXd> cv(static_cast<std::size_t>(n_lambda));
    for (std::size_t f = 0; f < splits.size(); ++f) {
      std::vector<FoldScores> scores_f =
          fold_scores_over_lambda(fold_grams[f], block, splits[f], lambda, count);
      for (Index b = 0; b < n_lambda; ++b) {
        const auto sb = static_cast<std::size_t>(b);
        MatrixXd error =
            fold_error(f, std::move(scores_f[sb].train), std::move(scores_f[sb].test));
        if (f == 0) {
          cv[sb] = std::move(error);
        } else {
          cv[sb] += error;
        }
      }
    }

    // Selection: first strict minimum over lambda, then over blocks.
    RunningMin local;
    Index local_lambda = -1;
    MatrixMin local_min;
    for (Index b = 0; b < n_lambda; ++b) {
      const MatrixMin m = first_min(cv[static_cast<std::size_t>(b)]);
      if (local.offer(m.value)) {
        local_lambda = b;
        local_min = m;
      }
    }
    if (overall.offer(local.value)) {
      const Components& comp = full[static_cast<std::size_t>(local_lambda)];
      best.min_error = overall.value;
      best.block = a;
      best.lambda = local_lambda;
      best.row = local_min.row;
      best.n_comp = static_cast<int>(local_min.col + 1);
      best.scores = comp.beta.topRows(n).leftCols(best.n_comp);
      best.max_value = comp.max_value.head(best.n_comp);
      best.coef = block.unwhiten(local_lambda, comp.beta.bottomRows(d).leftCols(best.n_comp)) /
                  std::sqrt(lambda(local_lambda));
    }
  }
  return best;
}

FoldErrorFn smoothed_fold_error(const ConstMatRef& y, const SmootherFactors& smoothers,
                                const std::vector<FoldSplit>& splits) {
  // get_cv_error_ffsig through the smoother factors: with S_l = A R_l (A = Y Phi^T on the
  // training rows), U^T S_l = (U^T A) R_l and the training means of S_l are those of A times
  // R_l, so no fold ever forms its n_tr x T smoothed responses; the test responses are read
  // once for every kappa.
  struct Data {
    std::vector<MatrixXd> y_test;
    std::vector<MatrixXd> y_phi_train;
    std::vector<std::vector<Eigen::RowVectorXd>> means;  // per fold and kappa
    std::vector<MatrixXd> right;
  };
  auto data = std::make_shared<Data>();
  data->right = smoothers.right;
  for (const FoldSplit& fold : splits) {
    data->y_test.push_back(select_rows(y, fold.test));
    data->y_phi_train.push_back(select_rows(smoothers.y_phi, fold.train));
    const Eigen::RowVectorXd mean_a = training_means(data->y_phi_train.back());
    std::vector<Eigen::RowVectorXd> means;
    for (const MatrixXd& r : smoothers.right) means.push_back(mean_a * r);
    data->means.push_back(std::move(means));
  }
  return [data](std::size_t f, MatrixXd train, MatrixXd test) {
    const MatrixXd ua = tall_cross(data->y_phi_train[f], train);  // q_y x K
    std::vector<MatrixXd> coef;
    for (const MatrixXd& r : data->right) coef.push_back(ua.transpose() * r);  // K x T
    return smoothed_errors(test, data->y_test[f], coef, data->means[f]);
  };
}

TuningBlock whitened_block(const ConstMatRef& design, const MatrixXd& rinv, Index n_blocks) {
  TuningBlock block;
  block.design = apply_blockwise(design, rinv, n_blocks, true);
  block.unwhiten = [rinv, n_blocks](Index, const MatrixXd& v) {
    return apply_blockwise(v, rinv, n_blocks, false);
  };
  return block;
}

// ---------------------------------------------------------------------------------------------
// Reading the predictor and response settings
// ---------------------------------------------------------------------------------------------
FunctionalDesign functional_design(const Rcpp::List& t_x_list, const Rcpp::List& x_list,
                                   const Rcpp::List& param_list, Index n, const char* param_arg) {
  FunctionalDesign out;
  out.p = t_x_list.size();
  require_nonempty("argument 't_x_list'", out.p);
  const std::vector<MatrixXd> curves = list_mats(x_list, static_cast<int>(out.p));
  out.lambda = list_vec(param_list, 1);
  const Rcpp::List bases_list = list_list(param_list, 3);
  const std::vector<MatrixXd> bases = list_mats(bases_list, static_cast<int>(out.p));
  const Rcpp::List pair = list_list(param_list, 4);
  out.j0 = list_mat(pair, 0);
  out.j2 = list_mat(pair, 1);
  out.tau = list_vec(param_list, 5);

  out.q = bases[0].rows();
  const std::string first_basis = tfm::format("argument '%s'[[4]][[1]] (rows)", param_arg);
  require_nonempty(first_basis.c_str(), out.q);
  for (Index i = 0; i < out.p; ++i) {
    const auto& x = curves[static_cast<std::size_t>(i)];
    const auto& m = bases[static_cast<std::size_t>(i)];
    require(x.rows() == n,
            "argument 'x_list'[[%i]]: expected %i rows (the rows of 'y_mat'), got %i", i + 1, n,
            x.rows());
    const std::string basis = tfm::format("argument '%s'[[4]][[%i]]", param_arg, i + 1);
    require_rows(basis.c_str(), m.rows(), out.q);
    require(m.cols() == x.cols(),
            "argument '%s'[[4]][[%i]]: expected %i columns (the grid points of x_list[[%i]]), "
            "got %i",
            param_arg, i + 1, x.cols(), i + 1, m.cols());
  }
  for (int k = 0; k < 2; ++k) {
    const MatrixXd& j = k == 0 ? out.j0 : out.j2;
    const std::string what = tfm::format("argument '%s'[[5]][[%i]]", param_arg, k + 1);
    require_rows(what.c_str(), j.rows(), out.q);
    require_cols(what.c_str(), j.cols(), out.q);
  }
  require_nonempty(tfm::format("argument '%s'[[2]] (lambda grid)", param_arg).c_str(),
                   out.lambda.size());
  require_nonempty(tfm::format("argument '%s'[[6]] (tau grid)", param_arg).c_str(),
                   out.tau.size());

  out.design.resize(out.q * out.p, n);
  for (Index i = 0; i < out.p; ++i) {
    MatrixXd coef = basis_coefficients(bases[static_cast<std::size_t>(i)],
                                       curves[static_cast<std::size_t>(i)]);
    out.means.push_back(centre_and_scale(coef));
    out.design.middleRows(i * out.q, out.q) = coef;
  }
  return out;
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
    const std::string what = tfm::format("argument 'y_param_list'[[7]][[%i]]", k + 1);
    require_rows(what.c_str(), j.rows(), qy);
    require_cols(what.c_str(), j.cols(), qy);
  }
  return out;
}

namespace {

// Both routines of this unit: the plain fit is the covariate fit without covariate rows and a
// single (unused) delta.
struct FfFit {
  FunctionalDesign x;
  ResponseSmoothing ys;
  TuningChoice choice;
  double opt_tau = 0, opt_lambda = 0, opt_kappa = 0, opt_delta = 0;
  VectorXd mu;
  std::vector<MatrixXd> beta;
  MatrixXd gamma;  // q_y x s
};

FfFit fit_ff(const Rcpp::List& t_x_list, const Rcpp::List& x_list, const MatrixXd& y,
             const MatrixXd* covariates, const Rcpp::List& x_param_list,
             const Rcpp::List& y_param_list, const Rcpp::List& fold_list, int max_comp,
             double stop_ratio) {
  const Index n = y.rows();
  FfFit fit;
  fit.x = functional_design(t_x_list, x_list, x_param_list, n, "x_param_list");
  VectorXd delta = VectorXd::Ones(1);
  Index s = 0;
  if (covariates != nullptr) {
    require(covariates->rows() == n,
            "argument 'z_mat': expected %i rows (the rows of 'y_mat'), got %i", n,
            covariates->rows());
    s = covariates->cols();
    delta = list_vec(x_param_list, 8);
    require_nonempty("argument 'x_param_list'[[9]] (delta grid)", delta.size());
  }
  fit.ys = response_smoothing(y_param_list, y.cols());
  max_comp = capped_max_comp(max_comp, n);
  std::vector<FoldSplit> splits = folds_from_list(fold_list, n);

  // Preparation, once per call.
  const Index qp = fit.x.q * fit.x.p;
  MatrixXd design(qp + s, n);
  design.topRows(qp) = fit.x.design;
  VectorXd mean_s = VectorXd::Zero(s);
  if (s > 0) {
    MatrixXd cov = covariates->transpose();
    mean_s = centre_and_scale(cov);
    design.bottomRows(s) = cov;
  }
  const ResponseGram gram = response_gram(y);
  const SmootherFactors smoothers =
      response_smoother_factors(y, fit.ys.phi, fit.ys.j0, fit.ys.j2, fit.ys.kappa);
  const CvFolds folds = cv_folds(y, splits);
  const FoldErrorFn fold_error = smoothed_fold_error(y, smoothers, folds.splits);

  // Blocks run over tau (outer) and delta (inner); the whitening is redone only per tau.
  const VectorXd& lambda = fit.x.lambda;
  const Index n_delta = delta.size();
  Index whitened_tau = -1;
  TuningBlock whitened;
  auto make_block = [&](Index a) {
    const Index t = a / n_delta;
    const double dv = delta(a % n_delta);
    if (t != whitened_tau) {
      const MatrixXd rinv = whitening_inverse(fit.x.j0, fit.x.j2, fit.x.tau(t));
      whitened = whitened_block(design, rinv, fit.x.p);
      whitened_tau = t;
    }
    if (s == 0) return whitened;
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
  fit.choice = tuning_search(gram, folds.splits, folds.grams, lambda, fit.x.tau.size() * n_delta, make_block,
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
  const MatrixXd ycoef = (y * fit.ys.phi.transpose()) * penalty.partialPivLu().inverse() /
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

}  // namespace
}  // namespace qv

Rcpp::List C_cv_ff_sig(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                       Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                       int max_comp, double stop_ratio) {
  const qv::FfFit fit = qv::fit_ff(t_x_list, x_list, y_mat, nullptr, x_param_list, y_param_list,
                                   fold_list, max_comp, stop_ratio);
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(fit.mu),
      Rcpp::Named("beta.expan.coef") = qv::mats_to_list(fit.beta),
      Rcpp::Named("min_error") = fit.choice.min_error,
      Rcpp::Named("opt_K") = fit.choice.n_comp, Rcpp::Named("opt_lambda") = fit.opt_lambda,
      Rcpp::Named("opt_tau") = fit.opt_tau, Rcpp::Named("opt_kappa") = fit.opt_kappa);
}

Rcpp::List C_cv_ff_sig_with_scalar(Rcpp::List t_x_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                   Eigen::MatrixXd z_mat, Rcpp::List x_param_list,
                                   Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                                   double stop_ratio) {
  const qv::FfFit fit = qv::fit_ff(t_x_list, x_list, y_mat, &z_mat, x_param_list, y_param_list,
                                   fold_list, max_comp, stop_ratio);
  return Rcpp::List::create(
      Rcpp::Named("mu.expan.coef") = Rcpp::wrap(fit.mu),
      Rcpp::Named("beta.expan.coef") = qv::mats_to_list(fit.beta),
      Rcpp::Named("gamma.expan.coef") = Rcpp::wrap(fit.gamma),
      Rcpp::Named("min_error") = fit.choice.min_error,
      Rcpp::Named("opt_K") = fit.choice.n_comp, Rcpp::Named("opt_lambda") = fit.opt_lambda,
      Rcpp::Named("opt_delta") = fit.opt_delta, Rcpp::Named("opt_tau") = fit.opt_tau,
      Rcpp::Named("opt_kappa") = fit.opt_kappa);
}
