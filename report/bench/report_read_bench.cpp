// Times reading one exchange log in this process: its bytes read and split
// into lines (the least any reader does), against the report's own reading
// (ReportFile: the bytes, the lines, the requests, the grid). For
// tools/bench_report.sh; prints "split_ms report_ms requests", the best of
// `runs` each. With --decode DEFINITION: the log's text report against the
// same decoded by the definition (loaded once, as a run of quelbrix-report
// loads it once for all its logs), and the definition's load from its
// file; prints "report_ms decoded_ms load_ms fields".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/utf8_path.h"
#include "readout_values.h"
#include "render.h"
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

// The text report of the log, decoded by `definition` when one is given.
size_t TextReport(const std::string& path, const std::shared_ptr<const quelbrix::MeterDefinition>& definition) {
  using namespace quelbrix::report;
  LogReport r = ReportFile(path);
  if (definition) {
    DefinitionCache chosen(definition);
    AddValues(r, chosen);
  }
  return RenderText(r).size();
}

int Decode(const std::string& path, const std::string& file, int runs) {
  const quelbrix::DefinitionLoad load = quelbrix::LoadMeterDefinition(file);
  if (!load.definition) {
    std::fprintf(stderr, "quelbrix-report-bench: %s: not a definition (line %d)\n", file.c_str(), load.error.line);
    return 1;
  }
  const auto definition = std::make_shared<const quelbrix::MeterDefinition>(*load.definition);
  size_t fields = 0;
  for (const quelbrix::IdentifierInfo& info : definition->identifiers) fields += info.fields.size();
  double report_best = 1e18, decoded_best = 1e18, load_best = 1e18;
  size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    sink += TextReport(path, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    sink += TextReport(path, definition);
    auto t2 = std::chrono::steady_clock::now();
    report_best = std::min(report_best, Ms(t1 - t0));
    decoded_best = std::min(decoded_best, Ms(t2 - t1));
  }
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    sink += quelbrix::LoadMeterDefinition(file).definition ? 1 : 0;
    load_best = std::min(load_best, Ms(std::chrono::steady_clock::now() - t0));
  }
  std::printf("%.3f %.3f %.3f %zu\n", report_best, decoded_best, load_best, sink > 0 ? fields : fields);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--decode") {
    return Decode(argv[3], argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 5);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: quelbrix-report-bench LOG [RUNS]\n"
                         "       quelbrix-report-bench --decode DEFINITION LOG [RUNS]\n");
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
