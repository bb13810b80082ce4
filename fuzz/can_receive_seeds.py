#!/usr/bin/env python3
"""Writes the can_receive target's seeds: records of delay code, identifier
selector (0: the meter's 0x763, 0x80 and up: another), D0-D7 behind an
options byte. Usage: can_receive_seeds.py CORPUS_DIR"""
import pathlib
import sys


def frame(data, delay=3, other=False):
    data = bytes(data) + bytes(8 - len(data))
    return bytes([delay, 0x9A if other else 0x00]) + data


def segmented(payload, first_sn=1, delay=1):
    """First frame and consecutive frames of a reply."""
    out = frame([0x10 | (len(payload) >> 8), len(payload) & 0xFF] + list(payload[:6]))
    sn = first_sn
    for at in range(6, len(payload), 7):
        out += frame([0x20 | (sn & 0x0F)] + list(payload[at:at + 7]), delay)
        sn += 1
    return out


ident = b"\x61\x83" + b"12ABC-34567 KOMBI HW04 SW0312"
seeds = {
    "single": b"\x00" + frame([0x02, 0x50, 0xC0]),
    "segmented": b"\x00" + segmented(ident),
    "segmented-bs2": b"\x03\x02\x0A" + segmented(ident, delay=10),
    "wrong-sequence": b"\x00" + segmented(ident, first_sn=2),
    "foreign-between": b"\x00" + frame([0x00, 0x1E], other=True) + segmented(ident)[:30]
                      + frame([0x03, 0x7F, 0x21, 0x31], other=True) + segmented(ident)[30:],
    "pending-then-reply": b"\x00" + frame([0x03, 0x7F, 0x21, 0x78]) + frame([0x06, 0x61, 0x01, 0, 0, 2, 0xEE], 240),
    "too-long": b"\x00" + frame([0x1F, 0xFF, 1, 2, 3, 4, 5, 6]),
    "late-consecutive": b"\x00" + segmented(ident, delay=201),
    "fc-not-taken": b"\x04\x01" + segmented(ident),
    # The first frame of a reply every 300 ms, never the rest.
    "first-frame-flood": b"\x00" + b"".join(frame([0x10, 0x14, 0x61, 0x81, 0x57, 0x51, 0x5A, 0x30], 3 if k == 0 else 201)
                                            for k in range(40)),
}
out = pathlib.Path(sys.argv[1]) / "can_receive"
out.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (out / name).write_bytes(data)
