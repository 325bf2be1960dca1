// Interaction models, design blocks: effect coefficients, face-splitting products, per-fold
// responses and the stacked design of the selected effects.
#include "interaction_design.h"

#include "design.h"

namespace qv {

// Lists pairs with j <= k, a predictor paired with itself included. For p = 3 the rows are (0,0),
// (0,1), (0,2), (1,1), (1,2), (2,2); sel_i refers to these row numbers.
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

// Columns are observations and must agree in number. Row a * l_k + b holds the product of row a of
// u_j and row b of u_k: columns (2, 3) and (5, 7) give (10, 14, 15, 21). The coefficient surfaces
// are unpacked by this order.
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
    // The marginals stay uncentred, because an interaction block is centred only after the product
    // is formed.
    marginal.push_back(basis_coefficients(inter_bases[i], x_list[i]));
    MatrixXd w = basis_coefficients(main_bases[i], x_list[i]);
    out.G_mean_main_list.push_back(centre_and_scale(w));
    out.G_main_list.push_back(std::move(w));
  }
  for (Index r = 0; r < out.inter_mat.rows(); ++r) {
    // Blocks are appended in pair table order, so a row number of inter_mat also indexes the
    // interaction lists.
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
  // The move must follow the loop, which still reads the folds.
  out.folds = std::move(folds);
  return out;
}

// Keeps the values whose flag is 1, in order: (4, 7, 9) with flags (1, 0, 1) gives (4, 9). Values
// past the last flag are ignored, and no set flag gives an empty vector.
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

// Stacks main blocks first, then interactions, each in selection order; slices of opt_z assume the
// same layout. With two main effects, d = 5 and D_I = 25, the second interaction starts at row 35.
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

}  // namespace qv
