#!/usr/bin/env bash
# Runs one scan of the meter: against the adapter when discovery accepts one
# (the one the tool itself would use), otherwise against the simulator
# quelbrix-sim; in the window when there is a display (press «Пуск», or Start
# in English, close the window when the scan is done), otherwise with the
# headless quelbrix-scan.
# Either program ends by printing the meter's identification (METER:) and
# the log file (LOG:). All four programs (quelbrix, quelbrix-scan,
# quelbrix-report, quelbrix-sim) are built into build/run/bin.
# Every text it shows is in Russian and English (the table in say below),
# in the language the programs choose: --lang, else the system's.
#
# Options, environment and exit status: tools/run.sh --help (the text
# `help` in say below).
set -euo pipefail

# The language of the texts, as the programs choose it: the last --lang ru
# or en given, else the first of LC_ALL, LC_MESSAGES, LANG that is set
# (ru, ru_RU.UTF-8 ... Russian), else English.
language=en
for variable in LC_ALL LC_MESSAGES LANG; do
  value=${!variable:-}
  [ -n "$value" ] || continue
  case $value in ru | ru[_.@]* | russian) language=ru ;; esac
  break
done
previous=""
for arg in "$@"; do
  [ "$previous" = --lang ] && case $arg in ru | en) language=$arg ;; esac
  previous=$arg
done

# say KEY [VALUE...]: the text KEY in the chosen language, each %s filled
# with the next value, and a line end.
say() {
  local key=$1 ru en
  shift
  case $key in
    needs_value) ru='после %s нужно значение'; en='%s needs a value' ;;
    needs_profile) ru='после --profile нужен файл'; en='--profile needs a file' ;;
    unknown_option) ru='неизвестный параметр: %s'; en='unknown option: %s' ;;
    adapter_takes) ru='--adapter принимает ftdi, slcan, elm327 или socketcan'
      en='--adapter takes ftdi, slcan, elm327 or socketcan' ;;
    no_profile) ru='нет такого профиля: %s'; en='no such profile: %s' ;;
    profile_not_port) ru='--profile только для симулятора, не с --port'
      en='--profile goes with the simulator, not --port' ;;
    socketcan_port) ru='--adapter socketcan нужен --port (CAN-интерфейс)'
      en='--adapter socketcan needs --port (a CAN interface)' ;;
    port_not_sim) ru='--port называет адаптер: он не сочетается с --sim'
      en='--port names an adapter: it goes without --sim' ;;
    lang_takes) ru='--lang принимает ru или en'; en='--lang takes ru or en' ;;
    see_help) ru='справка: tools/run.sh --help'; en='see tools/run.sh --help' ;;
    installing) ru='== установка пакетов:'; en='== installing:' ;;
    building) ru='Сборка в %s (в первый раз займёт несколько минут).'
      en='Building in %s (the first time takes a few minutes).' ;;
    programs) ru='Программы: %s (quelbrix, quelbrix-scan, quelbrix-report, quelbrix-sim)'
      en='The programs: %s (quelbrix, quelbrix-scan, quelbrix-report, quelbrix-sim)' ;;
    adapter) ru='Адаптер: %s'; en='Adapter: %s' ;;
    scanning_sim) ru='Адаптер не используется: читается симулятор (%s).'
      en='No adapter in use: scanning the simulator (%s).' ;;
    sim_failed) ru='симулятор не запустился (код %s)'; en='the simulator did not start (status %s)' ;;
    sim_on) ru='Симулятор (%s) на %s'; en='Simulator (%s) on %s' ;;
    press_start) ru='Нажмите «Пуск» в окне; закройте окно, когда чтение закончится.'
      en='Press «Start» in the window; close it when the scan is done.' ;;
    no_scan) ru='Чтение не запускалось.'; en='No scan was run.' ;;
    help)
      ru='Использование: tools/run.sh [--console] [--sim] [--profile ФАЙЛ] [--meter ФАЙЛ|ИМЯ]
                    [--adapter ftdi|slcan|elm327|socketcan] [--port ИМЯ] [--baud N]
                    [--lang ru|en]
Одно чтение щитка приборов: через адаптер, который находит поиск (тот же,
что взяли бы программы), иначе через симулятор quelbrix-sim; в окне, если
есть дисплей (нажмите «Пуск», закройте окно, когда чтение закончится),
иначе консольной quelbrix-scan. Обе программы в конце выводят
идентификацию щитка (METER:) и файл лога (LOG:). Все четыре программы
(quelbrix, quelbrix-scan, quelbrix-report, quelbrix-sim) собираются в
build/run/bin.
  --console       консольная quelbrix-scan, даже когда есть дисплей
  --sim           симулятор, даже когда адаптер подключён
  --profile ФАЙЛ  профиль щитка для симулятора (значит и --sim); путь
                  берётся от папки, из которой вызван run.sh
  --meter ФАЙЛ|ИМЯ  определение щитка для чтения, передаётся программе (путь
                  берётся от папки, из которой вызван run.sh; имена
                  перечисляет quelbrix-scan --meters); симулятор тогда
                  изображает профиль с тем же именем, если он есть
                  (sim/profiles/uds-cluster.json для uds-cluster)
  --adapter МОДЕЛЬ  модель адаптера, передаётся программе; симулятор
                  изображает эту модель (по умолчанию ftdi)
  --port ИМЯ      последовательный порт адаптера, передаётся программе:
                  без поиска и без симулятора
  --baud N        скорость линии для slcan и elm327, передаётся программе
  --lang ru|en    язык текстов, передаётся программе (по умолчанию язык
                  системы: русский, если она русская, иначе английский)
  -h, --help      этот текст
Окружение: QUELBRIX_BUILD_DIR, папка сборки (по умолчанию build/run в
репозитории; готовая сборка только обновляется).
Код завершения: программы (коды quelbrix-scan в её --help); 2 неверный
параметр, 1 симулятор не запустился.'
      en='Usage: tools/run.sh [--console] [--sim] [--profile FILE] [--meter FILE|NAME]
                   [--adapter ftdi|slcan|elm327|socketcan] [--port NAME] [--baud N]
                   [--lang ru|en]
One read-out of the meter: through the adapter discovery accepts (the one
the programs would use), otherwise through the simulator quelbrix-sim; in
the window when there is a display (press «Start», close the window when
the scan is done), otherwise with the headless quelbrix-scan. Either
program ends by printing the meter'"'"'s identification (METER:) and the log
file (LOG:). All four programs (quelbrix, quelbrix-scan, quelbrix-report,
quelbrix-sim) are built into build/run/bin.
  --console       the headless quelbrix-scan even with a display
  --sim           the simulator even when an adapter is attached
  --profile FILE  the simulator'"'"'s meter profile (implies --sim); a relative
                  path is taken from the folder run.sh is called from
  --meter FILE|NAME  the meter definition to read, passed on (a relative
                  path is taken from the folder run.sh is called from;
                  quelbrix-scan --meters lists the names); the simulator
                  then plays the profile of that name when there is one
                  (sim/profiles/uds-cluster.json for uds-cluster)
  --adapter KIND  the adapter model, passed on to the program; the
                  simulator then plays that model (default ftdi)
  --port NAME     the adapter'"'"'s serial port, passed on: no discovery and
                  no simulator
  --baud N        the serial line'"'"'s rate for slcan and elm327, passed on
  --lang ru|en    the language of the program'"'"'s texts, passed on (default:
                  the system'"'"'s: Russian for a Russian user, else English)
  -h, --help      this text
Environment: QUELBRIX_BUILD_DIR, the build folder to use (default:
build/run in the repository; an existing build is only brought up to date).
Exit status: the program'"'"'s (quelbrix-scan'"'"'s statuses are in its --help);
2 for a bad option, 1 when the simulator does not start.' ;;
    *) ru=$key; en=$key ;;
  esac
  # shellcheck disable=SC2059  # the table's texts are the formats
  if [ "$language" = ru ]; then printf -- "$ru\n" "$@"; else printf -- "$en\n" "$@"; fi
}

fail_usage() {
  echo "run.sh: $(say "$@")" >&2
  echo "run.sh: $(say see_help)" >&2
  exit 2
}

caller=$PWD
use_sim=auto
profile=""
console=no
adapter=ftdi
port=""
baud=""
lang=""
meter=""
while (($#)); do
  case $1 in
    --adapter | --port | --baud | --lang | --meter)
      (($# >= 2)) && [ -n "$2" ] || fail_usage needs_value "$1"
      case $1 in --adapter) adapter=$2 ;; --port) port=$2 ;; --baud) baud=$2 ;; --lang) lang=$2 ;; --meter) meter=$2 ;; esac
      shift
      ;;
    --sim) use_sim=yes ;;
    --console) console=yes ;;
    --profile)
      (($# >= 2)) && [ -n "$2" ] || fail_usage needs_profile
      profile=$2
      shift
      ;;
    --profile=*) profile=${1#--profile=}; [ -n "$profile" ] || fail_usage needs_profile ;;
    -h | --help) say help; exit 0 ;;
    *) fail_usage unknown_option "$1" ;;
  esac
  shift
done
case $adapter in ftdi | slcan | elm327 | socketcan) ;; *) fail_usage adapter_takes ;; esac
if [ -n "$profile" ]; then
  case $profile in /*) ;; *) profile=$caller/$profile ;; esac
  [ -f "$profile" ] || fail_usage no_profile "$profile"
  [ "$use_sim" = yes ] || [ -z "$port" ] || fail_usage profile_not_port
  use_sim=yes
fi
# The simulator plays serial adapters only.
[ "$adapter" != socketcan ] || [ -n "$port" ] || fail_usage socketcan_port
if [ -n "$port" ]; then
  [ "$use_sim" != yes ] || fail_usage port_not_sim
  use_sim=no
fi
# The adapter options the program gets (the simulator's port is added below).
program_args=()
[ "$adapter" = ftdi ] || program_args+=(--adapter "$adapter")
[ -z "$port" ] || program_args+=(--port "$port")
[ -z "$baud" ] || program_args+=(--baud "$baud")
case $lang in "" | ru | en) ;; *) fail_usage lang_takes ;; esac
[ -z "$lang" ] || program_args+=(--lang "$lang")
if [ -n "$meter" ]; then
  case $meter in
    /*) ;;
    */* | *.toml) meter=$caller/$meter ;;
  esac
  program_args+=(--meter "$meter")
fi

cd "$(dirname "$0")/.."
root=$PWD
# The simulator plays the meter the definition names, where it has its profile.
if [ -n "$meter" ] && [ -z "$profile" ] && [ -f "$root/sim/profiles/$meter.json" ]; then
  profile=$root/sim/profiles/$meter.json
fi
source tools/deps.sh
QUELBRIX_INSTALLING=$(say installing) ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}"

build=${QUELBRIX_BUILD_DIR:-$root/build/run}
case $build in /*) ;; *) build=$caller/$build ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  say building "$build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
fi
# Every program the README then names, all in one folder.
cmake --build "$build" -j"$(nproc)" --target quelbrix quelbrix-scan quelbrix-report quelbrix-sim >/dev/null
bin=$build/bin
sim=$bin/quelbrix-sim
say programs "$bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelbrix-run.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Discovery decides, as it does in the programs: the first adapter of any
# kind that answers. A device this user may not open is explained, and the
# simulator runs. A model named without a port is the simulator's.
[ "$use_sim" != auto ] || [ "$adapter" = ftdi ] || use_sim=yes
if [ "$use_sim" = auto ]; then
  found=0
  "$bin/quelbrix-scan" --find >"$work/found" 2>"$work/find-errors" || found=$?
  case $found in
    0) use_sim=no; say adapter "$(head -n 1 "$work/found")" ;;
    7) cat "$work/find-errors" >&2; use_sim=yes ;;
    *) use_sim=yes ;;
  esac
fi

if [ "$use_sim" = yes ]; then
  # The FTDI simulator is found by discovery in its fixture; the others are
  # named by their port.
  if [ "$adapter" = ftdi ]; then args=(--fixture "$work/fixture"); else args=(--adapter "$adapter"); fi
  [ -z "$profile" ] || args+=(--profile "$profile")
  say scanning_sim "$(basename "${profile:-default.json}")"
  "$sim" "${args[@]}" >"$work/sim.out" &
  sim_pid=$!
  pty=""
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out")
    [ -z "$pty" ] || break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$pty" ]; then
    status=0
    kill -0 "$sim_pid" 2>/dev/null || wait "$sim_pid" || status=$?
    echo "run.sh: $(say sim_failed "$status")" >&2
    exit 1
  fi
  say sim_on "$adapter" "$pty"
  if [ "$adapter" = ftdi ]; then
    export QUELBRIX_SYSFS=$work/fixture/sys QUELBRIX_DEV=$work/fixture/dev
  else
    program_args+=(--port "$pty")
  fi
fi

status=0
if [ "$console" = no ] && [ -n "${DISPLAY:-}" ] && [ -x "$bin/quelbrix" ]; then
  say press_start
  # The window prints METER: and LOG: when it closes after a scan.
  "$bin/quelbrix" ${program_args[@]+"${program_args[@]}"} | tee "$work/window.out" || status=$?
  grep -q '^LOG: ' "$work/window.out" || say no_scan
else
  "$bin/quelbrix-scan" ${program_args[@]+"${program_args[@]}"} || status=$?
fi
exit "$status"
