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
    poll_interrupt();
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
      poll_interrupt();
      MatrixXd r_tr = select_cols(r, fold.train);
      MatrixXd r_te = select_cols(r, fold.test);
      VectorXd y_tr(static_cast<Index>(fold.train.size()));
      VectorXd y_te(static_cast<Index>(fold.test.size()));
      for (std::size_t s = 0; s < fold.train.size(); ++s) y_tr(static_cast<Index>(s)) = y_vec(fold.train[s]);
      for (std::size_t s = 0; s < fold.test.size(); ++s) y_te(static_cast<Index>(s)) = y_vec(fold.test[s]);
      const VectorXd mu = row_means(r_tr);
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

namespace {

// Rows gathered per block: the fold reductions stream the design in blocks that stay in cache
// instead of copying a fold's rows.
constexpr Index kBlockRows = 512;

// out = rows[start .. start + out.rows()) of the design, less mu; column by column, so each
// column is read in increasing row order when the rows are.
void gather_centred(const ConstMatRef& design, const std::vector<Index>& rows, std::size_t start,
                    const VectorXd& mu, Eigen::Ref<MatrixXd> out) {
  for (Index q = 0; q < design.cols(); ++q) {
    const auto col = design.col(q);
    const double m = mu(q);
    for (Index s = 0; s < out.rows(); ++s) out(s, q) = col(rows[start + static_cast<std::size_t>(s)]) - m;
  }
}

// Householder QR of the given rows of the design (less mu) with the responses (less y_bar)
// alongside, block by block: each block is stacked under the triangular factor so far and the
// stack refactorized in place; rotated responses below the factor's rows are done with and only
// their squares are kept.
struct RowReduction {
  MatrixXd r;  // min(rows, P) x P, upper trapezoidal
  VectorXd g;  // the rotated responses beside r
  double beyond = 0.0;
};
RowReduction reduce_rows(const ConstMatRef& design, const std::vector<Index>& rows,
                         const VectorXd& mu, const ConstVecRef& y_vec, double y_bar,
                         MatrixXd& block, VectorXd& y_block) {
  const Index p = design.cols();
  const Index count = static_cast<Index>(rows.size());
  RowReduction out;
  Index m = 0;
  for (Index start = 0; start < count; start += kBlockRows) {
    const Index add = std::min(kBlockRows, count - start);
    gather_centred(design, rows, static_cast<std::size_t>(start), mu, block.middleRows(m, add));
    for (Index s = 0; s < add; ++s) {
      y_block(m + s) = y_vec(rows[static_cast<std::size_t>(start + s)]) - y_bar;
    }
    const Index stacked = m + add;
    Eigen::Ref<MatrixXd> stack = block.topRows(stacked);
    Eigen::HouseholderQR<Eigen::Ref<MatrixXd>> qr(stack);
    y_block.head(stacked).applyOnTheLeft(qr.householderQ().adjoint());
    const Index kept = std::min(stacked, p);
    out.beyond += y_block.segment(kept, stacked - kept).squaredNorm();
    block.topRows(kept).triangularView<Eigen::StrictlyLower>().setZero();
    m = kept;
  }
  out.r = block.topRows(m);
  out.g = y_block.head(m);
  return out;
}

FoldSystem fold_system(const ConstMatRef& design, const ConstVecRef& y_vec, const FoldSplit& fold,
                       MatrixXd& block, VectorXd& y_block) {
  const Index p = design.cols();
  const Index n_tr = static_cast<Index>(fold.train.size());
  const VectorXd zero = VectorXd::Zero(p);
  VectorXd mu = VectorXd::Zero(p);
  for (Index start = 0; start < n_tr; start += kBlockRows) {
    const Index rows = std::min(kBlockRows, n_tr - start);
    gather_centred(design, fold.train, static_cast<std::size_t>(start), zero, block.topRows(rows));
    mu += block.topRows(rows).colwise().sum().transpose();
  }
  double y_bar = 0.0;
  for (Index r : fold.train) y_bar += y_vec(r);
  mu /= static_cast<double>(n_tr);
  y_bar /= static_cast<double>(n_tr);

  FoldSystem out;
  RowReduction train = reduce_rows(design, fold.train, mu, y_vec, y_bar, block, y_block);
  out.r_train = std::move(train.r);
  out.g_train = std::move(train.g);
  RowReduction test = reduce_rows(design, fold.test, mu, y_vec, y_bar, block, y_block);
  out.r_test = std::move(test.r);
  out.g_test = std::move(test.g);
  const Index m = out.g_test.size();
  out.tail.resize(m + 1);
  out.tail(m) = test.beyond;
  for (Index j = m - 1; j >= 0; --j) out.tail(j) = out.tail(j + 1) + out.g_test(j) * out.g_test(j);
  return out;
}

}  // namespace

SmallSystems fold_systems(const ConstMatRef& design, const ConstVecRef& y_vec,
                          const std::vector<FoldSplit>& folds) {
  const Index p = design.cols();
  require_rows("fold_systems: y_vec", y_vec.size(), design.rows());
  SmallSystems out;
  out.column_max.resize(p);
  for (Index q = 0; q < p; ++q) {
    out.column_max(q) = design.rows() > 0 ? design.col(q).cwiseAbs().maxCoeff() : 0.0;
  }
  // Room for a block of rows under a full triangular factor.
  MatrixXd block(kBlockRows + p, p);
  VectorXd y_block(kBlockRows + p);
  for (const FoldSplit& fold : folds) {
    poll_interrupt();
    out.folds.push_back(fold_system(design, y_vec, fold, block, y_block));
  }
  return out;
}

SmallSystemWork::SmallSystemWork(Index width)
    : weighted(width, width), upper(width, width), gram(width, width), system(width, width),
      rhs(width), permuted(width), theta(width), resid(width), qr(width, width), ldlt(width) {}

MatrixXd cv_fix_level_small(const SmallSystems& systems, Index width,
                            const ConstVecRef& alpha_grid, const ConstVecRef& lambda_grid,
                            const VectorXi& level_vec, double shift, double lower_bound,
                            SmallSystemWork& work, std::vector<Index>& unsettled) {
  require(level_vec.size() == width && width <= systems.column_max.size(),
          "cv_fix_level_small: expected %i level labels (one per design column), got %i", width,
          level_vec.size());
  unsettled.clear();
  MatrixXd cv_error = MatrixXd::Zero(alpha_grid.size(), lambda_grid.size());
  for (Index i = 0; i < alpha_grid.size(); ++i) {
    poll_interrupt();
    const VectorXd w = level_weights(level_vec, alpha_grid(i), shift, lower_bound);
    // The QR route's weighted design w_q x_iq is finite exactly when the product with each
    // column's largest entry is (the design itself is finite).
    bool finite = true;
    for (Index q = 0; q < width; ++q) finite = finite && std::isfinite(w(q) * systems.column_max(q));
    if (!finite) {
      cv_error.row(i).setConstant(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    bool settled = true;
    for (const FoldSystem& f : systems.folds) {
      // diag(w) R_tr^T plays the part of the weighted, centred training design (its columns a
      // rotation of the training observations): the same column-pivoted QR, the same rank rule
      // against its largest column norm, and the ridge system R2 R2^T + lambda I.
      const Index m_tr = std::min(f.r_train.rows(), width);
      const Index m_te = std::min(f.r_test.rows(), width);
      work.weighted.resize(width, m_tr);
      work.weighted.noalias() = w.asDiagonal() * f.r_train.topLeftCorner(m_tr, width).transpose();
      if (!work.weighted.allFinite()) {
        settled = false;
        break;
      }
      double c = 0.0;
      for (Index j = 0; j < m_tr; ++j) c = std::max(c, work.weighted.col(j).norm());
      work.qr.compute(work.weighted);
      const auto& packed = work.qr.matrixQR();
      Index rank = 0;
      while (rank < std::min(width, m_tr) && std::abs(packed(rank, rank)) > c * kRankTolerance) ++rank;
      if (rank > 0) {
        work.upper = packed.topRows(rank).triangularView<Eigen::Upper>();
        work.gram.resize(rank, rank);
        work.gram.noalias() = work.upper * work.upper.transpose();
        work.permuted = work.qr.colsPermutation().transpose() * f.g_train.head(m_tr);
        work.rhs.resize(rank);
        work.rhs.noalias() = work.upper * work.permuted;
      }
      for (Index k = 0; k < lambda_grid.size(); ++k) {
        work.theta.setZero();
        if (rank > 0) {
          work.system = work.gram;
          work.system.diagonal().array() += lambda_grid(k);
          work.ldlt.compute(work.system);
          work.theta.head(rank) = work.ldlt.solve(work.rhs);
          work.theta.applyOnTheLeft(work.qr.householderQ());
        }
        work.theta.array() *= w.array();  // coefficients of the unweighted columns
        work.resid.head(m_te).noalias() = f.r_test.topLeftCorner(m_te, width) * work.theta;
        work.resid.head(m_te) -= f.g_test.head(m_te);
        cv_error(i, k) += work.resid.head(m_te).squaredNorm() + f.tail(m_te);
      }
    }
    if (!settled) {
      cv_error.row(i).setZero();
      unsettled.push_back(i);
    }
  }
  return cv_error;
}

bool small_systems_apply(const std::vector<FoldSplit>& folds, Index width,
                         const ConstVecRef& lambda_grid) {
  for (Index k = 0; k < lambda_grid.size(); ++k) {
    if (!(lambda_grid(k) > 0.0)) return false;
  }
  for (const FoldSplit& f : folds) {
    if (static_cast<Index>(f.train.size()) < 2 * width) return false;
  }
  return true;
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
  if (!std::isfinite(error) || !(error < threshold)) return false;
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

  // Raw designs, wavelet columns summed over their grid windows only, side by side in
  // level-major order: the first b[1] columns of every predictor, then the next level's columns
  // of every predictor, and so on, so that the stacked design of every level cutoff is a
  // leading block (in its own column order).
  const int max_level = basis.max_level;
  const Index k_max = basis.boundaries(max_level);
  auto position = [&](int j, Index s) {
    Index lo = 0;
    int l = 1;
    while (s >= basis.boundaries(l)) lo = basis.boundaries(l++);
    return p * lo + j * (basis.boundaries(l) - lo) + (s - lo);
  };
  MatrixXd design(n, p * k_max);
  VectorXi design_labels(p * k_max);
  for (int j = 0; j < p; ++j) {
    const MatrixXd d = wavelet_design(basis.tables, max_level, grids[static_cast<std::size_t>(j)],
                                      curves[static_cast<std::size_t>(j)], true);
    for (Index s = 0; s < k_max; ++s) {
      design.col(position(j, s)) = d.col(s);
      design_labels(position(j, s)) = basis.labels(s);
    }
  }
  auto stacked_design = [&](int level) {
    const Index k = basis.boundaries(level);
    MatrixXd x(n, p * k);
    for (int j = 0; j < p; ++j)
      for (Index s = 0; s < k; ++s) x.col(j * k + s) = design.col(position(j, s));
    return x;
  };
  auto stacked_labels = [&](int level) {
    const Index k = basis.boundaries(level);
    VectorXi g(p * k);
    for (int j = 0; j < p; ++j) g.segment(j * k, k) = basis.labels.head(k);
    return g;
  };

  // Levels whose designs the per-fold small systems serve; one reduction of the widest of them
  // serves all.
  std::vector<bool> small(static_cast<std::size_t>(max_level) + 1, false);
  Index small_width = 0;
  if (design.allFinite()) {
    for (int level = 1; level <= max_level; ++level) {
      const Index width = p * basis.boundaries(level);
      small[static_cast<std::size_t>(level)] = small_systems_apply(folds, width, lambda_grid);
      if (small[static_cast<std::size_t>(level)]) small_width = std::max(small_width, width);
    }
  }
  const SmallSystems systems = small_width > 0
                                   ? fold_systems(design.leftCols(small_width), y_vec, folds)
                                   : SmallSystems();

  // Search over lower bound, level cutoff and shift.
  LevelSearch search;
  MatrixXd error_mat;
  double opt_shift = 0.0;
  std::vector<Index> unsettled;
  for (Index v = 0; v < bound_grid.size(); ++v) {
    for (int level = 1; level <= max_level; ++level) {
      const bool by_systems = small[static_cast<std::size_t>(level)];
      const Index width = p * basis.boundaries(level);
      const MatrixXd x = by_systems ? MatrixXd() : stacked_design(level);
      const VectorXi labels = stacked_labels(level);
      const VectorXi labels_lm = design_labels.head(width);
      SmallSystemWork work(by_systems ? width : 0);
      for (int s = 1; s <= 2 * level - 1; ++s) {
        const double shift = 0.5 * s;
        MatrixXd e;
        if (by_systems) {
          e = cv_fix_level_small(systems, width, alpha_grid, lambda_grid, labels_lm, shift,
                                 bound_grid(v), work, unsettled);
          if (!unsettled.empty()) {
            const MatrixXd xs = stacked_design(level);
            for (Index i : unsettled) {
              e.row(i) = cv_fix_level(xs, y_vec, alpha_grid.segment(i, 1), lambda_grid, labels,
                                      folds, shift, bound_grid(v));
            }
          }
        } else {
          e = cv_fix_level(x, y_vec, alpha_grid, lambda_grid, labels, folds, shift,
                           bound_grid(v));
        }
        if (search.offer(first_min(e).value, level, bound_grid(v))) {
          error_mat = std::move(e);
          opt_shift = shift;
        }
      }
    }
  }
  require(search.found,
          "c_cv_spiky_scalar_on_function: no tuning candidate gave a finite cross-validation "
          "error");

  // Final ridge fit at the chosen setting.
  const int opt_level = search.level;
  const double opt_bound = search.lower_bound;
  const Index k = basis.boundaries(opt_level);
  const VectorXi opt_labels = stacked_labels(opt_level);
  const MatrixMin best = first_min(error_mat);
  const double opt_alpha = alpha_grid(best.row);
  const double opt_lambda = lambda_grid(best.col);
  const VectorXd w = level_weights(opt_labels, opt_alpha, opt_shift, opt_bound);
  MatrixXd z;
  {
    MatrixXd x = stacked_design(opt_level);
    design.resize(0, 0);  // only the chosen level's design is needed from here on
    x.rowwise() -= x.colwise().mean();
    z = w.asDiagonal() * x.transpose();
  }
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
