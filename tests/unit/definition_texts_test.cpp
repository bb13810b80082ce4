// A meter definition's fault reads the same from quelbrix-report
// (--check-meter, --meter) as from quelbrix-scan: the report says it in its
// own language by the programs' one table.
#include <gtest/gtest.h>

#include "report_texts.h"

namespace quelbrix {
namespace {

TEST(DefinitionTexts, TheReportWordsAFaultAsTheScanDoesInItsLanguage) {
  const DefinitionError error{"my.toml", 12, DefinitionFault::UnknownKey, "bus.bitrate"};
  report::SetReportLanguage(UiLanguage::English);
  EXPECT_EQ(report::DefinitionFaultText(error), "my.toml:12: unknown key bus.bitrate");
  report::SetReportLanguage(UiLanguage::Russian);
  EXPECT_EQ(report::DefinitionFaultText(error), "my.toml:12: неизвестный ключ bus.bitrate");
  report::SetReportLanguage(UiLanguage::English);
}

}  // namespace
}  // namespace quelbrix
