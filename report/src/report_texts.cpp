/*
 * Holds the report's wording in English and Russian and looks it up. An Rt value is the index of
 * its pair in one table; TrIn picks the language's side and FormatIn fills its {} places from left
 * to right. Smaller tables give units, error kinds and adapter lines their text in the other
 * language, and a lookup without a match gives back the input, a fallback or nothing. The language
 * chosen with SetReportLanguage is one variable shared by the whole program, so it is set before
 * the first text is asked for.
 */
#include "report_texts.h"

#include <cstring>

#include "adapters/adapter_descriptor.h"
#include "adapters/adapter_registry.h"
#include "base/error_kind.h"

namespace quelbrix::report {
namespace {

// Changed by SetReportLanguage alone and read by the lookups that take no language of their own.
// It is a plain variable without a lock: set it once at the start, before other threads ask for
// texts. A change halfway through a report would leave its earlier parts in the one language and
// the later ones in the other.
UiLanguage language_ = UiLanguage::English;

// One text in both languages, used for the report's wording and for the units. The two sides must
// have the same number of {} places with the same meaning in the same order, since FormatIn fills
// them by position and cannot swap two values for a language that would sooner say them the other
// way round.
struct TextPair {
  // The text for every language but Russian. The labels that open a line, such as "Result:   " and
  // "Adapter:  ", are filled with blanks to ten characters so that what follows them lines up; a
  // new label of this sort needs the same width.
  const char* english;
  // UTF-8, where a Cyrillic letter takes two bytes, so widths are counted in characters and not in
  // bytes: "Итог:     " is ten characters wide like its English side, though longer in memory.
  // Counts mostly stand after a colon, as in "изменено: {}" for "{} changed", so that no noun has
  // to agree with the number.
  const char* russian;
};

// In the order of Rt.
constexpr TextPair kTexts[] = {
    {"from ", "от "},
    {"negative ", "отказ "},
    {"positive ", "ответ "},
    {"no reply", "нет ответа"},
    {"unknown: the log ends before its reply", "неизвестно: лог кончается до ответа"},
    {", after {} × response pending", ", после {} × «ответ ожидается»"},
    {", sent {} times (busy)", ", отправок: {} (занят)"},
    {"; late answer during #{}: ", "; поздний ответ во время #{}: "},
    {"line {}: ", "строка {}: "},
    {"response pending (", "ответ ожидается ("},
    {"busy, sent again (", "занят, отправлен снова ("},
    {"answer to #{} came here: ", "сюда пришёл ответ на #{}: "},
    {"unexpected reply: ", "неожиданный ответ: "},
    {" ms", " мс"},
    {"(not read)", "(не прочитан)"},
    {"(empty)", "(пусто)"},
    {" (not printable)", " (непечатные байты)"},
    {"(no data)", "(нет данных)"},

    {"(no port named)", "(порт не назван)"},
    {"port {} not opened", "порт {} не открыт"},
    {"{} on {}", "{} на {}"},
    {", serial {} baud", ", порт {} бод"},
    {", CAN {} bit/s", ", CAN {} бит/с"},
    {"time unknown (not a DDMMYY_hhmmss.log name), took {} s",
     "время неизвестно (имя не DDMMYY_hhmmss.log), длилось {} с"},
    {"started {}, took {} s", "начато {}, длилось {} с"},

    {"Result:   ", "Итог:     "},
    {"Result", "Итог"},
    {"error: {}", "ошибка: {}"},
    {"error after {} of {} requests: {}", "ошибка после запроса {} из {}: {}"},
    {"no meter identified", "щиток не опознан"},

    {"Adapter:  ", "Адаптер:  "},
    {"Scan:     ", "Чтение:   "},
    {"Meter:    ", "Щиток:    "},
    {"Since the previous read-out of this meter", "С предыдущего чтения этого щитка"},
    {"Support map ({} of 8 maps received; A answered, R refused, ? silent, S supported, not read, . not supported)",
     "Карта поддержки (получено карт: {} из 8; A ответ, R отказ, ? молчит, S поддерживается, не прочитан, "
     ". не поддерживается)"},
    {"Requests ({})", "Запросы ({})"},
    {"request", "запрос"},
    {"time", "время"},
    {"outcome", "результат"},
    {"Errors", "Ошибки"},
    {"none", "нет"},
    {"Notes", "Примечания"},

    {"en", "ru"},
    {"QUELBRIX read-out", "QUELBRIX: чтение щитка"},
    {"Not readable: line {}: ", "Не читается: строка {}: "},
    {"Adapter", "Адаптер"},
    {"Scan", "Чтение"},
    {"Meter (0x83)", "Щиток (0x83)"},
    {"Support map of the local identifiers", "Карта поддержки локальных идентификаторов"},
    {"supported", "поддерживается"},
    {"answered", "ответ"},
    {"refused", "отказ"},
    {"silent", "молчит"},
    {"not supported", "не поддерживается"},

    {"the log is cut short: line {} ends without a line break", "лог оборван: строка {} кончается без перевода строки"},
    {" inside its time stamp", " внутри метки времени"},
    {"the log ends before the port was closed", "лог кончается до закрытия порта"},
    {"line {}: the texts look like UTF-8, not CP1251 (saved again by an editor?); shown as read",
     "строка {}: тексты похожи на UTF-8, а не на CP1251 (пересохранён редактором?); показаны как прочитаны"},
    {"line {}: a reply logged before any request", "строка {}: ответ записан раньше всех запросов"},
    {"request times from the frame log {}", "время запросов из журнала кадров {}"},
    {"frame log {} not used: {}", "журнал кадров {} не использован: {}"},
    {"not a hex dump in a KWP line", "в строке KWP не шестнадцатеричные байты"},
    {"the log's bytes outgrew their store", "байты лога не уместились в отведённую память"},
    {"cannot open the file", "файл не открывается"},
    {"cannot read the file", "файл не читается"},
    {"a folder, not a log file", "папка, а не файл лога"},
    {"empty file, not an exchange log", "пустой файл, не лог обмена"},
    {"not an exchange log line (ten-digit milliseconds, \": \", text)",
     "не строка лога обмена (десять цифр миллисекунд, \": \", текст)"},
    {"not a candump frame line ((seconds.microseconds) interface id#data)",
     "не строка кадра candump ((секунды.микросекунды) интерфейс id#данные)"},
    {"no frames", "нет кадров"},
    {"not a frame log of {}: {}", "не журнал кадров лога {}: {}"},
    {"the frame log holds {} requests, the exchange log {}", "запросов в журнале кадров {}, в логе обмена {}"},
    {"request {} differs: {} in the exchange log (line {}), {} in the frame log (line {})",
     "запрос {} отличается: {} в логе обмена (строка {}), {} в журнале кадров (строка {})"},
    {"cannot write the HTML file", "HTML-файл не записан"},
    {"cannot write the HTML file {}", "HTML-файл {} не записан"},
    {"the report failed", "отчёт не удался"},
    {"cannot read the folder {}", "папка {} не читается"},
    {"no earlier read-out of this meter in the history", "в истории нет более раннего чтения этого щитка"},
    {"not a read-out (no identification reply)", "не чтение щитка (нет ответа на идентификацию)"},

    {"the adapter was re-initialised during the scan", "адаптер инициализирован заново во время чтения"},
    {"the pass ended on an unexpected failure", "проход прерван непредвиденным сбоем"},
    {"the system's message about the serial port", "сообщение системы о последовательном порте"},

    {"unchanged", "без изменений"},
    {"changed", "изменён"},
    {"only in the old read-out", "только в старом чтении"},
    {"only in the new read-out", "только в новом чтении"},
    {"now negative", "теперь отказ"},
    {"positive again", "снова ответ"},
    {"not compared", "не сравнён"},
    {"not supported", "не поддерживается"},
    {"supported, not read", "поддерживается, не прочитан"},
    {"negative: {} ({})", "отказ: {} ({})"},
    {"{} changed", "изменено: {}"},
    {"{} now negative", "теперь отказ: {}"},
    {"{} positive again", "снова ответ: {}"},
    {"{} only in the new read-out", "только в новом чтении: {}"},
    {"{} only in the old read-out", "только в старом чтении: {}"},
    {"{} not compared", "не сравнено: {}"},
    {"{} unchanged", "без изменений: {}"},
    {"{} ignored", "пропущено: {}"},
    {"another meter (identification differs)", "другой щиток (идентификация отличается)"},
    {"the old read-out was {}", "старое чтение {}"},
    {"the new read-out was {}", "новое чтение {}"},
    {"the same: {}", "одинаковы ({})"},
    {"nothing differs in what both hold: {}", "в том, что есть в обоих, ничего не отличается ({})"},
    {"nothing to compare", "нечего сравнивать"},
    {" (saved {})", " (сохранён {})"},
    {"Identification", "Идентификация"},
    {"Identifiers (changed bytes in [ ])", "Идентификаторы (изменённые байты в [ ])"},
    {"Summary: ", "Итог: "},
    {"QUELBRIX read-outs compared", "QUELBRIX: сравнение чтений"},
    {"Read-outs compared", "Сравнение чтений"},
    {"old", "старое"},
    {"new", "новое"},
    {"identifier", "идентификатор"},
    {"change", "изменение"},

    {"Read-outs in", "История в"},
    {"{} read-out", "чтений: {}"},
    {"{} meter", "щитков: {}"},
    {"{} other log", "других логов: {}"},
    {"Meter ", "Щиток "},
    {"{} answered", "ответов: {}"},
    {"{} refused", "отказов: {}"},
    {"{} silent", "без ответа: {}"},
    {"{} not read", "не прочитано: {}"},
    {"(time unknown)", "(время неизвестно)"},
    {"Not read-outs", "Логи без чтения щитка"},
    {"cut short (still being written?)", "оборван (ещё пишется?)"},
    {"ends before the port was closed", "кончается до закрытия порта"},
    {"complete", "завершено"},
    {"stopped after {} of {} requests", "прервано после запроса {} из {}"},
    {"stopped before the exchange began", "прервано до начала обмена"},
    {"no identification read: {}", "идентификация не прочитана: {}"},
    {"not an exchange log (line 1)", "не лог обмена (строка 1)"},
    {"empty, no line yet (still being written?)", "пустой, ни одной строки (ещё пишется?)"},
    {"larger than any log ({} MB): not read", "больше любого лога ({} МБ): не прочитан"},

    {"--diff needs OLD and NEW", "--diff нужны СТАРЫЙ и НОВЫЙ"},
    {"unknown option: {}", "неизвестный параметр: {}"},
    {"--history, --diff, --previous and --check-meter go alone",
     "--history, --diff, --previous и --check-meter не сочетаются друг с другом"},
    {"--history lists read-outs: --html and --frames are for reports and diffs",
     "--history выводит список чтений: --html и --frames только для отчётов и сравнений"},
    {"--diff takes OLD and NEW and no other log", "--diff принимает СТАРЫЙ и НОВЫЙ и никаких других логов"},
    {"--previous takes one LOG and no other", "--previous принимает один ЛОГ и никаких других"},
    {"no LOG given", "не задан ЛОГ"},
    {"more --frames files than logs", "файлов --frames больше, чем логов"},
    {"--ignore: not a local identifier (hex 00 to FF): \"{}\"",
     "--ignore: не локальный идентификатор (hex от 00 до FF): \"{}\""},
    {"Options and exit statuses: quelbrix-report --help", "Параметры и коды завершения: quelbrix-report --help"},

    {"Usage: quelbrix-report [--json|--csv] [--html FILE] [--meter FILE|NAME] [--frames CANDUMP]... [--dir DIR]...\n"
     "                        LOG...\n"
     "       quelbrix-report --history [--json] [--meter FILE|NAME] [--field KEY] [DIR...]\n"
     "       quelbrix-report --diff OLD NEW [--json] [--html FILE] [--ignore LIDS] [--meter FILE|NAME]\n"
     "       quelbrix-report --previous LOG [--dir DIR]... [--json] [--html FILE] [--ignore LIDS] [--meter FILE|NAME]\n"
     "       quelbrix-report --check-meter FILE|NAME [LOG...]\n"
     "\n"
     "Reads exchange logs (DDMMYY_hhmmss.log: CP1251, CR LF or LF, also a log cut\n"
     "short) and reports each read-out: first how the scan ended (complete,\n"
     "stopped after N of M requests by Stop or Ctrl-C, the error that ended it),\n"
     "the meter and what its identifiers did; then adapter, port and bit rates;\n"
     "when the scan ran and how long it took; the meter's identification (0x83)\n"
     "and the texts of 0x81 and 0x82; the support map of the 256 local\n"
     "identifiers as a 16 x 16 grid\n"
     "(A answered, R refused, ? silent, S supported but not read, . not supported);\n"
     "one row per request with its outcome (positive with the data as hex and text,\n"
     "negative with the KWP2000 response code's name, response pending and busy\n"
     "where they came, late or unexpected replies where they came, no reply) and\n"
     "its time; and the errors the log records. When the log's folder (or the\n"
     "folders given with --dir) holds an earlier read-out of the same meter, the\n"
     "report has a section on what changed since it.\n"
     "\n"
     "Read-outs:\n"
     "  --history [DIR...]  lists the read-outs in the folders (default: the folder\n"
     "                   the programs write their logs to) grouped by meter (the\n"
     "                   replies to 0x81, 0x82 and 0x83; one a read-out lacks is\n"
     "                   not compared), newest first: time, adapter, how the scan\n"
     "                   ended, what its identifiers did, file; then the logs\n"
     "                   that are not read-outs and why\n"
     "  --diff OLD NEW   what differs between two read-outs: the identification,\n"
     "                   and per local identifier unchanged, changed (both bytes,\n"
     "                   the changed ones marked), only in one, now negative or\n"
     "                   positive again (with the response code's name); a summary\n"
     "  --previous LOG   the diff of LOG against the newest earlier read-out of the\n"
     "                   same meter in LOG's folder (or the --dir folders) that\n"
     "                   ran to its end (a stopped one when there is no other)\n"
     "  --dir DIR        a folder of the history for --previous and the report's\n"
     "                   section (repeatable)\n"
     "  --ignore LIDS    identifiers the diffs leave out, hex, comma-separated\n"
     "                   (\"05,0x90\"): counters and clocks that change at every read\n"
     "\n"
     "Values (what a meter definition's fields say the bytes mean, meters/README.md):\n"
     "  --meter FILE|NAME  decode every log by this definition (a file, or the name\n"
     "                   of a shipped one or of one in the user's folder); without\n"
     "                   it a log that names its definition (its first line,\n"
     "                   \"Meter definition: ...\") is decoded by that one. The report\n"
     "                   shows each field's name, value and unit beside its\n"
     "                   identifier, where it lies and its bytes, values outside\n"
     "                   their limits marked; the diff shows old -> new per field\n"
     "                   with the difference, and leaves out the fields that change\n"
     "                   at every read\n"
     "  --csv            the decoded values instead of the text, one row per field:\n"
     "                   UTF-8 with a byte-order mark, ';' between the cells\n"
     "  --field KEY      with --history: that field's value per read-out\n"
     "  --check-meter FILE|NAME [LOG...]  what is wrong with a definition's fields,\n"
     "                   each with the file's line: overlapping fields, ends past any\n"
     "                   reply, enumeration values or flags beyond their field,\n"
     "                   unknown units, more fields shown than the window shows; and\n"
     "                   every field the replies in the LOGs do not hold\n"
     "\n"
     "Formats:\n"
     "  (default)        UTF-8 text on standard output, one report per LOG\n"
     "  --json           JSON on standard output instead: one array, one object\n"
     "                   per LOG (schema: report/README.md)\n"
     "  --html FILE      also write one self-contained HTML page (inline style, no\n"
     "                   scripts, no other files) with the grid in colour\n"
     "\n"
     "  --frames CANDUMP a candump frame log of the same scan (quelbrix-scan\n"
     "                   --candump): request times then come from its microseconds\n"
     "                   instead of the log's milliseconds. The first --frames goes\n"
     "                   with the first LOG, the second with the second, ...\n"
     "  --lang ru|en     the language of the report (default: the system's, English\n"
     "                   unless it is Russian). The log's own Russian texts are\n"
     "                   shown as logged, in English with their meaning beside them;\n"
     "                   JSON keys and the values scripts compare stay English\n"
     "  -h, --help       this text\n"
     "\n"
     "A file that cannot be read gets one line on standard error naming the file\n"
     "and the line (\"quelbrix-report: FILE:LINE: ...\"); the others are still\n"
     "reported.\n"
     "\n"
     "Exit status:\n"
     "  0  every LOG was reported\n"
     "  1  a LOG or a CANDUMP could not be read, or a CANDUMP is not of its LOG's\n"
     "     scan (each named on standard error); the other logs were reported\n"
     "  2  bad arguments, or --meter's definition does not read\n"
     "  3  the HTML file could not be written\n"
     "With --diff and --previous, as diff has it:\n"
     "  0  the read-outs are the same (identification and every identifier)\n"
     "  1  they differ\n"
     "  2  trouble: a log could not be read, no earlier read-out of the meter,\n"
     "     bad arguments, or the HTML file could not be written\n"
     "  3  a read-out was stopped before its end (Stop, the window closed, Ctrl-C):\n"
     "     neither the same nor different; what both hold is shown\n"
     "With --history: 0 listed (unreadable logs are listed as such), 2 no folder\n"
     "could be read, bad arguments, or --meter's definition does not read or has\n"
     "no field --field names.\n"
     "With --check-meter: 0 no findings, 1 findings (each on a line of its own; a\n"
     "definition the programs refuse is named at its fault), 2 the definition or a\n"
     "LOG cannot be read, or bad arguments.\n",
     "Использование: quelbrix-report [--json|--csv] [--html ФАЙЛ] [--meter ФАЙЛ|ИМЯ] [--frames CANDUMP]...\n"
     "                        [--dir ПАПКА]... ЛОГ...\n"
     "       quelbrix-report --history [--json] [--meter ФАЙЛ|ИМЯ] [--field КЛЮЧ] [ПАПКА...]\n"
     "       quelbrix-report --diff СТАРЫЙ НОВЫЙ [--json] [--html ФАЙЛ] [--ignore LIDS] [--meter ФАЙЛ|ИМЯ]\n"
     "       quelbrix-report --previous ЛОГ [--dir ПАПКА]... [--json] [--html ФАЙЛ] [--ignore LIDS] [--meter ФАЙЛ|ИМЯ]\n"
     "       quelbrix-report --check-meter ФАЙЛ|ИМЯ [ЛОГ...]\n"
     "\n"
     "Читает логи обмена (DDMMYY_hhmmss.log: CP1251, CR LF или LF, также оборванный\n"
     "лог) и описывает каждое чтение щитка: сначала, чем кончилось чтение\n"
     "(завершено, прервано после запроса N из M кнопкой «Стоп» или Ctrl-C,\n"
     "ошибка, которая его прервала), щиток и что ответили идентификаторы; затем\n"
     "адаптер, порт и скорости; когда шло чтение и сколько длилось; идентификацию\n"
     "щитка (0x83) и тексты 0x81 и 0x82;\n"
     "карту поддержки 256 локальных идентификаторов сеткой 16 x 16 (A ответ,\n"
     "R отказ, ? молчит, S поддерживается, но не прочитан, . не поддерживается);\n"
     "по строке на запрос с результатом (положительный ответ с данными в hex и\n"
     "текстом, отказ с именем кода ответа KWP2000, «ответ ожидается» и «занят»,\n"
     "поздние и неожиданные ответы там, где они пришли, нет ответа) и временем;\n"
     "и ошибки, записанные в логе. Если в папке лога (или в папках --dir) есть\n"
     "более раннее чтение того же щитка, в отчёте есть раздел о том, что с тех\n"
     "пор изменилось.\n"
     "\n"
     "Чтения:\n"
     "  --history [ПАПКА...]  список чтений в папках (по умолчанию в папке, куда\n"
     "                   программы пишут логи) по щиткам (ответы на 0x81, 0x82 и\n"
     "                   0x83; ответ, которого нет в чтении, не сравнивается), новые\n"
     "                   первыми: время, адаптер, чем кончилось чтение, что\n"
     "                   ответили идентификаторы, файл; затем логи без чтения\n"
     "                   щитка и почему\n"
     "  --diff СТАРЫЙ НОВЫЙ  что отличается в двух чтениях: идентификация и по\n"
     "                   каждому локальному идентификатору: без изменений, изменён\n"
     "                   (оба значения, изменённые байты отмечены), только в одном,\n"
     "                   теперь отказ или снова ответ (с именем кода ответа); итог\n"
     "  --previous ЛОГ   сравнение ЛОГа с последним более ранним завершённым\n"
     "                   чтением того же щитка в папке ЛОГа (или в папках --dir);\n"
     "                   с прерванным, если другого нет\n"
     "  --dir ПАПКА      папка истории для --previous и раздела отчёта\n"
     "                   (можно несколько)\n"
     "  --ignore LIDS    идентификаторы, которые сравнение пропускает, hex через\n"
     "                   запятую (\"05,0x90\"): счётчики и часы, меняющиеся при\n"
     "                   каждом чтении\n"
     "\n"
     "Значения (что означают байты по полям определения щитка, meters/README.md):\n"
     "  --meter ФАЙЛ|ИМЯ расшифровать каждый лог по этому определению (файл или имя\n"
     "                   поставляемого определения либо определения из папки\n"
     "                   пользователя); без него лог, который называет своё\n"
     "                   определение (первая строка \"Meter definition: ...\"),\n"
     "                   расшифровывается по нему. В отчёте у каждого\n"
     "                   идентификатора имя, значение и единица каждого поля, где\n"
     "                   оно лежит и его байты, значения вне пределов отмечены; в\n"
     "                   сравнении по каждому полю старое -> новое с разницей, без\n"
     "                   полей, которые меняются при каждом чтении\n"
     "  --csv            вместо текста расшифрованные значения, строка на поле:\n"
     "                   UTF-8 с меткой порядка байтов, ';' между ячейками\n"
     "  --field КЛЮЧ     с --history: значение этого поля в каждом чтении\n"
     "  --check-meter ФАЙЛ|ИМЯ [ЛОГ...]  что не так с полями определения, каждое\n"
     "                   со строкой файла: поля с общими битами, концы дальше любого\n"
     "                   ответа, значения перечня или флаги за пределами поля,\n"
     "                   неизвестные единицы, больше показанных полей, чем\n"
     "                   показывает окно; и каждое поле, которого нет в ответах\n"
     "                   ЛОГов\n"
     "\n"
     "Форматы:\n"
     "  (по умолчанию)   текст UTF-8 в стандартный вывод, отчёт на каждый ЛОГ\n"
     "  --json           вместо него JSON в стандартный вывод: один массив, объект\n"
     "                   на каждый ЛОГ (схема: report/README.md)\n"
     "  --html ФАЙЛ      также записать одну самостоятельную HTML-страницу (стиль\n"
     "                   внутри, без скриптов и других файлов) с цветной сеткой\n"
     "\n"
     "  --frames CANDUMP журнал кадров candump того же чтения (quelbrix-scan\n"
     "                   --candump): время запросов берётся из его микросекунд,\n"
     "                   а не из миллисекунд лога. Первый --frames относится к\n"
     "                   первому ЛОГу, второй ко второму, ...\n"
     "  --lang ru|en     язык отчёта (по умолчанию язык системы: русский, если она\n"
     "                   русская, иначе английский). Ключи JSON и значения, которые\n"
     "                   сравнивают скрипты, остаются английскими\n"
     "  -h, --help       этот текст\n"
     "\n"
     "О файле, который не читается, в стандартный поток ошибок выводится строка\n"
     "с файлом и строкой (\"quelbrix-report: ФАЙЛ:СТРОКА: ...\"); остальные\n"
     "файлы всё равно описываются.\n"
     "\n"
     "Код завершения:\n"
     "  0  описан каждый ЛОГ\n"
     "  1  ЛОГ или CANDUMP не читается, или CANDUMP не от чтения своего ЛОГа\n"
     "     (каждый назван в стандартном потоке ошибок); остальные логи описаны\n"
     "  2  неверные аргументы или определение --meter не читается\n"
     "  3  HTML-файл не записан\n"
     "С --diff и --previous, как у diff:\n"
     "  0  чтения одинаковы (идентификация и каждый идентификатор)\n"
     "  1  они отличаются\n"
     "  2  сбой: лог не читается, нет более раннего чтения щитка, неверные\n"
     "     аргументы или HTML-файл не записан\n"
     "  3  чтение прервано до конца («Стоп», окно закрыто, Ctrl-C): ни\n"
     "     одинаковы, ни различны; показано то, что есть в обоих\n"
     "С --history: 0 список выведен (нечитаемые логи в нём названы), 2 ни одна\n"
     "папка не читается, неверные аргументы, определение --meter не читается или\n"
     "в нём нет поля, названного --field.\n"
     "С --check-meter: 0 замечаний нет, 1 есть замечания (каждое отдельной\n"
     "строкой; определение, которое программы не принимают, названо у своей\n"
     "ошибки), 2 определение или ЛОГ не читается, или неверные аргументы.\n"},

    {"Read as:  ", "Прочитан: "},
    {"Meter definition", "Определение щитка"},
    {"Fault memory ({} codes)", "Память неисправностей (кодов: {})"},
    {"status availability {}", "доступные биты статуса {}"},
    {"status {}", "статус {}"},
    {"new", "новый"},
    {"gone", "исчез"},
    {"status changed", "статус изменился"},
    {"{} new codes", "новых кодов: {}"},
    {"{} codes gone", "исчезло кодов: {}"},
    {"{} codes changed in status", "кодов с другим статусом: {}"},
    {"Fault memory", "Память неисправностей"},

    {"Values by the definition {}", "Значения по определению {}"},
    {"(not in the reply: its data holds {} bytes, the field needs {})",
     "(нет в ответе: в его данных байтов {}, полю нужно {})"},
    {"{} (no label)", "{} (без названия)"},
    {"(no flag set)", "(ни один флаг не установлен)"},
    {"above its maximum {}", "выше максимума {}"},
    {"below its minimum {}", "ниже минимума {}"},
    {"byte {}", "байт {}"},
    {"bytes {}-{}", "байты {}-{}"},
    {", bit {}", ", бит {}"},
    {", bits {}-{}", ", биты {}-{}"},
    {"(no value)", "(нет значения)"},
    {"values not decoded: {}", "значения не расшифрованы: {}"},
    {"field", "поле"},
    {"value", "значение"},
    {"place", "место"},
    {"bytes", "байты"},
    {"left out (they change at every read): {}", "пропущены (меняются при каждом чтении): {}"},
    {"file;saved;meter;identifier;identifier's name;field;field's name;value;unit;place;bytes;note",
     "файл;сохранён;щиток;идентификатор;имя идентификатора;поле;имя поля;значение;единица;место;байты;примечание"},
    {"no meter definition decodes it (--meter FILE|NAME names one)",
     "ни одно определение щитка его не расшифровывает (--meter ФАЙЛ|ИМЯ называет определение)"},
    {"(no definition)", "(нет определения)"},
    {"(no field {})", "(нет поля {})"},
    {"--field goes with --history", "--field только вместе с --history"},
    {"--field: the definition {} has no field {} (its fields: {})",
     "--field: в определении {} нет поля {} (его поля: {})"},
    {"--csv is for the reports of logs: not with --json, --history, --diff or --previous",
     "--csv только для отчётов по логам: не вместе с --json, --history, --diff и --previous"},
    {"--check-meter takes a definition and logs: no other mode, no --html, --csv or --frames",
     "--check-meter принимает определение и логи: без других режимов, без --html, --csv и --frames"},
    {"field {} ({}): ", "поле {} ({}): "},
    {"shares bits with the field {} (line {})", "делит биты с полем {} (строка {})"},
    {"ends past the data any reply can hold ({} bytes)", "кончается дальше данных любого ответа ({} байтов)"},
    {"its value {} does not fit in its {} bits", "его значение {} не помещается в его биты ({})"},
    {"its flag of bit {} lies beyond its {} bits", "его флаг бита {} лежит за его битами ({})"},
    {"the unit \"{}\" is none the programs know (a slip of the pen?)",
     "единица \"{}\" программам неизвестна (опечатка?)"},
    {"{} fields are marked show; the window shows {}", "show отмечено у полей: {}, а окно показывает {}"},
    {"the reply in {} (line {}) holds {} data bytes, the field needs {}",
     "ответ в {} (строка {}) несёт байтов данных: {}, а полю нужно {}"},
    {"no findings; fields: {}, identifiers with fields: {}", "замечаний нет; полей: {}, идентификаторов с полями: {}"},
    {"findings: {}; fields: {}, identifiers with fields: {}", "замечаний: {}; полей: {}, идентификаторов с полями: {}"},
    {"; logs checked: {}, their replies: {}", "; проверено логов: {}, их ответов: {}"},
};
// Checks the number of pairs, not their order. A pair put in at another place than its Rt value
// still compiles when the totals agree, and the texts between the two places then appear under the
// wrong names, so add both at the same position. Nor does it look inside a text: the CSV header
// has to keep its twelve cells in the order in which RenderCsv writes them, in both languages.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(Rt::kCount), "one pair of texts per Rt");

// What each error kind's log text means, for a reader of the English report.
struct KindMeaning {
  // The number that the lookup compares. OwnLogTextMeaning tries the numbers 1 to 255, so a kind
  // outside that range would be found by ErrorKindMeaning but not from its log text.
  int32_t kind;
  // There is no Russian beside it because none is needed: for a Russian report OwnLogTextMeaning
  // gives back the logged text itself. The words follow other text in the report, so they start
  // with a small letter unless a name comes first, and end without a full stop.
  const char* english;
};
// Searched from the top by number, so the order is free and of two rows for one kind the first
// would count. Nothing at compile time checks that each kind has a row: for one without,
// ErrorKindMeaning returns null and an English report gets no meaning for its text. Add the row
// together with the kind.
constexpr KindMeaning kKindMeanings[] = {
    {ekNoDevice, "the adapter does not answer"},
    {ekNoEcu, "the meter does not answer"},
    {ekFlowControl, "the ISO 15765-2 flow control failed"},
    {ekAdapterReset, "the adapter did not take a frame and was re-initialised"},
    {ekElmCanError, "the ELM327 interface reports a CAN bus error: no usable bus"},
    {ekElmBufferFull, "the ELM327 interface's buffer overflowed: a reply was lost"},
    {ekElmDataError, "the ELM327 interface received a garbled frame"},
    {ekElmNoProtocol, "the ELM327 interface could not connect on the protocol"},
    {ekElmStopped, "the ELM327 interface broke its answer off"},
    {ekElmRefused, "the ELM327 interface did not understand a command"},
    {ekElmInternal, "an internal error of the ELM327 interface"},
    {ekElmRequestRefused, "a request does not fit in one frame of the ELM327 interface"},
    {ekElmNoIso15765, "the ELM327 interface refused ATSP6 (ISO 15765-4 CAN)"},
    {ekElmNoHeader, "the ELM327 interface refused ATSH (the request's address)"},
    {ekElmNoFilter, "the ELM327 interface refused ATCRA and ATCF/ATCM (the reply's address)"},
    {ekNoCanSupport, "the Linux kernel has no CAN support (SocketCAN)"},
    {ekNoCanInterface, "there is no CAN interface of that name"},
    {ekCanInterfaceDown, "the CAN interface is down (ip link set ... up)"},
    {ekCanBusOff, "the CAN bus went bus-off"},
    {ekCanBusErrors, "errors on the CAN bus (no acknowledgement, bus errors)"},
    {ekBusNotSupported, "the adapter cannot run the meter definition's bus (its CAN bit rate, or 29-bit identifiers)"},
};

// What each adapter model's own log lines are, in Russian (the English is
// the model's log_meaning).
struct AdapterMeaning {
  // Has to equal the descriptor's `name` letter for letter, capitals included, as RussianOf
  // compares the two exactly. Renaming a model without changing this row loses its Russian text,
  // and a Russian report falls back to the descriptor's own meaning.
  const char* name;
  // Says what the model's lines are in general, not what a single line says, so one text serves
  // for all lines of the model.
  const char* russian;
};
// One row per model whose lines need explaining in Russian. A model added to the registry with a
// log_meaning needs a row here too; AdapterWithoutRussianMeaning names the first one that lacks
// it. The other direction goes unnoticed: a row whose name no registered model bears is simply not
// found by anyone.
constexpr AdapterMeaning kAdapterMeanings[] = {
    {"elm327", "ответ или состояние интерфейса ELM327"},
    {"slcan", "ответ или состояние адаптера slcan"},
    {"socketcan", "интерфейс CAN ядра"},
};

// Finds the model's row by its name and returns its Russian text, which lives as long as the
// program. It does not look at the report's language, so that AdapterWithoutRussianMeaning can use
// it to check the table in either one. The descriptor must have a name, since strcmp does not take
// null.
const char* RussianOf(const AdapterDescriptor& adapter) {
  for (const AdapterMeaning& m : kAdapterMeanings) {
    // Compares the characters, not the pointers: two equal names in different source files need
    // not share an address.
    if (std::strcmp(m.name, adapter.name) == 0) return m.russian;
  }
  // Null, not an empty text, so that the callers can tell a model without a row and choose what to
  // do: AdapterLinesMeaning falls back, AdapterWithoutRussianMeaning reports it.
  return nullptr;
}

// The units definitions write (meter/field_lint.cpp knows the same), in
// English and in Russian; °C, %, ° and the like are the same in both.
constexpr TextPair kUnits[] = {
    {"km", "км"},     {"km/h", "км/ч"},   {"mi", "миль"},      {"mph", "миль/ч"}, {"m", "м"},
    {"cm", "см"},     {"mm", "мм"},       {"rpm", "об/мин"},   {"V", "В"},        {"mV", "мВ"},
    {"A", "А"},       {"mA", "мА"},       {"W", "Вт"},         {"kW", "кВт"},     {"l", "л"},
    {"ml", "мл"},     {"l/h", "л/ч"},     {"l/100km", "л/100 км"}, {"km/l", "км/л"}, {"bar", "бар"},
    {"mbar", "мбар"}, {"kPa", "кПа"},     {"Pa", "Па"},        {"hPa", "гПа"},    {"s", "с"},
    {"ms", "мс"},     {"min", "мин"},     {"h", "ч"},          {"days", "дн."},   {"d", "сут"},
    {"kg", "кг"},     {"g", "г"},         {"Nm", "Н·м"},       {"Hz", "Гц"},      {"kHz", "кГц"},
    {"lx", "лк"},
};

}  // namespace

// Looks for the unit on both sides of the table, so a definition may write it in either language:
// "км/ч" becomes "km/h" in an English report, "km/h" becomes "км/ч" in a Russian one, and a unit
// already in the right language comes out the same. The match is exact, in bytes: "KM" is not
// "km", and a Cyrillic letter does not match the Latin one it looks like. Only the word changes;
// the number beside it is not converted.
std::string_view UnitIn(std::string_view unit, UiLanguage language) {
  for (const TextPair& pair : kUnits) {
    // A Russian unit another writes differently ("дн", "1/min") stays as written.
    if (unit == pair.english || unit == pair.russian) {
      // Points into the table, so this result stays valid however short-lived the argument was.
      return language == UiLanguage::Russian ? pair.russian : pair.english;
    }
  }
  // A unit outside the table, such as "°C" or an empty one, comes back as it was given. This view
  // is the caller's own text and lives no longer than that: copy it before a temporary string it
  // was taken from goes away.
  return unit;
}

// Affects the texts asked for from now on; strings already built keep their language. Call it
// before parsing the arguments, because ParseReportArgs puts its error messages into this
// language.
void SetReportLanguage(UiLanguage language) { language_ = language; }

// For code that passes a language on, as the value tables do for field names and units, so that
// those agree with the headings around them.
UiLanguage ReportLanguage() { return language_; }

// Picks the side for the language passed in and does not read the shared one, so a caller can ask
// for a fixed language whatever the report is in. The result is never null and points to a
// literal, so it can be kept without a copy. Any language but Russian gets the English text.
const char* TrIn(Rt id, UiLanguage language) {
  // Unsigned, so the one comparison below also catches a negative value, which turns into a very
  // large index.
  const auto index = static_cast<size_t>(id);
  // kCount is the number of pairs and no text itself, so it is refused along with all above it.
  // The empty result lets callers append or format it without a test of their own.
  if (index >= static_cast<size_t>(Rt::kCount)) return "";
  return language == UiLanguage::Russian ? kTexts[index].russian : kTexts[index].english;
}

// Copies the text piece by piece and puts the next value in place of each {}. "bytes {}-{}" with
// "2" and "3": the first {} is found at 6, so "bytes " and "2" are appended and the search goes on
// from 8; the next is found at 9, which adds "-" and "3"; the rest from 11 is empty, and the
// result is "bytes 2-3". The values are only viewed during the call, so temporary strings built in
// the argument list will do.
std::string FormatIn(Rt id, UiLanguage language, std::initializer_list<std::string_view> values) {
  const std::string_view text = TrIn(id, language);
  std::string out;
  // Counts the text with its {} marks and all values, which is never less than the result needs,
  // since a value is used at most once. The appends below therefore fit in the memory reserved
  // once. For "bytes {}-{}" with "2" and "3" that is 11 + 2 = 13 bytes for a result of 9.
  size_t size = text.size();
  for (const std::string_view v : values) size += v.size();
  out.reserve(size);
  auto value = values.begin();
  size_t from = 0;
  // Searches the pattern and not the growing output, so a {} inside a value is copied as it stands
  // and does not take the next value. That matters because values come from outside, such as file
  // names and arguments: an unknown option "-{}" is reported as "unknown option: -{}".
  for (size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", from)) {
    out.append(text.substr(from, at - from));
    // With too few values the remaining {} marks are dropped, and values left over at the end are
    // ignored: "bytes {}-{}" with "2" alone gives "bytes 2-". Nothing reports a wrong count, so
    // compare the number of values with the text when either changes.
    if (value != values.end()) out.append(*value++);
    // Steps over the two characters of the mark. `from` can reach the end of the text but not pass
    // it, which substr and find both accept.
    from = at + 2;
  }
  // What follows the last mark, or the whole text when it has none, so a text without places can
  // be formatted too.
  out.append(text.substr(from));
  return out;
}

// Gives the English meaning whatever the report's language is; a caller with a Russian report has
// to decide for itself whether to use it, as OwnLogTextMeaning does before it calls this.
const char* ErrorKindMeaning(int32_t kind) {
  for (const KindMeaning& m : kKindMeanings) {
    if (m.kind == kind) return m.english;
  }
  // A kind without a row is an ordinary case and not a failure, so a caller must test for null
  // before making a string of it.
  return nullptr;
}

// Goes from a logged text back to its error kind by comparing it with the text of each kind in
// turn. The whole text has to match: with a word or a blank more it is not recognised. For a text
// it knows, a Russian report gets the same text back and an English one the meaning, so the text
// of ekNoEcu gives "the meter does not answer". Nothing comes back for an unknown text, and also,
// in English, for a known kind without a meaning. `utf8` must already be converted from the log's
// CP1251.
std::optional<std::string> OwnLogTextMeaning(std::string_view utf8) {
  // Error kinds are small numbers; every one the programs know is below 256.
  for (int32_t kind = 1; kind < 256; ++kind) {
    // Not every number in the range need be a kind; those without a text give null and are passed
    // over.
    const char* text = ErrorKindText(kind);
    // The null test has to stay first: comparing a string_view with a null pointer would read
    // through it.
    if (text == nullptr || utf8 != text) continue;
    // Asked before the table of meanings, so a kind that has no English meaning yet is still
    // recognised in a Russian report. The copy makes the result independent of the caller's view.
    if (language_ == UiLanguage::Russian) return std::string(utf8);
    if (const char* meaning = ErrorKindMeaning(kind)) return std::string(meaning);
    // The search ends at the first kind with this text even when it has no meaning. Should two
    // kinds ever share a text, the one with the smaller number decides.
    return std::nullopt;
  }
  // No kind has this text. Callers may take that as "not one of the programs' own texts" only in a
  // Russian report, since in English the return above gives the same answer for a known text.
  return std::nullopt;
}

// Explains a model's log lines in the report's language, and prefers an English explanation to
// none: a Russian report on a model without a Russian row gets the descriptor's text. The result
// can be null when the descriptor has no meaning either, so test it before use. It is not a copy;
// it belongs to the table here or to the descriptor.
const char* AdapterLinesMeaning(const AdapterDescriptor& adapter) {
  if (language_ == UiLanguage::Russian) {
    // The table is asked before the descriptor's log_meaning is looked at, so a row here counts
    // even for a model that has no English meaning.
    if (const char* russian = RussianOf(adapter)) return russian;
  }
  return adapter.log_meaning;
}

// Checks the Russian table against the registry, which the compiler cannot do, as the two are tied
// together by names alone. It returns the name of the first model in registry order that lacks a
// row, or null when none does. With several lacking, the next one shows only after the first has
// been added. The report's language plays no part in the result.
const char* AdapterWithoutRussianMeaning() {
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    // A model without a log_meaning has nothing to translate, so a missing row is no gap there.
    // For the others the fallback in AdapterLinesMeaning would put English into a Russian report
    // without a word, and this makes that visible.
    if (adapter->log_meaning != nullptr && RussianOf(*adapter) == nullptr) return adapter->name;
  }
  // Null is the good outcome here, unlike in the lookups above, where it means that nothing was
  // found.
  return nullptr;
}

}  // namespace quelbrix::report
