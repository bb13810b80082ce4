#include "frame_timing.h"

#include <algorithm>
#include <map>

#include "report_texts.h"

namespace quelbrix::report {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseFrame(std::string_view line, CanFrame& f) {
  // (seconds.fraction)
  if (line.empty() || line[0] != '(') return false;
  const size_t close = line.find(')');
  const size_t dot = line.find('.');
  if (close == std::string_view::npos || dot == std::string_view::npos || dot > close || dot == 1) return false;
  // Seconds whose microseconds do not fit the time stamp are no time.
  constexpr uint64_t kMaxSeconds = (UINT64_MAX - 999999) / 1000000;
  uint64_t seconds = 0;
  for (size_t i = 1; i < dot; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    seconds = seconds * 10 + static_cast<uint64_t>(line[i] - '0');
    if (seconds > kMaxSeconds) return false;
  }
  uint64_t micros = 0;
  const size_t digits = close - dot - 1;
  if (digits == 0 || digits > 9) return false;
  for (size_t i = dot + 1; i < close; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    micros = micros * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  for (size_t i = digits; i < 6; ++i) micros *= 10;
  for (size_t i = 6; i < digits; ++i) micros /= 10;
  f.us = seconds * 1000000 + micros;

  // interface, id#data, optional flag
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (fields.size() != 2 && fields.size() != 3) return false;
  const std::string_view frame = fields[1];
  const size_t hash = frame.find('#');
  if (hash == std::string_view::npos || (hash != 3 && hash != 8)) return false;
  f.id = 0;
  for (size_t i = 0; i < hash; ++i) {
    const int v = HexValue(frame[i]);
    if (v < 0) return false;
    f.id = f.id * 16 + static_cast<uint32_t>(v);
  }
  const std::string_view data = frame.substr(hash + 1);
  if (data.size() % 2 != 0 || data.size() > 16) return false;
  f.data.clear();
  for (size_t i = 0; i < data.size(); i += 2) {
    const int hi = HexValue(data[i]);
    const int lo = HexValue(data[i + 1]);
    if (hi < 0 || lo < 0) return false;
    f.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (fields.size() == 3) {
    if (fields[2] != "T" && fields[2] != "R") return false;
    f.transmitted = fields[2] == "T";
    f.flagged = true;
  } else {
    f.transmitted = f.id == kRequestCanId;
  }
  return true;
}

// The identifiers of the log's exchange: its requests' (a definition's
// meter is asked at its own) and its meter's replies'.
struct ExchangeIds {
  uint32_t request = kRequestCanId, reply = kReplyCanId;
};

// Sent by the tool: as flagged, or without a flag, to the meter.
bool Sent(const CanFrame& f, const ExchangeIds& ids) { return f.flagged ? f.transmitted : f.id == ids.request; }

// A request's first frame: a single frame or a first frame to the meter.
std::optional<std::vector<uint8_t>> RequestStart(const CanFrame& f, const ExchangeIds& ids) {
  if (!Sent(f, ids) || f.id != ids.request || f.data.empty()) return std::nullopt;
  const int type = f.data[0] >> 4;
  if (type == 0) {
    const size_t len = std::min<size_t>(f.data[0] & 0x0F, f.data.size() - 1);
    return std::vector<uint8_t>(f.data.begin() + 1, f.data.begin() + 1 + static_cast<std::ptrdiff_t>(len));
  }
  if (type == 1 && f.data.size() >= 2) return std::vector<uint8_t>(f.data.begin() + 2, f.data.end());
  return std::nullopt;
}

struct Received {
  std::vector<uint8_t> payload;
  uint64_t end_us;
};

// The meter's messages, reassembled from single, first and consecutive frames.
std::vector<Received> Reassemble(const std::vector<CanFrame>& frames, const ExchangeIds& ids) {
  std::vector<Received> out;
  std::vector<uint8_t> partial;
  size_t expected = 0;
  for (const CanFrame& f : frames) {
    if (Sent(f, ids) || f.id != ids.reply || f.data.empty()) continue;
    const int type = f.data[0] >> 4;
    if (type == 0) {
      const size_t len = std::min<size_t>(f.data[0] & 0x0F, f.data.size() - 1);
      out.push_back({std::vector<uint8_t>(f.data.begin() + 1, f.data.begin() + 1 + static_cast<std::ptrdiff_t>(len)), f.us});
      expected = 0;
    } else if (type == 1 && f.data.size() >= 2) {
      expected = static_cast<size_t>(((f.data[0] & 0x0F) << 8) | f.data[1]);
      partial.assign(f.data.begin() + 2, f.data.end());
    } else if (type == 2 && expected > 0) {
      for (size_t i = 1; i < f.data.size(); ++i) partial.push_back(f.data[i]);
      if (partial.size() >= expected) {
        partial.resize(expected);
        out.push_back({partial, f.us});
        expected = 0;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<ReadError> ParseCandump(std::string_view text, std::vector<CanFrame>& frames) {
  frames.clear();
  size_t pos = 0;
  size_t number = 0;
  while (pos < text.size()) {
    ++number;
    const size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    CanFrame f;
    f.line = number;
    if (!ParseFrame(line, f)) {
      return ReadError{number, Tr(Rt::NotCandumpLine)};
    }
    frames.push_back(std::move(f));
  }
  if (frames.empty()) return ReadError{1, Tr(Rt::NoFrames)};
  return std::nullopt;
}

std::optional<std::string> ApplyFrameLog(std::string_view text, LogReport& report) {
  std::vector<CanFrame> frames;
  if (auto e = ParseCandump(text, frames)) return Format(Rt::AtLine, {std::to_string(e->line)}) + e->message;
  if (auto mismatch = ApplyFrameTiming(frames, report)) return Format(Rt::NotFrameLogOf, {report.file, *mismatch});
  return std::nullopt;
}

void ApplyLogTiming(LogReport& report) {
  for (Request& req : report.requests) {
    req.duration_ms = static_cast<double>(req.end_ms - req.sends.front().ms);
    req.timed_by_frames = false;
  }
}

std::optional<std::string> ApplyFrameTiming(const std::vector<CanFrame>& frames, LogReport& report) {
  std::vector<Message*> sends;
  for (Request& req : report.requests) {
    for (Message& m : req.sends) sends.push_back(&m);
  }
  ExchangeIds ids;
  ids.reply = report.reply_id;
  if (!sends.empty()) ids.request = sends.front()->can_id;
  std::vector<const CanFrame*> starts;
  for (const CanFrame& f : frames) {
    if (RequestStart(f, ids)) starts.push_back(&f);
  }
  if (starts.size() != sends.size()) {
    return Format(Rt::FrameCountDiffers, {std::to_string(starts.size()), std::to_string(sends.size())});
  }
  for (size_t i = 0; i < sends.size(); ++i) {
    const std::vector<uint8_t> sent = *RequestStart(*starts[i], ids);
    const ByteView logged = sends[i]->payload;
    const size_t n = std::min(sent.size(), logged.size());
    if (n == 0 || !std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(n), logged.begin())) {
      return Format(Rt::FrameRequestDiffers, {std::to_string(i + 1), Hex(logged), std::to_string(sends[i]->line),
                                              Hex(sent), std::to_string(starts[i]->line)});
    }
  }

  // Every logged reply, by line: a late reply stands in two requests.
  std::map<size_t, std::vector<Message*>> replies;
  for (Request& req : report.requests) {
    if (req.reply) replies[req.reply->line].push_back(&*req.reply);
    if (req.late_reply) replies[req.late_reply->line].push_back(&*req.late_reply);
    for (Event& e : req.events) replies[e.reply.line].push_back(&e.reply);
  }
  const std::vector<Received> received = Reassemble(frames, ids);
  size_t cursor = 0;
  for (auto& [line, copies] : replies) {
    const ByteView payload = copies.front()->payload;
    for (size_t k = cursor; k < received.size(); ++k) {
      if (received[k].payload == payload) {
        for (Message* m : copies) m->us = received[k].end_us;
        cursor = k + 1;
        break;
      }
    }
  }

  for (size_t i = 0; i < sends.size(); ++i) sends[i]->us = starts[i]->us;
  ApplyLogTiming(report);
  for (Request& req : report.requests) {
    if (req.reply && req.reply->us && *req.reply->us >= *req.sends.front().us) {
      req.duration_ms = static_cast<double>(*req.reply->us - *req.sends.front().us) / 1000.0;
      req.timed_by_frames = true;
    }
  }
  return std::nullopt;
}

}  // namespace quelbrix::report
