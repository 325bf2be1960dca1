// Times one component extraction of the augmented problem (criterion: a response Gram matrix
// of T columns; constraint [sqrt(lambda) I ; -Z] with Z d x n) in the structured form or in
// the dense reference form, and prints the time and the process's peak resident memory.
//   kernel_bench <structured|reference> <n> [d] [T] [max_comp]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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
    std::fprintf(stderr, "usage: %s <structured|reference> <n> [d] [T] [max_comp]\n", argv[0]);
    return 2;
  }
  const bool reference = std::strcmp(argv[1], "reference") == 0;
  const Index n = std::atol(argv[2]);
  const Index d = argc > 3 ? std::atol(argv[3]) : 30;
  const Index t = argc > 4 ? std::atol(argv[4]) : 50;
  const int max_comp = argc > 5 ? std::atoi(argv[5]) : 10;
  const double lambda = 0.5;

  // Responses driven by a few directions of the design, plus noise.
  const MatrixXd z = random_matrix(d, n, 1u, 1.0 / std::sqrt(double(n)));
  const MatrixXd y = z.transpose() * random_matrix(d, t, 2u, 1.0) + random_matrix(n, t, 3u, 0.1);
  const ResponseGram gram = response_gram(y);

  const auto start = std::chrono::steady_clock::now();
  Components comps;
  if (reference) {
    comps = cal_comp_with_max(gram.dense(), augmented_constraint(std::sqrt(lambda), z), max_comp);
  } else {
    comps = extract_fixed_components(gram, std::sqrt(lambda), z, max_comp);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s n=%ld d=%ld T=%ld max_comp=%d seconds=%.4f peak_mib=%.1f check=%.6f\n",
              reference ? "reference" : "structured", static_cast<long>(n), static_cast<long>(d),
              static_cast<long>(t), max_comp, seconds, peak_mib(),
              comps.beta.col(0).head(n).cwiseAbs().sum());
  return 0;
}
