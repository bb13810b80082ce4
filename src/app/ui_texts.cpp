#include "app/ui_texts.h"

#include "adapters/adapter_registry.h"
#include "base/error_kind.h"
#include "platform/os.h"

namespace quelbrix {
namespace {

UiLanguage language_ = UiLanguage::Russian;

struct Entry {
  TextId id;
  TextPair text;
};

// In the order of TextId (checked below).
constexpr Entry kTexts[] = {
    {TextId::None, {"", ""}},
    {TextId::DeviceCaption, {"DEVICE: ", "DEVICE: "}},
    {TextId::MeterCaption, {"METER: ", "METER: "}},
    {TextId::Start, {"Пуск", "Start"}},
    {TextId::Stop, {"Стоп", "Stop"}},
    {TextId::Report, {"Отчёт", "Report"}},
    {TextId::StatusCaption, {"Статус:", "Status:"}},
    {TextId::ErrorsCaption, {"Ошибки:", "Errors:"}},
    {TextId::NoErrors, {"-/-", "-/-"}},
    {TextId::Idle, {"Простой", "Idle"}},
    {TextId::Opening, {"Открытие ", "Opening "}},
    {TextId::Exchange, {"Обмен (- мс)", "Exchange (- ms)"}},
    {TextId::AdapterInit, {"Инициализация K+CAN", "K+CAN initialisation"}},
    {TextId::Progress, {"{} из {}", "{} of {}"}},
    {TextId::ChangesCaption, {"Изменения:", "Changes:"}},
    {TextId::FirstReadOut, {"первое чтение", "first read-out"}},
    {TextId::ChangedSince, {" с ", " vs "}},
    {TextId::MonthAbbreviations,
     {"янв фев мар апр мая июн июл авг сен окт ноя дек", "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec"}},
    {TextId::StoppedAt, {"прервано: ", "stopped at "}},
    {TextId::StoppedOf, {" из ", " of "}},
    {TextId::LogCaption, {"Лог:", "Log:"}},
    {TextId::LogFolder, {"Папка", "Folder"}},
    {TextId::LogNotSavedShort, {"не сохранён", "not saved"}},
    {TextId::MeterChoiceCaption, {"Щиток:", "Cluster:"}},
    {TextId::MeterBroken, {"ошибка: {}", "broken: {}"}},
    {TextId::MeterAtIds, {"{} на {}", "{} at {}"}},
    {TextId::MeterRefused,
     {"Это определение щитка не годится, выберите другое или исправьте файл:\n{}",
      "This meter definition cannot be used: choose another or mend the file:\n{}"}},
    {TextId::ReportNotWritten, {"Отчёт не создан: ", "Report not written: "}},
    {TextId::ReportNotOpened, {"Отчёт не открыт: ", "Report not opened: "}},
    {TextId::FolderNotOpened, {"Папка не открыта: ", "Folder not opened: "}},
    {TextId::LogNotSaved, {"Лог не сохранён: ", "Log not saved: "}},
    {TextId::LogLinesLost, {"Строки лога потеряны", "The log's lines are lost"}},
    {TextId::LogLinesOnStderr,
     {"Строки лога выведены в стандартный поток ошибок", "The log's lines went to standard error"}},
    {TextId::LogLinesKeptIn, {"Строки лога сохранены в ", "The log's lines were saved in "}},
    {TextId::DeniedNoAccess, {"Нет доступа к ", "No access to "}},
    {TextId::DeniedGroup, {" (группа ", " (group "}},
    {TextId::DeniedRelogin, {" $USER, затем войти в систему заново", " $USER, then log in again"}},
    {TextId::ScanBusy,
     {"Идёт чтение щитка приборов: журнал ещё не сохранён",
      "Reading the instrument cluster: the log is not saved yet"}},
    {TextId::NoAdapterOfAnyModel, {"Адаптер не найден! Искали: {}", "No adapter found! Looked for: {}"}},
    {TextId::RefusedPort, {"{} не открылся: {}", "{} would not open: {}"}},
    {TextId::ForOurAdapter, {"Для нашего адаптера FTDI: ", "For our FTDI adapter: "}},
    {TextId::Or, {" или ", " or "}},
    {TextId::And, {" и ", " and "}},
    {TextId::LogFolderUnwritable, {"Логи нельзя записать в {}: {}", "Logs cannot be written into {}: {}"}},
    {TextId::ProgramFolderUnwritable,
     {"(в папку программы {} тоже нельзя: {})", "(nor into the program's folder {}: {})"}},
    {TextId::D2xxNotFound,
     {"FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)",
      "FTD2XX.DLL not found: install the FTDI driver (D2XX)"}},
    {TextId::D2xxNot64Bit,
     {"FTD2XX.DLL не для 64-битных программ (ошибка 193): удалите её копию рядом с программой, "
      "установите драйвер FTDI",
      "FTD2XX.DLL is not for 64-bit programs (error 193): delete its copy beside the program, "
      "install the FTDI driver"}},
    {TextId::D2xxNotLoaded, {"FTD2XX.DLL не загружается (ошибка ", "FTD2XX.DLL will not load (error "}},
    {TextId::D2xxMissingFunction, {"В FTD2XX.DLL нет функции ", "FTD2XX.DLL lacks the function "}},
    {TextId::D2xxUpdateDriver, {": обновите драйвер FTDI", ": update the FTDI driver"}},
    {TextId::PortNotOpened, {"Порт ", "Port "}},
    {TextId::MetersHeader, {"Определения щитков (свои кладите в папку ", "Meter definitions (put your own into the folder "}},
    {TextId::MeterShipped, {"встроенное", "shipped"}},
    {TextId::MeterHidden, {"не видно: так называется встроенное", "not seen: a shipped one has this name"}},

    {TextId::UsagePointer, {"справка: {} --help", "see {} --help"}},
    {TextId::UnknownArgument, {"неизвестный аргумент: {}", "unknown argument: {}"}},
    {TextId::NeedsValue, {"после {} нужно значение", "{} needs a value"}},
    {TextId::LangTakes, {"--lang принимает ru или en, а не {}", "--lang takes ru or en, not {}"}},
    {TextId::AdapterTakes, {"--adapter принимает {}, а не {}", "--adapter takes {}, not {}"}},
    {TextId::LinuxOnly, {"--adapter {}: {} есть только в Linux", "--adapter {}: {} exists on Linux only"}},
    {TextId::FindPortGoesWith,
     {"--find с --port только вместе с --adapter {} (порт спрашивают, отвечает ли там этот адаптер)",
      "--find with --port goes with --adapter {} (the port is asked for that adapter's answer)"}},
    {TextId::OptionNeedsPort,
     {"{} только вместе с --port (поиск берёт то, на чём ответил найденный адаптер)",
      "{} goes with --port (discovery takes what the adapter it finds answered at)"}},
    {TextId::OptionGoesWith, {"{} только вместе с --adapter {}", "{} goes with --adapter {}"}},
    {TextId::CannotWriteLogs, {"в папку {} нельзя записать логи: {}", "cannot write logs into {}: {}"}},
    {TextId::NoSuchFolder, {"нет такой папки: {}", "no such folder: {}"}},
    {TextId::NotAFolder, {"это не папка: {}", "not a folder: {}"}},
    {TextId::FolderPathTooLong,
     {"путь папки логов длиннее 255 символов", "the log folder's path is longer than 255 characters"}},
    {TextId::WorkerNotStarted, {"рабочий поток не запустился", "the worker thread did not start"}},
    {TextId::FrameLogNotOpened, {"нельзя записать журнал кадров {}", "cannot write the frame log {}"}},
    {TextId::FrameLogCutShort,
     {"журнал кадров записан не до конца: {}", "the frame log could not be written to its end: {}"}},
    {TextId::UnsavedLogHeader, {"лог не сохранён: {}: {}", "the log could not be saved: {}: {}"}},
    {TextId::UnsavedLogLinesFollow, {"строки этого лога:", "the lines of that log follow"}},
    {TextId::DeniedFound,
     {"найдено устройство {}, но этому пользователю открывать его нельзя",
      "found {}, but this user may not open it"}},
    {TextId::DeniedFoundAt,
     {"найдено устройство {} ({}), но этому пользователю открывать его нельзя",
      "found {} at {}, but this user may not open it"}},
    {TextId::DeniedBelongsTo, {"{} принадлежит группе {}", "{} belongs to the group {}"}},
    {TextId::DeniedNoGroup, {"у {} нет группы, дающей доступ", "{} has no group that gives access"}},
    {TextId::DeniedJoin,
     {"; вступите в группу {}, затем выйдите из системы и войдите снова:",
      "; join the group {}, then log out and in again:"}},
    {TextId::ProgressLine, {"Запросы: {} из {}", "Requests: {} of {}"}},
    {TextId::MeterIdTakes,
     {"{} принимает 11-битный идентификатор в hex (0x000-0x7FF), а не {}",
      "{} takes an 11-bit identifier in hex (0x000-0x7FF), not {}"}},
    {TextId::EcuRangeTakes,
     {"--ecu-range принимает ПЕРВЫЙ-ПОСЛЕДНИЙ, 11-битные идентификаторы в hex (0x700-0x7FF), а не {}",
      "--ecu-range takes FIRST-LAST, 11-bit identifiers in hex (0x700-0x7FF), not {}"}},
    {TextId::FindEcusNoMeter,
     {"--find-ecus не читает щиток: он без --meter, --request-id и --reply-id",
      "--find-ecus reads no meter: it goes without --meter, --request-id and --reply-id"}},
    {TextId::FindEcusNeeds,
     {"--find-ecus нужен адаптер, который шлёт на любой идентификатор (ftdi, slcan, socketcan)",
      "--find-ecus needs an adapter that sends to any identifier (ftdi, slcan, socketcan)"}},

    {TextId::Usage, {"Использование:\n  ", "Usage: "}},
    {TextId::ScanUsageTail,
     {"\n                [--meter ФАЙЛ|ИМЯ [--request-id ID] [--reply-id ID]]\n"
      "                [--log-dir ПАПКА] [--retry] [--candump ФАЙЛ]\n"
      "  quelbrix-scan --find [--adapter МОДЕЛЬ [--port ИМЯ [--baud N]]]\n"
      "  quelbrix-scan --meters\n"
      "  quelbrix-scan --find-ecus [--ecu-range ПЕРВЫЙ-ПОСЛЕДНИЙ] [параметры адаптера]\n",
      "\n                     [--meter FILE|NAME [--request-id ID] [--reply-id ID]]\n"
      "                     [--log-dir DIR] [--retry] [--candump FILE]\n"
      "       quelbrix-scan --find [--adapter MODEL [--port NAME [--baud N]]]\n"
      "       quelbrix-scan --meters\n"
      "       quelbrix-scan --find-ecus [--ecu-range FIRST-LAST] [adapter options]\n"}},
    {TextId::WindowUsageTail,
     {"\n           [--meter ФАЙЛ|ИМЯ [--request-id ID] [--reply-id ID]]\n",
      "\n                [--meter FILE|NAME [--request-id ID] [--reply-id ID]]\n"}},
    {TextId::ScanHelpAbout,
     {"Один раз читает щиток приборов, как нажатие «Пуск» в окне, и записывает\n"
      "лог обмена DDMMYY_hhmmss.log в папку логов.\n"
      "Выводит строку DEVICE:, каждое изменение строк статуса (Статус:) и ошибок\n"
      "(Ошибки:), затем строку METER:, для чтения опознанного щитка строку CHANGED:\n"
      "(сколько идентификаторов отличается от предыдущего чтения этого щитка в\n"
      "папке лога, или \"first read-out\" при первом; для чтения, прерванного до\n"
      "конца, \"stopped after N of M\" запросов) и файл лога (LOG:). Если\n"
      "определение щитка читает память неисправностей, строка DTC: после METER:\n"
      "говорит, сколько в ней кодов.\n"
      "Пока идёт обмен, на терминале (не в файле и не в канале) в стандартном\n"
      "потоке ошибок видно, сколько запросов сделано из намеченных.\n",
      "Reads out the meter once, as a press of \"Start\" in the window does, and\n"
      "writes the exchange log DDMMYY_hhmmss.log into the log folder.\n"
      "Prints the DEVICE: line, every change of the status (Status:) and error\n"
      "(Errors:) lines, then the METER: line, when the log is a read-out of an\n"
      "identified meter the CHANGED: line (how many identifiers differ from this\n"
      "meter's previous read-out in the log's folder, or \"first read-out\"; for a\n"
      "scan stopped before its end \"stopped after N of M\" requests), and the log\n"
      "file (LOG:). When the meter definition reads the fault memory, a DTC: line\n"
      "after METER: gives how many codes it holds. During the exchange a terminal\n"
      "(not a file or a pipe) shows on standard error how many requests are done\n"
      "of those planned.\n"}},
    {TextId::WindowHelpAbout,
     {"Окно: нажмите «Пуск», чтобы прочитать щиток приборов; чтение записывается\n"
      "в лог обмена DDMMYY_hhmmss.log в папке логов, его имя видно в окне.\n"
      "Без параметров окно само находит адаптер (сначала наш адаптер FTDI).\n",
      "The window: press \"Start\" for a read-out of the meter, written as the\n"
      "exchange log DDMMYY_hhmmss.log into the log folder; the window names it.\n"
      "Without options it finds the adapter by itself (our FTDI adapter first).\n"}},
    {TextId::HelpAdapter,
     {"модель адаптера (по умолчанию первый адаптер, который находит поиск; модели "
      "пробуются в этом порядке). Без --port берётся первый найденный адаптер этой модели:",
      "the adapter model (default: the first adapter discovery finds, trying them in "
      "this order). Without --port the first adapter of this model that discovery "
      "finds is used:"}},
#ifdef _WIN32
    {TextId::HelpPort, {"этот порт: COM4 (или \\\\.\\COM4)", "use this port: COM4 (or \\\\.\\COM4)"}},
#else
    {TextId::HelpPort,
     {"этот порт: имя в /dev (ttyUSB0, ttyACM0), путь (/dev/serial/by-id/...) или COM4 "
      "в Windows; для socketcan интерфейс (can0)",
      "use this port: a name under /dev (ttyUSB0, ttyACM0), a path (/dev/serial/by-id/...), "
      "or COM4 on Windows; for socketcan the interface (can0)"}},
#endif
    {TextId::HelpWithPort, {"с --port:", "with --port:"}},
#ifdef _WIN32
    {TextId::HelpLogDir,
     {"  --log-dir ПАПКА\n"
      "                 папка файлов логов (по умолчанию папка программы, если в неё\n"
      "                 можно писать, иначе %LOCALAPPDATA%\\QUELBRIX\\logs)\n",
      "  --log-dir DIR  folder of the log files (default: the program's folder when\n"
      "                 it is writable, else %LOCALAPPDATA%\\QUELBRIX\\logs)\n"}},
#else
    {TextId::HelpLogDir,
     {"  --log-dir ПАПКА\n"
      "                 папка файлов логов (по умолчанию папка программы, если в неё\n"
      "                 можно писать, иначе $XDG_STATE_HOME/quelbrix/logs, по\n"
      "                 умолчанию ~/.local/state/quelbrix/logs)\n",
      "  --log-dir DIR  folder of the log files (default: the program's folder when\n"
      "                 it is writable, else $XDG_STATE_HOME/quelbrix/logs, by\n"
      "                 default ~/.local/state/quelbrix/logs)\n"}},
#endif
    {TextId::HelpRetry,
     {"  --retry        повторять открытие порта, который не открылся, каждые 300 мс\n"
      "                 до Ctrl-C (по умолчанию остановиться после первой неудачи)\n",
      "  --retry        keep retrying a port that fails to open, every 300 ms, until\n"
      "                 Ctrl-C (default: stop as soon as an open has failed)\n"}},
    {TextId::HelpLang,
     {"  --lang ru|en   язык текстов (по умолчанию язык системы: русский, если она\n"
      "                 русская, иначе английский)\n",
      "  --lang ru|en   the language of the texts (default: the system's, English\n"
      "                 unless it is Russian)\n"}},
    {TextId::HelpCandump,
     {"  --candump ФАЙЛ также записывать каждый отправленный и принятый CAN-кадр в\n"
      "                 ФАЙЛ, строкой candump на кадр: (секунды.микросекунды) can0\n"
      "                 id#данные T|R (T отправлен, R принят); его читают python-can,\n"
      "                 SavvyCAN, canplayer и quelbrix-report --frames\n",
      "  --candump FILE also write every CAN frame sent and received to FILE, one\n"
      "                 candump line each: (seconds.microseconds) can0 id#data T|R\n"
      "                 (T sent, R received); python-can, SavvyCAN, canplayer and\n"
      "                 quelbrix-report --frames read it\n"}},
    {TextId::HelpFind,
     {"  --find         только найти адаптеры: вывести строку DEVICE: того, который\n"
      "                 взяло бы чтение, затем каждый найденный адаптер в порядке\n"
      "                 поиска с его моделью; * отмечает используемый (код 0 найден,\n"
      "                 3 не найден, 7 нет доступа). С --adapter slcan или elm327 и\n"
      "                 --port спрашивается только этот порт (на скорости --baud,\n"
      "                 если она задана)\n",
      "  --find         only find the adapters: print the DEVICE: line of the one a\n"
      "                 scan would use, then every adapter found, in the order they\n"
      "                 are tried, with its model; * marks the one used (status 0\n"
      "                 found, 3 none, 7 not permitted). With --adapter slcan or\n"
      "                 elm327 and --port, only that port is asked for the\n"
      "                 adapter's answer (at --baud when given)\n"}},
    {TextId::HelpMeter,
     {"  --meter ФАЙЛ|ИМЯ\n"
      "                 определение щитка для чтения: файл или имя встроенного либо\n"
      "                 лежащего в папке пользователя (их список: --meters; по\n"
      "                 умолчанию щиток по умолчанию)\n"
      "  --request-id ID, --reply-id ID\n"
      "                 идентификаторы щитка (11 бит, hex) вместо тех, что в\n"
      "                 определении\n",
      "  --meter FILE|NAME\n"
      "                 the meter definition to read: a file, or the name of a\n"
      "                 shipped one or of one in the user's folder (--meters lists\n"
      "                 them; default: the default meter)\n"
      "  --request-id ID, --reply-id ID\n"
      "                 the meter's identifiers (11-bit, hex), replacing the\n"
      "                 definition's\n"}},
    {TextId::HelpMeters,
     {"  --meters       только перечислить определения щитков: встроенные и\n"
      "                 пользователя (код 0)\n",
      "  --meters       only list the meter definitions: the shipped ones and the\n"
      "                 user's (status 0)\n"}},
    {TextId::HelpFindEcus,
     {"  --find-ecus    вместо чтения послать tester present (3E 00, и ничего больше)\n"
      "                 на каждый идентификатор диапазона, по очереди, по 100 мс, и\n"
      "                 вывести строку ECU: на каждый ответ: спрошенный\n"
      "                 идентификатор и тот, с которого пришёл ответ (не с ELM327,\n"
      "                 который шлёт на один идентификатор)\n"
      "  --ecu-range ПЕРВЫЙ-ПОСЛЕДНИЙ\n"
      "                 идентификаторы, которые спрашивает --find-ecus (hex; по\n"
      "                 умолчанию 0x700-0x7FF: не дольше 26 с)\n",
      "  --find-ecus    instead of a read-out, send tester present (3E 00, nothing\n"
      "                 else) to each identifier of the range, one after the other,\n"
      "                 100 ms each, and print an ECU: line for each answer: the\n"
      "                 identifier asked and the one the answer came from (not with\n"
      "                 the ELM327, which sends to one identifier)\n"
      "  --ecu-range FIRST-LAST\n"
      "                 the identifiers --find-ecus asks (hex; default 0x700-0x7FF:\n"
      "                 at most 26 s)\n"}},
    {TextId::HelpHelp, {"  -h, --help     этот текст\n", "  -h, --help     this text\n"}},
    {TextId::ScanHelpInterrupts,
     {"Ctrl-C один раз останавливает чтение (текущий шаг завершается, лог\n"
      "сохраняется); второй раз просит рабочий поток завершиться (лог сохраняется);\n"
      "третий сразу прерывает работу (код 130, лог прохода теряется).\n",
      "Ctrl-C once stops (the running step completes, the log is saved); twice asks\n"
      "the worker to end (the log is saved); a third time abandons the run at once\n"
      "(status 130, the pass's log is lost).\n"}},
    {TextId::ScanHelpExitStatus,
     {"Код завершения:\n"
      "  0  чтение прошло (ответы щитка или их отсутствие записаны в логе)\n"
      "  1  рабочий поток не запустился\n"
      "  2  неверные аргументы; папки логов нет, в неё нельзя писать или её путь\n"
      "     слишком длинный; файл --candump нельзя записать; определение щитка\n"
      "     отвергнуто (строка называет его файл, строку и что не так)\n"
      "  3  адаптер не найден или занят другой программой\n"
      "  4  последовательный порт не открылся или не настроился\n"
      "  5  адаптер не инициализировался (не отвечает или не может работать на\n"
      "     шине из определения щитка)\n"
      "  6  остановлено Ctrl-C до начала чтения\n"
      "  7  адаптер найден, но этому пользователю открывать его нельзя (сообщение\n"
      "     называет устройство, его группу и команду, дающую доступ)\n"
      "  8  файл лога не записан; его строки выведены в стандартный поток ошибок\n"
      "  9  адаптер потерял кадр и был инициализирован заново: чтение прервано\n"
      "     (в логе то, что успели прочитать)\n"
      "  10 файл --candump записан не до конца (лог обмена сохранён)\n"
      "  11 остановлено Ctrl-C во время чтения, до его конца (в логе то, что успели\n"
      "     прочитать; CHANGED: говорит stopped after N of M запросов)\n",
      "Exit status:\n"
      "  0  the scan ran (the meter's answers, or their absence, are in the log)\n"
      "  1  the worker thread could not be started\n"
      "  2  bad arguments, the log folder is missing, not writable or its path too\n"
      "     long, the --candump file cannot be written, or the meter definition is\n"
      "     refused (the line names its file, its line and what is wrong)\n"
      "  3  no adapter found, or it is held by another program\n"
      "  4  the serial port could not be opened or set up\n"
      "  5  the adapter did not initialise (it does not answer, or cannot run the\n"
      "     meter definition's bus)\n"
      "  6  stopped with Ctrl-C before the scan began\n"
      "  7  an adapter was found, but this user may not open it (the message\n"
      "     names the device, its group and the command that gives access)\n"
      "  8  a log file could not be written; its lines went to standard error\n"
      "  9  the adapter dropped a frame and was re-initialised: the scan was cut\n"
      "     short (the log holds what it read)\n"
      "  10 the --candump file could not be written to its end (the exchange log\n"
      "     was saved)\n"
      "  11 stopped with Ctrl-C during the scan, before its end (the log holds what\n"
      "     it read; CHANGED: says stopped after N of M requests)\n"}},
    {TextId::WindowHelpExitStatus,
     {"Код завершения: 0 окно закрыто или адаптер не найден (об этом было\n"
      "сообщение); 2 неверные аргументы или определение щитка отвергнуто; 3 в\n"
      "папку логов нельзя писать (об этом было сообщение).\n",
      "Exit status: 0 the window was closed, or no adapter was found (a message\n"
      "said so); 2 bad arguments, or the meter definition is refused; 3 the log\n"
      "folder cannot be written (a message said so).\n"}},
#ifdef _WIN32
    {TextId::HelpLookup,
     {"Адаптер FTDI находится через FTD2XX.DLL, которую ставит драйвер D2XX от FTDI.\n",
      "The adapter is found through FTD2XX.DLL, which FTDI's D2XX driver installs.\n"}},
#else
    {TextId::HelpLookup,
     {"Окружение: QUELBRIX_SYSFS заменяет /sys, QUELBRIX_DEV заменяет /dev.\n",
      "Environment: QUELBRIX_SYSFS replaces /sys and QUELBRIX_DEV replaces /dev.\n"}},
#endif
    {TextId::ValueName, {"ИМЯ", "NAME"}},
};

constexpr bool InTheOrderOfTextId() {
  for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  }
  return true;
}
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(TextId::kCount),
              "one pair of texts per TextId");
static_assert(InTheOrderOfTextId(), "the table in the order of TextId");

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

// The Russian of each model's help line (the English is its descriptor's),
// and of its options' help lines and refusals, by the names --adapter and
// the options take.
struct AdapterWords {
  const char* adapter;
  const char* help;
};
constexpr AdapterWords kAdapterWords[] = {
    {"ftdi", "наш USB-адаптер"},
    {"slcan", "адаптер с протоколом Lawicel ASCII (CANable, USBtin, CANtact ...)"},
    {"elm327", "интерфейс ELM327 или его клон"},
    {"socketcan", "(Linux) CAN-интерфейс ядра, настроенный заранее (ip link set can0 up type can bitrate 500000)"},
};
struct OptionWords {
  const char* adapter;
  const char* option;
  const char* help;
};
constexpr OptionWords kOptionWords[] = {
    {"ftdi", "kind", "1 (по умолчанию) наш адаптер, 0 любой другой (получает импульс DTR при открытии порта)"},
    {"slcan", "baud", "скорость последовательной линии (по умолчанию 115200)"},
    {"elm327", "baud",
     "скорость последовательной линии (по умолчанию 38400, затем 115200 и 500000, если интерфейс не "
     "отвечает)"},
};
struct OptionRefusal {
  const char* option;
  const char* russian;  // "{}": the value refused
};
constexpr OptionRefusal kOptionRefusals[] = {
    {"kind", "--kind принимает 0 или 1, а не {}"},
    {"baud", "--baud принимает скорость линии от 300 до 4000000, а не {}"},
};

const AdapterOption* OptionOf(const AdapterDescriptor& adapter, std::string_view option) {
  for (const AdapterOption& own : adapter.options) {
    if (option == own.name) return &own;
  }
  return nullptr;
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 32);
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void SetUiLanguage(UiLanguage language) { language_ = language; }

UiLanguage CurrentUiLanguage() { return language_; }

const char* TextIn(TextId id, UiLanguage language) {
  const auto index = static_cast<size_t>(id);
  if (index >= static_cast<size_t>(TextId::kCount)) return "";
  return language == UiLanguage::Russian ? kTexts[index].text.russian : kTexts[index].text.english;
}

std::string ErrorTextShown(uint32_t code) { return ErrorTextIn(code, CurrentUiLanguage()); }

std::string FormatIn(TextId id, UiLanguage language, std::initializer_list<std::string_view> values) {
  return Fill(TextIn(id, language), values);
}

std::optional<UiLanguage> LanguageAskedFor(const std::vector<std::string>& args) {
  std::optional<UiLanguage> asked;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--lang") continue;
    if (const auto language = ParseLanguageOption(args[i + 1])) asked = language;
    ++i;
  }
  return asked;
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

std::string AdapterHelpIn(const AdapterDescriptor& adapter, UiLanguage language) {
  if (language == UiLanguage::Russian) {
    for (const AdapterWords& words : kAdapterWords) {
      if (std::string_view(words.adapter) == adapter.name) return words.help;
    }
  }
  return adapter.help;
}

std::string AdapterOptionHelpIn(const AdapterDescriptor& adapter, std::string_view option, UiLanguage language) {
  const AdapterOption* own = OptionOf(adapter, option);
  if (own == nullptr) return std::string();
  if (language == UiLanguage::Russian) {
    for (const OptionWords& words : kOptionWords) {
      if (std::string_view(words.adapter) == adapter.name && option == words.option) return words.help;
    }
  }
  return own->help;
}

std::string AdapterOptionRefusal(const AdapterDescriptor& adapter, std::string_view option,
                                 std::string_view value, UiLanguage language) {
  const AdapterOption* own = OptionOf(adapter, option);
  if (own == nullptr) return std::string();
  const std::string english = own->check(value);
  if (english.empty() || language == UiLanguage::English) return english;
  for (const OptionRefusal& refusal : kOptionRefusals) {
    if (option == refusal.option) return Fill(refusal.russian, {value});
  }
  return english;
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
