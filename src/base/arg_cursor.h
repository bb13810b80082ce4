// Walks a program's arguments, where an option's value is the argument after
// it: `--log-dir DIR`. Shared by the command-line tools.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quelbrix {

class ArgCursor {
 public:
  explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}

  // Moves to the next argument; false once there is none.
  bool Next() { return ++index_ < args_.size(); }
  const std::string& Arg() const { return args_[index_]; }

  // Takes the argument after the current one as its value. A missing or
  // empty value leaves "<option> needs a value" in `error`.
  bool Value(std::string& into, std::string& error) {
    if (index_ + 1 >= args_.size() || args_[index_ + 1].empty()) {
      error = Arg() + " needs a value";
      return false;
    }
    into = args_[++index_];
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = static_cast<size_t>(-1);  // before the first
};

}  // namespace quelbrix
