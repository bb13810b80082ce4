#include "app/ui_texts.h"

#include "base/error_kind.h"

namespace quelbrix {
namespace {

UiLanguage language_ = UiLanguage::Russian;

// In the order of TextId.
constexpr TextPair kTexts[] = {
    {"", ""},
    {"DEVICE: ", "DEVICE: "},
    {"METER: ", "METER: "},
    {"Пуск", "Start"},
    {"Стоп", "Stop"},
    {"Отчёт", "Report"},
    {"Статус:", "Status:"},
    {"Ошибки:", "Errors:"},
    {"-/-", "-/-"},
    {"Простой", "Idle"},
    {"Открытие ", "Opening "},
    {"Обмен (- мс)", "Exchange (- ms)"},
    {"Инициализация K+CAN", "K+CAN initialisation"},
    {"Изменения:", "Changes:"},
    {"первое чтение", "first read-out"},
    {" с ", " vs "},
    {"янв фев мар апр мая июн июл авг сен окт ноя дек", "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec"},
    {"прервано: ", "stopped at "},
    {" из ", " of "},
    {"Отчёт не создан: ", "Report not written: "},
    {"Отчёт не открыт: ", "Report not opened: "},
    {"Лог не сохранён: ", "Log not saved: "},
    {"Строки лога потеряны", "The log's lines are lost"},
    {"Строки лога выведены в стандартный поток ошибок", "The log's lines went to standard error"},
    {"Строки лога сохранены в ", "The log's lines were saved in "},
    {"Нет доступа к ", "No access to "},
    {" (группа ", " (group "},
    {" $USER, затем войти в систему заново", " $USER, then log in again"},
    {"Идёт чтение щитка приборов: журнал ещё не сохранён",
     "Reading the instrument cluster: the log is not saved yet"},
    {"The window: press \"Пуск\" for a read-out of the meter, written as the\n",
     "The window: press \"Start\" for a read-out of the meter, written as the\n"},
    {"Reads out the meter once, as a press of \"Пуск\" in the window does, and\n"
     "writes the exchange log DDMMYY_hhmmss.log into the log folder.\n"
     "Prints the DEVICE: line, every change of the status (Статус:) and error\n"
     "(Ошибки:) lines, then the METER: line, when the log is a read-out of an\n",
     "Reads out the meter once, as a press of \"Start\" in the window does, and\n"
     "writes the exchange log DDMMYY_hhmmss.log into the log folder.\n"
     "Prints the DEVICE: line, every change of the status (Status:) and error\n"
     "(Errors:) lines, then the METER: line, when the log is a read-out of an\n"},
    {"  --lang ru|en   the language of the texts (default: the system's, English\n"
     "                 unless it is Russian)\n",
     "  --lang ru|en   the language of the texts (default: the system's, English\n"
     "                 unless it is Russian)\n"},
    {"FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)",
     "FTD2XX.DLL not found: install the FTDI driver (D2XX)"},
    {"FTD2XX.DLL не для 64-битных программ (ошибка 193): удалите её копию рядом с программой, "
     "установите драйвер FTDI",
     "FTD2XX.DLL is not for 64-bit programs (error 193): delete its copy beside the program, "
     "install the FTDI driver"},
    {"FTD2XX.DLL не загружается (ошибка ", "FTD2XX.DLL will not load (error "},
    {"В FTD2XX.DLL нет функции ", "FTD2XX.DLL lacks the function "},
    {": обновите драйвер FTDI", ": update the FTDI driver"},
    {"Порт ", "Port "},
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(TextId::kCount),
              "one pair of texts per TextId");

struct KindMeaning {
  int32_t kind;
  const char* english;
};
// The English meanings of the error kinds; the Russian is the log's text.
constexpr KindMeaning kKindMeanings[] = {
    {ekNoDevice, "Device missing"},
    {ekNoEcu, "ECU not answering"},
    {ekFlowControl, "FlowControl error"},
    {ekAdapterReset, "Frame not sent, adapter restarted"},
    {ekElmCanError, "ELM327: CAN bus error"},
    {ekElmBufferFull, "ELM327: buffer full, answer lost"},
    {ekElmDataError, "ELM327: garbled frame"},
    {ekElmNoProtocol, "ELM327: no link on the protocol"},
    {ekElmStopped, "ELM327: answer broken off"},
    {ekElmRefused, "ELM327: command not understood"},
    {ekElmInternal, "ELM327: interface's internal error"},
    {ekElmRequestRefused, "ELM327: request does not fit one frame"},
    {ekElmNoIso15765, "ELM327: ATSP6 refused (ISO 15765-4 CAN)"},
    {ekElmNoHeader, "ELM327: ATSH refused (request address)"},
    {ekElmNoFilter, "ELM327: ATCRA and ATCF/ATCM refused (answer address)"},
    {ekNoCanSupport, "Linux kernel without CAN support (SocketCAN)"},
    {ekNoCanInterface, "No such CAN interface"},
    {ekCanInterfaceDown, "CAN interface is down (ip link set ... up)"},
    {ekCanBusOff, "CAN bus: bus-off"},
    {ekCanBusErrors, "Errors on the CAN bus"},
};

}  // namespace

void SetUiLanguage(UiLanguage language) { language_ = language; }

UiLanguage CurrentUiLanguage() { return language_; }

const char* TextIn(TextId id, UiLanguage language) {
  const auto index = static_cast<size_t>(id);
  if (index >= static_cast<size_t>(TextId::kCount)) return "";
  return language == UiLanguage::Russian ? kTexts[index].russian : kTexts[index].english;
}

const char* ErrorKindShownIn(int32_t kind, UiLanguage language) {
  const char* russian = ErrorKindText(kind);
  if (russian == nullptr || language == UiLanguage::Russian) return russian;
  for (const KindMeaning& meaning : kKindMeanings) {
    if (meaning.kind == kind) return meaning.english;
  }
  return russian;  // a kind without its English meaning yet: the log's text
}

const char* NotFoundIn(const char* russian, const char* english, UiLanguage language) {
  return language == UiLanguage::English && english != nullptr ? english : russian;
}

std::string D2xxProblemIn(const D2xxLoadProblem& problem, UiLanguage language) {
  using Kind = D2xxLoadProblem::Kind;
  switch (problem.kind) {
    case Kind::kNone:
      break;
    case Kind::kNotFound:
      return TextIn(TextId::D2xxNotFound, language);
    case Kind::kNot64Bit:
      return TextIn(TextId::D2xxNot64Bit, language);
    case Kind::kNotLoaded: {
      std::string text = TextIn(TextId::D2xxNotLoaded, language) + std::to_string(problem.error) + ")";
      if (!problem.reason.empty()) text += ": " + problem.reason;
      return text;
    }
    case Kind::kMissingFunction:
      return TextIn(TextId::D2xxMissingFunction, language) + problem.function +
             TextIn(TextId::D2xxUpdateDriver, language);
  }
  return std::string();
}

}  // namespace quelbrix
