// The agent's Get as the Windows build makes it (HTTPS through SChannel), run under Wine by transport_bench:
//   transport_get_bench URL SIZE ROUNDS
// Gets URL ROUNDS times and prints "best N MB/s", or why a round failed (exit code 1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NullStream.h"
#include "protocol/RequestTransport.h"

using namespace kelto;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: transport_get_bench URL SIZE ROUNDS\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::int64_t size = std::atoll(argv[2]);
  const int rounds = std::atoi(argv[3]);
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    TTransport transport;
    TNullStream destination;
    const auto start = std::chrono::steady_clock::now();
    transport.Get(url, destination, kSizeNotAnnounced);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (destination.Size() != size) {
      std::printf("failed: %lld bytes received; %s\n", static_cast<long long>(destination.Size()),
                  transport.LastFailure().c_str());
      return 1;
    }
    best = std::max(best, size / seconds / 1e6);
  }
  std::printf("best %.1f MB/s\n", best);
  return 0;
}
