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
    {"Определения щитков (свои кладите в папку ", "Meter definitions (put your own into the folder "},
    {"встроенное", "shipped"},
    {"не видно: так называется встроенное", "not seen: a shipped one has this name"},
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
    {ekBusNotSupported, "The adapter cannot run the meter's bus (CAN bit rate or 29-bit identifiers)"},
};

// The faults of a meter definition, in the order of DefinitionFault; "%s"
// stands for the fault's detail.
constexpr TextPair kDefinitionFaults[] = {
    {"", ""},
    {"файл не читается", "the file cannot be read"},
    {"файл больше 256 КБ", "the file is larger than 256 KB"},
    {"это не TOML: %s", "not TOML: %s"},
    {"неизвестный ключ %s", "unknown key %s"},
    {"нет ключа %s", "the key %s is missing"},
    {"у %s значение не того типа", "%s has a value of the wrong type"},
    {"значение %s вне допустимых пределов", "%s is out of range"},
    {"в %s идентификатор повторяется", "an identifier repeats in %s"},
    {"формат %s эта версия не читает (она читает формат 1)", "this version does not read format %s (it reads format 1)"},
    {"неизвестный протокол \"%s\" (KWP2000 или UDS)", "unknown protocol \"%s\" (KWP2000 or UDS)"},
    {"у шага должен быть ровно один вид (session, read_local, read_identifiers, fault_memory ...): %s",
     "a step names exactly one kind (session, read_local, read_identifiers, fault_memory ...): %s"},
    {"не шестнадцатеричные байты: \"%s\"", "not hex bytes: \"%s\""},
    {"служба %s не только читает, а определение щитка может только читать",
     "the service %s does more than read, and a meter definition may only read"},
    {"%s: служба другого протокола", "%s is a service of the other protocol"},
    {"сеанс %s передаёт блок загрузчику или системе безопасности: в нём не читают",
     "session %s hands the unit to its boot loader or safety system: no place to read"},
    {"запрос %s подавляет положительный ответ (бит 0x80), а чтение ждёт каждого ответа",
     "request %s suppresses its positive reply (bit 0x80), and a read-out waits for every answer"},
    {"запрос %s не той длины для своей службы", "request %s has the wrong length for its service"},
    {"service_probes только для щитка KWP2000 на 0x743/0x763: у другого блока запись или программа без "
     "данных может выполниться",
     "service_probes is only for the KWP2000 meter at 0x743/0x763: another unit might carry out a write or "
     "a routine without data"},
    {"required бывает только у шагов session и tester_present", "required belongs to session and tester_present steps only"},
    {"request_id и reply_id совпадают", "request_id and reply_id are the same"},
    {"нет ни одного шага [[step]]", "there is no [[step]]"},
    {"в одной таблице больше 4096 запросов", "more than 4096 requests in one table"},
    {"поле бывает одним из: число, перечень значений (values), флаги (flags) или текст (text и length): %s",
     "a field is one of a number, an enumeration (values), flags or a text (text and length): %s"},
    {"нет определения щитка с именем %s (их список: quelbrix-scan --meters)",
     "no meter definition named %s (quelbrix-scan --meters lists them)"},
};
static_assert(sizeof(kDefinitionFaults) / sizeof(kDefinitionFaults[0]) ==
                  static_cast<size_t>(DefinitionFault::UnknownMeter) + 1,
              "one pair of texts per DefinitionFault");

}  // namespace

std::string DefinitionErrorIn(const DefinitionError& error, UiLanguage language) {
  const auto index = static_cast<size_t>(error.fault);
  if (index >= sizeof(kDefinitionFaults) / sizeof(kDefinitionFaults[0])) return error.origin;
  const TextPair& pair = kDefinitionFaults[index];
  const std::string_view text = language == UiLanguage::Russian ? pair.russian : pair.english;
  // Appended piece by piece: MinGW's GCC 12 sees an overlap in a replace.
  std::string line = error.origin;
  if (error.line > 0) line.append(":").append(std::to_string(error.line));
  line.append(": ");
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return line.append(text);
  // A fault without detail loses the ": %s" that would carry it.
  const bool bare = error.detail.empty() && at >= 2 && text.substr(at - 2, 2) == ": ";
  line.append(text.substr(0, bare ? at - 2 : at));
  line.append(error.detail);
  return line.append(text.substr(at + 2));
}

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
