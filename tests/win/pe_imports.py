#!/usr/bin/env python3
"""What a 64-bit Windows program imports, read from its PE file, checked
against what it may import: DLLs of Windows itself only (no MinGW runtime
beside the exe), and no function that Windows 7 SP1 lacks, so that the
programs start there.

Usage: pe_imports.py EXE...   prints each exe's DLLs; exit status 1 when one
imports a DLL outside Windows or a function of a later Windows."""

import struct
import sys
from pathlib import Path

# The system DLLs the programs may use; FTD2XX.DLL is loaded at run time,
# never imported.
WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "version.dll", "winmm.dll",
                "shell32.dll", "ole32.dll", "advapi32.dll", "comctl32.dll", "setupapi.dll"}

# Functions these DLLs export only from Windows 8 on (a program importing
# one does not start on Windows 7): those a MinGW-built C/C++ program can
# reach through its runtime or the Windows headers.
LATER_THAN_WINDOWS_7 = {
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "CopyFile2", "GetCurrentThreadStackLimits",
    "SetThreadInformation", "GetThreadInformation", "GetProcessInformation", "SetProcessInformation",
    "GetOverlappedResultEx", "PrefetchVirtualMemory", "DiscardVirtualMemory", "OfferVirtualMemory",
    "ReclaimVirtualMemory", "SetThreadDescription", "GetThreadDescription", "VirtualAlloc2",
    "MapViewOfFile3", "CreateFileMappingFromApp", "GetSystemCpuSetInformation", "GetFirmwareType",
    "GetCurrentPackageId", "GetCurrentPackageFullName", "GetPackageFamilyName",
    "SetProcessMitigationPolicy", "GetProcessMitigationPolicy", "WaitOnAddress", "WakeByAddressSingle",
    "WakeByAddressAll", "GetDpiForWindow", "GetDpiForSystem", "SetProcessDpiAwarenessContext",
    "SetThreadDpiAwarenessContext", "AdjustWindowRectExForDpi", "GetSystemMetricsForDpi",
    "EnableNonClientDpiScaling", "GetPointerType", "GetPointerInfo", "SystemParametersInfoForDpi",
    "CreateFileFromAppW", "QueryUnbiasedInterruptTimePrecise", "QueryInterruptTimePrecise",
    "QueryInterruptTime",
}


def _rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"RVA {rva:#x} is in no section")


def _c_string(data, offset):
    end = data.index(b"\0", offset)
    return data[offset:end].decode("ascii")


def imports(data):
    """{dll name (lower case): [imported function names, '#n' for ordinals]}."""
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    _, section_count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic != 0x20B:
        raise ValueError("not a 64-bit (PE32+) program")
    import_rva, _ = struct.unpack_from("<II", data, optional + 112 + 8)  # data directory 1
    sections = []
    for i in range(section_count):
        at = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))
    result = {}
    if import_rva == 0:
        return result
    at = _rva_to_offset(sections, import_rva)
    while True:
        lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, at)
        if name_rva == 0:
            break
        names = []
        thunk = _rva_to_offset(sections, lookup or first_thunk)
        while True:
            (entry,) = struct.unpack_from("<Q", data, thunk)
            if entry == 0:
                break
            if entry & (1 << 63):
                names.append(f"#{entry & 0xFFFF}")
            else:
                names.append(_c_string(data, _rva_to_offset(sections, entry & 0x7FFFFFFF) + 2))
            thunk += 8
        result[_c_string(data, _rva_to_offset(sections, name_rva)).lower()] = names
        at += 20
    return result


def outside_windows(dll_imports):
    """The DLLs that are not part of Windows (a MinGW runtime, FTD2XX.DLL ...)."""
    return sorted(dll for dll in dll_imports if dll not in WINDOWS_DLLS)


def later_than_windows_7(dll_imports):
    """'dll!function' for each imported function that Windows 7 SP1 lacks."""
    return sorted(f"{dll}!{name}" for dll, names in dll_imports.items() for name in names
                  if name in LATER_THAN_WINDOWS_7 or dll.startswith("api-ms-win-"))


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for path in paths:
        found = imports(Path(path).read_bytes())
        print(f"{Path(path).name}: {' '.join(sorted(found))}")
        for dll in outside_windows(found):
            print(f"  imports {dll}, which is not part of Windows")
            failed = True
        for function in later_than_windows_7(found):
            print(f"  imports {function}, which Windows 7 SP1 lacks")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
