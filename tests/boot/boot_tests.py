#!/usr/bin/env python3
"""Boot tests: the loader booting the demo kernel in QEMU under U-Boot's UEFI.

Each case is one real boot in a temporary folder of its own:
  boot_tests.py --build BUILD CASE
"""
import argparse
import os
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import qemuboot  # noqa: E402

EFI_SUCCESS = 0
EFI_LOAD_ERROR = 0x8000000000000001
EFI_UNSUPPORTED = 0x8000000000000003

BANNER = "=== Corvane V2 ===\n\n"
SEARCH = "Searching for kernel.elf...\n"
NOT_FOUND = "FATAL ERROR: Could not load kernel! kernel.elf was not found in the root of the filesystem.\n"
FOUND = "Found kernel.elf!\n"
BAD_FORMAT = "FATAL ERROR: Kernel format is bad.\n"
VERIFIED = "Kernel header successfully verified.\n"
LOADED = "Kernel loaded!\n"
FONT_FOUND = "Found font! char size = 18\n"
FONT_MISSING = "Font is invalid or wasn't found.\n"
GOP_FOUND = "GOP located!\n"
NO_GOP = "FATAL ERROR: Unable to locate GOP\n"


class Failure(Exception):
    pass


def expect(condition, what, result):
    if not condition:
        raise Failure(f"{what}\n--- firmware console from the banner ---\n{result.loader_console}"
                      f"--- debug console ---\n{result.debugcon}--- QEMU exit status: {result.exit_code}"
                      f"{' (timed out)' if result.timed_out else ''}")


def geometry(gop):
    return (f"    - Base: 0x{gop['base']:X}\n    - Size: 0x{gop['size']:X}\n    - Width: {gop['width']}\n"
            f"    - Height: {gop['height']}\n    - PixelsPerScanline: {gop['pps']}\n\n")


def loader_output_is(result, *messages):
    """The loader's console output is exactly these messages, in order, and nothing of the loader after."""
    text = result.loader_console
    want = "".join(messages)
    expect(text.startswith(want), f"loader console should begin with:\n{want}", result)
    rest = text[len(want):]
    for later in (FOUND, VERIFIED, LOADED, FONT_FOUND, FONT_MISSING, GOP_FOUND, NO_GOP, BAD_FORMAT, NOT_FOUND):
        if later not in want:
            expect(later not in rest, f"nothing more from the loader, but found {later!r} after", result)


def kernel_entered_with_gop_mode(result, font, exit_code=qemuboot.KERNEL_DONE_EXIT):
    gop, report = result.shim_gop, result.report
    expect(gop is not None, "the shim should report the mode it set", result)
    expect(report is not None, "the kernel should send its report", result)
    for key in ("base", "size", "width", "height", "pps"):
        expect(report[key] == gop[key], f"kernel {key} {report[key]} should be the shim's {gop[key]}", result)
    expect(report["font"] == font, f"kernel font {report['font']} should be {font}", result)
    expect(result.exit_code == exit_code, f"QEMU should end with status {exit_code}", result)


def kernel_file(build, patch=None, name="kernel.elf"):
    data = bytearray(open(os.path.join(build, "kernel", name), "rb").read())
    if patch:
        patch(data)
    return data


def case_normal_boot(build, work):
    result = qemuboot.boot(build, work)
    gop = result.shim_gop
    expect(gop and (gop["width"], gop["height"], gop["pps"]) == (1024, 768, 1024),
           "the shim's default mode should be 1024x768, unpadded", result)
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, GOP_FOUND, geometry(gop))
    kernel_entered_with_gop_mode(result, "18x256")


def case_padded_scanline(build, work):
    result = qemuboot.boot(build, work, mode="1024x768:1056")
    gop = result.shim_gop
    expect(gop and (gop["width"], gop["pps"]) == (1024, 1056), "the shim should pad lines to 1056 pixels", result)
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, GOP_FOUND, geometry(gop))
    kernel_entered_with_gop_mode(result, "18x256")


def case_no_font(build, work):
    result = qemuboot.boot(build, work, mode="800x600", no_font=True)
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_MISSING, GOP_FOUND,
                     geometry(result.shim_gop or {"base": 0, "size": 0, "width": 0, "height": 0, "pps": 0}))
    kernel_entered_with_gop_mode(result, "none")


def case_no_kernel_in_root(build, work):
    # Only a subfolder holds a kernel.elf: the root alone is searched.
    kernel = os.path.join(build, "kernel", "kernel.elf")
    result = qemuboot.boot(build, work, no_kernel=True, files=[f"boot/kernel.elf={kernel}"])
    loader_output_is(result, BANNER, SEARCH, NOT_FOUND)
    expect(result.report is None, "the kernel must not be entered", result)
    expect(result.loader_status == EFI_LOAD_ERROR, "the loader should return EFI_LOAD_ERROR", result)


def case_bad_header(build, work):
    path = os.path.join(work, "i386.elf")
    os.makedirs(work, exist_ok=True)
    with open(path, "wb") as f:
        f.write(kernel_file(build, lambda d: struct.pack_into("<H", d, 18, 3)))  # e_machine EM_386
    result = qemuboot.boot(build, work, kernel=path)
    loader_output_is(result, BANNER, SEARCH, FOUND, BAD_FORMAT)
    expect(result.report is None, "the kernel must not be entered", result)
    expect(result.loader_status == EFI_LOAD_ERROR, "the loader should return EFI_LOAD_ERROR", result)


def case_entry_outside_segments(build, work):
    path = os.path.join(work, "stray-entry.elf")
    os.makedirs(work, exist_ok=True)
    with open(path, "wb") as f:
        f.write(kernel_file(build, lambda d: struct.pack_into("<Q", d, 24, 0x2000000)))  # e_entry past the segment
    result = qemuboot.boot(build, work, kernel=path)
    # The segments are placed ("Kernel loaded!"); the entry is then refused.
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, BAD_FORMAT)
    expect(result.report is None, "the kernel must not be entered", result)
    expect(result.loader_status == EFI_LOAD_ERROR, "the loader should return EFI_LOAD_ERROR", result)


def case_no_gop(build, work):
    result = qemuboot.boot(build, work, mode="none")
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, NO_GOP)
    expect(result.report is None, "the kernel must not be entered", result)
    expect(result.loader_status == EFI_UNSUPPORTED, "the loader should return EFI_UNSUPPORTED", result)


def case_kernel_returns(build, work):
    result = qemuboot.boot(build, work, kernel=os.path.join(build, "kernel", "kernel-return.elf"))
    kernel_entered_with_gop_mode(result, "18x256", exit_code=0)
    expect(result.loader_status == EFI_SUCCESS, "the loader should return EFI_SUCCESS", result)
    # U-Boot goes on with its boot sequence after the shim returns.
    after = result.console.split("PixelsPerScanline:")[-1]
    expect("=>" in after or "starting USB" in after or "Device" in after,
           "U-Boot should go on after the loader returned", result)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix=f"corvane-boot-{args.case}-")
    try:
        CASES[args.case](os.path.abspath(args.build), work)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}\n(run folder: {work})")
        return 1
    print(f"PASS {args.case}")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
