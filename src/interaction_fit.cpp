// Function-on-function models with main and pairwise interaction effects: design blocks,
// blockwise penalty whitening, the fold error, cross-validation over the tuning grid and the
// fixed-effects fits (plain and adaptive).
#include "common.h"

#include <cmath>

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
  for (const FoldSplit& fold : folds) {
    out.Y_valid_list.push_back(select_rows(y_mat, fold.test));
    out.Y_train_list.push_back(select_rows(y_mat, fold.train));
    out.Pi_train_list.push_back(response_gram(out.Y_train_list.back()));
  }
  out.folds = std::move(folds);
  return out;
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
  for (Index j = 0; j < s_m; ++j) {
    const MatrixXd m = w.main(j, 0) * pen.P0 + (w.main(j, 1) * tau) * pen.P1;
    factors.emplace_back(m);
  }
  for (Index k = 0; k < s_i; ++k) {
    const MatrixXd m =
        w.inter(k, 0) * pen.Q[0] +
        tau * (w.inter(k, 1) * pen.Q[1] + w.inter(k, 2) * pen.Q[2] + w.inter(k, 3) * pen.Q[3]);
    factors.emplace_back(m);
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

// The projected cross products H Y^T Z of a fold's training part.
MatrixXd training_cross(const ResponseSettings& ys, const ConstMatRef& y_tr,
                        const ConstMatRef& z_tr) {
  const MatrixXd yz = y_tr.transpose() * z_tr;
  return ys.projection * yz;
}

}  // namespace

MatrixXd get_cv_error_ff_interaction(const ConstMatRef& T_tr, const ConstMatRef& T_va,
                                     const ConstMatRef& Y_tr, const ConstMatRef& Y_va,
                                     const ResponseSettings& y_settings,
                                     const PenaltyInverses& y_penalty_inv) {
  const MatrixXd z_tr = with_intercept(T_tr, T_tr.rows());
  const MatrixXd z_va = with_intercept(T_va, T_tr.rows());
  const MatrixXd cross = training_cross(y_settings, Y_tr, z_tr);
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
namespace {

struct FoldScores {
  MatrixXd train;  // n_tr x k, unit columns
  MatrixXd valid;  // n_va x k, same column factors
};

// Exactly `count` components on a fold's training part, with the validation scores.
FoldScores fold_scores(const ResponseGram& gram, const FoldDesign& part, double lambda, int count) {
  const Components comps = extract_fixed_components(gram, std::sqrt(lambda), part.train, count);
  const Index n_tr = part.train.cols();
  FoldScores s;
  s.train = comps.beta.topRows(n_tr);
  s.valid =
      std::pow(lambda, -0.5) * (part.test.transpose() * comps.beta.bottomRows(part.train.rows()));
  normalise_scores(s.train, s.valid);
  return s;
}

struct FullFit {
  MatrixXd scores;   // n x k
  MatrixXd weights;  // D x k, unwhitened
  VectorXd max_value;
};

}  // namespace

GridChoice choose_setting(const std::vector<MatrixXd>& errors) {
  GridChoice choice;
  RunningMin local;
  for (std::size_t l = 0; l < errors.size(); ++l) {
    const MatrixMin m = first_min(errors[l]);
    if (local.offer(m.value)) {
      choice.value = m.value;
      choice.lambda_index = static_cast<int>(l);
      choice.kappa_index = static_cast<int>(m.row);
      choice.n_comp = static_cast<int>(m.col + 1);
    }
  }
  return choice;
}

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
  const Index n = design.cols();

  InteractionFit fit;
  fit.inter_mat = prep.inter_mat;
  fit.main_index = main_index;
  fit.inter_index = inter_index;
  fit.G_mean_main_list = prep.G_mean_main_list;
  fit.G_mean_inter_list = prep.G_mean_inter_list;
  fit.opt_T.resize(n, 0);
  fit.opt_z.resize(design.rows(), 0);
  fit.opt_max_value.resize(0);
  RunningMin best;

  const Index n_lambda = grid.lambda.size();
  for (Index a = 0; a < grid.tau.size(); ++a) {
    const double tau = grid.tau(a);
    const MatrixXd whitened = cal_R_trans_inv(design, weight_list, pen, s_m, s_i, tau);

    std::vector<FullFit> full(static_cast<std::size_t>(n_lambda));
    for (Index l = 0; l < n_lambda; ++l) {
      const double lambda = grid.lambda(l);
      const Components comps =
          extract_components(prep.Pi, std::sqrt(lambda), whitened, max_comp, stop_ratio);
      FullFit& f = full[static_cast<std::size_t>(l)];
      f.scores = comps.beta.topRows(n);
      f.weights = cal_R_inv(comps.beta.bottomRows(design.rows()), weight_list, pen, s_m, s_i, tau) *
                  std::pow(lambda, -0.5);
      f.max_value = comps.max_value;
    }

    std::vector<MatrixXd> errors(static_cast<std::size_t>(n_lambda));
    for (std::size_t f = 0; f < prep.folds.size(); ++f) {
      const FoldDesign part = split_fold_design(whitened, prep.folds[f]);
      for (Index l = 0; l < n_lambda; ++l) {
        const int count = static_cast<int>(full[static_cast<std::size_t>(l)].scores.cols());
        const FoldScores s = fold_scores(prep.Pi_train_list[f], part, grid.lambda(l), count);
        const MatrixXd e =
            get_cv_error_ff_interaction(s.train, s.valid, prep.Y_train_list[f],
                                        prep.Y_valid_list[f], y_settings, y_penalty_inv);
        MatrixXd& sum = errors[static_cast<std::size_t>(l)];
        if (f == 0) {
          sum = e;
        } else {
          sum += e;
        }
      }
    }

    const GridChoice choice = choose_setting(errors);
    if (best.offer(choice.value)) {
      const FullFit& f = full[static_cast<std::size_t>(choice.lambda_index)];
      const Index k = choice.n_comp;
      fit.min_error = choice.value;
      fit.opt_K = choice.n_comp;
      fit.opt_lambda = grid.lambda(choice.lambda_index);
      fit.opt_lambda_index = choice.lambda_index;
      fit.opt_tau = tau;
      fit.opt_tau_index = static_cast<int>(a);
      fit.opt_kappa = y_settings.kappa(choice.kappa_index);
      fit.opt_kappa_index = choice.kappa_index;
      fit.opt_T = f.scores.leftCols(k);
      fit.opt_z = f.weights.leftCols(k);
      fit.opt_max_value = f.max_value.head(k);
    }
  }
  return fit;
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
  const MatrixXd z = with_intercept(scores, scores.rows());
  const MatrixXd yz = y_mat.transpose() * z;
  const MatrixXd cross = projection * yz;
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

}  // namespace qv

// =============================================================================================
// Registered routines: read and check the host lists, run the fit, build the result lists.
// =============================================================================================
namespace {

using namespace qv;

// Host-list elements are numbered as R numbers them ([[1]] is the first) in messages.
std::vector<MatrixXd> read_matrices(const Rcpp::List& list, int pos, int count, const char* arg,
                                    const char* what) {
  const Rcpp::List inner = list_list(list, pos);
  require(inner.size() >= count, "argument '%s'[[%i]] (%s): expected %i matrices, got %i", arg,
          pos + 1, what, count, static_cast<int>(inner.size()));
  return list_mats(inner, count);
}

void check_flags(const VectorXi& flags, Index expected, const char* arg) {
  require(flags.size() == expected, "argument '%s': expected %i flags, got %i", arg, expected,
          flags.size());
  for (Index j = 0; j < flags.size(); ++j) {
    require(flags(j) == 0 || flags(j) == 1, "argument '%s': entry %i is %s, flags must be 0 or 1",
            arg, j + 1, flags(j) == NA_INTEGER ? std::string("NA") : std::to_string(flags(j)));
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

// The settings of one cross-validation: p, n, the lambda and tau grids, block sizes and
// penalty parts.
InteractionGrid read_grid(const Rcpp::List& xp, const char* arg) {
  InteractionGrid g;
  g.p = Rcpp::as<int>(list_elt(xp, 0));
  g.lambda = list_vec(xp, 1);
  g.n = Rcpp::as<int>(list_elt(xp, 2));
  const VectorXd sizes = list_vec(xp, 5);
  require(sizes.size() >= 2,
          "argument '%s'[[6]]: expected the two block sizes (d, D_I), got %i values", arg,
          sizes.size());
  for (Index e = 0; e < 2; ++e) {
    require(std::isfinite(sizes(e)) && sizes(e) >= 0 && sizes(e) < 1e9,
            "argument '%s'[[6]]: block size %i must be a non-negative number, got %s", arg, e + 1,
            sizes(e));
  }
  g.penalty.d = static_cast<int>(sizes(0));
  g.penalty.D_I = static_cast<int>(sizes(1));
  const std::vector<MatrixXd> p = read_matrices(xp, 4, 2, arg, "main-effect penalties");
  g.penalty.P0 = p[0];
  g.penalty.P1 = p[1];
  g.penalty.Q = read_matrices(xp, 7, 4, arg, "interaction penalties");
  g.tau = list_vec(xp, 8);
  return g;
}

// Checks that a grid fits the data and the selected effects.
void check_model(const InteractionGrid& g, const CallData& data, const VectorXi& main_index,
                 const VectorXi& inter_index, const char* arg) {
  const int p = static_cast<int>(data.x.size());
  require(g.p == p, "argument '%s'[[1]] (p): expected %i (the length of 'x_list'), got %i", arg, p,
          g.p);
  require(g.n == data.y.rows(), "argument '%s'[[3]] (n): expected %i (the rows of 'y_mat'), got %i",
          arg, data.y.rows(), g.n);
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
            "argument 'x_param_list'[[4]][[%i]]: main effect %i is selected, its basis has %i "
            "rows but '%s'[[6]] gives d = %i",
            i + 1, i + 1, rows, arg, pen.d);
  }
  for (Index r = 0; r < pairs.rows(); ++r) {
    if (inter_index(r) != 1) continue;
    const int j = pairs(r, 0);
    const int k = pairs(r, 1);
    const Index size = data.inter_bases[static_cast<std::size_t>(j)].rows() *
                       data.inter_bases[static_cast<std::size_t>(k)].rows();
    require(size == pen.D_I,
            "argument 'x_param_list'[[7]]: interaction (%i,%i) is selected, its bases give %i "
            "rows but '%s'[[6]] gives D_I = %i",
            j + 1, k + 1, size, arg, pen.D_I);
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
  require_at_least("argument 'max_comp'", max_comp, 1);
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
  require_at_least("argument 'max_comp'", max_comp, 1);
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
          "adaptive fit: the first-stage cross-validation found no error below 1e20, so the "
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
