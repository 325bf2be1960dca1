// High-dimensional multiple scalar-on-function fit: group-sparse linear maximization, its
// constrained form, row orthonormalization, sequential components, the cross-validated fit and
// prediction.
#include "hd_msof_fit.h"

#include "cv_search.h"
#include "cv_select.h"
#include "design.h"
#include "hd_msof_structured.h"
#include "kernel.h"
#include "sparse_max.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>

namespace {

// Modified Gram-Schmidt on the rows, in row order.
template <typename Mat>
void orthonormalize_rows(Mat& rows) {
  const Eigen::Index k = rows.rows();
  // Without rows there is no row 0 to normalise, so this exit must come first.
  if (k == 0) return;
  rows.row(0) /= rows.row(0).norm();
  // Once row j is final, its direction is removed from all rows below before the next one is
  // normalised. For rows (3, 4) and (1, 0) the first becomes (0.6, 0.8), c is 0.6, the second
  // becomes (0.64, -0.48) and, after division by 0.8, (0.8, -0.6). The rows must be linearly
  // independent, since a row reduced to zero would be divided by a zero norm.
  for (Eigen::Index j = 0; j + 1 < k; ++j) {
    const Eigen::Index below = k - 1 - j;
    auto lower = rows.bottomRows(below);
    // The products are stored before lower is changed, so the update below works from fixed
    // coefficients.
    const Eigen::VectorXd c = lower * rows.row(j).transpose();
    lower.noalias() -= c * rows.row(j);
    rows.row(j + 1) /= rows.row(j + 1).norm();
  }
}

}  // namespace

// Works on its own copy of the argument and returns it, so the caller's matrix keeps its values.
Eigen::MatrixXd find_orth_basis(Eigen::MatrixXd row_mat) {
  orthonormalize_rows(row_mat);
  return row_mat;
}

// Writes through the map into the caller's storage; get_comp uses this form to orthonormalize its
// constraint matrix without a second copy.
void find_orth_basis(Eigen::Map<Eigen::MatrixXd>& row_mat) { orthonormalize_rows(row_mat); }

namespace qv {

// ---------------------------------------------------------------------------------------------
// Closed-form maximization of v^T x over the unit ball of the group norm.
// ---------------------------------------------------------------------------------------------
GroupMax maxLinearH(const ConstVecRef& v, int n_head, int group_len, int n_group, double rho,
                    double alpha) {
  // v is laid out as n_head leading entries followed by n_group blocks of group_len. The head is
  // not penalised as groups and enters the group problem through its squared norm alone.
  GroupMax r = group_linear_max(v.segment(n_head, static_cast<Index>(n_group) * group_len),
                                v.head(n_head).squaredNorm(), group_len, n_group, rho, alpha);
  VectorXd x(v.size());
  const double sqrt_rho = std::sqrt(rho);
  // The head part of the maximizer is proportional to v, scaled by the norm found for the whole
  // problem, so it can be filled in only after the group step.
  for (Index j = 0; j < n_head; ++j) x(j) = v(j) * sqrt_rho / r.normc;
  // The length of v must be exactly n_head + n_group * group_len, or this tail and the group
  // solution differ in size.
  x.tail(x.size() - n_head) = r.x;
  r.x = std::move(x);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Group-sparse maximization under M x = 0: Newton on the multipliers of the dual.
// ---------------------------------------------------------------------------------------------
namespace {

// One trial point of the dual search: the unconstrained maximizer, its scaled constraint residual
// and the squared length of that residual, which the Newton loop drives towards zero.
struct OrthPoint {
  GroupMax r;
  VectorXd gv;  // normc sqrt(rho) M x
  double h = 0.0;
};

}  // namespace

// Finds multipliers t for which the maximizer of z^T x, with z = projected y + M^T t, also
// satisfies M x = 0. Each step solves a g x g system built from the active groups and is shortened
// when the full step is not accepted. The rows of m must be orthonormal, gram_head must be M_head
// M_head^T and gram_list[k] the same product for group k, and alpha must be below 1.
OrthMax constOptOrth_H(const ConstVecRef& y, const ConstMatRef& gram_head, const ConstMatRef& m,
                       const ConstVecRef& t_start, const std::vector<MatrixXd>& gram_list,
                       int n_head, int group_len, int n_group, double rho, double alpha,
                       double tol, InnerEvents* events) {
  const Index g = m.rows();
  const double sqrt_rho = std::sqrt(rho);
  auto evaluate = [&](const VectorXd& z) {
    OrthPoint p;
    p.r = maxLinearH(z, n_head, group_len, n_group, rho, alpha);
    p.gv = (p.r.normc * sqrt_rho) * (m * p.r.x);
    p.h = p.gv.squaredNorm();
    return p;
  };

  // Removes the part of y in the row space of M, which is a projection only because the rows are
  // orthonormal. Multipliers are counted from this point, so t = 0 belongs to it.
  VectorXd z = y - m.transpose() * (m * y);
  OrthPoint cur = evaluate(z);
  VectorXd t = VectorXd::Zero(g);
  if (events) ++events->calls;
  // An all-zero start would give the same point again, so it costs no second evaluation. A nonzero
  // one replaces the cold start only if its residual is strictly smaller.
  if (t_start.cwiseAbs().sum() > 0.0) {
    VectorXd z_warm = z + m.transpose() * t_start;
    OrthPoint warm = evaluate(z_warm);
    if (warm.h < cur.h) {
      t = t_start;
      z = std::move(z_warm);
      cur = std::move(warm);
      if (events) ++events->warm_starts;
    }
  }

  int count = 0;
  while (newton::keep_iterating(cur.h, tol, count)) {
    ++count;
    const GroupMax& r = cur.r;
    const Index n_active = r.id_nonzero.size();
    // The weight depends on the number of active groups: alpha = 0.5 with three active groups
    // gives 0.5 / (2 * 0.5 + 1) = 0.25.
    const double e = alpha / ((static_cast<double>(n_active) - 1.0) * alpha + 1.0);
    const double d = r.a.dot(r.u);
    VectorXd s = VectorXd::Zero(g);
    MatrixXd bracket = MatrixXd::Zero(g, g);
    // Inactive groups add nothing to the bracket. Visiting only active ones also keeps the
    // divisions by the norm of x_k and by a(k) away from groups whose solution is zero.
    for (Index i = 0; i < n_active; ++i) {
      const int k = r.id_nonzero(i);
      const Index start = n_head + static_cast<Index>(k) * group_len;
      const auto x_k = r.x.segment(start, group_len);
      const VectorXd q_k = m.middleCols(start, group_len) * x_k / x_k.norm();
      s += q_k;
      const double o_k = d * (1.0 - alpha) * r.u(k) / r.a(k);
      bracket.noalias() += (1.0 - o_k) * q_k * q_k.transpose();
      // The group products M_k M_k^T do not change during the search, so they are passed in
      // ready-made instead of being formed at each step.
      bracket += o_k * gram_list[static_cast<std::size_t>(k)];
    }
    bracket.noalias() -= e * s * s.transpose();
    MatrixXd hs = rho * gram_head + bracket / (1.0 - alpha);
    // Rounding can leave the two halves slightly different; averaging them gives the Cholesky
    // factorization a symmetric matrix.
    hs = (hs + hs.transpose()) / 2.0;

    VectorXd dt = -hs.llt().solve(cur.gv);
    dt /= newton::damping(cur.h);
    // The step in t is carried over to z once, so every trial below costs a vector sum and an
    // evaluation, and z stays equal to the projected y plus M^T t.
    const VectorXd dz = m.transpose() * dt;
    OrthPoint trial = evaluate(z + dz);
    if (newton::full_step_taken(trial.h, cur.h)) {
      t += dt;
      z += dz;
      cur = std::move(trial);
      continue;
    }
    if (events) ++events->backtracks;
    const double f0 = newton::backtrack_factor(trial.h, cur.h);
    double f = f0;
    // The factors tried are powers of f0: with f0 = 0.5 they are 0.5, 0.25, 0.125 and so on. If
    // none is accepted, t, z and cur stay as they were and only count has advanced. On acceptance
    // all three must change together.
    for (int b = 0; b < newton::kBacktrackTrials; ++b, f *= f0) {
      OrthPoint shorter = evaluate(z + f * dz);
      if (newton::shortened_step_taken(shorter.h, cur.h, b)) {
        t += f * dt;
        z += f * dz;
        cur = std::move(shorter);
        break;
      }
    }
  }
  if (events) {
    events->newton_steps += count;
    if (newton::capped(cur.h, tol, count)) ++events->newton_capped;
  }
  // The multipliers go back with the solution so the caller can start its next, similar problem
  // from them.
  return OrthMax{cur.r.x, t, count, cur.h};
}

// ---------------------------------------------------------------------------------------------
// Sequential group-sparse components.
// ---------------------------------------------------------------------------------------------
GroupComponents get_comp(const ConstMatRef& x, const ConstMatRef& yt, int n_comp, int max_comp,
                         int group_len, int n_group, double rho, double alpha, double thresh,
                         double tol, const std::function<double()>& uniform,
                         InnerEvents* events) {
  const Index n = x.rows();
  // Storage for coefficients, values and scores is sized by this bound once and cut to the
  // components kept at the end.
  const int capacity = component_capacity(n_comp, max_comp, n);
  const Index p = x.cols();
  const Index width = n + p;

  // Constraint rows B u = 0 tie the head t of u = [t ; w] to the scores X w.
  MatrixXd b(n, width);
  // With B = [I, -X], row i of B u is t_i minus the score of observation i, so B u = 0 means t = X
  // w. The identity block makes the rows linearly independent, as the orthonormalization needs.
  b.leftCols(n).setIdentity();
  b.rightCols(p) = -x;
  // The criterion's gradient direction P^T (P w) is computed with two matrix-vector products,
  // which avoids a p x p matrix. Its head part is zero, since the head does not enter the
  // criterion.
  const MatrixXd pmat = yt * x;  // S = P^T P is applied, never formed
  auto criterion = [&](const VectorXd& u) {
    VectorXd y = VectorXd::Zero(width);
    y.tail(p).noalias() = pmat.transpose() * (pmat * u.tail(p));
    return y;
  };

  MatrixXd beta = MatrixXd::Zero(p, capacity);
  VectorXd values = VectorXd::Zero(capacity);
  MatrixXd scores(n, capacity);  // X w of the components kept
  std::vector<MatrixXd> grams;
  int upp_comp = 0;
  GroupComponents out;
  // The loop has no bound of its own; it ends when a component fails its constraints or when
  // last_component says so.
  for (int k = 0;; ++k) {
    poll_interrupt();
    // The initial constraint rows are orthonormalized once, and the group products are built from
    // the result. Later components extend both by one row, so repeating this would be wasted work.
    if (k == 0) {
      Eigen::Map<MatrixXd> rows(b.data(), b.rows(), b.cols());
      find_orth_basis(rows);
      grams.reserve(static_cast<std::size_t>(n_group));
      for (int l = 0; l < n_group; ++l) {
        const auto b_l = b.middleCols(n + static_cast<Index>(l) * group_len, group_len);
        grams.push_back(b_l * b_l.transpose());
      }
    }
    // Formed anew for each component because b has gained a row since the last one.
    const MatrixXd gram_head = b.leftCols(n) * b.leftCols(n).transpose();
    VectorXd u(width);
    for (Index i = 0; i < width; ++i) u(i) = uniform();
    u /= u.norm();
    // The multipliers must match the current number of constraint rows. Those of the previous
    // component are one entry short, so each component starts from zero.
    VectorXd warm = VectorXd::Zero(b.rows());
    VectorXd y = criterion(u);
    VectorXd prev = VectorXd::Zero(width);
    bool converged = false;
    // Each step replaces the quadratic criterion by its linear form at the current u and maximizes
    // that under the constraints. The multipliers of one step start the next, since y changes less
    // and less as u settles.
    for (int step = 0; step < power::kMaxSteps; ++step) {
      // Convergence is judged on the coefficient part w alone; prev starts at zero, so the first
      // test compares u with a zero vector.
      if (power::converged(u.tail(p), prev.tail(p))) {
        converged = true;
        break;
      }
      OrthMax r = constOptOrth_H(y, gram_head, b, warm, grams, static_cast<int>(n), group_len,
                                 n_group, rho, alpha, tol, events);
      prev = std::move(u);
      u = std::move(r.x);
      warm = std::move(r.t);
      y = criterion(u);
    }
    if (!converged && events) ++events->power_capped;
    scores.col(k).noalias() = x * u.tail(p);
    // Measures two things: how far the new scores are from orthogonal to the kept ones, and the
    // gap between the head t and X w that the constraint should close.
    out.violation = constraint_violation(scores.col(k), scores.leftCols(k),
                                         (u.head(n) - scores.col(k)).norm());
    if (!constraints_met(out.violation)) {
      out.stopped_unmet = true;
      // Component k is dropped: its column of beta and its value have not been written yet, so k
      // earlier components remain. If k is 0 the result is empty.
      upp_comp = k;
      break;
    }
    beta.col(k) = u.tail(p);
    // y was recomputed after the last change of u, so this product is w^T S w for the final
    // direction.
    values(k) = y.dot(u);

    if (last_component(k, n_comp, capacity, thresh, values)) {
      upp_comp = k + 1;
      break;
    }

    // Later scores must be orthogonal to this one: append the normalized constraint row.
    VectorXd r = VectorXd::Zero(width);
    // The row [0 ; X^T X w] times a later u' equals (X w)^T (X w'), so requiring it to be zero
    // makes the two score vectors orthogonal.
    r.tail(p).noalias() = x.transpose() * (x * u.tail(p));
    const VectorXd br = b * r;
    // The new row is made orthogonal to the existing ones and then given unit length, because
    // constOptOrth_H relies on orthonormal rows.
    r.noalias() -= b.transpose() * br;
    r /= r.norm();
    const Index g = b.rows();
    b.conservativeResize(g + 1, Eigen::NoChange);
    b.row(g) = r.transpose();
    for (int l = 0; l < n_group; ++l) {
      const Index start = n + static_cast<Index>(l) * group_len;
      // Since b already contains the new row, this product has g + 1 entries and includes the
      // corner element. It must therefore come after the append.
      const VectorXd col = b.middleCols(start, group_len) * r.segment(start, group_len);
      MatrixXd& gram = grams[static_cast<std::size_t>(l)];
      // Resizing keeps the old block but leaves the new row and column without defined values; the
      // two assignments below fill them.
      gram.conservativeResize(g + 1, g + 1);
      gram.col(g) = col;
      gram.row(g) = col.transpose();
      gram = (gram + gram.transpose()) / 2.0;
    }
  }
  out.beta = beta.leftCols(upp_comp);
  out.upp_comp = upp_comp;
  out.obj_val = values.head(upp_comp);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cross-validated fit and prediction.
// ---------------------------------------------------------------------------------------------
namespace {

constexpr double kInnerTolerance = 1e-11;

// The fits run the structured form; builds with QUORVANTEL_REFERENCE_KERNEL run the dense one,
// kept to compare and benchmark the two. The structured form's factorizations of a design do
// not depend on (tau, lambda): they are built at the design's first fit and shared by the
// fits of the other pairs.
class GroupComponentFits {
 public:
  GroupComponents fit(const ConstMatRef& x, const ConstMatRef& yt, int n_comp, int max_comp,
                      int group_len, int n_group, double rho, double alpha, double thresh,
                      const std::function<double()>& uniform) {
    if (kernel_path() == KernelPath::reference) {
      return get_comp(x, yt, n_comp, max_comp, group_len, n_group, rho, alpha, thresh,
                      kInnerTolerance, uniform);
    }
    // The factorization is taken from the first x seen and reused whatever x is passed later, so
    // one object must serve one design only.
    if (!start_) start_.emplace(x);
    return get_comp_structured(x, yt, n_comp, max_comp, group_len, n_group, rho, alpha, thresh,
                               kInnerTolerance, uniform, nullptr, &*start_);
  }

 private:
  std::optional<ScoreConstraints> start_;
};

// (X - 1 mu^T) E: one predictor's curves, centred, as basis coefficients.
MatrixXd centred_coefficients(const MatrixXd& curves, const VectorXd& mean,
                              const MatrixXd& basis) {
  // The mean is an argument, not computed here, so prediction can centre new curves with the
  // training means.
  MatrixXd centred = curves;
  centred.rowwise() -= mean.transpose();
  return centred * basis;
}

// [H_1 Uinv, ..., H_J Uinv] / scale.
MatrixXd whitened_design(const std::vector<MatrixXd>& coef, const MatrixXd& uinv, double scale) {
  const Index n = coef.empty() ? 0 : coef.front().rows();
  const Index l = uinv.cols();
  MatrixXd out(n, static_cast<Index>(coef.size()) * l);
  for (std::size_t j = 0; j < coef.size(); ++j) {
    // Predictor j fills l adjacent columns, which become its group in the extraction: with l = 3,
    // predictor 1 takes columns 3 to 5.
    out.middleCols(static_cast<Index>(j) * l, l).noalias() = coef[j] * uinv;
  }
  out /= scale;
  return out;
}

}  // namespace

// Searches over eta, then over (tau, lambda) pairs. For each triple, components are extracted on
// all rows, the same number is requested on each training fold, and the summed test errors pick
// the number of components. The best triple's design, whitening and coefficients are kept for
// prediction.
HdMsofFit fit_hd_msof(const HdMsofInput& in, const std::function<double()>& uniform,
                      std::ostream& log) {
  const int n_pred = static_cast<int>(in.curves.size());
  const int n_basis = in.n_basis;
  HdMsofFit fit;
  std::vector<MatrixXd> coef;
  double scale = 0.0;
  for (int j = 0; j < n_pred; ++j) {
    fit.mu_x.push_back(in.curves[j].colwise().mean().transpose());
    coef.push_back(centred_coefficients(in.curves[j], fit.mu_x.back(), in.basis[j]));
    // The scale is the largest row norm over all predictors, not one per predictor, so their
    // relative sizes survive the division.
    if (coef.back().rows() > 0) scale = std::max(scale, coef.back().rowwise().norm().maxCoeff());
  }
  MatrixXd yc = in.y;
  yc.rowwise() -= in.y.colwise().mean();
  const MatrixXd yct = yc.transpose();

  // An extraction that ended at a component with unmet constraints says so, in one line.
  auto report_unmet = [&](const GroupComponents& c, double eta, double tau, double lambda,
                          const char* rows, std::size_t fold) {
    if (!c.stopped_unmet) return;
    log << "components stopped for eta, tau, lambda= " << " " << eta << " " << tau << " "
        << lambda << " (" << rows;
    if (fold > 0) log << " " << fold;
    log << "): component " << c.upp_comp + 1 << " did not meet its constraints (score "
        << "correlation or head gap " << c.violation << ", tolerance " << kConstraintTolerance
        << "); " << c.upp_comp << " kept" << std::endl;
  };
  RunningMin best;
  for (Index e = 0; e < in.eta.size(); ++e) {
    const double eta = in.eta(e);
    const MatrixXd uinv = whitening_inverse(
        in.k0, in.k1, eta, "arguments 'param_list'[[3]], [[4]]: K0 + eta K1", "eta");
    const MatrixXd xb = whitened_design(coef, uinv, scale);
    // The design depends on eta but not on tau or lambda, so these objects are created inside the
    // eta loop and shared by its pairs, one for all rows and one per fold.
    GroupComponentFits full_fits;
    std::vector<GroupComponentFits> fold_fits(in.folds.size());
    for (Index r = 0; r < in.pairs.rows(); ++r) {
      const double tau = in.pairs(r, 0);
      const double lambda = in.pairs(r, 1);
      poll_interrupt();
      log << "CV for eta, tau, lambda= " << " " << eta << " " << tau << " " << lambda << std::endl;
      // The count of 0 leaves the number of components to the extraction, up to in.max_comp and
      // subject to in.thresh; the folds are then asked for the number found here.
      GroupComponents full = full_fits.fit(xb, yct, 0, in.max_comp, n_basis, n_pred, tau,
                                           lambda, in.thresh, uniform);
      report_unmet(full, eta, tau, lambda, "all rows", 0);
      VectorXd err = VectorXd::Zero(full.upp_comp);
      // Without a component on all rows there is no count to cross-validate (and a fold call
      // with a count of 0 would choose its own).
      for (std::size_t f = 0; f < in.folds.size() && full.upp_comp > 0; ++f) {
        const FoldSplit& fold = in.folds[f];
        poll_interrupt();
        const MatrixXd xb_tr = select_rows(xb, fold.train);
        const MatrixXd xb_te = select_rows(xb, fold.test);
        const MatrixXd y_tr = select_rows(in.y, fold.train);
        const MatrixXd y_te = select_rows(in.y, fold.test);
        // The extraction gets responses centred with the fold's own training means, while the
        // untouched y_tr goes to the error computation.
        MatrixXd yc_tr = y_tr;
        yc_tr.rowwise() -= y_tr.colwise().mean();
        const GroupComponents part =
            fold_fits[f].fit(xb_tr, yc_tr.transpose(), full.upp_comp, in.max_comp, n_basis,
                             n_pred, tau, lambda, in.thresh, uniform);
        report_unmet(part, eta, tau, lambda, "fold", f + 1);
        MatrixXd t_tr = xb_tr * part.beta;
        MatrixXd t_te = xb_te * part.beta;
        // The fold's training design is a subset of the centred full design, so its scores do
        // not sum to zero; centre them with the training means, as prediction sees them, so
        // the error does not depend on the level of the responses.
        const Eigen::RowVectorXd mean = t_tr.colwise().mean();
        t_tr.rowwise() -= mean;
        t_te.rowwise() -= mean;
        normalise_scores(t_tr, t_te);
        // A fold that stopped short has no error for the larger numbers of components, so they
        // cannot be chosen.
        const VectorXd fold_err = get_cv_error_hd_mf(std::move(t_tr), std::move(t_te), y_tr, y_te);
        // If all rows gave 5 components and this fold 3, the first three errors are added to and
        // the last two are set to the sentinel. The blocks fit only while the fold has no more
        // components than the full extraction.
        err.head(part.upp_comp) += fold_err;
        err.tail(full.upp_comp - part.upp_comp).setConstant(kErrorSentinel);
      }
      // One running minimum picks the number of components within this triple, and best then
      // compares that minimum across triples. k_best stays -1 when no error is accepted or there
      // are no components.
      RunningMin within;
      Index k_best = -1;
      for (Index k = 0; k < err.size(); ++k) {
        if (within.offer(err(k))) k_best = k;
      }
      if (k_best >= 0 && best.offer(err(k_best))) {
        // k_best counts from 0, so index 2 means three components. beta below keeps all extracted
        // columns, not just the chosen number.
        fit.opt_k = static_cast<int>(k_best + 1);
        fit.opt_eta = eta;
        fit.opt_tau = tau;
        fit.opt_lambda = lambda;
        fit.xb = xb;
        fit.norm_trans_inv = uinv;
        fit.beta = full.beta;
        fit.x_scale = scale;
      }
      // The errors are moved away here, so the comparison above has to read them first. Triples
      // that did not win are recorded too.
      fit.errors.push_back(TripleErrors{lambda, tau, eta, std::move(err)});
    }
  }
  require(best.found(),
          "no (eta, tau, lambda) triple gave a finite cross-validation error");
  fit.min_error = best.value;
  return fit;
}

// Predicts responses for new curves by bringing them into the training design's coordinates and
// regressing y_train on the training scores. The means, scale and whitening must be the training
// ones, or the columns of x_new would not correspond to those of xb_train.
MatrixXd predict_msof(const std::vector<MatrixXd>& curves, double x_scale,
                      const MatrixXd& xb_train, const MatrixXd& beta,
                      const MatrixXd& norm_trans_inv, const std::vector<VectorXd>& mu_x,
                      const std::vector<MatrixXd>& basis, const MatrixXd& y_train) {
  std::vector<MatrixXd> coef;
  for (std::size_t j = 0; j < curves.size(); ++j) {
    coef.push_back(centred_coefficients(curves[j], mu_x[j], basis[j]));
  }
  const MatrixXd x_new = whitened_design(coef, norm_trans_inv, x_scale);
  MatrixXd t = xb_train * beta;
  MatrixXd t_new = x_new * beta;
  normalise_scores(t, t_new);
  const Index n = xb_train.rows();
  const Index k = beta.cols();
  // The constant column has unit length over the n training rows. With n = 4, c is 0.5; responses
  // summing to 8 give a coefficient of 4, and 0.5 * 4 returns their mean, 2.
  const double c = 1.0 / std::sqrt(static_cast<double>(n));
  MatrixXd a(n, k + 1);
  a << VectorXd::Constant(n, c), t;
  MatrixXd a_new(t_new.rows(), k + 1);
  // The new rows use the same c, taken from the training size and not from their own number,
  // because the coefficient was computed for that column.
  a_new << VectorXd::Constant(t_new.rows(), c), t_new;
  // No system is solved: the plain product gives the least-squares coefficients when the columns
  // of a are orthonormal.
  const MatrixXd coef_y = a.transpose() * y_train;
  return a_new * coef_y;
}

}  // namespace qv

