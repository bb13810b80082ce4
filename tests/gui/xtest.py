"""Helpers for driving the real windows under Xvfb: a private X server, the
kernel-like sysfs fixture, windows found by title, WM_DELETE_WINDOW, and
screenshots read back as pixels; the environment of a program run as an
unprivileged user."""

import os
import re
import shutil
import subprocess
import time
from pathlib import Path

from Xlib import X, Xatom, display, protocol


def start_xvfb(first=97, width=1024, height=768):
    """Starts Xvfb on the first free display from :first on; returns (proc, ':n')."""
    for n in range(first, first + 60):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{width}x{height}x24",
                                 "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = Path(f"/tmp/.X11-unix/X{n}")
        lock = Path(f"/tmp/.X{n}-lock")
        for _ in range(100):
            if proc.poll() is not None:
                break  # lost the race for this display: try the next
            # The lock names the server that won the display.
            try:
                ours = int(lock.read_text().strip()) == proc.pid
            except (OSError, ValueError):
                ours = False
            if ours and sock.exists():
                return proc, f":{n}"
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    raise RuntimeError("no free X display")


SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def unprivileged_env(env, folder):
    """The environment for a program that a test runs as an unprivileged
    user from `folder`, a folder that user may enter: the sanitizer
    suppression files the options name are copied there. Where they are, in
    a clone inside a private folder (mode 0700, as root's home is), the user
    may not read them, and the sanitizer then ends the program with status 1."""
    env = dict(env)
    for var in SANITIZER_OPTIONS:
        options = env.get(var)
        if not options:
            continue
        parts = []
        for part in re.split(r"[: ]", options):
            if part.startswith("suppressions="):
                source = Path(part[len("suppressions="):])
                copy = Path(folder) / f"{var.lower()}-{source.name}"
                shutil.copyfile(source, copy)
                copy.chmod(0o644)
                part = f"suppressions={copy}"
            parts.append(part)
        env[var] = ":".join(p for p in parts if p)
    return env


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text + "\n")


def add_ftdi_device(root, bus, product, serial, tty, vendor="0403"):
    """Lays out one USB serial device as the kernel does under root/sys, with
    a plain file as its tty node in root/dev (empty tty: none bound)."""
    root = Path(root).resolve()
    sys_dir = root / "sys"
    usb = sys_dir / "devices/pci0000:00/0000:00:14.0/usb1" / bus
    iface = usb / f"{bus}:1.0"
    iface.mkdir(parents=True, exist_ok=True)
    for name, value in (("idVendor", vendor), ("idProduct", "6001"), ("manufacturer", "FTDI"),
                        ("product", product), ("serial", serial)):
        write(usb / name, value)
    links = sys_dir / "bus/usb/devices"
    links.mkdir(parents=True, exist_ok=True)
    (links / bus).symlink_to(usb)
    (root / "dev").mkdir(parents=True, exist_ok=True)
    if tty:
        port = iface / tty
        (port / "tty" / tty).mkdir(parents=True)
        serial_links = sys_dir / "bus/usb-serial/devices"
        serial_links.mkdir(parents=True, exist_ok=True)
        (serial_links / tty).symlink_to(port)
        (root / "dev" / tty).write_text("")


class X11:
    def __init__(self, name):
        self.name = name
        self.env = dict(os.environ, DISPLAY=name)
        self.d = display.Display(name)

    def close(self):
        self.d.close()

    def windows(self, title_regex):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                           env=self.env, capture_output=True, text=True)
        return [int(w) for w in r.stdout.split()]

    def wait_window(self, title_regex, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            found = self.windows(title_regex)
            if found:
                return found[0]
            time.sleep(0.05)
        return None

    def title(self, wid):
        w = self.d.create_resource_object("window", wid)
        utf8 = self.d.intern_atom("UTF8_STRING")
        prop = w.get_full_property(self.d.intern_atom("_NET_WM_NAME"), utf8)
        if prop is not None:
            return prop.value.decode("utf-8")
        name = w.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def geometry(self, wid):
        """(x, y, width, height) of the window's client area on the screen."""
        w = self.d.create_resource_object("window", wid)
        g = w.get_geometry()
        t = w.translate_coords(self.d.screen().root, 0, 0)
        return -t.x, -t.y, g.width, g.height

    def size_hints(self, wid):
        w = self.d.create_resource_object("window", wid)
        return w.get_wm_normal_hints()

    def ask_close(self, wid):
        """What a window manager sends when the user closes the window."""
        w = self.d.create_resource_object("window", wid)
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def click(self, wid, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y),
                        "click", "1"], env=self.env, check=True)

    def key(self, wid, key):
        subprocess.run(["xdotool", "key", "--window", str(wid), key], env=self.env,
                       capture_output=True)

    def screenshot(self, wid, path):
        subprocess.run(["import", "-window", str(wid), str(path)], env=self.env, check=True)

    def pixels(self, wid, x, y, w, h):
        """RGB triples of a rectangle of the window, row by row."""
        raw = subprocess.run(["import", "-window", str(wid), "-crop", f"{w}x{h}+{x}+{y}",
                              "-depth", "8", "rgb:-"], env=self.env, check=True,
                             capture_output=True).stdout
        return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def dark_pixels(pixels, limit=60):
    return sum(1 for p in pixels if max(p) < limit)


def dark_extent(pixels, width, limit=60):
    """Rightmost column (+1) that holds a dark pixel; 0 when none."""
    right = 0
    for i, p in enumerate(pixels):
        if max(p) < limit:
            right = max(right, i % width + 1)
    return right


def russian_locale(folder):
    """The environment of a user whose system speaks Russian with its
    locale installed: ru_RU.UTF-8 compiled into `folder` (LOCPATH), so that
    the C library has its Russian texts there whether or not this machine
    generated the locale. None where localedef or the C library's Russian
    catalog is missing."""
    if shutil.which("localedef") is None or not Path("/usr/share/locale/ru/LC_MESSAGES/libc.mo").exists():
        return None
    Path(folder).mkdir(parents=True, exist_ok=True)
    subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(Path(folder) / "ru_RU.UTF-8")],
                   capture_output=True)
    if not (Path(folder) / "ru_RU.UTF-8").exists():
        return None
    env = {"LOCPATH": str(folder), "LC_ALL": "", "LC_MESSAGES": "", "LANG": "ru_RU.UTF-8"}
    # The C library keeps a piece of LOCPATH's split for good, which
    # LeakSanitizer calls a leak: the sanitizer builds are told it is not
    # ours, quietly, beside whatever suppressions they were given.
    supp = Path(folder) / "lsan-locpath.supp"
    options = [part for part in re.split(r"[: ]", os.environ.get("LSAN_OPTIONS", "")) if part]
    given = [part for part in options if part.startswith("suppressions=")]
    text = "leak:__argz_add_sep\n"
    for part in given:
        text += Path(part[len("suppressions="):]).read_text()
    supp.write_text(text)
    options = [part for part in options if not part.startswith(("suppressions=", "print_suppressions="))]
    env["LSAN_OPTIONS"] = ":".join(options + [f"suppressions={supp}", "print_suppressions=0"])
    return env


def system_error_text(code, russian):
    """The C library's text for errno `code` as the programs show it: in
    Russian under a Russian locale where one is installed (the environment's
    own Russian locale, else ru_RU.UTF-8), else English."""
    import ctypes
    if not russian:
        return os.strerror(code)
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.newlocale.restype = ctypes.c_void_p
    libc.newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
    libc.strerror_l.restype = ctypes.c_char_p
    libc.strerror_l.argtypes = [ctypes.c_int, ctypes.c_void_p]
    lc_ctype_mask, lc_messages_mask = 1 << 0, 1 << 5
    names = []
    for var in ("LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(var)
        if value:
            if value == "russian" or re.match(r"^ru([_.@]|$)", value):
                names.append(re.split(r"[.@]", value)[0] + ".UTF-8")
            break
    names.append("ru_RU.UTF-8")
    for name in names:
        loc = libc.newlocale(lc_ctype_mask | lc_messages_mask, name.encode(), None)
        if loc:
            return libc.strerror_l(code, loc).decode("utf-8")
    return os.strerror(code)
