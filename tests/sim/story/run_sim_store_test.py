#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""scripts/run-sim over a stand-in fwsim that notes, for every run, whether it
printed JSON and what the variable store held when it started: each DXE boot's
text and JSON runs start from the same store, boot 1 from none, and boot 2
from the store that boot 1 left."""
import json
import os
import subprocess
import sys
import tempfile

FAKE_FWSIM = r'''#!/usr/bin/env python3
import json, os, sys
args = sys.argv[1:]
store = args[args.index("--variables") + 1] if "--variables" in args else None
before = None
if store and os.path.exists(store):
    with open(store) as f:
        before = f.read()
if store:
    with open(os.environ["FAKE_FWSIM_LOG"], "a") as f:
        f.write(json.dumps({"json": "--json" in args, "store": before}) + "\n")
    with open(store, "w") as f:
        f.write((before or "") + "run\n")
print("{}" if "--json" in args else "text")
'''


def main():
    run_sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as build:
        os.makedirs(os.path.join(build, "bin"))
        fwsim = os.path.join(build, "bin", "fwsim")
        with open(fwsim, "w") as f:
            f.write(FAKE_FWSIM)
        os.chmod(fwsim, 0o755)
        log = os.path.join(build, "runs.log")
        env = dict(os.environ, FAKE_FWSIM_LOG=log)
        subprocess.run([sys.executable, run_sim, "--build", build], env=env,
                       capture_output=True, check=False)
        with open(log) as f:
            runs = [json.loads(line) for line in f]
    expected = [{"json": False, "store": None}, {"json": True, "store": None},
                {"json": False, "store": "run\n"}, {"json": True, "store": "run\n"}]
    if runs != expected:
        print(f"DXE runs and the store each started from:\n  expected {expected}\n  got      {runs}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
