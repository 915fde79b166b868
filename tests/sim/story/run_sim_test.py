#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""scripts/run-sim as `make run` shows it, and the JSON it keeps of each phase
held to fwsim's published schemas (docs/schema/).

usage: run_sim_test.py RUN_SIM BUILD OUT
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import reportschema  # noqa: E402

# Each phase's JSON file and the command that wrote it.
KEPT = {"pei-boot": "fwsim-pei", "s3-resume": "fwsim-pei", "dxe-boot1": "fwsim-dxe", "dxe-boot2": "fwsim-dxe"}


def main():
    run_sim, build, out = sys.argv[1:4]
    run = subprocess.run([sys.executable, run_sim, "--build", build, "--out", out])
    if run.returncode != 0:
        return run.returncode
    store, failures = reportschema.registry(), 0
    for name, schema in KEPT.items():
        with open(os.path.join(out, f"{name}.json")) as f:
            errors = reportschema.errors(json.load(f), schema, store)
        for e in errors:
            print(f"FAIL: {name}.json: {schema}: {e}")
        failures += bool(errors)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
