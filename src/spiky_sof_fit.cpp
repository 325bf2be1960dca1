// Spiky scalar-on-function fit: wide weighted wavelet designs are replaced by their triangular
// QR factors, and a level-weighted ridge regression is cross-validated over alpha, lambda, the
// level cutoff, the shift and the lower bound of the level weights.
#include "spiky_sof_fit.h"

#include "cv_select.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qv {

namespace {

// Relative pivot threshold (against the largest input column norm) and absolute threshold on
// the part of a pivot column below the diagonal.
constexpr double kRankTolerance = 1e-12;
constexpr double kReducedTolerance = 1e-12;

struct Elimination {
  MatrixXd w;                     // the reduced work copy, columns back in input order
  Index rank = 0;
  std::vector<VectorXd> vectors;  // Householder vector of each step (empty: no reflection)
};

Elimination householder_eliminate(const ConstMatRef& a, bool keep_vectors) {
  const Index m = a.rows();
  const Index n = a.cols();
  Elimination out;
  out.w = a;
  MatrixXd& w = out.w;
  // Largest column norm; a non-finite norm makes every threshold below fail, so the
  // elimination stops before its first step.
  double c = 0.0;
  for (Index j = 0; j < n; ++j) {
    const double nrm = a.col(j).norm();
    if (std::isnan(nrm) || nrm > c) c = nrm;
    if (std::isnan(c)) break;
  }
  std::vector<std::pair<Index, Index>> swaps;
  for (Index i = 0; i < n; ++i) {
    const Index rows = m - i;
    double u = rows > 0 ? w.col(i).tail(rows).norm() : 0.0;
    Index pivot = i;
    for (Index j = i + 1; j < n && rows > 0; ++j) {
      const double nrm = w.col(j).tail(rows).norm();
      if (nrm > u) {
        u = nrm;
        pivot = j;
      }
    }
    if (!(u > c * kRankTolerance)) break;
    if (pivot != i) {
      w.col(i).swap(w.col(pivot));
      swaps.emplace_back(i, pivot);
    }
    VectorXd v = w.col(i).tail(rows);
    if (v.tail(rows - 1).norm() > kReducedTolerance) {
      v(0) = v(0) > 0.0 ? v(0) + u : v(0) - u;
      v /= v.norm();
      auto block = w.bottomRightCorner(rows, n - i);
      const Eigen::RowVectorXd vt_block = v.transpose() * block;
      block.noalias() -= (2.0 * v) * vt_block;
      if (keep_vectors) out.vectors.push_back(std::move(v));
    } else if (keep_vectors) {
      out.vectors.emplace_back();
    }
    out.rank = i + 1;
  }
  for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) w.col(it->first).swap(w.col(it->second));
  return out;
}

}  // namespace

MatrixXd QR_house(const ConstMatRef& a) {
  Elimination e = householder_eliminate(a, false);
  return e.w.topRows(e.rank);
}

QrFactors QR_full(const ConstMatRef& a) {
  Elimination e = householder_eliminate(a, true);
  const Index m = a.rows();
  const Index r = e.rank;
  QrFactors out;
  out.R = e.w.topRows(r);
  // Q = H_0 ... H_(r-1) applied to the first r columns of the identity (the only ones kept).
  out.Q = MatrixXd::Identity(m, r);
  for (Index i = r - 1; i >= 0; --i) {
    const VectorXd& v = e.vectors[static_cast<std::size_t>(i)];
    if (v.size() == 0) continue;
    auto rows = out.Q.bottomRows(m - i);
    const Eigen::RowVectorXd vt_rows = v.transpose() * rows;
    rows.noalias() -= (2.0 * v) * vt_rows;
  }
  return out;
}

VectorXd level_weights(const VectorXi& levels, double alpha, double shift, double lower_bound) {
  VectorXd w(levels.size());
  for (Index q = 0; q < levels.size(); ++q) {
    const double g = static_cast<double>(levels(q));
    const double level_term = std::pow(2.0, 2.0 * alpha * (g - std::exp(-(g - shift) / alpha)));
    w(q) = std::pow(level_term + lower_bound, -0.5);
  }
  return w;
}

MatrixXd cv_fix_level(const ConstMatRef& design_mat, const ConstVecRef& y_vec,
                      const ConstVecRef& alpha_grid, const ConstVecRef& lambda_grid,
                      const VectorXi& level_vec, const std::vector<FoldSplit>& folds,
                      double shift, double lower_bound) {
  const Index n = design_mat.rows();
  require_rows("cv_fix_level: y_vec", y_vec.size(), n);
  require(level_vec.size() == design_mat.cols(),
          "cv_fix_level: expected %i level labels (one per design column), got %i",
          design_mat.cols(), level_vec.size());
  MatrixXd cv_error = MatrixXd::Zero(alpha_grid.size(), lambda_grid.size());
  for (Index i = 0; i < alpha_grid.size(); ++i) {
    const VectorXd w = level_weights(level_vec, alpha_grid(i), shift, lower_bound);
    const MatrixXd z = w.asDiagonal() * design_mat.transpose();
    // A weighted design that is not finite (alpha = 0 makes labels below the shift 0 * inf)
    // would stop the factorization at rank 0 and pass for a fit predicting 0: mark the row.
    if (!z.allFinite()) {
      cv_error.row(i).setConstant(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const MatrixXd r = QR_house(z);
    for (const FoldSplit& fold : folds) {
      MatrixXd r_tr = select_cols(r, fold.train);
      MatrixXd r_te = select_cols(r, fold.test);
      VectorXd y_tr(static_cast<Index>(fold.train.size()));
      VectorXd y_te(static_cast<Index>(fold.test.size()));
      for (std::size_t s = 0; s < fold.train.size(); ++s) y_tr(static_cast<Index>(s)) = y_vec(fold.train[s]);
      for (std::size_t s = 0; s < fold.test.size(); ++s) y_te(static_cast<Index>(s)) = y_vec(fold.test[s]);
      const VectorXd mu = r_tr.rowwise().mean();
      r_tr.colwise() -= mu;
      r_te.colwise() -= mu;
      const double y_bar = y_tr.mean();
      y_tr.array() -= y_bar;
      y_te.array() -= y_bar;
      const QrFactors f = QR_full(r_tr);
      const Index r2 = f.R.rows();
      // A design of rank 0 predicts 0; its empty factors never enter a product.
      const MatrixXd gram = r2 > 0 ? MatrixXd(f.R * f.R.transpose()) : MatrixXd();
      const VectorXd rhs = r2 > 0 ? VectorXd(f.R * y_tr) : VectorXd();
      for (Index k = 0; k < lambda_grid.size(); ++k) {
        VectorXd fitted = VectorXd::Zero(y_te.size());
        if (r2 > 0) {
          const MatrixXd system = gram + lambda_grid(k) * MatrixXd::Identity(r2, r2);
          const VectorXd coef = Eigen::LDLT<MatrixXd>(system).solve(rhs);
          const VectorXd beta = f.Q * coef;
          fitted = r_te.transpose() * beta;
        }
        cv_error(i, k) += (fitted - y_te).squaredNorm();
      }
    }
  }
  return cv_error;
}

bool LevelSearch::offer(double error, int candidate_level, double candidate_bound) {
  double threshold = best;
  if (found) {
    if (candidate_level > level && candidate_bound == lower_bound) {
      threshold = 0.95 * best;
    } else if (lower_bound > candidate_bound) {
      threshold = 0.95 * best;
    }
  }
  if (!(error < threshold)) return false;
  best = error;
  found = true;
  level = candidate_level;
  lower_bound = candidate_bound;
  return true;
}

SpikyResult fit_spiky_sof(const SpikyInput& in) {
  const int p = static_cast<int>(in.curves.size());
  const Index n = in.y_vec.size();
  const std::vector<VectorXd>& grids = in.grids;
  const std::vector<MatrixXd>& curves = in.curves;
  const VectorXd& y_vec = in.y_vec;
  const VectorXd& alpha_grid = in.alpha_grid;
  const VectorXd& lambda_grid = in.lambda_grid;
  const WaveletSettings& basis = in.basis;
  const VectorXd& bound_grid = in.bound_grid;
  const std::vector<FoldSplit>& folds = in.folds;
  SpikyResult out;

  // Raw designs, wavelet columns summed over their grid windows only.
  std::vector<MatrixXd> designs;
  for (int j = 0; j < p; ++j) {
    designs.push_back(wavelet_design(basis.tables, basis.max_level,
                                     grids[static_cast<std::size_t>(j)],
                                     curves[static_cast<std::size_t>(j)], true));
  }
  auto stacked_design = [&](int level) {
    const Index k = basis.boundaries(level);
    MatrixXd x(n, p * k);
    for (int j = 0; j < p; ++j) x.middleCols(j * k, k) = designs[static_cast<std::size_t>(j)].leftCols(k);
    return x;
  };
  auto stacked_labels = [&](int level) {
    const Index k = basis.boundaries(level);
    VectorXi g(p * k);
    for (int j = 0; j < p; ++j) g.segment(j * k, k) = basis.labels.head(k);
    return g;
  };

  // Search over lower bound, level cutoff and shift.
  LevelSearch search;
  MatrixXd error_mat;
  double opt_shift = 0.0;
  for (Index v = 0; v < bound_grid.size(); ++v) {
    for (int level = 1; level <= basis.max_level; ++level) {
      const MatrixXd x = stacked_design(level);
      const VectorXi labels = stacked_labels(level);
      for (int s = 1; s <= 2 * level - 1; ++s) {
        const double shift = 0.5 * s;
        MatrixXd e = cv_fix_level(x, y_vec, alpha_grid, lambda_grid, labels, folds, shift,
                                  bound_grid(v));
        if (search.offer(first_min(e).value, level, bound_grid(v))) {
          error_mat = std::move(e);
          opt_shift = shift;
        }
      }
    }
  }
  require(search.found,
          "c_cv_spiky_scalar_on_function: no tuning candidate gave a finite cross-validation "
          "error below 1e20");

  // Final ridge fit at the chosen setting.
  const int opt_level = search.level;
  const double opt_bound = search.lower_bound;
  const Index k = basis.boundaries(opt_level);
  const VectorXi opt_labels = stacked_labels(opt_level);
  MatrixXd x = stacked_design(opt_level);
  x.rowwise() -= x.colwise().mean();
  const MatrixMin best = first_min(error_mat);
  const double opt_alpha = alpha_grid(best.row);
  const double opt_lambda = lambda_grid(best.col);
  const VectorXd w = level_weights(opt_labels, opt_alpha, opt_shift, opt_bound);
  const MatrixXd z = w.asDiagonal() * x.transpose();
  const MatrixXd r = QR_house(z);
  const double y_bar = y_vec.mean();
  const VectorXd y_c = y_vec.array() - y_bar;
  VectorXd theta = VectorXd::Zero(z.rows());
  if (r.rows() > 0) {
    const MatrixXd g = r * r.transpose();
    const MatrixXd system = g * g + opt_lambda * g;
    const VectorXd solved = Eigen::LDLT<MatrixXd>(system).solve(r * y_c);
    theta = z * (r.transpose() * solved);
  }
  const VectorXd beta = w.cwiseProduct(theta);

  out.coef.assign(static_cast<std::size_t>(p), VectorXd());
  double mu = y_bar;
  for (int j = 0; j < p; ++j) {
    const VectorXd& t = grids[static_cast<std::size_t>(j)];
    const MatrixXd values = wavelet_basis_matrix(basis.tables, opt_level, t);
    const VectorXd cj = values.transpose() * beta.segment(j * k, k);
    const VectorXd x_bar = curves[static_cast<std::size_t>(j)].colwise().mean();
    mu -= x_bar.dot(cj) / static_cast<double>(t.size());
    out.coef[static_cast<std::size_t>(j)] = cj;
  }

  out.error_mat = std::move(error_mat);
  out.min_cv_error = best.value;
  out.opt_level = opt_level;
  out.opt_shift = opt_shift;
  out.opt_lower_bound = opt_bound;
  out.opt_level_vec = opt_labels;
  out.opt_alpha = opt_alpha;
  out.opt_lambda = opt_lambda;
  out.mu = mu;
  return out;
}

}  // namespace qv
