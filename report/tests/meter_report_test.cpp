// Reports of meter definitions' logs: a UDS cluster's identity (F190, F18C,
// F187), its identifiers by the standard's names, the fault memory decoded
// as the standard writes its codes (UDS's status bits by their names,
// KWP2000's status byte as it is), and the diff of two read-outs counting
// identifiers and codes alike; the default meter's report as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dtc_names.h"
#include "history.h"
#include "readout_diff.h"
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"
#include "scan_report.h"

namespace quelbrix::report {
namespace {

// A log from its lines (time stamps added, CR LF).
std::string Log(const std::vector<std::string>& lines) {
  // Gives every line a ten-digit, zero-padded stamp that rises by 3 from 0, so the second line
  // starts "0000000003: ". The lines passed in must carry neither stamp nor line end.
  std::string out;
  unsigned ms = 0;
  for (const std::string& line : lines) {
    // Ten digits, a colon, a space and the closing NUL take 13 bytes. A 32-bit unsigned has at
    // most ten digits, so the stamp isn't cut off.
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%010u: ", ms);
    ms += 3;
    out += stamp + line + "\r\n";
  }
  return out;
}

// A UDS cluster at 0x714/0x77E read by the shipped definition: identification
// answered, F183 refused, F18C busy once, F190 after a pending reply, a late
// answer to F181 during F182, the fault memory with three codes.
std::vector<std::string> UdsLines(const std::string& serial, const std::string& codes, const std::string& f19b) {
  // The three parameters are hex bytes put after a finished reply header, each byte followed by a
  // space as in the fixed lines. In codes each fault takes four bytes, three of code and one of
  // status. The order and number of requests matter: the tests index r.requests by position and
  // count the answers, so a line added here shifts those expectations.
  return {
      "Meter definition: uds-cluster (UDS cluster)",
      "Open ttyUSB0 Baud=833333(833333) STMAX=1000 DEV=TRELDOX",
      "CAN11 SPEED=500000 b/s",
      "--- Start Init Adapter ---",
      "--- End Init Adapter ---",
      "TxD[UDS]: 00 00 07 14 10 03 ",
      "RxD[UDS]: 00 00 07 7E 50 03 00 32 01 F4 ",
      "TxD[UDS]: 00 00 07 14 22 F1 81 ",
      "RxD[UDS]: No Data",
      "TxD[UDS]: 00 00 07 14 22 F1 82 ",
      "RxD[UDS]: 00 00 07 7E 62 F1 81 41 50 50 ",  // late: F181's answer
      "RxD[UDS]: 00 00 07 7E 62 F1 82 44 41 54 ",
      "TxD[UDS]: 00 00 07 14 22 F1 83 ",
      "RxD[UDS]: 00 00 07 7E 7F 22 31 ",
      "TxD[UDS]: 00 00 07 14 22 F1 87 ",
      "RxD[UDS]: 00 00 07 7E 62 F1 87 35 47 30 39 32 30 38 36 30 41 ",
      "TxD[UDS]: 00 00 07 14 22 F1 8C ",
      "RxD[UDS]: 00 00 07 7E 7F 22 21 ",
      "TxD[UDS]: 00 00 07 14 22 F1 8C ",
      "RxD[UDS]: 00 00 07 7E 62 F1 8C " + serial,
      "TxD[UDS]: 00 00 07 14 22 F1 90 ",
      "RxD[UDS]: 00 00 07 7E 7F 22 78 ",
      "RxD[UDS]: 00 00 07 7E 62 F1 90 57 56 57 5A 5A 5A 41 55 5A 4A 57 30 30 30 30 30 31 ",
      "TxD[UDS]: 00 00 07 14 22 F1 9B ",
      "RxD[UDS]: 00 00 07 7E 62 F1 9B " + f19b,
      "TxD[UDS]: 00 00 07 14 19 02 FF ",
      "RxD[UDS]: 00 00 07 7E 59 02 7F " + codes,
      "TxD[UDS]: 00 00 07 14 10 01 ",
      "RxD[UDS]: 00 00 07 7E 50 01 00 32 01 F4 ",
      "Close ttyUSB0",
  };
}
// ASCII for SN123, the text the identification tests expect back.
const std::string kSerial = "53 4E 31 32 33 ";
// Three records: 56789A with status 2F, 014300 with status 09 and D10000 with status 08. The
// trailing space belongs to the line format.
const std::string kCodes = "56 78 9A 2F 01 43 00 09 D1 00 00 08 ";

// Hands the log over as text, so no test has to write a log file. The name matters where two
// read-outs are told apart, and the diff test passes its own for that reason.
LogReport Report(const std::vector<std::string>& lines, const std::string& name = "020127_100000.log") {
  return ReportLog(name, Log(lines));
}

class MeterReport : public ::testing::Test {
 protected:
  // The report language is state shared by the tests. One of them switches to Russian, and the
  // others compare English text. TearDown also runs when an ASSERT leaves a test early, so the
  // reset can't be skipped as a last line in the test body could.
  void TearDown() override { SetReportLanguage(UiLanguage::English); }
};

TEST_F(MeterReport, FaultCodesAsTheStandardWritesThem) {
  // The byte count is given apart from the code because the number alone can't show it: 0x000000
  // with three bytes has to read P0000-00, with the third byte as a suffix.
  struct Case {
    uint32_t code;
    int bytes;
    const char* text;
  };
  // The top two bits pick the letter (00 P, 01 C, 10 B, 11 U) and the next two the first digit.
  // 0x56789A starts with 0101 0110, which gives C, 1 and 6, then 78 and the suffix 9A. 0xFFFF
  // starts with 11 11, hence U3FFF.
  for (const Case& c : {Case{0x0143, 2, "P0143"}, Case{0x56789A, 3, "C1678-9A"}, Case{0x9001, 2, "B1001"},
                        Case{0xC101, 2, "U0101"}, Case{0xFFFF, 2, "U3FFF"}, Case{0x000000, 3, "P0000-00"},
                        Case{0xD10013, 3, "U1100-13"}, Case{0x4123, 2, "C0123"}}) {
    EXPECT_EQ(DtcText(c.code, c.bytes), c.text) << c.code;
  }
}

TEST_F(MeterReport, StatusBitsByIso14229sNames) {
  EXPECT_EQ(UdsStatusBits(0x00), std::vector<const char*>{});
  const std::vector<const char*> every = UdsStatusBits(0xFF);
  // Copied into std::string because comparing vectors of const char* would compare addresses, not
  // the names' text. The expected list runs from bit 0 up to bit 7.
  const std::vector<std::string> all(every.begin(), every.end());
  EXPECT_EQ(all, (std::vector<std::string>{"testFailed", "testFailedThisOperationCycle", "pendingDTC", "confirmedDTC",
                                           "testNotCompletedSinceLastClear", "testFailedSinceLastClear",
                                           "testNotCompletedThisOperationCycle", "warningIndicatorRequested"}));
  // 0x09 is 0000 1001, so bits 0 and 3 are set.
  const std::vector<const char*> bits = UdsStatusBits(0x09);
  const std::vector<std::string> nine(bits.begin(), bits.end());
  EXPECT_EQ(nine, (std::vector<std::string>{"testFailed", "confirmedDTC"}));
  EXPECT_STREQ(DataIdentifierName(0xF190), "VIN");
  EXPECT_STREQ(DataIdentifierName(0xF18C), "ECUSerialNumber");
  EXPECT_STREQ(DataIdentifierName(0xF187), "manufacturerSparePartNumber");
  // An identifier without a name yields an empty string, not null; EXPECT_STREQ would fail on a
  // null pointer here.
  EXPECT_STREQ(DataIdentifierName(0xF17F), "");
}

TEST_F(MeterReport, AUdsClustersLogIsReadAsItsDefinitionWroteIt) {
  const LogReport r = Report(UdsLines(kSerial, kCodes, "26 05 02 "));
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(r.uds);
  EXPECT_EQ(r.definition, "uds-cluster (UDS cluster)");
  EXPECT_EQ(r.reply_id, 0x77Eu);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.end.kind, PassEnd::kComplete);
  // Eleven lines are sent but ten requests are expected: the second 22 F1 8C repeats the one
  // answered busy and is counted in that request's busy field. ASSERT stops the test here, before
  // the indexing below could run past the end.
  ASSERT_EQ(r.requests.size(), 10u);
  EXPECT_EQ(r.requests[1].outcome, Outcome::kNoReply);  // F181's answer came late
  ASSERT_TRUE(r.requests[1].late_reply);
  // late_during counts requests from 1, while the vector counts from 0: 3 is the F182 request at
  // index 2.
  EXPECT_EQ(r.requests[1].late_during, 3);
  EXPECT_EQ(r.requests[2].outcome, Outcome::kPositive);  // F182 took its own answer, not F181's
  EXPECT_EQ(r.requests[3].outcome, Outcome::kNegative);
  EXPECT_EQ(r.requests[5].busy, 1);
  // 7F 22 78 announces a later answer, so nothing is sent again and the positive reply closes the
  // same request.
  EXPECT_EQ(r.requests[6].pending, 1);
  // The identification has its own order, F190, F18C, F187, although the log reads them the other
  // way round.
  EXPECT_EQ(r.id_texts[0].lid, 0xF190);
  EXPECT_EQ(IdTextValue(r.id_texts[0]), "WVWZZZAUZJW000001");
  EXPECT_EQ(IdTextValue(r.id_texts[1]), "SN123");
  EXPECT_EQ(IdTextValue(r.id_texts[2]), "5G0920860A");
  ASSERT_TRUE(r.fault_memory_read);
  // The byte after 59 02 in the reply, ahead of the first code.
  EXPECT_EQ(r.status_availability, 0x7F);
  ASSERT_EQ(r.fault_codes.size(), 3u);
  EXPECT_EQ(r.fault_codes[0].code, 0x56789Au);
  EXPECT_EQ(r.fault_codes[0].status, 0x2F);
  EXPECT_TRUE(IsReadout(r));

  const std::string text = RenderText(r);
  // The ten requests split into 8 answered, 1 refused (F183) and 1 silent (F181, whose late answer
  // doesn't make it answered). Status 2F is 0010 1111: bits 0 to 3 and bit 5, which is why
  // testNotCompletedSinceLastClear, bit 4, is missing from its line.
  for (const char* holds : {"Result:   complete · 5G0920860A · 8 answered, 1 refused, 1 silent · Fault memory (3 codes)\n",
                            "Meter:    5G0920860A\n", "0xF190:   WVWZZZAUZJW000001\n", "0xF18C:   SN123\n",
                            "Read as:  uds-cluster (UDS cluster)\n",
                            "Fault memory (3 codes), status availability 7F\n",
                            "  C1678-9A  status 2F: testFailed, testFailedThisOperationCycle, pendingDTC, confirmedDTC, "
                            "testFailedSinceLastClear\n",
                            "  P0143-00  status 09: testFailed, confirmedDTC\n", "  U1100-00  status 08: confirmedDTC\n",
                            "manufacturerSparePartNumber: positive 62 F1 87 35 47",
                            "applicationSoftwareIdentification: no reply; late answer during #3: positive 62 F1 81"}) {
    EXPECT_NE(text.find(holds), std::string::npos) << holds << "\n" << text;
  }
  EXPECT_EQ(text.find("Support map"), std::string::npos);  // a UDS cluster has none

  // RenderJson takes a list of reports and gives an array, so the single report is element 0.
  const nlohmann::json json = nlohmann::json::parse(RenderJson({r}))[0];
  EXPECT_EQ(json["protocol"], "UDS");
  EXPECT_EQ(json["definition"], "uds-cluster (UDS cluster)");
  EXPECT_EQ(json["reply_id"], 0x77E);
  EXPECT_EQ(json["identification"]["0xF187"]["text"], "5G0920860A");
  EXPECT_EQ(json["fault_memory"]["status_availability"], 0x7F);
  EXPECT_EQ(json["fault_memory"]["codes"][0]["code"], "C1678-9A");
  EXPECT_EQ(json["fault_memory"]["codes"][1]["status_bits"], nlohmann::json::array({"testFailed", "confirmedDTC"}));

  // Set before the log is read again, so both reading and rendering run in Russian, as does the
  // HTML page below. The status bits keep their English names in either language.
  SetReportLanguage(UiLanguage::Russian);
  const std::string russian = RenderText(Report(UdsLines(kSerial, kCodes, "26 05 02 ")));
  for (const char* holds : {"Прочитан: uds-cluster (UDS cluster)\n", "Память неисправностей (кодов: 3), доступные биты статуса 7F\n",
                            "  P0143-00  статус 09: testFailed, confirmedDTC\n", "Итог:     завершено · 5G0920860A · "}) {
    EXPECT_NE(russian.find(holds), std::string::npos) << holds << "\n" << russian;
  }
  const std::string page = RenderHtml({Report(UdsLines(kSerial, kCodes, "26 05 02 "))});
  EXPECT_NE(page.find("<th>Определение щитка</th><td>uds-cluster (UDS cluster)</td>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"chg\">C1678-9A  статус 2F: testFailed"), std::string::npos);
}

TEST_F(MeterReport, OurMetersFaultMemoryKeepsItsOwnStatusByte) {
  // The first fault memory request, 18 02, is refused and the second, 18 00, is answered; the
  // memory must still count as read. After 58 comes the count 02, then three bytes per fault: 01
  // 43 with status 20 and 90 01 with status 60.
  std::vector<std::string> lines = {
      "Meter definition: default-fault-memory (Instrument cluster with fault memory, KWP2000 at 0x743/0x763)",
      "Open ttyUSB0 Baud=833333(833333) STMAX=1000 DEV=TRELDOX",
      "CAN11 SPEED=500000 b/s",
      "TxD[KWP]: 00 00 07 43 21 83 ",
      "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 ",
      "TxD[KWP]: 00 00 07 43 18 02 FF 00 ",
      "RxD[KWP]: 00 00 07 63 7F 18 12 ",
      "TxD[KWP]: 00 00 07 43 18 00 FF 00 ",
      "RxD[KWP]: 00 00 07 63 58 02 01 43 20 90 01 60 ",
      "TxD[KWP]: 00 00 07 43 10 81 ",
      "RxD[KWP]: 00 00 07 63 50 81 ",
      "Close ttyUSB0",
  };
  const LogReport r = Report(lines);
  EXPECT_FALSE(r.uds);
  ASSERT_TRUE(r.fault_memory_read);
  ASSERT_EQ(r.fault_codes.size(), 2u);
  const std::vector<std::string> shown = FaultCodeLines(r);
  // Two-byte codes get no suffix, and the status is shown as a bare hex byte without bit names.
  EXPECT_EQ(shown, (std::vector<std::string>{"P0143  status 20", "B1001  status 60"}));
  const nlohmann::json json = nlohmann::json::parse(RenderJson({r}))[0];
  // The JSON value is const, so looking up a key can't add it. The check relies on status_bits
  // being there and holding null.
  EXPECT_TRUE(json["fault_memory"]["codes"][0]["status_bits"].is_null());
  EXPECT_EQ(json["identification"]["0x83"]["text"], "12ABC");
}

// The default meter's report holds none of a definition's keys.
TEST_F(MeterReport, TheDefaultMetersReportIsAsItWas) {
  // There is no "Meter definition:" line, and only identifier 83 is asked for, so 81 and 82 have
  // to show as not read.
  const LogReport r = Report({"Open ttyUSB0 Baud=833333(833333) STMAX=1000 DEV=TRELDOX", "CAN11 SPEED=500000 b/s",
                              "TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 ",
                              "Close ttyUSB0"});
  const nlohmann::json json = nlohmann::json::parse(RenderJson({r}))[0];
  EXPECT_FALSE(json.contains("definition"));
  EXPECT_FALSE(json.contains("fault_memory"));
  const std::string text = RenderText(r);
  EXPECT_EQ(text.find("Read as:"), std::string::npos);
  EXPECT_NE(text.find("0x81:     (not read)\n0x82:     (not read)\n"), std::string::npos);
}

TEST_F(MeterReport, TheDiffCountsIdentifiersAndCodesAlike) {
  const LogReport old_r = Report(UdsLines(kSerial, kCodes, "26 05 02 "), "020127_100000.log");
  // A repair: the calibration date changed, U1100 gone, P0143 now only
  // confirmed, B1001 new.
  const LogReport new_r =
      Report(UdsLines(kSerial, "56 78 9A 2F 01 43 00 08 90 01 13 2F ", "27 01 02 "), "030127_100000.log");
  const ReadoutDiff diff = DiffReadouts(old_r, new_r);
  EXPECT_TRUE(diff.same_meter);
  EXPECT_TRUE(diff.codes_compared);
  EXPECT_EQ(diff.changed, 1);  // F19B
  EXPECT_EQ(diff.codes_new, 1);
  EXPECT_EQ(diff.codes_gone, 1);
  EXPECT_EQ(diff.codes_changed, 1);
  // The sum of the four counts above: one identifier and three codes.
  EXPECT_EQ(diff.Differing(), 4);
  EXPECT_FALSE(diff.Same());
  const std::string text = RenderDiffText(old_r, new_r, diff);
  // Brackets mark the bytes that differ: 26 05 02 against 27 01 02 leaves the last byte bare. F190
  // is the same in both read-outs and is still printed, with its value alone.
  for (const char* holds : {"  0xF190  WVWZZZAUZJW000001\n", "  0xF19B  changed", "[26] [05] 02 -> [27] [01] 02",
                            "Fault memory\n", "  P0143-00  status changed  status 09 -> 08\n",
                            "  B1001-13  new  status 2F\n", "  U1100-00  gone  status 08\n",
                            "1 changed, 1 new codes, 1 codes gone, 1 codes changed in status"}) {
    EXPECT_NE(text.find(holds), std::string::npos) << holds << "\n" << text;
  }
  const nlohmann::json json = nlohmann::json::parse(RenderDiffJson(old_r, new_r, diff));
  EXPECT_EQ(json["summary"]["differing"], 4);
  // Three entries out of four codes seen in total: C1678-9A has status 2F in both read-outs and
  // isn't listed.
  ASSERT_EQ(json["fault_memory"].size(), 3u);
  EXPECT_EQ(json["fault_memory"][0]["code"], "P0143-00");
  EXPECT_EQ(json["fault_memory"][0]["change"], "status_changed");
  // The same read-out twice: nothing differs.
  EXPECT_TRUE(DiffReadouts(old_r, old_r).Same());
  // Another serial: another meter.
  EXPECT_FALSE(DiffReadouts(old_r, Report(UdsLines("53 4E 39 39 39 ", kCodes, "26 05 02 "))).same_meter);
}

TEST_F(MeterReport, TheHistoryNamesAUdsClusterByItsIdentification) {
  const LogReport r = Report(UdsLines(kSerial, kCodes, "26 05 02 "));
  const HistoryEntry e = HistoryEntryOf("020127_100000.log", r);
  EXPECT_TRUE(e.read_out);
  EXPECT_EQ(e.answered, 8);
  EXPECT_EQ(e.refused, 1);
  // The part number leads without a label, and the other two follow under their identifiers. The
  // labels travel in the history entry, so the line is built from the entry without the report.
  EXPECT_EQ(MeterLine(e.meter, e.labels), "5G0920860A · 0xF190 WVWZZZAUZJW000001 · 0xF18C SN123");
}

}  // namespace
}  // namespace quelbrix::report
