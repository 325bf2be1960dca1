// Times one component extraction of the augmented problem (criterion: a response Gram matrix
// of T columns; constraint [sqrt(lambda) I ; -Z] with Z d x n) in the structured form or in
// the dense reference form, or for several ridge levels at once in the batched structured form
// ("batch"), and prints the time, the power iterations run, the counted flop and byte rates
// and the process's peak resident memory.
//   kernel_bench <structured|reference|batch> <n> [d] [T] [max_comp] [n_lambda]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "kernel.h"
#include "test_support.h"

// The benchmark runs without an R session: nothing can interrupt it.
void qv::poll_interrupt() {}

using namespace qv;

namespace {

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <structured|reference|batch> <n> [d] [T] [max_comp] [n_lambda]\n",
                 argv[0]);
    return 2;
  }
  const bool reference = std::strcmp(argv[1], "reference") == 0;
  const bool batch = std::strcmp(argv[1], "batch") == 0;
  const Index n = std::atol(argv[2]);
  const Index d = argc > 3 ? std::atol(argv[3]) : 30;
  const Index t = argc > 4 ? std::atol(argv[4]) : 50;
  const int max_comp = argc > 5 ? std::atoi(argv[5]) : 10;
  const Index n_lambda = argc > 6 ? std::atol(argv[6]) : 4;

  // Responses driven by a few directions of the design, plus noise.
  const MatrixXd z = random_matrix(d, n, 1u, 1.0 / std::sqrt(double(n)));
  const MatrixXd y = z.transpose() * random_matrix(d, t, 2u, 1.0) + random_matrix(n, t, 3u, 0.1);
  const ResponseGram gram = response_gram(y);
  // The lambda grid of the batched form: 10^-3 .. 10^0 for four levels.
  VectorXd roots(batch ? n_lambda : 1);
  for (Index l = 0; l < roots.size(); ++l)
    roots(l) = batch ? std::sqrt(std::pow(
                           10.0, -3.0 + 3.0 * double(l) / double(std::max<Index>(n_lambda - 1, 1))))
                     : std::sqrt(0.5);

  const auto start = std::chrono::steady_clock::now();
  std::vector<Components> comps;
  if (reference) {
    comps.push_back(cal_comp_with_max(gram.dense(), augmented_constraint(roots(0), z), max_comp));
  } else {
    comps = extract_fixed_components_batch(
        gram, roots, z, design_spectrum(z),
        std::vector<int>(static_cast<std::size_t>(roots.size()), max_comp));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long iterations = 0;
  for (const Components& c : comps) iterations += c.iterations;
  // Counted work of one power iteration of one level through the complement (d <= n), for its
  // first component: two products of the design with a vector and one with its transpose
  // (2 flops per entry each), and the iterate's update, products and norms (8 flops per
  // observation). Traffic: the design is read once per iteration for all levels together,
  // the iterate read and the next one written (8 bytes per entry). Later components add the
  // earlier ones' parts, so both rates are lower bounds.
  const double per_obs_flops = 6.0 * double(d) + 8.0;
  const double per_obs_bytes = 8.0 * (double(d) / double(roots.size()) + 2.0);
  const double flops = double(iterations) * double(n) * per_obs_flops;
  const double bytes = double(iterations) * double(n) * per_obs_bytes;
  std::printf("%s n=%ld d=%ld T=%ld max_comp=%d levels=%ld seconds=%.4f iterations=%ld "
              "gflops=%.2f gbytes=%.2f peak_mib=%.1f check=%.6f\n",
              argv[1], static_cast<long>(n), static_cast<long>(d), static_cast<long>(t), max_comp,
              static_cast<long>(roots.size()), seconds, iterations, flops / seconds * 1e-9,
              bytes / seconds * 1e-9, peak_mib(), comps[0].beta.col(0).head(n).cwiseAbs().sum());
  return 0;
}
