// The language of the texts for one test, Russian (the programs' default
// in the tests) again after it.
#pragma once

#include "app/ui_texts.h"

namespace quelbrix {

class InLanguage {
 public:
  explicit InLanguage(UiLanguage language) { SetUiLanguage(language); }
  ~InLanguage() { SetUiLanguage(UiLanguage::Russian); }
  InLanguage(const InLanguage&) = delete;
  InLanguage& operator=(const InLanguage&) = delete;
};

}  // namespace quelbrix
