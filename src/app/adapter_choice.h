// Which adapter a program drives, as its command line says: the options the
// window and quelbrix-scan share (--adapter, --port, --kind, --baud).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/form1.h"
#include "base/adapter_kind.h"
#include "base/adapter_type.h"
#include "base/arg_cursor.h"

namespace quelbrix {

struct AdapterChoice {
  uint8_t type = atFtdi;
  std::string port{};        // empty: discovery finds the adapter
  uint8_t kind = akTreldox;  // the FTDI adapter's kind, given with --port
  uint32_t baud = 0;         // the serial line's rate; 0: the model's default
  bool type_given = false;   // --adapter given: discovery looks for this model only
};

// The model discovery is to look for: the one --adapter names, else any.
std::optional<uint8_t> DiscoveredType(const AdapterChoice& choice);

// The serial line rates --baud accepts.
constexpr uint32_t kMinLineBaud = 300;
constexpr uint32_t kMaxLineBaud = 4000000;

// Reads the adapter options off a command line, one argument at a time.
class AdapterArgs {
 public:
  enum class Step { Taken, NotMine, Failed };
  // Takes the cursor's current argument (and its value) when it is an
  // adapter option; Failed leaves the reason, naming the option, in `error`.
  Step Take(ArgCursor& cursor, std::string& error);
  // Checks how the options go together once all are read; `find`: the
  // program only finds adapters (quelbrix-scan --find).
  bool Finish(std::string& error, bool find = false) const;
  const AdapterChoice& Choice() const { return choice_; }

 private:
  AdapterChoice choice_;
  bool kind_given_ = false;
  bool baud_given_ = false;
};

// The usage line's part and the help lines of the adapter options.
std::string AdapterUsageText();
std::string AdapterOptionsHelp();

// The services with the chosen adapter in place of discovery when a port is
// given: the block gets the port, the model, the FTDI kind and the line rate.
TFormServices WithAdapterChoice(const AdapterChoice& choice, TFormServices services);

}  // namespace quelbrix
