#include "meter/definition_texts.h"

#include <string_view>

namespace quelbrix {
namespace {

struct FaultText {
  const char* russian;
  const char* english;
};

// The faults of a meter definition, in the order of DefinitionFault; "%s"
// stands for the fault's detail.
constexpr FaultText kDefinitionFaults[] = {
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
  const FaultText& pair = kDefinitionFaults[index];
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

}  // namespace quelbrix
