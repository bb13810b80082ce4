// Times reading one exchange log in this process: its bytes read and split
// into lines (the least any reader does), against the report's own reading
// (ReportFile: the bytes, the lines, the requests, the grid). For
// tools/bench_report.sh; prints "split_ms report_ms requests", the best of
// `runs` each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/utf8_path.h"
#include "scan_report.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

size_t SplitLines(const std::string& path) {
  std::ifstream in(quelbrix::PathFromUtf8(path), std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0, std::ios::beg);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  size_t lines = 0, length = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + pos, end - pos);
    length += line.size();  // used, so that the split is not optimised away
    ++lines;
    pos = end + 1;
  }
  return lines + length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quelbrix-report-bench LOG [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double split_best = 1e18, report_best = 1e18;
  size_t requests = 0, sink = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    sink += SplitLines(path);
    auto t1 = std::chrono::steady_clock::now();
    const quelbrix::report::LogReport r = quelbrix::report::ReportFile(path);
    auto t2 = std::chrono::steady_clock::now();
    if (r.error) {
      std::fprintf(stderr, "quelbrix-report-bench: %s: %s\n", path.c_str(), r.error->message.c_str());
      return 1;
    }
    requests = r.requests.size();
    split_best = std::min(split_best, Ms(t1 - t0));
    report_best = std::min(report_best, Ms(t2 - t1));
  }
  std::printf("%.3f %.3f %zu\n", split_best, report_best, sink > 0 ? requests : requests);
  return 0;
}
