// Which adapter a program drives, as its command line says: the options the
// window and quelbrix-scan share (--adapter, --port, and each model's own,
// such as --kind and --baud), read from the adapter list.
#pragma once

#include <string>
#include <vector>

#include "app/form1.h"
#include "base/arg_cursor.h"

namespace quelbrix {

// The argument errors of the window and quelbrix-scan, in the language of
// the texts (ui_texts.h), which main chooses before reading the arguments.
// The option's value from the cursor: false, with the reason in `error`,
// when it is missing.
bool TakeValue(ArgCursor& cursor, std::string& into, std::string& error);
std::string UnknownArgument(const std::string& arg);
// --lang's value from the cursor: false, with the reason in `error`, for a
// missing value or one that is neither ru nor en.
bool TakeLanguage(ArgCursor& cursor, std::optional<UiLanguage>& lang, std::string& error);

// "a, b or c" with `last` (Text(TextId::Or), " or ") before the last.
std::string ListOf(const std::vector<std::string>& names, const char* last);

struct AdapterChoice {
  std::string adapter{};   // the model as --adapter names it; empty: the default
  std::string port{};      // empty: discovery finds the adapter
  std::string options{};   // the model's own options given ("baud=115200")
  bool type_given = false;  // --adapter given: discovery looks for this model only
};

// The model discovery is to look for: the one --adapter names, else any (empty).
std::string DiscoveredType(const AdapterChoice& choice);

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
  std::string first_option_;  // the first model option given, as typed
};

// The usage line's part and the help lines of the adapter options.
std::string AdapterUsageText();
std::string AdapterOptionsHelp();

// The services with the chosen adapter in place of discovery when a port is
// given: the block gets the port, the model and its options.
TFormServices WithAdapterChoice(const AdapterChoice& choice, TFormServices services);

}  // namespace quelbrix
