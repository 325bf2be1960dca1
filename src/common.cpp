// Host-list access, argument checks and the fold machinery shared by the cross-validated fits.
#include "common.h"

#include <algorithm>
#include <cmath>

namespace qv {

void require_rows(const char* what, Index got, Index expected) {
  require(got == expected, "%s: expected %i rows, got %i", what, expected, got);
}

void require_cols(const char* what, Index got, Index expected) {
  require(got == expected, "%s: expected %i columns, got %i", what, expected, got);
}

void require_square(const char* what, Index rows, Index cols) {
  require(rows == cols, "%s: expected a square matrix, got %i x %i", what, rows, cols);
}

void require_nonempty(const char* what, Index size) {
  require(size > 0, "%s: must not be empty", what);
}

void require_at_least(const char* what, double value, double bound) {
  require(value >= bound, "%s: must be at least %s, got %s", what, bound, value);
}

std::string int_text(int value) {
  return value == NA_INTEGER ? std::string("NA") : std::to_string(value);
}

void require_int_at_least(const char* what, int value, int bound) {
  require(value != NA_INTEGER && value >= bound, "%s: must be at least %i, got %s", what, bound,
          int_text(value));
}

int component_cap(int max_comp, Index n_obs) {
  return static_cast<int>(std::min<Index>(std::max(max_comp, 0), std::max<Index>(n_obs, 1)));
}

int capped_max_comp(int max_comp, Index n_obs) {
  require_int_at_least("argument 'max_comp'", max_comp, 1);
  return component_cap(max_comp, n_obs);
}

// ---------------------------------------------------------------------------------------------
// Host lists
// ---------------------------------------------------------------------------------------------
SEXP list_elt(const Rcpp::List& list, int pos) {
  const R_xlen_t extent = list.size();
  if (pos < 0 || pos >= extent) {
    throw Rcpp::index_out_of_bounds("Index out of bounds: [index=%i; extent=%i].", pos,
                                    static_cast<int>(extent));
  }
  return VECTOR_ELT(list, pos);
}

Rcpp::List list_list(const Rcpp::List& list, int pos) {
  return Rcpp::as<Rcpp::List>(list_elt(list, pos));
}

MatrixXd list_mat(const Rcpp::List& list, int pos) {
  return Rcpp::as<MatrixXd>(list_elt(list, pos));
}

VectorXd list_vec(const Rcpp::List& list, int pos) {
  return Rcpp::as<VectorXd>(list_elt(list, pos));
}

VectorXi list_ivec(const Rcpp::List& list, int pos) {
  return Rcpp::as<VectorXi>(list_elt(list, pos));
}

std::vector<MatrixXd> list_mats(const Rcpp::List& list, int count) {
  std::vector<MatrixXd> out;
  out.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) out.push_back(list_mat(list, i));
  return out;
}

std::vector<MatrixXd> list_mats(const Rcpp::List& list) {
  return list_mats(list, static_cast<int>(list.size()));
}

Rcpp::List mats_to_list(const std::vector<MatrixXd>& mats) {
  Rcpp::List out(mats.size());
  for (std::size_t i = 0; i < mats.size(); ++i) out[i] = Rcpp::wrap(mats[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Folds
// ---------------------------------------------------------------------------------------------
std::vector<FoldSplit> folds_from_rows(const std::vector<std::vector<Index>>& test_rows, Index n,
                                       const char* arg) {
  require(!test_rows.empty(), "argument '%s': at least one fold is required", arg);
  std::vector<FoldSplit> folds;
  folds.reserve(test_rows.size());
  std::vector<char> in_test(static_cast<std::size_t>(n));
  for (std::size_t f = 0; f < test_rows.size(); ++f) {
    std::fill(in_test.begin(), in_test.end(), 0);
    FoldSplit fold;
    fold.test = test_rows[f];
    for (Index row : fold.test) {
      char& seen = in_test[static_cast<std::size_t>(row)];
      require(!seen, "argument '%s', fold %i: row %i is repeated", arg, f + 1, row + 1);
      seen = 1;
    }
    for (Index r = 0; r < n; ++r) {
      if (!in_test[static_cast<std::size_t>(r)]) fold.train.push_back(r);
    }
    require(!fold.train.empty(), "argument '%s', fold %i: leaves no training rows", arg, f + 1);
    folds.push_back(std::move(fold));
  }
  return folds;
}

std::vector<FoldSplit> folds_from_list(const Rcpp::List& fold_list, Index n, const char* arg) {
  std::vector<std::vector<Index>> test_rows(static_cast<std::size_t>(fold_list.size()));
  for (int f = 0; f < fold_list.size(); ++f) {
    const VectorXi rows = list_ivec(fold_list, f);
    for (Index i = 0; i < rows.size(); ++i) {
      const int row = rows(i);
      require(row != NA_INTEGER && row >= 1 && row <= n,
              "argument '%s', fold %i: row %s is outside 1..%i", arg, f + 1, int_text(row), n);
      test_rows[static_cast<std::size_t>(f)].push_back(row - 1);
    }
  }
  return folds_from_rows(test_rows, n, arg);
}

std::vector<FoldSplit> folds_from_indicator(const MatrixXi& fold_mat, Index n, const char* arg) {
  require(fold_mat.rows() == n, "argument '%s': expected %i rows (one per observation), got %i",
          arg, n, fold_mat.rows());
  std::vector<std::vector<Index>> test_rows(static_cast<std::size_t>(fold_mat.cols()));
  for (Index f = 0; f < fold_mat.cols(); ++f) {
    for (Index r = 0; r < n; ++r) {
      const int flag = fold_mat(r, f);
      require(flag == 0 || flag == 1,
              "argument '%s', fold %i: entries must be 0 or 1, row %i holds %s", arg, f + 1, r + 1,
              int_text(flag));
      if (flag == 1) test_rows[static_cast<std::size_t>(f)].push_back(r);
    }
  }
  return folds_from_rows(test_rows, n, arg);
}

MatrixXd select_rows(const ConstMatRef& m, const std::vector<Index>& rows) {
  // Column by column: the copy then writes contiguously and reads within one column at a time
  // (a row of a column-major matrix touches one cache line per column).
  MatrixXd out(static_cast<Index>(rows.size()), m.cols());
  for (Index j = 0; j < m.cols(); ++j) {
    const double* src = m.col(j).data();
    double* dst = out.col(j).data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = src[rows[i]];
  }
  return out;
}

MatrixXd select_cols(const ConstMatRef& m, const std::vector<Index>& cols) {
  MatrixXd out(m.rows(), static_cast<Index>(cols.size()));
  for (std::size_t i = 0; i < cols.size(); ++i) out.col(static_cast<Index>(i)) = m.col(cols[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Design preparation
// ---------------------------------------------------------------------------------------------
MatrixXd basis_coefficients(const ConstMatRef& basis, const ConstMatRef& curves) {
  MatrixXd coef = basis * curves.transpose();
  return coef / static_cast<double>(curves.cols());
}

VectorXd centre_and_scale(MatrixXd& coef) {
  const VectorXd mean = coef.rowwise().mean();
  coef.colwise() -= mean;
  coef /= std::sqrt(static_cast<double>(coef.cols()));
  return mean;
}

SmootherFactors response_smoother_factors(const ConstMatRef& y, const ConstMatRef& phi,
                                          const ConstMatRef& j0, const ConstMatRef& j2,
                                          const ConstVecRef& kappa) {
  SmootherFactors out;
  out.y_phi = y * phi.transpose();
  const double n_cols = static_cast<double>(y.cols());
  for (Index l = 0; l < kappa.size(); ++l) {
    const Eigen::LDLT<MatrixXd> ldlt(j0 + kappa(l) * j2);
    MatrixXd solved = ldlt.solve(phi);  // (J0 + kappa J2)^-1 Phi
    out.right.push_back(solved / n_cols);
  }
  return out;
}

MatrixXd whitening_inverse(const ConstMatRef& j0, const ConstMatRef& j2, double tau) {
  const MatrixXd penalty = j0 + tau * j2;
  const Eigen::LLT<MatrixXd> llt(penalty);
  const MatrixXd upper = llt.matrixU();
  return upper.triangularView<Eigen::Upper>().solve(MatrixXd::Identity(upper.rows(), upper.cols()));
}

MatrixXd apply_blockwise(const ConstMatRef& stacked, const ConstMatRef& block, Index n_blocks,
                         bool transpose) {
  const Index q = block.cols();
  MatrixXd out = MatrixXd::Zero(stacked.rows(), stacked.cols());
  for (Index k = 0; k < n_blocks; ++k) {
    if (transpose) {
      out.middleRows(k * q, q).noalias() = block.transpose() * stacked.middleRows(k * q, q);
    } else {
      out.middleRows(k * q, q).noalias() = block * stacked.middleRows(k * q, q);
    }
  }
  return out;
}

FoldDesign split_fold_design(const ConstMatRef& design, const FoldSplit& fold) {
  FoldDesign out{select_cols(design, fold.train), select_cols(design, fold.test)};
  const VectorXd mean = out.train.rowwise().mean();
  const double scale = std::sqrt(static_cast<double>(design.cols())) /
                       std::sqrt(static_cast<double>(fold.train.size()));
  out.test.colwise() -= mean;
  out.test *= scale;
  out.train.colwise() -= mean;
  out.train *= scale;
  return out;
}

void normalise_scores(Eigen::Ref<MatrixXd> train, Eigen::Ref<MatrixXd> test) {
  for (Index c = 0; c < train.cols(); ++c) {
    const double s = train.col(c).norm();
    train.col(c) /= s;
    test.col(c) /= s;
  }
}

MatrixMin first_min(const ConstMatRef& m) {
  MatrixMin best;
  for (Index c = 0; c < m.cols(); ++c) {
    for (Index r = 0; r < m.rows(); ++r) {
      if (m(r, c) < best.value) {
        best.value = m(r, c);
        best.row = r;
        best.col = c;
      }
    }
  }
  return best;
}

}  // namespace qv
