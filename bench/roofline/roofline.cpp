// The machine's single-core rates that bound the component kernel, measured with the library's
// own compiler flags: a large matrix product through Eigen (GFLOP/s, the compute roof) and the
// triad a = b + s c on arrays far larger than the caches (GB/s, the memory roof; 24 bytes moved
// per entry). Each rate is the best of several repetitions.
//   roofline [gemm order] [triad entries]
#include <Eigen/Dense>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Fn>
double best_seconds(int repeats, Fn&& fn) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const Eigen::Index order = argc > 1 ? std::atol(argv[1]) : 1000;
  const Eigen::Index entries = argc > 2 ? std::atol(argv[2]) : 20000000;

  const Eigen::MatrixXd a = Eigen::MatrixXd::Random(order, order);
  const Eigen::MatrixXd b = Eigen::MatrixXd::Random(order, order);
  Eigen::MatrixXd c(order, order);
  const double gemm = best_seconds(3, [&] { c.noalias() = a * b; });
  const double flops = 2.0 * double(order) * double(order) * double(order);

  Eigen::VectorXd x = Eigen::VectorXd::Random(entries);
  const Eigen::VectorXd y = Eigen::VectorXd::Random(entries);
  const Eigen::VectorXd z = Eigen::VectorXd::Random(entries);
  const double s = 1.5;
  const double triad = best_seconds(5, [&] { x.noalias() = y + s * z; });
  const double bytes = 24.0 * double(entries);

  std::printf("gemm order=%ld seconds=%.4f gflops=%.2f\n", static_cast<long>(order), gemm,
              flops / gemm * 1e-9);
  std::printf("triad entries=%ld seconds=%.4f gbytes=%.2f (check %.3f %.3f)\n",
              static_cast<long>(entries), triad, bytes / triad * 1e-9, c(0, 0), x(0));
  return 0;
}
