// Function-on-function models with main and pairwise interaction effects: design blocks,
// blockwise penalty whitening, the fold error, cross-validation over the tuning grid and the
// fixed-effects fits (plain and adaptive), stepwise selection, coefficient functions and
// prediction.
#include "common.h"

#include <cmath>
#include <cstring>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Design blocks
// ---------------------------------------------------------------------------------------------
MatrixXi pair_table(int p) {
  MatrixXi out(p * (p + 1) / 2, 2);
  int r = 0;
  for (int j = 0; j < p; ++j) {
    for (int k = j; k < p; ++k, ++r) {
      out(r, 0) = j;
      out(r, 1) = k;
    }
  }
  return out;
}

MatrixXd face_splitting(const ConstMatRef& u_j, const ConstMatRef& u_k) {
  const Index l_k = u_k.rows();
  MatrixXd v(u_j.rows() * l_k, u_j.cols());
  for (Index a = 0; a < u_j.rows(); ++a) {
    v.middleRows(a * l_k, l_k) = (u_k.array().rowwise() * u_j.row(a).array()).matrix();
  }
  return v;
}

InteractionData calculate_G_and_Y(const std::vector<MatrixXd>& x_list, const ConstMatRef& y_mat,
                                  const std::vector<MatrixXd>& main_bases,
                                  const std::vector<MatrixXd>& inter_bases,
                                  std::vector<FoldSplit> folds) {
  const int p = static_cast<int>(x_list.size());
  InteractionData out;
  out.inter_mat = pair_table(p);
  std::vector<MatrixXd> marginal;  // U_i, needed only for the interaction blocks
  marginal.reserve(x_list.size());
  for (int i = 0; i < p; ++i) {
    marginal.push_back(basis_coefficients(inter_bases[i], x_list[i]));
    MatrixXd w = basis_coefficients(main_bases[i], x_list[i]);
    out.G_mean_main_list.push_back(centre_and_scale(w));
    out.G_main_list.push_back(std::move(w));
  }
  for (Index r = 0; r < out.inter_mat.rows(); ++r) {
    MatrixXd v = face_splitting(marginal[out.inter_mat(r, 0)], marginal[out.inter_mat(r, 1)]);
    out.G_mean_inter_list.push_back(centre_and_scale(v));
    out.G_inter_list.push_back(std::move(v));
  }
  out.Pi = response_gram(y_mat);
  out.folds = cv_folds(y_mat, std::move(folds));
  return out;
}

MatrixXd InteractionData::Y_train(std::size_t f) const {
  return select_rows(*folds.y, folds.splits[f].train);
}

MatrixXd InteractionData::Y_valid(std::size_t f) const {
  return select_rows(*folds.y, folds.splits[f].test);
}

VectorXi extract(const VectorXi& values, const VectorXi& flags) {
  require(values.size() >= flags.size(), "extract: %i values for %i flags", values.size(),
          flags.size());
  std::vector<int> picked;
  for (Index j = 0; j < flags.size(); ++j) {
    require(flags(j) == 0 || flags(j) == 1, "extract: flag %i is neither 0 nor 1", j + 1);
    if (flags(j) == 1) picked.push_back(values(j));
  }
  return Eigen::Map<const VectorXi>(picked.data(), static_cast<Index>(picked.size()));
}

VectorXi index_range(Index count) {
  return VectorXi::LinSpaced(count, 0, static_cast<int>(count) - 1);
}

MatrixXd stacked_design(const InteractionData& prep, const VectorXi& sel_m, const VectorXi& sel_i,
                        Index d, Index D_I) {
  const Index s_m = sel_m.size();
  MatrixXd g(s_m * d + sel_i.size() * D_I, prep.Pi.size());
  for (Index j = 0; j < s_m; ++j) g.middleRows(j * d, d) = prep.G_main_list[sel_m(j)];
  for (Index k = 0; k < sel_i.size(); ++k) {
    g.middleRows(s_m * d + k * D_I, D_I) = prep.G_inter_list[sel_i(k)];
  }
  return g;
}

// ---------------------------------------------------------------------------------------------
// Blockwise whitening
// ---------------------------------------------------------------------------------------------
InteractionWeights unit_weights(Index s_m, Index s_i) {
  return InteractionWeights{MatrixXd::Ones(s_m, 2), MatrixXd::Ones(s_i, 4)};
}

namespace {

// Cholesky factors of the blocks' penalties, main effects first, then interactions.
std::vector<Eigen::LLT<MatrixXd>> block_factors(const InteractionWeights& w,
                                                const InteractionPenalty& pen, Index s_m, Index s_i,
                                                double tau) {
  std::vector<Eigen::LLT<MatrixXd>> factors;
  factors.reserve(static_cast<std::size_t>(s_m + s_i));
  auto factor = [&](const MatrixXd& m, const std::string& penalty) {
    factors.emplace_back(m);
    if (factors.back().info() != Eigen::Success) {
      fail("%s is not positive definite for tau = %s", penalty, number_text(tau));
    }
    const MatrixXd upper = factors.back().matrixU();
    require_positive_pivots(upper.diagonal().array().square().matrix(), penalty, "tau", tau);
  };
  for (Index j = 0; j < s_m; ++j) {
    factor(w.main(j, 0) * pen.P0 + (w.main(j, 1) * tau) * pen.P1,
           tfm::format("argument '%s'[[5]]: the weighted P0 + tau P1 of main-effect block %i",
                       pen.arg, j + 1));
  }
  for (Index k = 0; k < s_i; ++k) {
    factor(w.inter(k, 0) * pen.Q[0] +
               tau * (w.inter(k, 1) * pen.Q[1] + w.inter(k, 2) * pen.Q[2] +
                      w.inter(k, 3) * pen.Q[3]),
           tfm::format("argument '%s'[[8]]: the weighted Q0 + tau (Q1 + Q2 + Q3) of interaction "
                       "block %i", pen.arg, k + 1));
  }
  return factors;
}

// Solves every block of `m` in place with L_b (forward) or L_b^T (back substitution).
void solve_blocks(MatrixXd& m, const InteractionWeights& w, const InteractionPenalty& pen,
                  Index s_m, Index s_i, double tau, bool transposed) {
  const std::vector<Eigen::LLT<MatrixXd>> factors = block_factors(w, pen, s_m, s_i, tau);
  for (Index b = 0; b < s_m + s_i; ++b) {
    const bool main = b < s_m;
    const Index height = main ? pen.d : pen.D_I;
    const Index start = main ? b * pen.d : s_m * pen.d + (b - s_m) * pen.D_I;
    auto block = m.middleRows(start, height);
    const auto& f = factors[static_cast<std::size_t>(b)];
    if (transposed) {
      f.matrixU().solveInPlace(block);
    } else {
      f.matrixL().solveInPlace(block);
    }
  }
}

}  // namespace

MatrixXd cal_R_trans_inv(const ConstMatRef& G, const InteractionWeights& weight_list,
                         const InteractionPenalty& penalty, Index s_m, Index s_i, double tau) {
  MatrixXd out = G;
  solve_blocks(out, weight_list, penalty, s_m, s_i, tau, false);
  return out;
}

MatrixXd cal_R_inv(MatrixXd B, const InteractionWeights& weight_list,
                   const InteractionPenalty& penalty, Index s_m, Index s_i, double tau) {
  solve_blocks(B, weight_list, penalty, s_m, s_i, tau, true);
  return B;
}

// ---------------------------------------------------------------------------------------------
// Response regression and the fold error
// ---------------------------------------------------------------------------------------------
PenaltyInverses response_penalty_inverses(const ConstMatRef& m0, const ConstMatRef& m1,
                                          const ConstVecRef& kappa,
                                          const ConstVecRef& multipliers) {
  PenaltyInverses out(static_cast<std::size_t>(kappa.size()));
  for (Index l = 0; l < kappa.size(); ++l) {
    for (Index t = 0; t < multipliers.size(); ++t) {
      const MatrixXd m = m0 + (multipliers(t) * kappa(l)) * m1;
      out[static_cast<std::size_t>(l)].push_back(m.partialPivLu().inverse());
    }
  }
  return out;
}

MatrixXd with_intercept(const ConstMatRef& scores, Index n_count) {
  MatrixXd z(scores.rows(), scores.cols() + 1);
  z.col(0).setConstant(1.0 / std::sqrt(static_cast<double>(n_count)));
  z.rightCols(scores.cols()) = scores;
  return z;
}

MatrixXd coefficient_rows(const ConstMatRef& basis, const std::vector<MatrixXd>& inverses,
                          const ConstMatRef& cross) {
  MatrixXd rows(cross.cols(), basis.cols());
  for (Index t = 0; t < cross.cols(); ++t) {
    const VectorXd solved = inverses[static_cast<std::size_t>(t)] * cross.col(t);
    rows.row(t) = (basis.transpose() * solved).transpose();
  }
  return rows;
}

namespace {

// Validation error of the intercept plus the first k components, k = 1 .. rows(coef) - 1:
// the residual gains one rank-one term per component.
VectorXd prediction_errors(const ConstMatRef& z_va, const ConstMatRef& y_va,
                           const ConstMatRef& coef) {
  const Index n_comp = coef.rows() - 1;
  const double m_y = static_cast<double>(y_va.cols());
  MatrixXd residual = z_va.col(0) * coef.row(0) - y_va;
  VectorXd errors(n_comp);
  for (Index k = 1; k <= n_comp; ++k) {
    residual.noalias() += z_va.col(k) * coef.row(k);
    errors(k - 1) = residual.squaredNorm() / m_y;
  }
  return errors;
}

}  // namespace

MatrixXd response_cross(const ConstMatRef& projection, const ConstMatRef& y, const ConstMatRef& z) {
  const MatrixXd yz = y.transpose() * z;
  return projection * yz;
}

MatrixXd get_cv_error_ff_interaction(const ConstMatRef& T_tr, const ConstMatRef& T_va,
                                     const ConstMatRef& Y_tr, const ConstMatRef& Y_va,
                                     const ResponseSettings& y_settings,
                                     const PenaltyInverses& y_penalty_inv) {
  const MatrixXd z_tr = with_intercept(T_tr, T_tr.rows());
  const MatrixXd z_va = with_intercept(T_va, T_tr.rows());
  const MatrixXd cross = response_cross(y_settings.projection, Y_tr, z_tr);
  MatrixXd errors(y_settings.kappa.size(), T_tr.cols());
  for (Index l = 0; l < errors.rows(); ++l) {
    const MatrixXd coef =
        coefficient_rows(y_settings.basis, y_penalty_inv[static_cast<std::size_t>(l)], cross);
    errors.row(l) = prediction_errors(z_va, Y_va, coef).transpose();
  }
  return errors;
}

// ---------------------------------------------------------------------------------------------
// Cross-validation over tau, lambda, kappa and the number of components
// ---------------------------------------------------------------------------------------------
InteractionFit cv_over_tau(const InteractionData& prep, const InteractionWeights& weight_list,
                           const InteractionGrid& grid, const PenaltyInverses& y_penalty_inv,
                           const ResponseSettings& y_settings, const VectorXi& main_index,
                           const VectorXi& inter_index, int max_comp, double stop_ratio) {
  const VectorXi sel_m = extract(index_range(grid.p), main_index);
  const VectorXi sel_i = extract(index_range(prep.inter_mat.rows()), inter_index);
  const Index s_m = sel_m.size();
  const Index s_i = sel_i.size();
  const InteractionPenalty& pen = grid.penalty;
  const MatrixXd design = stacked_design(prep, sel_m, sel_i, pen.d, pen.D_I);

  InteractionFit fit;
  fit.inter_mat = prep.inter_mat;
  fit.main_index = main_index;
  fit.inter_index = inter_index;
  fit.G_mean_main_list = prep.G_mean_main_list;
  fit.G_mean_inter_list = prep.G_mean_inter_list;
  fit.opt_T.resize(design.cols(), 0);
  fit.opt_z.resize(design.rows(), 0);
  fit.opt_max_value.resize(0);

  auto make_block = [&](Index a) {
    const double tau = grid.tau(a);
    TuningBlock block;
    block.design = cal_R_trans_inv(design, weight_list, pen, s_m, s_i, tau);
    block.unwhiten = [&, tau](Index, const MatrixXd& v) {
      return cal_R_inv(v, weight_list, pen, s_m, s_i, tau);
    };
    return block;
  };
  struct Fold {
    MatrixXd y_train, y_valid;
  };
  OneFoldCache<Fold> fold_rows(
      [&](std::size_t f) { return Fold{prep.Y_train(f), prep.Y_valid(f)}; });
  auto fold_error = [&](std::size_t f, MatrixXd train, MatrixXd valid) {
    const Fold& fold = fold_rows.get(f);
    return get_cv_error_ff_interaction(train, valid, fold.y_train, fold.y_valid, y_settings,
                                       y_penalty_inv);
  };
  const TuningChoice c = tuning_search(prep.Pi, prep.folds, grid.lambda,
                                       grid.tau.size(), make_block, fold_error, max_comp,
                                       stop_ratio);
  if (!c.found()) return fit;
  fit.min_error = c.min_error;
  fit.opt_K = c.n_comp;
  fit.opt_lambda_index = static_cast<int>(c.lambda);
  fit.opt_lambda = grid.lambda(c.lambda);
  fit.opt_tau_index = static_cast<int>(c.block);
  fit.opt_tau = grid.tau(c.block);
  fit.opt_kappa_index = static_cast<int>(c.row);
  fit.opt_kappa = y_settings.kappa(c.row);
  fit.opt_T = c.scores;
  fit.opt_z = c.coef;
  fit.opt_max_value = c.max_value;
  return fit;
}

double cv_with_fixed_params(const InteractionData& prep, const InteractionFit& fit,
                            const InteractionWeights& weight_list, const InteractionGrid& grid,
                            const PenaltyInverses& y_penalty_inv,
                            const ResponseSettings& y_settings, const VectorXi& main_index,
                            const VectorXi& inter_index) {
  const VectorXi sel_m = extract(index_range(grid.p), main_index);
  const VectorXi sel_i = extract(index_range(prep.inter_mat.rows()), inter_index);
  const InteractionPenalty& pen = grid.penalty;
  const MatrixXd design = stacked_design(prep, sel_m, sel_i, pen.d, pen.D_I);
  const double tau = grid.tau(fit.opt_tau_index);
  const double lambda = fit.opt_lambda;
  const std::vector<MatrixXd>& inverses =
      y_penalty_inv[static_cast<std::size_t>(fit.opt_kappa_index)];
  const int k = fit.opt_K;
  const MatrixXd whitened =
      cal_R_trans_inv(design, weight_list, pen, sel_m.size(), sel_i.size(), tau);
  double total = 0.0;
  for (std::size_t f = 0; f < prep.folds.splits.size(); ++f) {
    poll_interrupt();
    const FoldDesign part = split_fold_design(whitened, prep.folds.splits[f]);
    const FoldScores s =
        fold_scores(prep.Pi_train(f), part, lambda, design_spectrum(part.train), k);
    const Index n_tr = s.train.rows();
    const MatrixXd cross =
        response_cross(y_settings.projection, prep.Y_train(f), with_intercept(s.train, n_tr));
    const MatrixXd coef = coefficient_rows(y_settings.basis, inverses, cross);
    total += prediction_errors(with_intercept(s.test, n_tr), prep.Y_valid(f), coef)(k - 1);
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Stepwise selection
// ---------------------------------------------------------------------------------------------
bool admissible(const VectorXi& main_index, const VectorXi& inter_index, const MatrixXi& inter_mat,
                const std::vector<EffectFlags>& history) {
  if (main_index.sum() + inter_index.sum() == 0) return false;
  for (const EffectFlags& h : history) {
    if (h.main == main_index && h.inter == inter_index) return false;
  }
  for (Index r = 0; r < inter_index.size(); ++r) {
    if (inter_index(r) == 1 &&
        (main_index(inter_mat(r, 0)) == 0 || main_index(inter_mat(r, 1)) == 0)) {
      return false;
    }
  }
  return true;
}

StepChange choose_change(const VectorXd& main_errors, const VectorXd& inter_errors) {
  auto smallest = [](const VectorXd& e, Index& at) {
    RunningMin m;
    at = 0;
    for (Index j = 0; j < e.size(); ++j) {
      if (m.offer(e(j))) at = j;
    }
    return m;
  };
  StepChange change;
  Index main_at = 0;
  Index inter_at = 0;
  const RunningMin e_m = smallest(main_errors, main_at);
  const RunningMin e_i = smallest(inter_errors, inter_at);
  if (!e_i.found() && !e_m.found()) {
    change.stop = true;
  } else if (e_i.value > e_m.value) {
    change.main = true;
    change.index = main_at;
  } else {
    change.index = inter_at;
  }
  return change;
}

namespace {

// "<label> 1 3" (the 1-based predictor row in the matrix library's print format) or
// "<empty>"; then "<inter_label>" and one "(j,k)" line per interaction, or "<inter_empty>".
void report_effects(std::ostream& out, const VectorXi& main_index, const VectorXi& inter_index,
                    const MatrixXi& inter_mat, const char* main_label, const char* main_empty,
                    const char* inter_label, const char* inter_empty) {
  if (main_index.sum() > 0) {
    const VectorXi numbers = extract(index_range(main_index.size()), main_index).array() + 1;
    out << main_label << " " << numbers.transpose() << std::endl;
  } else {
    out << main_empty << std::endl;
  }
  if (inter_index.sum() > 0) {
    out << inter_label << std::endl;
    for (Index r = 0; r < inter_index.size(); ++r) {
      if (inter_index(r) != 1) continue;
      out << "(" << inter_mat(r, 0) + 1 << "," << inter_mat(r, 1) + 1 << ")" << std::endl;
    }
  } else {
    out << inter_empty << std::endl;
  }
}

}  // namespace

EffectFlags stepwise_selection(const InteractionData& prep, const InteractionGrid& grid,
                               const PenaltyInverses& y_penalty_inv,
                               const ResponseSettings& y_settings, int max_comp, double stop_ratio,
                               std::ostream& out) {
  constexpr int kMaxSteps = 20;
  const std::string separator = std::string(66, '#') + " ";
  const MatrixXi& inter_mat = prep.inter_mat;
  EffectFlags current{VectorXi::Ones(grid.p), VectorXi::Zero(inter_mat.rows())};
  EffectFlags best{VectorXi(0), VectorXi(0)};
  std::vector<EffectFlags> history;
  // No best model yet: the first report shows 1e+20 as the best error, as it always has.
  RunningMin best_error;
  for (int step = 0; step < kMaxSteps; ++step) {
    out << separator << std::endl;
    out << "Step  " << step + 1 << std::endl;
    out << "** CV procedure for calculation of CV error** " << std::endl;
    const InteractionFit fit =
        cv_over_tau(prep, unit_weights(current.main.sum(), current.inter.sum()), grid,
                    y_penalty_inv, y_settings, current.main, current.inter, max_comp, stop_ratio);
    const double error = fit.min_error;
    history.push_back(current);
    out << "min_cv_error " << (best_error.found() ? best_error.value : 1e20) << std::endl;
    out << "current_cv_error " << error << std::endl;
    if (!best_error.offer(error)) break;
    best = current;
    out << "** determine effects added or removed from the current model ** " << std::endl;

    // One candidate per flag; +Inf marks a candidate that is not scored, so that no finite
    // error is mistaken for it.
    auto score = [&](const VectorXi& main, const VectorXi& inter) {
      if (!admissible(main, inter, inter_mat, history)) return kNoError;
      return cv_with_fixed_params(prep, fit, unit_weights(main.sum(), inter.sum()), grid,
                                  y_penalty_inv, y_settings, main, inter);
    };
    VectorXd main_errors(current.main.size());
    for (Index j = 0; j < current.main.size(); ++j) {
      VectorXi main = current.main;
      main(j) = 1 - main(j);
      main_errors(j) = score(main, current.inter);
    }
    VectorXd inter_errors(current.inter.size());
    for (Index u = 0; u < current.inter.size(); ++u) {
      VectorXi inter = current.inter;
      inter(u) = 1 - inter(u);
      inter_errors(u) = score(current.main, inter);
    }
    const StepChange change = choose_change(main_errors, inter_errors);
    if (change.stop) break;
    VectorXi& flags = change.main ? current.main : current.inter;
    flags(change.index) = 1 - flags(change.index);
    report_effects(out, current.main, current.inter, inter_mat,
                   "the main effecs after this step=", "the main effecs after this step is empty!",
                   "the interaction effecs after this step",
                   "the interaction effecs after this step is empty!");
  }
  out << separator << std::endl;
  report_effects(out, best.main, best.inter, inter_mat, "finally selected main effecs",
                 "finally selected main effecs is empty", "finally selected interation effecs=",
                 "finally selected interation effecs is empty!");
  out << separator << std::endl;
  return best;
}

// ---------------------------------------------------------------------------------------------
// Adaptive constants
// ---------------------------------------------------------------------------------------------
VectorXd response_multipliers(const InteractionFit& fit, const ConstMatRef& y_mat,
                              const ConstMatRef& projection, const ConstMatRef& size_mat,
                              const PenaltyInverses& y_penalty_inv, int max_comp) {
  MatrixXd scores = fit.opt_T;
  for (Index c = 0; c < scores.cols(); ++c) scores.col(c) /= scores.col(c).norm();
  const Index n_comp = scores.cols();
  const MatrixXd cross = response_cross(projection, y_mat, with_intercept(scores, scores.rows()));
  const std::vector<MatrixXd>& inverses =
      y_penalty_inv[static_cast<std::size_t>(fit.opt_kappa_index)];
  VectorXd sizes(n_comp + 1);
  for (Index c = 0; c <= n_comp; ++c) {
    const VectorXd v = inverses[static_cast<std::size_t>(c)] * cross.col(c);
    sizes(c) = size_mat.size() == 0 ? 0.0 : v.dot(size_mat * v);
  }
  VectorXd a(max_comp + 1);
  for (Index c = 0; c <= max_comp; ++c) {
    a(c) = (1.0 / sizes(std::min(c, n_comp))) * sizes(0);
  }
  return a;
}

InteractionWeights effect_weights(const InteractionFit& fit, const InteractionPenalty& penalty,
                                  Index s_m, Index s_i) {
  InteractionWeights w = unit_weights(s_m, s_i);
  if (s_m + s_i <= 1) return w;
  require(s_m >= 1,
          "adaptive weights: at least one main effect is needed as reference when "
          "several interactions are selected");
  const MatrixXd& z = fit.opt_z;
  const VectorXd relative = fit.opt_max_value / fit.opt_max_value.maxCoeff();
  // Weighted sum over components of |z_c^T P z_c| on one block of rows.
  auto block_size = [&](Index start, Index height, const MatrixXd& p) {
    double s = 0.0;
    for (Index c = 0; c < z.cols(); ++c) {
      const VectorXd zc = z.col(c).segment(start, height);
      s += relative(c) * std::abs(zc.dot(p * zc));
    }
    return s;
  };
  const Index d = penalty.d;
  const double r0 = block_size(0, d, penalty.P0);
  const double r1 = block_size(0, d, penalty.P1);
  for (Index j = 1; j < s_m; ++j) {
    w.main(j, 0) = r0 / (block_size(j * d, d, penalty.P0) + 1e-6 * r0);
    w.main(j, 1) = r1 / (block_size(j * d, d, penalty.P1) + 1e-6 * r1);
  }
  for (Index k = 0; k < s_i; ++k) {
    const Index start = s_m * d + k * penalty.D_I;
    w.inter(k, 0) = r0 / (block_size(start, penalty.D_I, penalty.Q[0]) + 1e-6 * r0);
    for (int e = 1; e < 4; ++e) {
      w.inter(k, e) = r1 / (block_size(start, penalty.D_I, penalty.Q[e]) + 1e-6 * r1);
    }
  }
  return w;
}

// ---------------------------------------------------------------------------------------------
// Coefficient functions and prediction of a fitted model
// ---------------------------------------------------------------------------------------------
namespace {

// Response coefficient rows of a fit on `basis`, from its unit-norm scores.
MatrixXd fitted_coefficient_rows(const FittedInteraction& fit, const ConstMatRef& scores,
                                 const ConstMatRef& y_mat, const ConstMatRef& projection,
                                 const ConstMatRef& basis) {
  const MatrixXd cross = response_cross(projection, y_mat, with_intercept(scores, scores.rows()));
  return coefficient_rows(basis, fit.inverses, cross);
}

}  // namespace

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
    g(c) = 1.0 / scores.col(c).norm();
    scores.col(c) *= g(c);
  }
  const MatrixXd cf = fitted_coefficient_rows(fit, scores, y_mat, projection, out_basis);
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
    out.intercept -= (w_j.transpose() * basis_mean) / static_cast<double>(x.cols());
  }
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
      const MatrixXd m = Eigen::Map<const MatrixXd>(w_c.data(), c_b.rows(), c_a.rows()).transpose();
      const MatrixXd s1 = c_a.transpose() * m * c_b;
      surfaces.push_back(f_a.transpose() * m * f_b);
      const MatrixXd xs = x_a * s1;
      const double q = (xs.array() * x_b.array()).sum() / static_cast<double>(x_a.cols()) /
                       static_cast<double>(x_b.cols());
      out.intercept(c) -= q / static_cast<double>(n);
    }
    out.coef_inter.push_back(std::move(surfaces));
  }
  return out;
}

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
  normalise_scores(scores, scores_new);
  const MatrixXd cf = fitted_coefficient_rows(fit, scores, y_mat, projection, out_basis);
  return with_intercept(scores_new, scores.rows()) * cf;
}

}  // namespace qv

// =============================================================================================
// Registered routines: read and check the host lists, run the fit, build the result lists.
// =============================================================================================
namespace {

using namespace qv;

// Host-list elements are numbered as R numbers them ([[1]] is the first) in messages.
std::vector<MatrixXd> read_matrices(const Rcpp::List& list, int pos, int count, const char* arg,
                                    const char* what) {
  const Rcpp::List inner =
      list_list(list, pos, tfm::format("argument '%s'[[%i]]", arg, pos + 1));
  require(inner.size() >= count, "argument '%s'[[%i]] (%s): expected %i matrices, got %i", arg,
          pos + 1, what, count, static_cast<int>(inner.size()));
  return list_mats(inner, count);
}

void check_flags(const VectorXi& flags, Index expected, const char* arg) {
  require(flags.size() == expected, "argument '%s': expected %i flags, got %i", arg, expected,
          flags.size());
  for (Index j = 0; j < flags.size(); ++j) {
    require(flags(j) == 0 || flags(j) == 1, "argument '%s': entry %i is %s, flags must be 0 or 1",
            arg, j + 1, int_text(flags(j)));
  }
}

// The data of a call: curves, response, effect bases and folds, all shapes checked.
struct CallData {
  std::vector<MatrixXd> x;
  MatrixXd y;
  std::vector<MatrixXd> main_bases;   // A_i, x_param_list[[4]]
  std::vector<MatrixXd> inter_bases;  // C_i, x_param_list[[7]]
  std::vector<FoldSplit> folds;
};

CallData read_data(const Rcpp::List& x_list, MatrixXd y_mat, const Rcpp::List& x_param_list,
                   const Rcpp::List& fold_list) {
  CallData data;
  require(y_mat.rows() >= 1 && y_mat.cols() >= 1,
          "argument 'y_mat': expected at least one row and one column, got %i x %i", y_mat.rows(),
          y_mat.cols());
  const Index n = y_mat.rows();
  const int p = static_cast<int>(x_list.size());
  require(p >= 1, "argument 'x_list': expected at least one predictor matrix");
  data.x = list_mats(x_list);
  data.main_bases = read_matrices(x_param_list, 3, p, "x_param_list", "main-effect bases");
  data.inter_bases = read_matrices(x_param_list, 6, p, "x_param_list", "interaction bases");
  for (int i = 0; i < p; ++i) {
    const MatrixXd& x = data.x[static_cast<std::size_t>(i)];
    require(x.rows() == n,
            "argument 'x_list'[[%i]]: expected %i rows (the rows of 'y_mat'), got %i", i + 1, n,
            x.rows());
    require(data.main_bases[static_cast<std::size_t>(i)].cols() == x.cols(),
            "argument 'x_param_list'[[4]][[%i]]: expected %i columns (the grid of "
            "'x_list'[[%i]]), got %i",
            i + 1, x.cols(), i + 1, data.main_bases[static_cast<std::size_t>(i)].cols());
    require(data.inter_bases[static_cast<std::size_t>(i)].cols() == x.cols(),
            "argument 'x_param_list'[[7]][[%i]]: expected %i columns (the grid of "
            "'x_list'[[%i]]), got %i",
            i + 1, x.cols(), i + 1, data.inter_bases[static_cast<std::size_t>(i)].cols());
  }
  data.folds = folds_from_list(fold_list, n);
  data.y = std::move(y_mat);
  return data;
}

// d and D_I, the first two entries of [[6]], truncated to integers.
void read_block_sizes(const Rcpp::List& xp, const char* arg, Index& d, Index& d_inter) {
  const VectorXd sizes = list_vec(xp, 5);
  require(sizes.size() >= 2,
          "argument '%s'[[6]]: expected the two block sizes (d, D_I), got %i values", arg,
          sizes.size());
  for (Index e = 0; e < 2; ++e) {
    require(std::isfinite(sizes(e)) && sizes(e) >= 0 && sizes(e) < 1e9,
            "argument '%s'[[6]]: block size %i must be a non-negative number, got %s", arg, e + 1,
            sizes(e));
  }
  d = static_cast<int>(sizes(0));
  d_inter = static_cast<int>(sizes(1));
}

// The settings of one cross-validation: p, n, the lambda and tau grids, block sizes and
// penalty parts.
InteractionGrid read_grid(const Rcpp::List& xp, const char* arg) {
  InteractionGrid g;
  g.p = Rcpp::as<int>(list_elt(xp, 0));
  g.lambda = list_vec(xp, 1);
  g.n = Rcpp::as<int>(list_elt(xp, 2));
  read_block_sizes(xp, arg, g.penalty.d, g.penalty.D_I);
  g.penalty.arg = arg;
  const std::vector<MatrixXd> p = read_matrices(xp, 4, 2, arg, "main-effect penalties");
  g.penalty.P0 = p[0];
  g.penalty.P1 = p[1];
  g.penalty.Q = read_matrices(xp, 7, 4, arg, "interaction penalties");
  g.tau = list_vec(xp, 8);
  return g;
}

// Checks that a grid fits the data and the selected effects.
// `role` says why an effect is checked ("is selected", "is a candidate").
void check_model(const InteractionGrid& g, const CallData& data, const VectorXi& main_index,
                 const VectorXi& inter_index, const char* arg, const char* role = "is selected") {
  const int p = static_cast<int>(data.x.size());
  require(g.p == p, "argument '%s'[[1]] (p): expected %i (the length of 'x_list'), got %s", arg, p,
          int_text(g.p));
  require(g.n == data.y.rows(), "argument '%s'[[3]] (n): expected %i (the rows of 'y_mat'), got %s",
          arg, data.y.rows(), int_text(g.n));
  const MatrixXi pairs = pair_table(p);
  check_flags(main_index, p, "main_index");
  check_flags(inter_index, pairs.rows(), "inter_index");
  const Index s_m = main_index.sum();
  const Index s_i = inter_index.sum();
  require(s_m + s_i >= 1, "arguments 'main_index' and 'inter_index': no effect is selected");
  const InteractionPenalty& pen = g.penalty;
  for (int i = 0; i < p; ++i) {
    if (main_index(i) != 1) continue;
    const Index rows = data.main_bases[static_cast<std::size_t>(i)].rows();
    require(rows == pen.d,
            "argument 'x_param_list'[[4]][[%i]]: main effect %i %s, its basis has %i rows but "
            "'%s'[[6]] gives d = %i",
            i + 1, i + 1, role, rows, arg, pen.d);
  }
  for (Index r = 0; r < pairs.rows(); ++r) {
    if (inter_index(r) != 1) continue;
    const int j = pairs(r, 0);
    const int k = pairs(r, 1);
    const Index size = data.inter_bases[static_cast<std::size_t>(j)].rows() *
                       data.inter_bases[static_cast<std::size_t>(k)].rows();
    require(size == pen.D_I,
            "argument 'x_param_list'[[7]]: interaction (%i,%i) %s, its bases give %i rows but "
            "'%s'[[6]] gives D_I = %i",
            j + 1, k + 1, role, size, arg, pen.D_I);
  }
  if (s_m > 0) {
    for (int e = 0; e < 2; ++e) {
      const MatrixXd& m = e == 0 ? pen.P0 : pen.P1;
      require(m.rows() == pen.d && m.cols() == pen.d,
              "argument '%s'[[5]][[%i]]: expected a %i x %i matrix, got %i x %i", arg, e + 1, pen.d,
              pen.d, m.rows(), m.cols());
    }
  }
  if (s_i > 0) {
    for (int e = 0; e < 4; ++e) {
      const MatrixXd& m = pen.Q[static_cast<std::size_t>(e)];
      require(m.rows() == pen.D_I && m.cols() == pen.D_I,
              "argument '%s'[[8]][[%i]]: expected a %i x %i matrix, got %i x %i", arg, e + 1,
              pen.D_I, pen.D_I, m.rows(), m.cols());
    }
  }
}

// Response side of the fixed-effects fits: kappa grid, B, H and the penalty parts M0, M1.
struct ResponseInput {
  ResponseSettings settings;
  MatrixXd m0, m1;
};

ResponseInput read_response(const Rcpp::List& yp, Index m_y) {
  ResponseInput r;
  r.settings.kappa = list_vec(yp, 1);
  r.settings.basis = list_mat(yp, 3);
  r.settings.projection = list_mat(yp, 5);
  const std::vector<MatrixXd> m = read_matrices(yp, 6, 2, "y_param_list", "response penalties");
  r.m0 = m[0];
  r.m1 = m[1];
  const Index q = r.settings.projection.rows();
  require_cols("argument 'y_param_list'[[6]] (H)", r.settings.projection.cols(), m_y);
  require(r.settings.basis.rows() == q && r.settings.basis.cols() == m_y,
          "argument 'y_param_list'[[4]] (B): expected a %i x %i matrix like H, got %i x %i", q, m_y,
          r.settings.basis.rows(), r.settings.basis.cols());
  for (int e = 0; e < 2; ++e) {
    const MatrixXd& mat = e == 0 ? r.m0 : r.m1;
    require(mat.rows() == q && mat.cols() == q,
            "argument 'y_param_list'[[7]][[%i]]: expected a %i x %i matrix, got %i x %i", e + 1, q,
            q, mat.rows(), mat.cols());
  }
  return r;
}

Rcpp::List vectors_to_list(const std::vector<VectorXd>& v) {
  Rcpp::List out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = Rcpp::wrap(v[i]);
  return out;
}

Rcpp::List inverses_to_list(const PenaltyInverses& inv) {
  Rcpp::List out(inv.size());
  for (std::size_t l = 0; l < inv.size(); ++l) out[l] = mats_to_list(inv[l]);
  return out;
}

// Values and indices of a fit that found no setting are NA in R.
SEXP na_or(int index) { return Rcpp::wrap(index < 0 ? NA_INTEGER : index); }
SEXP na_or(double value) { return Rcpp::wrap(std::isnan(value) ? NA_REAL : value); }

Rcpp::List fit_to_list(const InteractionFit& f) {
  using Rcpp::Named;
  return Rcpp::List::create(
      Named("inter_mat") = f.inter_mat, Named("main_index") = f.main_index,
      Named("inter_index") = f.inter_index, Named("min_error") = f.min_error,
      Named("opt_K") = f.opt_K, Named("opt_lambda") = na_or(f.opt_lambda),
      Named("opt_lambda_index") = na_or(f.opt_lambda_index), Named("opt_tau") = na_or(f.opt_tau),
      Named("opt_tau_index") = na_or(f.opt_tau_index), Named("opt_kappa") = na_or(f.opt_kappa),
      Named("opt_kappa_index") = na_or(f.opt_kappa_index), Named("opt_T") = f.opt_T,
      Named("opt_z") = f.opt_z, Named("opt_max_value") = f.opt_max_value,
      Named("G_mean_main_list") = vectors_to_list(f.G_mean_main_list),
      Named("G_mean_inter_list") = vectors_to_list(f.G_mean_inter_list));
}

Rcpp::List fixed_effects_result(const InteractionFit& fit, const PenaltyInverses& inv) {
  return Rcpp::List::create(Rcpp::Named("fit_cv_fix_effects") = fit_to_list(fit),
                            Rcpp::Named("y_penalty_inv") = inverses_to_list(inv));
}

void announce_first_stage() {
  Rcpp::Rcout << "**CV procedure for nonadaptive fitting**" << std::endl;
  Rcpp::Rcout << "**(used to determine the adaptive constants)**" << std::endl;
}

// Adds y_min + (y_max - y_min) t_c^2 to column c, t_c = c / (m_y - 1) (1 for a single column),
// so that the adaptive sizes of the response curves are taken away from zero.
void shift_response(MatrixXd& y) {
  const Index m_y = y.cols();
  const double y_min = y.minCoeff();
  const double y_max = y.maxCoeff();
  for (Index c = 0; c < m_y; ++c) {
    const double t = m_y == 1 ? 1.0 : static_cast<double>(c) / static_cast<double>(m_y - 1);
    y.col(c).array() += y_min + (y_max - y_min) * t * t;
  }
}

template <typename M>
bool all_finite(const M& m) {
  return m.array().isFinite().all();
}

}  // namespace

Rcpp::List C_cv_fix_effects(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                            Eigen::VectorXi main_index, Eigen::VectorXi inter_index,
                            Rcpp::List x_param_list, Rcpp::List y_param_list, Rcpp::List fold_list,
                            int max_comp, double stop_ratio) {
  (void)spare_list;
  const CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid = read_grid(x_param_list, "x_param_list");
  check_model(grid, data, main_index, inter_index, "x_param_list");
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());

  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  const InteractionWeights weights = unit_weights(main_index.sum(), inter_index.sum());
  const PenaltyInverses inv = response_penalty_inverses(
      response.m0, response.m1, response.settings.kappa, VectorXd::Ones(max_comp + 1));
  announce_first_stage();
  const InteractionFit fit = cv_over_tau(prep, weights, grid, inv, response.settings, main_index,
                                         inter_index, max_comp, stop_ratio);
  return fixed_effects_result(fit, inv);
}

Rcpp::List C_cv_fix_effects_adaptive(Rcpp::List spare_list, Rcpp::List x_list,
                                     Eigen::MatrixXd y_mat, Eigen::VectorXi main_index,
                                     Eigen::VectorXi inter_index, Rcpp::List x_param_list_stage1,
                                     Rcpp::List x_param_list, Rcpp::List y_param_list,
                                     Rcpp::List fold_list, int max_comp, double stop_ratio) {
  (void)spare_list;
  CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid1 = read_grid(x_param_list_stage1, "x_param_list_stage1");
  check_model(grid1, data, main_index, inter_index, "x_param_list_stage1");
  const InteractionGrid grid2 = read_grid(x_param_list, "x_param_list");
  check_model(grid2, data, main_index, inter_index, "x_param_list");
  const Index s_m = main_index.sum();
  const Index s_i = inter_index.sum();
  require(!(s_m == 0 && s_i >= 2),
          "arguments 'main_index' and 'inter_index': adaptive weights are relative to the first "
          "main effect, so at least one main effect must be selected with several interactions");
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());
  const MatrixXd size_mat = list_mat(y_param_list, 4);
  const Index q = response.settings.projection.rows();
  require(size_mat.size() == 0 || (size_mat.rows() == q && size_mat.cols() == q),
          "argument 'y_param_list'[[5]]: expected an empty or a %i x %i matrix, got %i x %i", q, q,
          size_mat.rows(), size_mat.cols());

  shift_response(data.y);
  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  InteractionWeights weights = unit_weights(s_m, s_i);
  PenaltyInverses inv = response_penalty_inverses(response.m0, response.m1, response.settings.kappa,
                                                  VectorXd::Ones(max_comp + 1));
  announce_first_stage();
  const InteractionFit fit1 = cv_over_tau(prep, weights, grid1, inv, response.settings, main_index,
                                          inter_index, max_comp, stop_ratio);
  require(fit1.opt_K >= 1,
          "adaptive fit: the first-stage cross-validation found no finite error, so the "
          "adaptive constants cannot be derived");

  const VectorXd multipliers =
      response_multipliers(fit1, data.y, response.settings.projection, size_mat, inv, max_comp);
  require(all_finite(multipliers),
          "adaptive fit: the response multipliers are not finite ('y_param_list'[[5]] must give "
          "every fitted coefficient curve a positive size)");
  inv = response_penalty_inverses(response.m0, response.m1, response.settings.kappa, multipliers);
  weights = effect_weights(fit1, grid2.penalty, s_m, s_i);
  require(all_finite(weights.main) && all_finite(weights.inter),
          "adaptive fit: the effect weights derived from the first-stage fit are not finite");

  Rcpp::Rcout << "**CV procedure for adaptive fitting**" << std::endl;
  const InteractionFit fit2 = cv_over_tau(prep, weights, grid2, inv, response.settings, main_index,
                                          inter_index, max_comp, stop_ratio);
  return fixed_effects_result(fit2, inv);
}

// =============================================================================================
// Stepwise selection, coefficient functions and prediction.
// =============================================================================================
namespace {

// Read by name, with the host binding's messages for a list without names or a missing name.
SEXP named_elt(const Rcpp::List& list, const char* name) {
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) throw Rcpp::index_out_of_bounds("Object was created without names.");
  for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
}

// The curves a fitted model is applied to: p matrices with a common number of rows (`rows`,
// or that of the first when negative), on the grids of the bases of the effects they enter.
std::vector<MatrixXd> read_curves(const Rcpp::List& curves, const FittedInteraction& fit,
                                  Index rows, const char* arg) {
  const int p = static_cast<int>(fit.main_bases.size());
  require(curves.size() == p, "argument '%s': expected %i predictor matrices, got %i", arg, p,
          static_cast<int>(curves.size()));
  std::vector<MatrixXd> x = list_mats(curves);
  if (rows < 0) rows = x[0].rows();
  std::vector<Index> grid(static_cast<std::size_t>(p), -1);  // columns the model needs
  for (Index j = 0; j < fit.sel_m.size(); ++j) {
    const int i = fit.sel_m(j);
    grid[static_cast<std::size_t>(i)] = fit.main_bases[static_cast<std::size_t>(i)].cols();
  }
  for (Index k = 0; k < fit.sel_i.size(); ++k) {
    for (int e = 0; e < 2; ++e) {
      const int i = fit.inter_mat(fit.sel_i(k), e);
      const Index cols = fit.inter_bases[static_cast<std::size_t>(i)].cols();
      Index& g = grid[static_cast<std::size_t>(i)];
      // Both bases of a predictor are applied to the same curves.
      require(g < 0 || g == cols,
              "argument 'x_param_list'[[7]][[%i]]: expected %i columns (as 'x_param_list'[[4]][[%i]], "
              "the training grid of predictor %i), got %i",
              i + 1, g, i + 1, i + 1, cols);
      g = cols;
    }
  }
  for (int i = 0; i < p; ++i) {
    const MatrixXd& m = x[static_cast<std::size_t>(i)];
    require(m.rows() == rows, "argument '%s'[[%i]]: expected %i rows, got %i", arg, i + 1, rows,
            m.rows());
    const Index cols = grid[static_cast<std::size_t>(i)];
    require(cols < 0 || m.cols() == cols,
            "argument '%s'[[%i]]: expected %i columns (the training grid of predictor %i), got %i",
            arg, i + 1, cols, i + 1, m.cols());
  }
  return x;
}

// A fit list of the fixed-effects routines with the settings of its effects, checked against
// each other and against the training response (n rows; H with q rows).
FittedInteraction read_fitted(const Rcpp::List& fit, const Rcpp::List& xp,
                              const Rcpp::List& y_penalty_inv, Index n, Index q, bool prediction) {
  FittedInteraction f;
  const int p = Rcpp::as<int>(list_elt(xp, 0));
  require(p >= 1 && p != NA_INTEGER,
          "argument 'x_param_list'[[1]] (p): expected at least 1, got %s", int_text(p));
  f.n_x = Rcpp::as<int>(list_elt(xp, 2));
  require(f.n_x == n, "argument 'x_param_list'[[3]] (n): expected %i (the rows of 'y_mat'), got %s",
          n, int_text(f.n_x));
  f.main_bases = read_matrices(xp, 3, p, "x_param_list", "main-effect bases");
  read_block_sizes(xp, "x_param_list", f.d, f.D_I);
  f.inter_bases = read_matrices(xp, 6, p, "x_param_list", "interaction bases");
  (void)list_vec(xp, 8);
  if (!prediction) {
    f.main_out = read_matrices(xp, 10, p, "x_param_list", "main-effect output bases");
    f.inter_out = read_matrices(xp, 11, p, "x_param_list", "interaction output bases");
  }

  f.inter_mat = Rcpp::as<MatrixXi>(named_elt(fit, "inter_mat"));
  require(f.inter_mat.cols() == 2, "argument 'fit', 'inter_mat': expected 2 columns, got %i",
          f.inter_mat.cols());
  for (Index r = 0; r < f.inter_mat.rows(); ++r) {
    for (int e = 0; e < 2; ++e) {
      const int i = f.inter_mat(r, e);
      require(i >= 0 && i < p,
              "argument 'fit', 'inter_mat': row %i names predictor %s, not one of 0..%i", r + 1,
              int_text(i), p - 1);
    }
  }
  const VectorXi main_index = Rcpp::as<VectorXi>(named_elt(fit, "main_index"));
  const VectorXi inter_index = Rcpp::as<VectorXi>(named_elt(fit, "inter_index"));
  check_flags(main_index, p, "fit$main_index");
  check_flags(inter_index, f.inter_mat.rows(), "fit$inter_index");
  f.sel_m = extract(index_range(p), main_index);
  f.sel_i = extract(index_range(f.inter_mat.rows()), inter_index);
  f.opt_z = Rcpp::as<MatrixXd>(named_elt(fit, "opt_z"));
  f.opt_T = Rcpp::as<MatrixXd>(named_elt(fit, "opt_T"));
  const int kappa_index = Rcpp::as<int>(named_elt(fit, "opt_kappa_index"));

  const Index rows = f.sel_m.size() * f.d + f.sel_i.size() * f.D_I;
  require(f.opt_z.rows() == rows,
          "argument 'fit', 'opt_z': the selected effects need %i rows, got %i", rows,
          f.opt_z.rows());
  require(f.opt_T.rows() == n,
          "argument 'fit', 'opt_T': expected %i rows (the rows of 'y_mat'), got %i", n,
          f.opt_T.rows());
  require(f.opt_T.cols() == f.opt_z.cols(),
          "argument 'fit': 'opt_T' has %i columns but 'opt_z' has %i", f.opt_T.cols(),
          f.opt_z.cols());
  for (Index j = 0; j < f.sel_m.size(); ++j) {
    const std::size_t i = static_cast<std::size_t>(f.sel_m(j));
    require(f.main_bases[i].rows() == f.d,
            "argument 'x_param_list'[[4]][[%i]]: main effect %i is in the fit, its basis has %i "
            "rows but 'x_param_list'[[6]] gives d = %i",
            i + 1, i + 1, f.main_bases[i].rows(), f.d);
    if (!prediction) {
      require(f.main_out[i].rows() == f.d,
              "argument 'x_param_list'[[11]][[%i]]: expected %i rows (d), got %i", i + 1, f.d,
              f.main_out[i].rows());
    }
  }
  for (Index k = 0; k < f.sel_i.size(); ++k) {
    const std::size_t a = static_cast<std::size_t>(f.inter_mat(f.sel_i(k), 0));
    const std::size_t b = static_cast<std::size_t>(f.inter_mat(f.sel_i(k), 1));
    const Index size = f.inter_bases[a].rows() * f.inter_bases[b].rows();
    require(size == f.D_I,
            "argument 'x_param_list'[[7]]: interaction (%i,%i) is in the fit, its bases give %i "
            "rows but 'x_param_list'[[6]] gives D_I = %i",
            a + 1, b + 1, size, f.D_I);
    if (prediction) continue;
    for (const std::size_t i : {a, b}) {
      require(
          f.inter_out[i].rows() == f.inter_bases[i].rows(),
          "argument 'x_param_list'[[12]][[%i]]: expected %i rows (as 'x_param_list'[[7]][[%i]]), "
          "got %i",
          i + 1, f.inter_bases[i].rows(), i + 1, f.inter_out[i].rows());
    }
  }

  const int slots = static_cast<int>(f.opt_T.cols()) + 1;
  require(kappa_index != NA_INTEGER && kappa_index >= 0 && kappa_index < y_penalty_inv.size(),
          "argument 'y_penalty_inv': has %i entries, the fit's kappa index %s is not among them",
          static_cast<int>(y_penalty_inv.size()), int_text(kappa_index));
  const Rcpp::List inverses = list_list(
      y_penalty_inv, kappa_index, tfm::format("argument 'y_penalty_inv'[[%i]]", kappa_index + 1));
  require(inverses.size() >= slots,
          "argument 'y_penalty_inv'[[%i]]: has %i matrices, the fit's %i components need %i",
          kappa_index + 1, static_cast<int>(inverses.size()), slots - 1, slots);
  f.inverses = list_mats(inverses, slots);
  for (int t = 0; t < slots; ++t) {
    const MatrixXd& m = f.inverses[static_cast<std::size_t>(t)];
    require(m.rows() == q && m.cols() == q,
            "argument 'y_penalty_inv'[[%i]][[%i]]: expected a %i x %i matrix, got %i x %i",
            kappa_index + 1, t + 1, q, q, m.rows(), m.cols());
  }

  if (prediction) {
    // only the entries of the selected effects are read
    const Rcpp::List main_means = Rcpp::as<Rcpp::List>(
        host_list_arg(named_elt(fit, "G_mean_main_list"), "argument 'fit', 'G_mean_main_list'"));
    for (Index j = 0; j < f.sel_m.size(); ++j) {
      f.main_means.push_back(list_vec(main_means, f.sel_m(j)));
      require(f.main_means.back().size() == f.d,
              "argument 'fit', 'G_mean_main_list'[[%i]]: expected length %i (d), got %i",
              f.sel_m(j) + 1, f.d, f.main_means.back().size());
    }
    if (f.sel_i.size() > 0) {
      const Rcpp::List inter_means = Rcpp::as<Rcpp::List>(host_list_arg(
          named_elt(fit, "G_mean_inter_list"), "argument 'fit', 'G_mean_inter_list'"));
      for (Index k = 0; k < f.sel_i.size(); ++k) {
        f.inter_means.push_back(list_vec(inter_means, f.sel_i(k)));
        require(f.inter_means.back().size() == f.D_I,
                "argument 'fit', 'G_mean_inter_list'[[%i]]: expected length %i (D_I), got %i",
                f.sel_i(k) + 1, f.D_I, f.inter_means.back().size());
      }
    }
  }
  return f;
}

// H (q x m_y) and the output basis (q x m_out); element [[4]] must hold a matrix.
void read_output_response(const Rcpp::List& yp, Index m_y, MatrixXd& projection,
                          MatrixXd& out_basis) {
  (void)list_mat(yp, 3);
  projection = list_mat(yp, 5);
  out_basis = list_mat(yp, 7);
  require_cols("argument 'y_param_list'[[6]] (H)", projection.cols(), m_y);
  require_rows("argument 'y_param_list'[[8]] (output basis)", out_basis.rows(), projection.rows());
}

}  // namespace

Rcpp::List C_stepwise_adaptive(Rcpp::List spare_list, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                               Rcpp::List x_param_list, Rcpp::List spare_param_list,
                               Rcpp::List y_param_list, Rcpp::List fold_list, int max_comp,
                               double stop_ratio) {
  (void)spare_list;
  const CallData data = read_data(x_list, std::move(y_mat), x_param_list, fold_list);
  const InteractionGrid grid = read_grid(x_param_list, "x_param_list");
  // every main effect starts in the model and every interaction is a candidate
  const int p = static_cast<int>(data.x.size());
  check_model(grid, data, VectorXi::Ones(p), VectorXi::Ones(p * (p + 1) / 2), "x_param_list",
              "is a candidate");
  (void)list_vec(spare_param_list, 8);
  max_comp = capped_max_comp(max_comp, data.y.rows());
  const ResponseInput response = read_response(y_param_list, data.y.cols());

  const InteractionData prep =
      calculate_G_and_Y(data.x, data.y, data.main_bases, data.inter_bases, data.folds);
  const PenaltyInverses inv = response_penalty_inverses(
      response.m0, response.m1, response.settings.kappa, VectorXd::Ones(max_comp + 1));
  const EffectFlags best =
      stepwise_selection(prep, grid, inv, response.settings, max_comp, stop_ratio, Rcpp::Rcout);
  return Rcpp::List::create(Rcpp::Named("opt_main_index") = best.main,
                            Rcpp::Named("opt_inter_index") = best.inter,
                            Rcpp::Named("inter_mat") = prep.inter_mat);
}

Rcpp::List C_find_coef_ff_interaction(Rcpp::List fit, Rcpp::List x_list, Eigen::MatrixXd y_mat,
                                      Rcpp::List x_param_list, Rcpp::List y_param_list,
                                      Rcpp::List y_penalty_inv) {
  MatrixXd projection, out_basis;
  read_output_response(y_param_list, y_mat.cols(), projection, out_basis);
  const FittedInteraction f =
      read_fitted(fit, x_param_list, y_penalty_inv, y_mat.rows(), projection.rows(), false);
  const std::vector<MatrixXd> x = read_curves(x_list, f, y_mat.rows(), "x_list");
  const InteractionCoefficients c = find_coef_ff_interaction(f, x, y_mat, projection, out_basis);
  MatrixXi pairs(f.sel_i.size(), 2);
  for (Index k = 0; k < f.sel_i.size(); ++k) pairs.row(k) = f.inter_mat.row(f.sel_i(k));
  Rcpp::List surfaces(c.coef_inter.size());
  for (std::size_t k = 0; k < c.coef_inter.size(); ++k) surfaces[k] = mats_to_list(c.coef_inter[k]);
  return Rcpp::List::create(
      Rcpp::Named("intercept") = c.intercept, Rcpp::Named("main_effects") = f.sel_m,
      Rcpp::Named("coef_main") = mats_to_list(c.coef_main), Rcpp::Named("inter_effects") = pairs,
      Rcpp::Named("coef_inter") = surfaces);
}

Eigen::MatrixXd C_pred_ff_inter(Rcpp::List fit, Eigen::MatrixXd y_mat, Rcpp::List x_list_new,
                                Rcpp::List x_param_list, Rcpp::List y_param_list,
                                Rcpp::List y_penalty_inv) {
  MatrixXd projection, out_basis;
  read_output_response(y_param_list, y_mat.cols(), projection, out_basis);
  const FittedInteraction f =
      read_fitted(fit, x_param_list, y_penalty_inv, y_mat.rows(), projection.rows(), true);
  const std::vector<MatrixXd> x_new = read_curves(x_list_new, f, -1, "x_list_new");
  return pred_ff_inter(f, x_new, y_mat, projection, out_basis);
}
