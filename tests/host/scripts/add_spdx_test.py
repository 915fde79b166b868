#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""scripts/add-spdx on a small repository with one file of each kind: every
source gets its tag in its own comment form (after a `#!` line), data is left
alone, a second run changes nothing, and --check tells the two states apart.

usage: add_spdx_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

FILES = {
    "a/Thing.cpp": ("int x;\n", "// SPDX-License-Identifier: BSD-2-Clause\nint x;\n"),
    "a/Thing.h": ("#pragma once\n", "// SPDX-License-Identifier: BSD-2-Clause\n#pragma once\n"),
    "a/CMakeLists.txt": ("add_subdirectory(b)\n", "# SPDX-License-Identifier: BSD-2-Clause\nadd_subdirectory(b)\n"),
    "cmake/Rules.cmake": ("set(A 1)\n", "# SPDX-License-Identifier: BSD-2-Clause\nset(A 1)\n"),
    "tool.py": ("print(1)\n", "# SPDX-License-Identifier: BSD-2-Clause\nprint(1)\n"),
    "scripts/run": ("#!/bin/sh\necho hi\n", "#!/bin/sh\n# SPDX-License-Identifier: BSD-2-Clause\necho hi\n"),
    "boot/Entry.S": (".text\n", "// SPDX-License-Identifier: BSD-2-Clause\n.text\n"),
    "kernel.ld": ("SECTIONS {}\n", "/* SPDX-License-Identifier: BSD-2-Clause */\nSECTIONS {}\n"),
    "docs/picture.dot": ("digraph {}\n", "// SPDX-License-Identifier: BSD-2-Clause\ndigraph {}\n"),
    "Makefile": ("all:\n", "# SPDX-License-Identifier: BSD-2-Clause\nall:\n"),
    "tagged.cpp": ("// SPDX-License-Identifier: MIT\nint y;\n", "// SPDX-License-Identifier: MIT\nint y;\n"),
    "README.md": ("# Title\n", "# Title\n"),
    "presets.json": ("{}\n", "{}\n"),
    "a/expected.txt": ("text\n", "text\n"),
    "fuzz/corpus/x/seed": ("#!seed\n", "#!seed\n"),
}


def run(*command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True)


def main():
    script = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as repo:
        for path, (before, _) in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(repo, path)) or repo, exist_ok=True)
            with open(os.path.join(repo, path), "w") as f:
                f.write(before)
        run("git", "init", "-q", cwd=repo)
        run("git", "add", "-A", cwd=repo)
        if run(sys.executable, script, "--check", repo, cwd=repo).returncode != 1:
            failures.append("--check passed on untagged sources")
        for round in (1, 2):
            done = run(sys.executable, script, repo, cwd=repo)
            if done.returncode != 0:
                failures.append(f"run {round}: exit {done.returncode}: {done.stderr}")
        for path, (_, after) in FILES.items():
            with open(os.path.join(repo, path)) as f:
                got = f.read()
            if got != after:
                failures.append(f"{path}: expected {after!r}, got {got!r}")
        if run(sys.executable, script, "--check", repo, cwd=repo).returncode != 0:
            failures.append("--check failed after tagging")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
