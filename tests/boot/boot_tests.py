#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Boot tests: the loader booting the demo kernel in QEMU under U-Boot's UEFI.

Each case is one real boot in a temporary folder of its own:
  boot_tests.py --build BUILD CASE
"""
import argparse
import os
import re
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
    # The padded mode in the form every command takes (WxH/PPS, as make run
    # MODE= passes it), through make-disk to the shim and on to the kernel.
    result = qemuboot.boot(build, work, mode="1024x768/1056")
    gop = result.shim_gop
    expect(gop and (gop["width"], gop["pps"]) == (1024, 1056), "the shim should pad lines to 1056 pixels", result)
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, GOP_FOUND, geometry(gop))
    kernel_entered_with_gop_mode(result, "18x256")
    report = result.report
    expect((report["width"], report["height"], report["pps"]) == (1024, 768, 1056),
           "the kernel's framebuffer description should carry the padded scanline", result)


def case_no_font(build, work):
    # The mode in WxH:PPS, the older form of a padded mode, which stays an alias.
    result = qemuboot.boot(build, work, mode="800x600:832", no_font=True)
    loader_output_is(result, BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_MISSING, GOP_FOUND,
                     geometry(result.shim_gop or {"base": 0, "size": 0, "width": 0, "height": 0, "pps": 0}))
    kernel_entered_with_gop_mode(result, "none")
    expect(result.report["pps"] == 832, "the kernel should get the lines padded to 832 pixels", result)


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


# --- display-setup under U-Boot: the form on boot 1, its effect on boot 2.

DEFAULT_MODE = (1024, 768)


def kernel_mode(result):
    report = result.report
    return (report["width"], report["height"]) if report else None


def no_illegal_free(result):
    # The caller frees what QueryMode returns; U-Boot says so when the block is not pool.
    expect("illegal free" not in result.console, "U-Boot should report no illegal free (QueryMode's Info)", result)


def stored_variable(work):
    return qemuboot.read_from_disk(os.path.join(work, "disk.img"), qemuboot.VARIABLE_FILE)


def form_drawn(ppm_path):
    """The shim's form on the framebuffer: its paper colour in the corner and
    ink in the title line (16 pixels in, one glyph tall)."""
    try:
        data = open(ppm_path, "rb").read()
    except OSError:
        return False
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, _ = map(int, size.split())
    pixel = lambda x, y: tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
    ink = any(pixel(x, y) == (0xE0, 0xE0, 0xE0) for y in range(16, 34) for x in range(16, 300))
    return magic == b"P6" and pixel(2, 2) == (0x10, 0x20, 0x40) and ink


def round_trip(build, work, width, height):
    # Boot 2 also has the setup prompt: a key opens the form on the serial
    # console, which shows the stored resolution, and Esc leaves it.
    form_picture = os.path.join(work, "form.ppm")
    first, second = qemuboot.two_boots(build, work, f"select {width}x{height}\ncommit", prompt=2000,
                                       second_answers=[(b"for the setup form", b"\r"), (qemuboot.FORM_UP, b"\x1b")],
                                       second_screenshot=form_picture)
    expect(first.form_text == "Unset", "boot 1 on a fresh disk should show the stored resolution as Unset", first)
    expect(f"shim: browser: select {width}x{height}" in first.debugcon, "the script should select the option", first)
    expect("shim: browser: Callback(CHANGED, question 3) 0x0, action request 4" in first.debugcon,
           "Commit should make the driver ask for submit and exit", first)
    expect("shim: browser: RouteConfig 0x0" in first.debugcon, "RouteConfig should succeed", first)
    expect(first.form_texts == ["Unset", f"{width}x{height}"],
           f"after the commit the form should show {width}x{height} as pending (read again)", first)
    expect(first.pcd == {} and kernel_mode(first) == DEFAULT_MODE,
           "boot 1 applies nothing yet: no PCD set, the default mode", first)
    no_illegal_free(first)
    kernel_entered_with_gop_mode(first, "18x256")
    expect(stored_variable(work) is not None, f"U-Boot should have written {qemuboot.VARIABLE_FILE}", first)

    expect(second.pcd == {34: width, 35: height}, f"boot 2's driver should set PCD 34/35 to {width}/{height}", second)
    expect("shim: setup prompt: a key, the form follows" in second.debugcon, "the prompt should take the key", second)
    expect(second.form_text == f"{width}x{height}", f"boot 2's form should show the stored {width}x{height}", second)
    expect(re.search(rf"options .*\[{width}x{height}\]", second.debugcon),
           "the one-of should preselect the stored resolution", second)
    expect("shim: browser: Esc, leaving without submitting" in second.debugcon, "Esc should leave the form", second)
    expect(form_drawn(form_picture), "the form should be drawn on the framebuffer (paper, and ink in its title line)",
           second)
    expect(kernel_mode(second) == (width, height), f"the kernel should get {width}x{height} on boot 2", second)
    no_illegal_free(second)
    kernel_entered_with_gop_mode(second, "18x256")


def case_setup_round_trip_800x600(build, work):
    round_trip(build, work, 800, 600)


def case_setup_round_trip_1280x1024(build, work):
    round_trip(build, work, 1280, 1024)


def case_setup_discard_then_unload(build, work):
    # A fresh disk: nothing stored; a discard stores nothing; then the
    # driver is unloaded through the shim.
    result = qemuboot.boot(build, work, setup="select 800x600\ndiscard\nunload")
    expect(result.form_text == "Unset", "a fresh disk should show Unset", result)
    expect("shim: browser: Callback(CHANGED, question 4) 0x0, action request 5" in result.debugcon,
           "Discard should make the driver ask for discard and exit", result)
    expect("RouteConfig" not in result.debugcon, "a discard routes nothing", result)
    expect(result.form_texts == ["Unset"], "a discard reads nothing again", result)
    expect(result.pcd == {}, "no PCD entry is set", result)
    expect(stored_variable(work) is None, "no variable file: nothing was stored", result)
    expect(kernel_mode(result) == DEFAULT_MODE, "the kernel should get the shim's default mode", result)
    unload = re.search(r"shim: unload: image handle (0x[0-9a-f]+), config access (0x[0-9a-f]+), device path "
                       r"(0x[0-9a-f]+), config access handles (\d+)\nshim: unload: kept forms (\d+), "
                       r"export (0x[0-9a-f]+), U-Boot GetLanguages (0x[0-9a-f]+)", result.debugcon)
    expect("shim: unload: UnloadImage 0x0" in result.debugcon and unload, "UnloadImage should succeed", result)
    handle, access, path, handles, forms, export, languages = unload.groups()
    for name, status in (("the image handle", handle), ("the config access protocol", access),
                         ("the device path", path), ("the exported package list", export),
                         ("U-Boot's HII handle", languages)):
        expect(int(status, 16) >> 63 == 1, f"{name} should be gone after the unload ({status})", result)
    expect(handles == "0" and forms == "0", "no config access handle and no kept forms should remain", result)
    kernel_entered_with_gop_mode(result, "18x256")


def case_stored_resolution_without_mode(build, work):
    # Stored as another tool would, before the driver starts: 1920x1080,
    # which the shim's GOP does not have.
    result = qemuboot.boot(build, work, setup="store 1920x1080")
    expect(result.pcd == {34: 1920, 35: 1080}, "the driver should apply the stored 1920x1080 to PCD 34/35", result)
    expect(result.form_text == "1920x1080", "the form should show the stored resolution", result)
    expect(re.search(r"one-of \"[^\"]*\" options \[640x480\]", result.debugcon),
           "the one-of should preselect the first mode (index 0)", result)
    expect("shim: no gop mode 1920x1080, the default instead" in result.debugcon,
           "the shim should fall back to its default", result)
    expect(kernel_mode(result) == DEFAULT_MODE, "the kernel should get the shim's default mode", result)
    kernel_entered_with_gop_mode(result, "18x256")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main(cases=None, prefix="corvane-boot", failures=(Failure,)):
    """Runs one case in a temporary folder of its own; kernel_tests.py runs its
    cases through here too, some with an argument."""
    cases = cases or CASES
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("argument", nargs="?", help="the case's argument, for the cases that take one")
    args = parser.parse_args()
    label = args.case + (f"-{args.argument}" if args.argument else "")
    work = tempfile.mkdtemp(prefix=f"{prefix}-{label}-")
    try:
        cases[args.case](os.path.abspath(args.build), work, *([args.argument] if args.argument else []))
    except failures as failure:
        print(f"FAIL {label}: {failure}\n(run folder: {work})")
        return 1
    print(f"PASS {label}")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
