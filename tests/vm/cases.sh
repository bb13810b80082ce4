# The SocketCAN cases run in the VM, each a function of a few lines in the
# verbs of guest/lib.sh; tests/vm/check.py says what each must show. A new
# case: a function here, its name in ALL_CASES, its checks in check.py.

ALL_CASES="full_readout no_padding slow_meter silent_meter missing down_before down_mid deleted_mid
  error_no_ack error_bus_off enobufs netem_loss find_interfaces slcan_bit_rate ctrl_c uds_cluster
  full_readout_asan"

case_full_readout() {  # the default meter, padded as the simulator pads
  bus vcan0; meter; witness vcan0
  scan --adapter socketcan --port vcan0 --candump "$C/tool.candump"
}

case_full_readout_asan() {  # the same under AddressSanitizer, where the build is there
  [ -x /asan/quelbrix-scan ] || { note "no ASan build"; return 0; }
  SCAN=/asan/quelbrix-scan
  bus vcan0; meter; witness vcan0
  scan --adapter socketcan --port vcan0 --candump "$C/tool.candump"
}

case_uds_cluster() {  # the simulator's UDS cluster at 0x714/0x77E, read by its shipped definition
  bus vcan0; meter --profile /vm/uds-cluster.json; witness vcan0
  scan --adapter socketcan --port vcan0 --meter uds-cluster --candump "$C/tool.candump"
}

case_no_padding() {  # the meter's frames as long as their bytes
  bus vcan0; meter --no-padding; witness vcan0
  scan --adapter socketcan --port vcan0 --candump "$C/tool.candump"
}

case_slow_meter() {  # every reply 150 ms late, within the scan's wait
  bus vcan0; meter --delay 150
  scan --adapter socketcan --port vcan0
}

case_silent_meter() {  # a meter that takes every request and answers none
  bus vcan0; meter --silent
  scan --adapter socketcan --port vcan0
}

case_missing() {  # no such interface
  scan --adapter socketcan --port vcan9
}

case_down_before() {  # the interface exists but is down
  $IP link add dev vcan0 type vcan
  scan --adapter socketcan --port vcan0
}

case_down_mid() {  # taken down in the middle of the scan, and not brought back
  bus vcan0; meter --delay 20; witness vcan0
  scan_bg --adapter socketcan --port vcan0
  frames_seen 20 && $IP link set vcan0 down && note "down after $(wc -l <"$C/bus.candump") frames"
  scan_wait
}

case_deleted_mid() {  # deleted in the middle of the scan: an adapter unplugged
  bus vcan0; meter --delay 20; witness vcan0
  scan_bg --adapter socketcan --port vcan0 --candump "$C/tool.candump"
  frames_seen 20 && $IP link del vcan0 && note "deleted after $(wc -l <"$C/bus.candump") frames"
  scan_wait
}

# vcan has no controller and sends no error frames of its own. A raw socket
# may send one (CAN_ERR_FLAG in the identifier) and the CAN core hands it to
# every socket whose error mask takes it, exactly as a controller's driver
# reports one: cansend's eight-digit identifier 200000xx is such a frame.
case_error_no_ack() {  # no acknowledgement, while the meter still answers
  bus vcan0; meter --delay 20; witness vcan0
  scan_bg --adapter socketcan --port vcan0
  frames_seen 10 && /bin/cansend vcan0 20000020#0000000000000000
  scan_wait
}

case_error_bus_off() {
  bus vcan0; meter --delay 20; witness vcan0
  scan_bg --adapter socketcan --port vcan0
  frames_seen 10 && /bin/cansend vcan0 20000040#0000000000000000
  scan_wait
}

case_enobufs() {  # a transmit queue that refuses every frame
  vcan_echo
  bus vcan0; meter; witness vcan0
  $TC qdisc add dev vcan0 root pfifo limit 0
  scan --adapter socketcan --port vcan0 --candump "$C/tool.candump"
}

case_netem_loss() {  # every fifth frame lost, either way (vcan echo=1: the queue comes first)
  vcan_echo
  bus vcan0; meter; witness vcan0
  $TC qdisc add dev vcan0 root netem loss 20%
  scan --adapter socketcan --port vcan0 --candump "$C/tool.candump"
}

find_all() {  # find_all NAME ARGS: quelbrix-scan --find ARGS into $C/NAME.stdout and .status
  local name=$1
  shift
  $SCAN --find "$@" >"$C/$name.stdout" 2>&1
  echo $? >"$C/$name.status"
}

case_find_interfaces() {  # virtual interfaces only, then one of a kernel CAN driver (slcan) among them
  bus vcan0; bus vcan1
  find_all virtual_only
  find_all virtual_only_socketcan --adapter socketcan
  slcan_bridge vcan1
  $IP link set "$SLCAN" type can bitrate 500000 && $IP link set "$SLCAN" up && note "slcan interface $SLCAN"
  $IP link add dev can9 type vcan && $IP link set can9 up  # a virtual bus with a real-looking name
  find_all with_driver
  meter --interface vcan1; witness vcan1
  scan --candump "$C/tool.candump"  # no options: discovery takes the slcan interface, never a vcan
}

case_slcan_bit_rate() {  # an interface whose driver reports its bit rate: 250 kbit/s, not the meter's
  bus vcan1
  slcan_bridge vcan1
  $IP link set "$SLCAN" type can bitrate 250000 && $IP link set "$SLCAN" up && note "slcan interface $SLCAN"
  meter --interface vcan1
  scan --adapter socketcan --port "$SLCAN"
}

case_ctrl_c() {  # Ctrl-C in the middle of the scan
  bus vcan0; meter --delay 20; witness vcan0
  scan_bg --adapter socketcan --port vcan0
  frames_seen 20 && kill -INT $SCAN_PID
  scan_wait
}
