#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Boot tests of the OS developer's path in QEMU under U-Boot's UEFI: your own
kernel through scripts/run-qemu --kernel, kernels as the linkers lay them out,
the address walk, a kernel that triple-faults, and the ESP disk of make esp.

Each case is one real boot (two for esp) in a temporary folder of its own:
  kernel_tests.py --build BUILD CASE [ARGUMENT]
"""
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
import qemuboot  # noqa: E402

sys.path.insert(0, HERE)
import boot_tests  # noqa: E402

# U-Boot's free memory in the 256 MiB machine (the platform shim's memory map
# dump); the simulator's address walk (tests/sim/loader/LinkerLayoutTest.cpp)
# holds the same ranges.
UBOOT_FREE = [(0x0, 0xA0000), (0x100000, 0xDCA9000)]
MIB = 1 << 20


Failure = boot_tests.Failure


def expect(condition, what, detail=""):
    if not condition:
        raise Failure(f"{what}\n{detail}")


def explain(result):
    return (f"--- firmware console from the banner ---\n{result.loader_console}"
            f"--- debug console ---\n{result.debugcon}--- QEMU exit status: {result.exit_code}"
            f"{' (timed out)' if result.timed_out else ''}")


def load_segments(path):
    data = open(path, "rb").read()
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    segments = []
    for i in range(phnum):
        p_type, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if p_type == 1:
            paddr, = struct.unpack_from("<Q", data, phoff + i * phentsize + 24)
            memsz, = struct.unpack_from("<Q", data, phoff + i * phentsize + 40)
            segments.append((paddr, memsz))
    return segments


def free_under_uboot(path):
    return all(any(start <= paddr & ~0xFFF and paddr + memsz <= end for start, end in UBOOT_FREE)
               for paddr, memsz in load_segments(path))


def layout_kernel(build, name):
    return os.path.join(build, "kernel", "layouts", f"{name}.elf")


def boot_kernel(build, work, kernel):
    """Boots the kernel with a breakpoint at its entry; the layout kernels
    report their own section check and end the run."""
    result = qemuboot.boot(build, work, kernel=kernel, entry_break=qemuboot.elf_entry(kernel), timeout=30)
    entered = result.entry_seconds is not None
    checked = "check=ok\n" in result.debugcon
    return result, entered, checked


def case_layout(build, work, name):
    kernel = layout_kernel(build, name)
    result, entered, checked = boot_kernel(build, work, kernel)
    expect(entered and checked, f"{name}: the loader should enter the kernel and its check pass", explain(result))
    expect(result.exit_code == qemuboot.KERNEL_DONE_EXIT, f"{name}: the kernel ends the run", explain(result))
    print(f"{name}: entered, {result.debugcon.strip().splitlines()[-1]}")


def case_walk(build, work, mib):
    kernel = layout_kernel(build, f"walk-{mib}")
    result, entered, checked = boot_kernel(build, work, kernel)
    want = free_under_uboot(kernel)
    expect(entered == want and checked == want,
           f"kernel at {mib} MiB: {'entered' if entered else 'refused'}, want "
           f"{'entered' if want else 'refused'} (U-Boot's free memory)", explain(result))
    if not want:
        expect("FATAL ERROR: Kernel format is bad." in result.loader_console,
               "a kernel that cannot be placed gets the bad-format message", explain(result))
    print(f"walk {mib} MiB: {'entered' if entered else 'refused'}")


def triple_fault_kernel(path):
    """A kernel at 16 MiB that loads an empty IDT and raises int3: the fault
    cannot be delivered, nor the double fault, and the processor resets."""
    base = 0x1000000
    code = bytes([0x0F, 0x01, 0x1D, 0x01, 0x00, 0x00, 0x00,  # lidt [rip + 1]
                  0xCC]) + bytes(10)                           # int3; the IDTR: limit 0, base 0
    header = bytearray(64)
    header[0:16] = b"\x7fELF\x02\x01\x01" + bytes(9)
    struct.pack_into("<HHIQQQIHHHHHH", header, 16, 2, 0x3E, 1, base, 64, 0, 0, 64, 56, 1, 64, 0, 0)
    phdr = struct.pack("<IIQQQQQQ", 1, 5, 0x1000, base, base, len(code), len(code), 0x1000)
    image = bytes(header) + phdr
    image += bytes(0x1000 - len(image)) + code
    with open(path, "wb") as f:
        f.write(image)


def run_qemu(build, work, *options):
    command = [sys.executable, os.path.join(SCRIPTS, "run-qemu"), "--build", build, "--workdir",
               os.path.join(work, "run"), "--timeout", "30", *options]
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def case_template(build, work):
    status, output = run_qemu(build, work, "--kernel", os.path.join(build, "kernel", "kernel-template.elf"))
    expect(status == 0, f"run-qemu --kernel should succeed (status {status})", output)
    expect("OK: the loader entered the kernel at 0x" in output, "run-qemu should say the kernel was entered", output)
    expect('kernel-template: drew "Hello from kernel-template!" on 1024x768' in output,
           "the template should report its line", output)


def case_triple_fault(build, work):
    os.makedirs(work, exist_ok=True)
    kernel = os.path.join(work, "triple-fault.elf")
    triple_fault_kernel(kernel)
    status, output = run_qemu(build, work, "--kernel", kernel)
    expect(status == 1, f"run-qemu should fail (status {status})", output)
    expect("FAILED: the machine triple-faulted" in output and "after the loader entered the kernel" in output,
           "run-qemu should report the triple fault after the kernel's entry", output)


def case_esp(build, work):
    """make esp's disk: its file tree, and U-Boot starting the loader from it
    as EFI/BOOT/BOOTX64.EFI with no shim. U-Boot starts applications with SSE
    off, so the loader's first SSE instruction (in gnu-efi's Print) faults as
    an invalid opcode before the banner, and U-Boot, which has no graphics
    output protocol, has no framebuffer for a kernel either: on U-Boot the
    shim's disk (make run) is the one that boots."""
    os.makedirs(work, exist_ok=True)
    disk = os.path.join(work, "esp.img")
    subprocess.run([sys.executable, os.path.join(SCRIPTS, "make-disk"), "--esp", "--build", build, "--out", disk],
                   check=True)
    volume = f"{disk}@@{1 << 20}"
    env = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
    listing = subprocess.run(["mdir", "-/", "-b", "-i", volume, "::"], capture_output=True, text=True, env=env,
                             check=True).stdout.split()
    files = sorted(p for p in listing if not p.endswith("/"))
    expect(files == ["::/EFI/BOOT/BOOTX64.EFI", "::/brix-light18.psf", "::/kernel.elf"],
           f"the ESP should hold the loader, the kernel and the font, and nothing else: {files}")
    copied = os.path.join(work, "BOOTX64.EFI")
    subprocess.run(["mcopy", "-i", volume, "::/EFI/BOOT/BOOTX64.EFI", copied], check=True, env=env)
    expect(open(copied, "rb").read() == open(os.path.join(build, "images", "loader.efi"), "rb").read(),
           "EFI/BOOT/BOOTX64.EFI should be the loader")

    result = qemuboot.boot(build, os.path.join(work, "run"), esp=True, timeout=20, qemu_args=["-d", "int"])
    expect("Booting /efi\\boot\\bootx64.efi" in result.console, "U-Boot should start EFI/BOOT/BOOTX64.EFI",
           explain(result))
    log = open(result.qemu_log_path, errors="replace").read()
    # Hardware interrupts (vectors 0x20 and up) may come first; the first
    # processor exception is the loader's.
    exceptions = [line for line in log.splitlines() if re.search(r": v=[01][0-9a-f] ", line)]
    first = exceptions[0] if exceptions else ""
    expect(" v=06 " in first, f"the loader's first fault should be the invalid opcode of SSE off: {first!r}",
           explain(result))
    expect("=== Corvane V2 ===" not in result.console and result.report is None,
           "nothing of the loader or a kernel should run past it", explain(result))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(boot_tests.main(CASES, "corvane-kernel", (Failure, RuntimeError)))
