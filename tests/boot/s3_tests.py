#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""S3 tests: the QEMU PEI ROM (build/images/qemu-pei.rom) through a real S3
cycle in QEMU, and the same path in the simulator, compared.

Each case is one QEMU run of a fraction of a second, in a temporary folder:
  s3_tests.py --build BUILD --machine pc|q35 CASE
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import reportschema  # noqa: E402
import s3qemu  # noqa: E402

BOOT_SCRIPT_MARK = 0x53435250
SCI_EN = 1
PM_BASE = {"pc": 0xB000, "q35": 0x600}
HOST_BRIDGE = {"pc": "440fx", "q35": "q35"}
# What a wake leaves of the PM block: PIIX4 keeps its base, ICH9 loses it; both turn decoding off.
PM_BASE_AFTER_WAKE = {"pc": 0xB000, "q35": 0}
PROGRESS = 0x00000001
BOOT_SCRIPT_CODE = (PROGRESS, 0x03031005, 0)
OS_WAKE_CODE = (PROGRESS, 0x03031006, 0)
OS_WAKE_ERROR = (0x80000002, 0x03031004, 0)

# The values each platform chooses for itself: where its executor, its pool
# and its stack are. Everything else the modules print is the same.
PLATFORM_VALUES = [
    re.compile(r"(BootScriptExecutorEntrypoint = )[0-9A-F]+"),
    re.compile(r"(PeiS3ResumeState - )[0-9A-F]+"),
    re.compile(r"(Stack Base: 0x)[0-9A-F]+"),
]


class Failure(Exception):
    pass


def expect(condition, what, result, sim=None):
    if not condition:
        extra = f"--- simulator debug console ---\n{sim['debug_console']}" if sim else ""
        raise Failure(f"{what}\n{result.describe()}{extra}")


def platform_neutral(text):
    for pattern in PLATFORM_VALUES:
        text = pattern.sub(r"\1<platform>", text)
    return text


def simulate(build, machine, scenario=None):
    """The same modules in the simulator: a normal boot, or an S3 resume of `scenario`."""
    img = lambda name: os.path.join(build, "images", f"{name}.efi")
    argv = [os.path.join(build, "bin", "fwsim"), "pei", "--json", "--host-bridge", HOST_BRIDGE[machine]]
    if scenario is not None:
        handle, path = tempfile.mkstemp(suffix=".json")
        with os.fdopen(handle, "w") as f:
            json.dump(scenario, f)
        argv += ["--s3", path]
    run = subprocess.run(argv + [img("status-router"), img("status-recorder"), img("sleep-resume")],
                         capture_output=True, text=True)
    if scenario is not None:
        os.remove(path)
    report = json.loads(run.stdout)
    broken = reportschema.errors(report, "fwsim-pei")
    if broken:
        raise Failure("fwsim pei's report breaks its schema:\n  " + "\n  ".join(broken))
    return report


def sim_status_log(sim):
    log = sim["status_log"]
    kept = log["next_slot"] if log["wrap_count"] == 0 else log["slot_count"]
    first = 0 if log["wrap_count"] == 0 else log["next_slot"]
    records = log["records"]
    return [tuple(records[(first + i) % log["slot_count"]][k] for k in ("type", "value", "instance"))
            for i in range(kept)]


def same_as_simulator(result, boot, sim, what):
    ours = platform_neutral(result.module_output(boot))
    theirs = platform_neutral(sim["debug_console"])
    expect(ours == theirs, f"{what}: the modules' debug console should be the simulator's byte for byte\n"
                           f"--- QEMU ---\n{ours!r}\n--- simulator ---\n{theirs!r}", result, sim)


def cold_boot_dispatched(result, machine, build):
    boots = result.boots()
    expect(len(boots) >= 1 and boots[0].startswith(f"qemu-pei: cold boot on {machine} "),
           "the first boot should be a cold boot", result)
    cold = boots[0]
    for name in ("status-router.efi", "status-recorder.efi", "sleep-resume.efi"):
        expect(f"qemu-pei: {name} returned 0x0\n" in cold, f"{name} should return EFI_SUCCESS", result)
    expect(f"qemu-pei: PM base {PM_BASE[machine]:#x} decoding on\n" in cold,
           "sleep-resume should program and enable the PM base", result)
    expect("qemu-pei: lock box area signature LBGS\n" in cold, "the lock box area should be stamped", result)
    expect("qemu-pei: S3 resume PPI installed\n" in cold, "the S3 resume PPI should be installed", result)
    expect(result.suspended, "the machine should suspend", result)
    same_as_simulator(result, cold, simulate(build, machine), "cold boot")


def resumed_boot(result, machine):
    boots = result.boots()
    expect(len(boots) == 2 and boots[1].startswith(f"qemu-pei: S3 resume on {machine} "),
           "the wake should be told from a cold boot (WAK_STS and CMOS 0x0F)", result)
    return boots[1]


def case_wake32(build, machine, work):
    result = s3qemu.s3_cycle(rom(build), work, machine=machine, test="wake32")
    cold_boot_dispatched(result, machine, build)
    resume = resumed_boot(result, machine)
    wake = result.wake
    expect(wake is not None and wake["bits"] == 32, "the 32-bit waking vector should be entered", result)
    expect(wake["cr0"] & 1 and not wake["cr0"] & 0x80000000, "protected mode with paging off", result)
    expect(wake["efer"] & 0x500 == 0, "long mode off (EFER.LME and LMA clear)", result)
    expect(wake["cs"] == 0x10 and wake["mode_right"], "CS 0x10, a 32-bit code segment", result)
    expect(result.exit_code == s3qemu.MODE_RIGHT_EXIT, "the vector should end the run", result)
    expect(f"PM base register {PM_BASE_AFTER_WAKE[machine]:#x}, decoding off\n" in resume.splitlines(True)[0],
           "the wake should leave the PM block for the module to program again", result)
    expect(f"os: boot script mark={BOOT_SCRIPT_MARK:#010x} PM1a_CNT={SCI_EN:#010x}\n" in resume,
           "the boot script should have run, SCI_EN (which the wake clears) set again", result)
    expect(result.status_log == [BOOT_SCRIPT_CODE, OS_WAKE_CODE],
           "the recorder's log should hold the boot script and OS wake progress codes, in order", result)
    sim = simulate(build, machine, {})
    expect(sim["outcome"]["kind"] == "woke", "the simulator should wake too", result, sim)
    same_as_simulator(result, resume, sim, "resume")
    expect(result.status_log == sim_status_log(sim), "the status log should be the simulator's", result, sim)


def case_wake16(build, machine, work):
    result = s3qemu.s3_cycle(rom(build), work, machine=machine, test="wake16")
    resume = resumed_boot(result, machine)
    wake = result.wake
    expect(wake is not None and wake["bits"] == 16, "the 16-bit waking vector should be entered", result)
    expect(wake["cr0"] & 0x80000001 == 0, "real mode: CR0.PE and PG clear", result)
    expect(wake["cs"] == 0x9A00 and wake["mode_right"], "CS 0x9A00 for the vector 0x9A000", result)
    expect(result.exit_code == s3qemu.MODE_RIGHT_EXIT, "the vector should end the run", result)
    expect(result.status_log == [BOOT_SCRIPT_CODE, OS_WAKE_CODE], "the progress codes, in order", result)
    sim = simulate(build, machine, {"facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})
    same_as_simulator(result, resume, sim, "16-bit resume")
    expect(result.status_log == sim_status_log(sim), "the status log should be the simulator's", result, sim)


def case_bad_facs(build, machine, work):
    result = s3qemu.s3_cycle(rom(build), work, machine=machine, test="bad-facs")
    resume = resumed_boot(result, machine)
    expect("qemu-pei: status code 0x80000002 0x3031004 0x0\n" in resume,
           "the OS wake error code should be reported", result)
    expect("os: woke" not in resume and result.exit_code != s3qemu.MODE_RIGHT_EXIT,
           "no waking vector should be entered", result)
    expect(not result.timed_out and result.exit_code == 0,
           "the machine should stay halted until the driver quits it", result)
    sim = simulate(build, machine, {"facs": {"signature": "FACX"}})
    expect(sim["outcome"]["kind"] == "halted", "the simulator should halt too", result, sim)
    same_as_simulator(result, resume, sim, "bad FACS resume")
    expect(result.listened(resume) == sim_status_log(sim) == [BOOT_SCRIPT_CODE, OS_WAKE_ERROR],
           "the codes reported should be the simulator's: boot script, then the OS wake error", result, sim)


def case_reset_is_cold_boot(build, machine, work):
    result = s3qemu.s3_cycle(rom(build), work, machine=machine, test="wake32", action="reset")
    boots = result.boots()
    expect(len(boots) == 2, "the reset should boot again", result)
    expect(boots[1].startswith(f"qemu-pei: cold boot on {machine} ") and "WAK_STS clear, CMOS 0x0F 0xfe" in boots[1],
           "a reset of a suspended machine is a cold boot, though CMOS 0x0F reads 0xFE", result)
    expect("calling S3RestoreConfig2" not in result.debugcon, "nothing should resume", result)


def rom(build):
    return os.path.join(build, "images", "qemu-pei.rom")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--machine", choices=("pc", "q35"), required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix=f"s3-{args.case}-") as work:
        try:
            CASES[args.case](os.path.abspath(args.build), args.machine, work)
        except Failure as failure:
            print(f"FAILED {args.case} on {args.machine}: {failure}")
            return 1
    print(f"ok {args.case} on {args.machine}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
