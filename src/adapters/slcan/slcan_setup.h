// Brings an slcan adapter's CAN channel up the way Lawicel adapters expect
// (closed first, bit rate, then opened) and closes it at the end of a pass.
// Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/slcan/slcan_channel.h"
#include "base/adapter_settings.h"
#include "log/exchange_log.h"
#include "platform/clock.h"

namespace quelbrix {

// The Lawicel bit-rate command for `bit_rate` ("S0".."S8": 10k, 20k, 50k,
// 100k, 125k, 250k, 500k, 800k, 1M bit/s); none for any other rate.
std::optional<std::string> SlcanBitRateCommand(uint32_t bit_rate);

class SlcanSetup {
 public:
  // How long a command waits for its answer while the adapter is not known
  // to answer commands (some firmwares answer nothing but a version query),
  // and once it has answered one (CR, or BEL: a firmware that refuses
  // answers the commands it takes too): then the bit rate and O must be
  // answered within kAckedWaitMs. The first answers' wait ends after
  // kAnswerWaitMs of quiet, within kAckedWaitMs.
  static constexpr uint32_t kAnswerWaitMs = 100;
  static constexpr uint32_t kAckedWaitMs = 1000;

  SlcanSetup(ExchangeLog& log, SlcanChannel& channel, Clock& clock);
  // Where a bit rate without an S code is reported (ekBusNotSupported).
  void ReportErrorsTo(std::function<void(int32_t)> report) { report_error_ = std::move(report); }

  // Between "--- Start Init Adapter ---" and "--- End Init Adapter ---":
  // CR (ends a half command the adapter may hold), C (an adapter left open
  // by an earlier run refuses the bit rate), V (the version query: proof of
  // life from firmwares that acknowledge nothing), all three at once; the
  // bit rate, then, while `still_wanted` says so, O. NoAnswer, with a log line saying why, for a
  // rate without an S code, an adapter that answered none of CR, C and V,
  // a refused (BEL) or, from an adapter that answers commands, unanswered
  // bit rate or O.
  InitOutcome Initialise(const AdapterSettings& settings, const std::function<bool()>& still_wanted);

  // Closes the CAN channel (C), so the next run finds it closed; waits for
  // the answer of an adapter that answers commands.
  void CloseChannel();

 private:
  enum class Answer { NotWritten, None, Ack, Refusal };
  // Writes `command` and waits up to `wait_ms` for its answer: an
  // acknowledgement or a refusal. Text lines and received frames are passed
  // over.
  Answer Command(std::string_view command, uint32_t wait_ms);
  // The answers to CR, C and V.
  void TakeFirstAnswers();
  // The bit rate or O, which the adapter must not refuse.
  bool Required(std::string_view command);

  ExchangeLog& log_;
  SlcanChannel& channel_;
  Clock& clock_;
  std::function<void(int32_t)> report_error_;
  bool answered_ = false;  // the adapter answered anything during this set-up
  bool answers_commands_ = false;  // it acknowledged or refused a command
};

}  // namespace quelbrix
