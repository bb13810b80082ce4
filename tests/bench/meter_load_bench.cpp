// tools/bench_meter.sh's measurement: how long loading each shipped meter
// definition takes, from its file as a technician's copy is loaded (read,
// parsed, checked), in process. Prints one line per file:
//   "<name>: <microseconds> us per load (median of R runs of N loads)".
// Usage: quelbrix-meter-bench FOLDER [RUNS [LOADS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "meter/meter_definition.h"

int main(int argc, char** argv) {
  using namespace quelbrix;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quelbrix-meter-bench FOLDER [RUNS [LOADS]]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int loads = argc > 3 ? std::atoi(argv[3]) : 200;
  if (runs < 1 || loads < 1) return 2;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "quelbrix-meter-bench: no .toml file in %s\n", argv[1]);
    return 1;
  }
  for (const auto& file : files) {
    const std::string path = Utf8FromPath(file);
    std::vector<double> per_load;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < loads; ++k) {
        const DefinitionLoad load = LoadMeterDefinition(path);
        if (!load.definition) {
          std::fprintf(stderr, "quelbrix-meter-bench: %s is refused (line %d)\n", path.c_str(), load.error.line);
          return 1;
        }
      }
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      per_load.push_back(took.count() / loads);
    }
    std::sort(per_load.begin(), per_load.end());
    std::printf("%s: %.1f us per load (median of %d runs of %d loads)\n", Utf8FromPath(file.stem()).c_str(),
                per_load[per_load.size() / 2], runs, loads);
  }
  return 0;
}
