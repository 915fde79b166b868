# SPDX-License-Identifier: BSD-2-Clause
"""Runs the QEMU PEI ROM (build/images/qemu-pei.rom) through a real S3 cycle
and collects what the run produced. Used by scripts/run-s3-qemu and the
tests in tests/boot/s3_tests.py.

One cycle: QEMU starts paused, the test selection goes into CMOS byte 0x7D
(0 a 32-bit waking vector, 1 a 16-bit one, 2 a FACS with a bad signature),
the ROM cold-boots, dispatches the PEI modules and suspends; once QMP says
`suspended` the driver sends `system_wakeup` (or `system_reset`), and the
resumed ROM hands over to sleep-resume, which enters the waking vector; the
vector prints the recorder's ring log and ends the run through the exit
device (status 33 when the mode was right, 35 when not).

The debug console (port 0x402) carries three kinds of lines: the ROM's own
("qemu-pei: ..."), the test operating system's ("os: ..."), and the PEI
modules' output, which is what the simulator prints for the same path.
"""
import os
import re
import subprocess
import time

from qemuboot import Qmp, end_qemu

MODE_RIGHT_EXIT = 33  # isa-debug-exit: (0x10 << 1) | 1
MODE_WRONG_EXIT = 35
TESTS = {"wake32": 0, "wake16": 1, "bad-facs": 2}
CMOS_TEST_INDEX = 0x7D

STATUS_LINE = re.compile(r"^os: status code (0x[0-9a-f]+) (0x[0-9a-f]+) (0x[0-9a-f]+)$", re.M)
LOG_HEADER = re.compile(r"^os: status code log: wrap=(0x[0-9a-f]+) next=(0x[0-9a-f]+) slots=(0x[0-9a-f]+)$", re.M)
WOKE = re.compile(r"^os: woke in the (16|32)-bit waking vector: CR0=(0x[0-9a-f]+) EFER=(0x[0-9a-f]+) "
                  r"CS=(0x[0-9a-f]+) SP=(0x[0-9a-f]+)$", re.M)
LISTENED = re.compile(r"^qemu-pei: status code (0x[0-9a-f]+) (0x[0-9a-f]+) (0x[0-9a-f]+)$", re.M)
TRANSFER = re.compile(r"Transfer to (16|32)bit OS waking vector - ([0-9A-F]+)")


class CycleResult:
    def __init__(self, workdir, machine, test, action):
        self.workdir = workdir
        self.machine = machine
        self.test = test
        self.action = action
        self.debugcon_path = os.path.join(workdir, "debugcon.txt")
        self.exit_code = None
        self.timed_out = False
        self.suspended = False
        self.suspend_seconds = None  # QEMU start to `suspended`
        self.wake_seconds = None     # the wake command to QEMU's exit
        self.vector_seconds = None   # the wake command to the vector's first line
        self.qemu_output = ""
        self.reset_status = None     # QEMU's run state right after a system_reset

    @property
    def debugcon(self):
        try:
            with open(self.debugcon_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def boots(self):
        """The debug console cut at each boot's first ROM line."""
        parts = re.split(r"(?=^qemu-pei: (?:cold boot|S3 resume) on )", self.debugcon, flags=re.M)
        return [p for p in parts if p.startswith("qemu-pei: ")]

    def module_output(self, boot):
        """What the PEI modules printed in one boot: every line that is neither the ROM's nor the OS's."""
        return "".join(line for line in boot.splitlines(keepends=True)
                       if not line.startswith(("qemu-pei: ", "os: ")))

    @property
    def status_log(self):
        """The recorder's records as the waking vector printed them, oldest first: (type, value, instance)."""
        return [tuple(int(x, 16) for x in m.groups()) for m in STATUS_LINE.finditer(self.debugcon)]

    def listened(self, boot):
        """The status codes the ROM's own listener saw in one boot, in order: (type, value, instance)."""
        return [tuple(int(x, 16) for x in m.groups()) for m in LISTENED.finditer(boot)]

    @property
    def log_header(self):
        m = LOG_HEADER.search(self.debugcon)
        return tuple(int(x, 16) for x in m.groups()) if m else None

    @property
    def wake(self):
        m = WOKE.search(self.debugcon)
        if not m:
            return None
        bits, cr0, efer, cs, sp = m.groups()
        vector = TRANSFER.search(self.debugcon)
        return {"bits": int(bits), "cr0": int(cr0, 16), "efer": int(efer, 16), "cs": int(cs, 16),
                "sp": int(sp, 16), "vector": int(vector.group(2), 16) if vector else None,
                "mode_right": "os: mode right\n" in self.debugcon}

    def describe(self):
        return (f"{self.machine} {self.test} {self.action}: exit {self.exit_code}"
                f"{' (timed out)' if self.timed_out else ''}\n--- debug console ---\n{self.debugcon}"
                f"--- QEMU ---\n{self.qemu_output}")


def _wait(predicate, deadline, step=0.005):
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def s3_cycle(rom, workdir, machine="pc", test="wake32", action="wakeup", timeout=30.0, settle=0.5):
    """One S3 cycle of the ROM on `machine` (pc or q35). action "wakeup"
    wakes the suspended machine, "reset" resets it (which must be a cold
    boot): the run then ends once the reset boot has suspended again. A run
    that does not end by itself (a resume that halts) is ended `settle`
    seconds after the console stops growing."""
    os.makedirs(workdir, exist_ok=True)
    result = CycleResult(workdir, machine, test, action)
    qmp_path = os.path.join(workdir, "qmp.sock")
    for path in (result.debugcon_path, qmp_path):
        if os.path.exists(path):
            os.remove(path)
    command = [
        "qemu-system-x86_64", "-nodefaults", "-machine", machine, "-accel", "tcg", "-m", "256M",
        "-bios", rom,
        "-chardev", f"file,id=debugcon,path={result.debugcon_path}",
        "-device", "isa-debugcon,iobase=0x402,chardev=debugcon",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-display", "none", "-no-shutdown", "-S",
    ]
    started = time.monotonic()
    deadline = started + timeout
    qemu = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    qmp = None
    try:
        qmp = Qmp(qmp_path, deadline)
        for line in (f"o /b 0x70 {CMOS_TEST_INDEX:#x}", f"o /b 0x71 {TESTS[test]:#x}"):
            qmp.execute("human-monitor-command", **{"command-line": line})
        qmp.execute("cont")
        status = lambda: qmp.execute("query-status").get("status")
        if not _wait(lambda: qemu.poll() is not None or status() == "suspended", deadline):
            result.timed_out = True
            return result
        if qemu.poll() is not None:
            return result
        result.suspended = True
        result.suspend_seconds = time.monotonic() - started
        woken = time.monotonic()
        if action == "reset":
            qmp.execute("system_reset")
            # A reset leaves a machine that was not running in `prelaunch`:
            # it runs again only on `cont`.
            _wait(lambda: status() != "suspended", deadline)
            result.reset_status = status()
            if result.reset_status in ("prelaunch", "paused"):
                qmp.execute("cont")
            # The reset boot runs to its own suspend.
            _wait(lambda: result.debugcon.count("suspending to RAM") >= 2 and status() == "suspended", deadline)
            qmp.execute("quit")
            return result
        qmp.execute("system_wakeup")
        last = [len(result.debugcon), time.monotonic()]

        def ended():
            if result.vector_seconds is None and "os: woke" in result.debugcon:
                result.vector_seconds = time.monotonic() - woken
            if qemu.poll() is not None:
                return True
            size = len(result.debugcon)
            if size != last[0]:
                last[:] = [size, time.monotonic()]
            return time.monotonic() - last[1] > settle

        if not _wait(ended, deadline, step=0.001):
            result.timed_out = True
        if qemu.poll() is None:
            qmp.execute("quit")
        else:
            result.wake_seconds = time.monotonic() - woken
    except (RuntimeError, OSError) as error:
        if qemu.poll() is None:
            raise RuntimeError(f"S3 cycle in {workdir}: {error}") from error
    finally:
        result.exit_code, result.qemu_output = end_qemu(qemu, qmp)
    return result
