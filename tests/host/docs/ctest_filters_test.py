#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Every `ctest --test-dir build ...` command that README.md and docs/ show
selects at least one test in this build: a label or name filter that matches
nothing exits 0 and would go unnoticed. And every test has a layer label and
a module label, so that the module selections hold all of a module's tests.

usage: ctest_filters_test.py SOURCE_DIR BUILD_DIR
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys

COMMAND = re.compile(r"ctest --test-dir build((?: +-[A-Za-z]+(?: +(?!-)[^\s`#]+)?)*)")


def commands(source):
    files = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    for path in files:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for m in COMMAND.finditer(line):
                    yield f"{os.path.relpath(path, source)}:{number}", m.group(1).strip()


def expand(options):
    """`-L host|sim|boot` in the docs means one command per layer."""
    words = shlex.split(options)
    for i, word in enumerate(words):
        if word == "-L" and i + 1 < len(words) and "|" in words[i + 1]:
            for choice in words[i + 1].split("|"):
                yield from expand(shlex.join(words[:i + 1] + [choice] + words[i + 2:]))
            return
    yield [w for w in words if w not in ("-V", "--output-on-failure")]


LAYERS = {"host", "sim", "boot", "fuzz", "bench", "soak"}
MODULES = {"loader", "status", "sleep-resume", "display-setup", "support", "sim"}


def unlabelled(build):
    """Tests without a layer label or without a module label: `ctest -L <module>`,
    which the README offers for every module, would leave them out."""
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True, check=True)
    for test in json.loads(listed.stdout)["tests"]:
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels.update(prop["value"])
        # "sim" is both: the simulator's own tests in the sim layer carry just that
        if not labels & LAYERS or not labels & MODULES:
            yield f"{test['name']} has labels {sorted(labels)}: a layer and a module label are needed"


def main():
    source, build = sys.argv[1], sys.argv[2]
    failures, checked = list(unlabelled(build)), 0
    for where, options in commands(source):
        for words in expand(options):
            done = subprocess.run(["ctest", "--test-dir", build, "-N", *words], capture_output=True, text=True)
            total = re.search(r"Total Tests: (\d+)", done.stdout)
            checked += 1
            if done.returncode != 0 or not total or int(total.group(1)) == 0:
                failures.append(f"{where}: ctest {' '.join(words)} selects no test")
    for failure in failures:
        print(failure)
    print(f"{checked} documented ctest selections checked, {len(failures)} select nothing")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
