// A meter definition's fault reads the same from quelbrix-scan (the
// programs' table) as from quelbrix-report --check-meter and --meter (the
// report's own table), in both languages.
#include <gtest/gtest.h>

#include "app/ui_texts.h"
#include "report_texts.h"

namespace quelbrix {
namespace {

TEST(DefinitionTexts, TheReportWordsEveryFaultAsTheScanDoes) {
  for (int fault = 1; fault <= static_cast<int>(DefinitionFault::UnknownMeter); ++fault) {
    for (const DefinitionError& error :
         {DefinitionError{"my.toml", 12, static_cast<DefinitionFault>(fault), "identifier.field.bits"},
          DefinitionError{"my.toml", 0, static_cast<DefinitionFault>(fault), ""}}) {
      for (UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
        EXPECT_EQ(report::DefinitionFaultIn(error, language), DefinitionErrorIn(error, language)) << fault;
      }
    }
  }
  EXPECT_EQ(report::DefinitionFaultIn({"my.toml", 12, DefinitionFault::UnknownKey, "bus.bitrate"}, UiLanguage::English),
            "my.toml:12: unknown key bus.bitrate");
}

}  // namespace
}  // namespace quelbrix
