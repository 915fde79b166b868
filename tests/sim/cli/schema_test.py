#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Every JSON fwsim writes, held to its published schema in docs/schema/.

Runs each command on the real images in the ways the reports differ (a
trace, an S3 resume, a memory map, the driver's own calls, a refusal) and
validates stdout against the command's schema, or the refusal's for exit 2.
A report that breaks a schema fails with the path of the broken key.

usage: schema_test.py FWSIM IMAGES EXAMPLES SCHEMAS
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from reportschema import errors as schema_errors, registry, validator, validator_for  # noqa: E402

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "cli",
                     "schema-keyword-cases.json")


def cases(images, examples, scratch):
    router, recorder = f"{images}/status-router.efi", f"{images}/status-recorder.efi"
    sleep, setup, loader = f"{images}/sleep-resume.efi", f"{images}/display-setup.efi", f"{images}/loader.efi"
    header = ("GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d00610069006e0046006f0072006d00530074"
              "00610074006500&PATH=01041400dfc5dcd907405e4390988970935504b27fff0400")
    return [
        ("fwsim-pei", ["pei", "--json", "--trace", "--report", "1,0x03031006", router, recorder]),
        ("fwsim-pei", ["pei", "--json", recorder]),  # halted
        ("fwsim-pei", ["pei", "--json", "--s3", f"{examples}/s3/smm64-32bit-wake.json", router, recorder, sleep]),
        ("fwsim-uefi", ["uefi", "--json", "--trace", "--memory-map", loader]),
        ("fwsim-dxe", ["dxe", "--json", "--trace", "--unload", "--select",
                       "Change Preferred Resolution for Next Boot=800x600", "--action", "Commit Changes and Exit",
                       "--variables", os.path.join(scratch, "vars.bin"), setup]),
        ("fwsim-dxe", ["dxe", "--json", "--extract-config", "NULL", "--extract-config", header + "&OFFSET=zz",
                       "--route-config", "NULL", "--callback", "changed,3", setup]),
        ("fwsim-dxe", ["dxe", "--json", "--budget", "1000", setup]),  # out of budget
        ("error", ["pei", "--json", "--frobnicate"]),
        ("error", ["dxe", "--json", router]),  # a PEI module
        ("error", ["uefi", "--json", router]),  # the wrong subsystem
    ]


def standard_verdicts(store):
    """The cases the tests' own schema check is held to (ReportSchemaTest.cpp),
    through this validator: it must take and refuse the same values, but for
    what the check refuses to read. Gives the number of disagreements."""
    with open(CASES) as f:
        cases = json.load(f)
    wrong = 0
    for case in cases:
        schema = dict(case["schema"], **{"$id": "https://corvane.invalid/schema/keyword-case.json"})
        try:
            valid = validator_for(schema, store).is_valid(case["value"])
        except Exception:  # a $ref to nothing
            valid = False
        want = case["error"] is None or case.get("validators_take_it", False)
        if valid != want:
            print(f"FAIL: keyword case {json.dumps(case)}: the validator {'takes' if valid else 'refuses'} it")
            wrong += 1
    return wrong


def main():
    fwsim, images, examples, schemas = sys.argv[1:5]
    reg = registry(schemas)
    # The check itself catches a status without its name.
    broken = {"debug_console": "", "outcome": {"kind": "completed"}, "entries": [{"image": "x", "status": 0}],
              "reports": [], "hobs": [], "status_log": None, "instructions": 0}
    if validator(reg, "fwsim-pei.schema.json").is_valid(broken):
        print("FAIL: the pei schema takes an entry without status_name")
        return 1
    failures = standard_verdicts(reg)
    with tempfile.TemporaryDirectory() as scratch:
        for schema, args in cases(images, examples, scratch):
            run = subprocess.run([fwsim] + args, capture_output=True, text=True, timeout=120)
            what = " ".join(args)
            try:
                report = json.loads(run.stdout)
            except json.JSONDecodeError as e:
                print(f"FAIL: {what}: stdout is not JSON ({e}): {run.stdout[:200]!r} {run.stderr[:200]!r}")
                failures += 1
                continue
            if (run.returncode == 2) != (schema == "error"):
                print(f"FAIL: {what}: exit {run.returncode}: {run.stderr.strip()}")
                failures += 1
                continue
            errors = schema_errors(report, schema, reg)
            for e in errors:
                print(f"FAIL: {what}: {schema}: {e}")
            failures += bool(errors)
            if not errors:
                print(f"ok: {schema}: {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
