# SPDX-License-Identifier: BSD-2-Clause
"""Boots the Corvane disk in QEMU under U-Boot's UEFI and collects what the
run produced: the firmware console, the debug console (port 0x402), the exit
status and a screenshot. Used by scripts/run-qemu and the boot tests.

The debug console carries one line from the shim about the graphics mode it
set, the demo kernel's report, and the shim's line with the loader's status:
  shim: gop 1024x768 pps=1024 base=0x... size=0x...
  kernel: fb base=0x... size=0x... width=1024 height=768 pps=1024 font=18x256
  shim: loader returned 0x...
The kernel waits for a go signal (CMOS byte 0x7E set through the monitor)
after its report, so that the screenshot shows what it drew.

The firmware console is QEMU's serial line on a socket that this script
reads (and copies to console.txt). Unless countdown=True, U-Boot's 2-second
autoboot countdown is skipped: a key when it starts, then the boot command
of the virtio disk at U-Boot's prompt.
"""
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import time

UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"
SCRIPTS = os.path.dirname(os.path.abspath(__file__))
KERNEL_DONE_EXIT = 33  # isa-debug-exit: (0x10 << 1) | 1

REPORT = re.compile(r"kernel: fb base=(?P<base>0x[0-9a-f]+) size=(?P<size>0x[0-9a-f]+) width=(?P<width>\d+) "
                    r"height=(?P<height>\d+) pps=(?P<pps>\d+) font=(?P<font>\S+)")
SHIM_GOP = re.compile(r"shim: gop (?P<width>\d+)x(?P<height>\d+) pps=(?P<pps>\d+) base=(?P<base>0x[0-9a-f]+) "
                      r"size=(?P<size>0x[0-9a-f]+)")
LOADER_STATUS = re.compile(r"shim: loader returned (0x[0-9a-f]+)")
LOADER_BASE = re.compile(r"shim: loader base=(0x[0-9a-f]+)")
PCD_SET = re.compile(r"shim: pcd set \w+ \((?P<token>\d+)\) = (?P<value>\d+)")
BROWSER_TEXT = re.compile(r'shim: browser: text "[^"]*" = "(?P<text>[^"]*)"')
SETUP_SCRIPT = "EFI/corvane/setup.txt"
VARIABLE_FILE = "ubootefi.var"  # U-Boot's non-volatile variables, written at SetVariable time
FORM_UP = b"Esc: leave"  # the last line of the shim's form on the firmware console
COUNTDOWN = b"Hit any key to stop autoboot"
PROMPT = b"=>"
BOOT_COMMAND = b"run bootcmd_virtio0\n"
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def parse(pattern, text):
    m = pattern.search(text)
    if not m:
        return None
    return {k: (v if k == "font" else int(v, 0)) for k, v in m.groupdict().items()}


def connect_unix(path, deadline, what):
    """Connects to QEMU's unix socket at path once QEMU has made it."""
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} {path} did not come up")
            time.sleep(0.02)


class Qmp:
    """A minimal QMP client over the run's unix socket."""

    def __init__(self, path, deadline):
        self.sock = connect_unix(path, deadline, "QMP socket")
        self.file = self.sock.makefile("rwb")
        self._read()  # greeting
        self.execute("qmp_capabilities")

    def _read(self):
        while True:
            line = self.file.readline()
            if not line:
                raise RuntimeError("QMP connection closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()
        reply = self._read()
        if "error" in reply:
            raise RuntimeError(f"QMP {command}: {reply['error'].get('desc')}")
        return reply.get("return")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class GdbStub:
    """A minimal client of QEMU's gdb stub (remote serial protocol) that sets
    one breakpoint and tells when the processor stops there."""

    def __init__(self, path, deadline):
        self.sock = connect_unix(path, deadline, "gdb stub socket")
        self.buffer = b""

    def _send(self, data):
        packet = b"$" + data + b"#" + f"{sum(data) & 0xFF:02x}".encode()
        self.sock.sendall(packet)

    def _packet(self, timeout):
        """The next packet's data, or None when none came within timeout."""
        self.sock.settimeout(timeout)
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start)
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                data = self.buffer[start + 1:end]
                self.buffer = self.buffer[end + 3:]
                self.sock.sendall(b"+")
                return data
            try:
                chunk = self.sock.recv(4096)
            except (socket.timeout, BlockingIOError):
                return None
            if not chunk:
                raise RuntimeError("gdb stub connection closed")
            self.buffer += chunk

    def request(self, data, timeout=5.0):
        self._send(data)
        reply = self._packet(timeout)
        if reply is None:
            raise RuntimeError(f"gdb stub: no answer to {data!r}")
        return reply

    def break_at(self, address):
        reply = self.request(f"Z1,{address:x},1".encode())
        if reply != b"OK":
            raise RuntimeError(f"gdb stub: breakpoint at {address:#x} refused ({reply!r})")

    def clear(self, address):
        self.request(f"z1,{address:x},1".encode())

    def resume(self):
        self._send(b"c")

    def stopped(self):
        """True when a stop reply has come since the last resume."""
        reply = self._packet(0)
        return reply is not None and reply[:1] in (b"S", b"T")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def end_qemu(qemu, *clients):
    """Closes the run's clients (None for one never opened) and waits for
    QEMU, killing it after 5 s; gives its exit status and its output."""
    for client in clients:
        if client:
            client.close()
    try:
        qemu.wait(timeout=5)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()
    return qemu.returncode, qemu.stdout.read().decode("utf-8", "replace") if qemu.stdout else ""


class Serial:
    """QEMU's serial line on a unix socket: what comes is copied to a file;
    skips U-Boot's countdown unless told not to."""

    def __init__(self, path, copy_to, deadline, skip_countdown, answers=(), before_reply=None):
        self.sock = connect_unix(path, deadline, "serial socket")
        self.sock.setblocking(False)
        self.copy = open(copy_to, "wb")
        self.text = b""
        self.step = "countdown" if skip_countdown else "done"
        self.answers = list(answers)  # (text to wait for, bytes to send), in order
        self.answered_to = 0  # where the next answer's text is looked for
        self.before_reply = before_reply  # called with an answer's text before its reply goes

    def poll(self, wait=0.01):
        ready, _, _ = select.select([self.sock], [], [], wait)
        if not ready:
            return
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, ConnectionResetError):
            return
        if not data:
            return
        self.text += data
        self.copy.write(data)
        self.copy.flush()
        if self.step == "countdown" and COUNTDOWN in self.text:
            self.sock.sendall(b" ")
            self.step = "prompt"
        if self.step == "prompt" and self.text.rstrip(b" ").endswith(PROMPT):
            self.sock.sendall(BOOT_COMMAND)
            self.step = "done"
            self.answered_to = len(self.text)
        while self.step == "done" and self.answers:
            wanted, reply = self.answers[0]
            at = self.text.find(wanted, self.answered_to)
            if at < 0:
                break
            if self.before_reply:
                self.before_reply(wanted)
            self.sock.sendall(reply)
            self.answers.pop(0)
            self.answered_to = at + len(wanted)

    def close(self):
        self.copy.close()
        self.sock.close()


def elf_entry(path):
    """e_entry of an ELF-64 file."""
    with open(path, "rb") as f:
        header = f.read(64)
    if len(header) < 64 or header[:4] != b"\x7fELF":
        raise ValueError(f"{path} is not an ELF file")
    return struct.unpack_from("<Q", header, 24)[0]


class BootResult:
    def __init__(self, workdir, prefix=""):
        self.workdir = workdir
        self.console_path = os.path.join(workdir, prefix + "console.txt")
        self.debugcon_path = os.path.join(workdir, prefix + "debugcon.txt")
        self.screenshot = None
        self.exit_code = None
        self.timed_out = False
        self.report_seconds = None
        self.shim_seconds = None  # when the shim's first line came, from QEMU start
        self.qemu_log_path = os.path.join(workdir, "qemu.log")
        self.entry_seconds = None  # when the breakpoint at the kernel's entry was hit

    def _text(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    @property
    def console(self):
        """The firmware console with carriage returns and terminal escapes removed."""
        return ANSI.sub("", self._text(self.console_path)).replace("\r", "")

    @property
    def debugcon(self):
        return self._text(self.debugcon_path)

    @property
    def loader_console(self):
        """The console from the loader's banner on (empty when the banner never came)."""
        text = self.console
        start = text.find("=== Corvane V2 ===")
        return text[start:] if start >= 0 else ""

    @property
    def report(self):
        return parse(REPORT, self.debugcon)

    @property
    def shim_gop(self):
        return parse(SHIM_GOP, self.debugcon)

    @property
    def triple_fault(self):
        """QEMU's reset log (-d cpu_reset) names a triple fault."""
        return "Triple fault" in self._text(self.qemu_log_path)

    @property
    def loader_base(self):
        m = LOADER_BASE.search(self.debugcon)
        return int(m.group(1), 16) if m else None

    @property
    def pcd(self):
        """The PCD entries the driver set: {34: width, 35: height}, empty when none."""
        return {int(m["token"]): int(m["value"]) for m in PCD_SET.finditer(self.debugcon)}

    @property
    def form_text(self):
        """The form's read-only text as the browser read it ("Unset", "800x600"), None without a browser."""
        m = BROWSER_TEXT.search(self.debugcon)
        return m["text"] if m else None

    @property
    def form_texts(self):
        """Every value the browser showed for the read-only text, in order: the
        first read, then the read after each submit the driver took."""
        return [m["text"] for m in BROWSER_TEXT.finditer(self.debugcon)]

    @property
    def loader_status(self):
        m = LOADER_STATUS.search(self.debugcon)
        return int(m.group(1), 16) if m else None


def make_disk(build, disk, mode=None, setup=None, prompt=None, kernel=None, font=None, no_kernel=False, no_font=False,
              files=(), esp=False):
    command = [sys.executable, os.path.join(SCRIPTS, "make-disk"), "--build", build, "--out", disk]
    if mode:
        command += ["--mode", mode]
    if setup is not None:
        command += ["--setup", setup]
    if prompt is not None:
        command += ["--prompt", str(prompt)]
    if kernel:
        command += ["--kernel", kernel]
    if font:
        command += ["--font", font]
    if esp:
        command.append("--esp")
    if no_kernel:
        command.append("--no-kernel")
    if no_font:
        command.append("--no-font")
    for item in files:
        command += ["--file", item]
    subprocess.run(command, check=True)


def mtools(tool, disk, *args):
    """An mtools command on the disk's FAT partition (1 MiB in)."""
    return subprocess.run([tool, "-i", f"{disk}@@{1024 * 1024}", *args], capture_output=True,
                          env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})


def remove_from_disk(disk, *paths):
    """Deletes files from the disk's FAT partition (missing ones are fine)."""
    for path in paths:
        mtools("mdel", disk, "::/" + path)


def read_from_disk(disk, path):
    """A file's bytes from the disk's FAT partition, None when it is not there."""
    result = mtools("mtype", disk, "::/" + path)
    return result.stdout if result.returncode == 0 else None


def split_log_options(qemu_args):
    """Takes QEMU's -d ITEMS and -D FILE out of qemu_args: (the rest, the
    items, the file or None)."""
    rest, items, log_file = [], [], None
    args = list(qemu_args)
    while args:
        arg = args.pop(0)
        if arg in ("-d", "-D") and args:
            value = args.pop(0)
            if arg == "-d":
                items += [item for item in value.split(",") if item]
            else:
                log_file = value
        else:
            rest.append(arg)
    return rest, items, log_file


def boot(build, workdir, screenshot=None, timeout=30.0, after_loader=1.5, progress=None, qemu_args=(),
         entry_break=None, gdb=None, watch=None, reuse_disk=False, countdown=False, prefix="", answers=(),
         form_screenshot=None, **disk_options):
    """Writes the disk into workdir and boots it. Ends when QEMU exits (the
    kernel's exit device, or a triple fault: the run has -no-reboot), after_loader
    seconds after the shim reported the loader's status, or at the time-out.

    qemu_args are added to QEMU's command line. entry_break is an address (the
    kernel's entry) at which a breakpoint through QEMU's gdb stub records when
    the loader got there (result.entry_seconds). gdb is a gdb stub address
    (for example "tcp::1234") that QEMU waits on, stopped, for a debugger.
    watch, when given, is called with the result as the run goes.

    reuse_disk boots the disk the last boot in workdir left (the variables
    U-Boot stored on it included) instead of writing a new one. countdown
    keeps U-Boot's autoboot countdown. answers are (text, reply) pairs: once
    the firmware console shows the text (after the previous one), the reply
    is sent on the serial line; with form_screenshot, the answer to the
    shim's form (FORM_UP) waits for a screendump (PPM) of the framebuffer
    there. The consoles are kept as
    <prefix>console.txt and <prefix>debugcon.txt in workdir."""
    os.makedirs(workdir, exist_ok=True)
    result = BootResult(workdir, prefix)
    for path in (result.console_path, result.debugcon_path):
        if os.path.exists(path):
            os.remove(path)
    disk = os.path.join(workdir, "disk.img")
    if not reuse_disk:
        make_disk(build, disk, **disk_options)
    qmp_path = os.path.join(workdir, "qmp.sock")
    serial_path = os.path.join(workdir, "serial.sock")
    for path in (qmp_path, serial_path):
        if os.path.exists(path):
            os.remove(path)
    # A monitor or serial line on stdio is the user's terminal, not ours.
    interactive = any("stdio" in a for a in qemu_args)
    # QEMU waits for the serial line's client before it starts the machine.
    serial = ([] if interactive else
              ["-chardev", f"socket,id=serial,path={serial_path},server=on,wait=on", "-serial", "chardev:serial"])

    command = [
        "qemu-system-x86_64", "-bios", UBOOT_ROM,
        "-nodefaults", "-machine", "pc", "-m", "256M",
        "-device", "VGA,romfile=", "-global", "apic-common.vapic=off",
        "-drive", f"file={disk},format=raw,if=virtio",
        "-chardev", f"file,id=debugcon,path={result.debugcon_path}",
        "-device", "isa-debugcon,iobase=0x402,chardev=debugcon",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        *serial,
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-display", "none", "-no-reboot",
    ]
    # The reset log tells a triple fault; a -d of the caller's is added to it,
    # and a -D of the caller's is where it goes.
    qemu_args, log_items, log_file = split_log_options(qemu_args)
    if log_file:
        result.qemu_log_path = log_file
    command += ["-d", ",".join(["cpu_reset", *log_items]), "-D", result.qemu_log_path]
    gdb_path = os.path.join(workdir, "gdb.sock")
    if entry_break is not None:
        if os.path.exists(gdb_path):
            os.remove(gdb_path)
        command += ["-gdb", f"unix:{gdb_path},server=on,wait=off", "-S"]
    elif gdb:
        command += ["-gdb", gdb, "-S"]
    command += list(qemu_args)
    started = time.monotonic()
    deadline = started + timeout
    if os.path.exists(result.qemu_log_path):
        os.remove(result.qemu_log_path)
    qemu = subprocess.Popen(command, stdout=None if interactive else subprocess.PIPE,
                            stderr=None if interactive else subprocess.STDOUT)
    qmp = None
    stub = None
    console = None
    go_sent = False
    loader_returned_at = None
    try:
        if not interactive:
            def before_reply(wanted):
                if form_screenshot and wanted == FORM_UP and qmp:
                    qmp.execute("screendump", filename=os.path.abspath(form_screenshot), format="ppm")
            console = Serial(serial_path, result.console_path, deadline, skip_countdown=not countdown,
                             answers=answers, before_reply=before_reply)
            started = time.monotonic()
        qmp = Qmp(qmp_path, deadline)
        if entry_break is not None:
            stub = GdbStub(gdb_path, deadline)
            stub.break_at(entry_break)
            stub.resume()
        while qemu.poll() is None:
            if console:
                console.poll()
            else:
                time.sleep(0.01)
            now = time.monotonic()
            if now > deadline:
                result.timed_out = True
                break
            if stub and result.entry_seconds is None and stub.stopped():
                result.entry_seconds = now - started
                if progress:
                    progress(f"the loader entered the kernel at {entry_break:#x} after {result.entry_seconds:.2f} s")
                stub.clear(entry_break)
                stub.resume()
            if watch:
                watch(result)
            debugcon = result.debugcon
            if result.shim_seconds is None and "shim:" in debugcon:
                result.shim_seconds = now - started
            if not go_sent and REPORT.search(debugcon):
                result.report_seconds = now - started
                if progress:
                    progress(f"kernel reported after {result.report_seconds:.2f} s")
                if screenshot:
                    qmp.execute("screendump", filename=os.path.abspath(screenshot), format="png")
                    result.screenshot = screenshot
                # The kernel polls CMOS byte 0x7E; it uses index 0x7E itself too.
                qmp.execute("human-monitor-command", **{"command-line": "o /b 0x70 0x7e"})
                qmp.execute("human-monitor-command", **{"command-line": "o /b 0x71 0x01"})
                go_sent = True
            if loader_returned_at is None and LOADER_STATUS.search(debugcon):
                loader_returned_at = now
            if loader_returned_at is not None and now - loader_returned_at > after_loader:
                qmp.execute("quit")
                break
    except (RuntimeError, OSError) as error:
        if qemu.poll() is None:
            raise RuntimeError(f"boot in {workdir}: {error}") from error
    finally:
        if console:
            console.poll(0)
        result.exit_code, result.qemu_output = end_qemu(qemu, stub, qmp, console)
    return result


def two_boots(build, workdir, setup, timeout=30.0, progress=None, second_answers=(), second_screenshot=None,
              **disk_options):
    """Boot 1 runs the setup script; boot 2 starts from the same disk (the
    variables U-Boot stored on it included) without the script, with
    second_answers on its serial line. Each boot's consoles are kept as
    boot1-*.txt and boot2-*.txt in workdir."""
    first = boot(build, workdir, timeout=timeout, progress=progress, setup=setup, prefix="boot1-",
                 **disk_options)
    remove_from_disk(os.path.join(workdir, "disk.img"), SETUP_SCRIPT)
    second = boot(build, workdir, timeout=timeout, progress=progress, reuse_disk=True, prefix="boot2-",
                  answers=second_answers, form_screenshot=second_screenshot)
    return first, second
