# The verbs the VM's cases are written in (busybox sh). A case is a shell
# function case_<name> in cases.sh; everything it keeps lands in $C, which is
# sent to the host when the case ends (tar, base64, between markers, on the
# second serial port, away from the kernel's console).
#
#   bus vcan0              a virtual CAN interface, up
#   meter [ARGS]           the meter peer on vcan0 (quelbrix-vm-meter ARGS)
#   witness vcan0          candump -L of the bus into $C/bus.candump
#   slcan_bridge vcan1     a CAN interface of the kernel's slcan driver
#                          ($SLCAN) whose frames go to and come from vcan1
#   scan ARGS              quelbrix-scan --log-dir $C/logs ARGS; its stdout,
#                          stderr and exit status into $C/
#   scan_bg ARGS ... scan_wait    the same in the background
#   frames_seen N          waits until the witness has seen N frames
#   note TEXT              a line in $C/notes (what the case did)

OUT=/out
SCAN=/bin/quelbrix-scan
PROFILE=/vm/default.json
IP=/sbin/ip
TC=/sbin/tc
DATA=/dev/ttyS1

now_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

note() { echo "$*" >>"$C/notes"; }

bus() {  # bus NAME: a vcan interface, up
  $IP link add dev "$1" type vcan && $IP link set "$1" up
}

delete_buses() {
  for i in $($IP -o link show type vcan | awk -F': ' '{ print $2 }'); do $IP link del "$i"; done
}

vcan_echo() {  # reloads vcan with echo=1 for this case: frames pass the queue before others see them
  delete_buses
  rmmod vcan && insmod /lib/modules/vcan.ko echo=1 && VCAN_ECHO=1
}

background() {  # background PID: ended when the case ends
  BG="$BG $1"
}

wait_for_line() {  # wait_for_line FILE TEXT MS
  local left=$3
  while ! grep -q "$2" "$1" 2>/dev/null; do
    [ "$left" -le 0 ] && { note "timed out waiting for '$2' in $1"; return 1; }
    usleep 20000
    left=$((left - 20))
  done
}

meter() {  # meter [--interface IF] [quelbrix-vm-meter options]
  local interface=vcan0
  if [ "$1" = --interface ]; then interface=$2; shift 2; fi
  /bin/quelbrix-vm-meter --profile "$PROFILE" --interface "$interface" "$@" >"$C/meter.out" 2>"$C/meter.err" &
  background $!
  wait_for_line "$C/meter.out" "^ready" 5000
}

slcan_bridge() {  # slcan_bridge BUS: an slcan interface ($SLCAN, can0) on a pseudo-terminal, bridged to BUS
  /bin/quelbrix-vm-meter --slcan-bridge "$1" >"$C/bridge.out" 2>"$C/bridge.err" &
  background $!
  wait_for_line "$C/bridge.out" "^ready" 5000 && SLCAN=$(sed -n 's/^ready //p' "$C/bridge.out")
}

witness() {  # witness IF: the kernel's view of the bus, by can-utils
  /bin/candump -L "$1" >"$C/bus.candump" 2>"$C/candump.err" &
  background $!
  usleep 100000  # candump binds before the first frame
}

scan() {
  local start=$(now_ms)
  $SCAN --log-dir "$C/logs" "$@" >"$C/stdout" 2>"$C/stderr"
  echo $? >"$C/status"
  echo $(($(now_ms) - start)) >"$C/scan_ms"
}

scan_bg() {
  SCAN_START=$(now_ms)
  $SCAN --log-dir "$C/logs" "$@" >"$C/stdout" 2>"$C/stderr" &
  SCAN_PID=$!
}

scan_wait() {
  wait $SCAN_PID
  echo $? >"$C/status"
  echo $(($(now_ms) - SCAN_START)) >"$C/scan_ms"
}

frames_seen() {  # frames_seen N: the witness has seen N frames (at most 20 s)
  local left=20000
  while [ "$(wc -l <"$C/bus.candump")" -lt "$1" ]; do
    [ "$left" -le 0 ] && { note "timed out waiting for $1 frames"; return 1; }
    usleep 10000
    left=$((left - 10))
  done
}

case_end() {
  local pid
  for pid in $BG; do kill "$pid" 2>/dev/null; done
  for pid in $BG; do wait "$pid" 2>/dev/null; done
  BG=""
  delete_buses
  if [ -n "$VCAN_ECHO" ]; then
    rmmod vcan && insmod /lib/modules/vcan.ko && VCAN_ECHO=""
  fi
  # Results leave as text: the serial line would mangle raw bytes.
  {
    echo "=====QUELBRIX-CASE $1 BEGIN"
    (cd "$OUT" && tar cf - "$1" | base64)
    echo "=====QUELBRIX-CASE $1 END"
  } >"$DATA"
}

run_cases() {
  stty -F "$DATA" raw -echo 2>/dev/null
  local name start
  for name in "$@"; do
    C=$OUT/$name
    mkdir -p "$C/logs"
    BG=""
    start=$(now_ms)
    echo "vm: case $name"
    SCAN=/bin/quelbrix-scan
    "case_$name" >"$C/case.out" 2>&1
    echo $? >"$C/case_status"
    echo $(($(now_ms) - start)) >"$C/case_ms"
    case_end "$name"
  done
  echo "=====QUELBRIX-DONE" >"$DATA"
}
