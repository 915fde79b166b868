#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs every benchmark and writes one report: BUILD/bench/report.md, and the
same figures as JSON in BUILD/bench/report.json. `make bench` builds what it
needs and runs this; nothing here fails on a figure, only on a run that breaks.

usage: report.py --build BUILD --source SOURCE_DIR

Sections: formatter per message against glibc (the images' form first, the
host build's beside it); status path against its floor at 8, 64 and 256 HOBs;
loader bytes against the floor; image sizes with the support library's share;
the largest stack frames per image; simulator speed; the guest fuzz targets'
executions per second and guest speed; the loader in the
simulator and in QEMU, as time to a result and as the same work; the last
`make check` with its jobs, cores and whether its tree was fresh. Every firmware image in BUILD/images with a PDB beside it is
measured, so images added later appear by themselves.
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The loader boots in QEMU this many times, and in the simulator this many.
QEMU_RUNS = 5
SIM_RUNS = 11
# The QEMU PEI ROM goes through this many S3 cycles on each machine type.
S3_CYCLES = 5
# Executions of each guest fuzz target for its figure, with inputs up to
# 4096 bytes, or as long as a target's seeds need (the loader's are kernels).
GUEST_FUZZ_RUNS = 20000
# What one iteration of each simulator benchmark is.
SIM_BENCH_ITERATION = {
    "BM_StatusCodeThroughRouterAndRecorder": "one status code through the real router and recorder",
    "BM_DebugProbeFreshPhase": "a new machine and PEI phase running debug-probe.efi",
    "BM_GuestRegisterLoop": "one call of CountDown(1,000,000): 5 M instructions in registers",
    "BM_BareEmulatorLoop": "CountDown's loop on a bare Unicorn, no hook",
    "BM_BareEmulatorLoopWithBlockHook": "the same with a block hook that does nothing",
    "BM_GuestRecursion": "one call of UseStack(1000): calls, pushes, stores",
    "BM_HostServiceCall": "one call from the host into the guest, which calls a host service",
}
GUEST_FUZZ_MAX_LEN = {"fuzz-guest-loader": 16384}
# The image whose formatter copy stands for the image form in the formatter
# table, and the characters of the bench's long 16-bit string.
IMAGE_FORM_REFERENCE = "status-router.efi"
LONG_WIDE_CHARACTERS = 110
# Messages where glibc does other work for the same text: a firmware
# directive it lacks (%g, %t: it formats the fields one by one) or a cut it
# formats past (snprintf goes through all 400 characters).
NOT_LIKE_FOR_LIKE = {"guid", "time", "long message cut at 255"}
# The team's goal (highest ratio 0.50, mean 0.40) was set on the host form
# over the bench's first thirteen messages; messages added since are not in it.
NOT_IN_TEAM_FIGURE = {"long 16-bit string"}


def run(command, **options):
    """The command's standard output; a failing command's output is kept too."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    text = done.stdout
    if done.returncode != 0:
        text += f"\n(exit status {done.returncode})\n{done.stderr}"
    return text


class ArrivalClock(threading.Thread):
    """Polls a growing file every half millisecond and keeps the host time at
    which each named pattern first appeared in it."""

    def __init__(self, path, patterns):
        super().__init__(daemon=True)
        self.path, self.patterns, self.seen = path, patterns, {}
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set() and len(self.seen) < len(self.patterns):
            try:
                with open(self.path, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
            except FileNotFoundError:
                text = ""
            now = time.monotonic()
            for name, pattern in self.patterns.items():
                if name not in self.seen and pattern.search(text):
                    self.seen[name] = now
            time.sleep(0.0005)

    def stop(self):
        self.done.set()
        self.join()


def code_block(text):
    return "```\n" + text.rstrip() + "\n```\n"


class Report:
    def __init__(self, build, source):
        self.build = build
        self.source = source
        self.images = os.path.join(build, "images")
        self.md = ["# Corvane benchmark report", "",
                   f"Written {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())} "
                   f"on {os.cpu_count()} cores.", ""]
        self.data = {}

    def section(self, title):
        self.md += [f"## {title}", ""]

    def line(self, text=""):
        self.md.append(text)

    def table(self, header, rows):
        self.md.append("| " + " | ".join(header) + " |")
        self.md.append("|" + "---|" * len(header))
        for row in rows:
            self.md.append("| " + " | ".join(str(c) for c in row) + " |")
        self.md.append("")

    def tool(self, *parts):
        path = os.path.join(self.build, *parts)
        return path if os.access(path, os.X_OK) else None

    # --- formatter ---
    def image_form_rows(self, text):
        """Instructions per message of each image's 8-bit engine, from format_image_bench."""
        forms, current = {}, None
        for line in text.splitlines():
            head = re.match(r"== (\S+): (\S+) into", line)
            if head:
                current = forms.setdefault(head.group(1), {}) if head.group(2) == "FormatEngineAscii" else None
                continue
            row = re.match(r"  (.+?)\s+(\d+)\s+(\d+)\s+(\d+)$", line)
            if row and current is not None:
                current[row.group(1)] = int(row.group(2))
        return forms

    def formatter(self):
        """The formatter against glibc: the form the images carry first, the
        host build's form beside it."""
        self.section("Formatter against glibc snprintf")
        tsv = os.path.join(self.build, "bench", "format", "messages.tsv")
        script = os.path.join(self.source, "bench", "format", "run-format-bench")
        text = run(["bash", script, self.build, tsv])
        rows = []
        if os.path.exists(tsv):
            with open(tsv) as f:
                for line in f:
                    name, ours, glibc, ratio, same = line.rstrip("\n").split("\t")
                    rows.append({"message": name, "ours": int(ours), "glibc": int(glibc),
                                 "ratio": float(ratio), "same_text": same == "same"})
        bench = self.tool("bench", "format", "format_image_bench")
        image_text = run([bench, self.images]) if bench else ""
        forms = self.image_form_rows(image_text)
        reference = IMAGE_FORM_REFERENCE if IMAGE_FORM_REFERENCE in forms else next(iter(sorted(forms)), None)
        for r in rows:
            counts = [form[r["message"]] for form in forms.values() if r["message"] in form]
            if reference and r["message"] in forms[reference]:
                r["image_form"] = forms[reference][r["message"]]
                r["image_ratio"] = r["image_form"] / r["glibc"]
                r["image_form_range"] = [min(counts), max(counts)]
        self.formatter_table(rows, reference)
        frames = text.split("== Instructions")[0]
        self.md.append(code_block(frames))
        self.formatter_image_text = image_text

    def formatter_table(self, rows, reference):
        if not rows:
            self.line("(no instruction counts: valgrind or format_bench missing)\n")
            return
        imaged = all("image_form" in r for r in rows)
        self.line("Instructions per message, each against glibc's snprintf on the same arguments "
                  "(callgrind). **Image form**: the formatter as the images carry it (clang -Oz, "
                  f"no SSE), its 8-bit engine counted in the simulator ({reference}'s copy; the "
                  "range is every image's copy). **Host form**: the same source in the host build "
                  "(optimized for speed, with SSE2 string scans), which no image carries. "
                  "Both give glibc's text unless marked.")
        self.line()
        header = ["message", "image form", "image / glibc", "host form", "host / glibc", "glibc"]
        table = []
        for r in rows:
            spread = r.get("image_form_range", [0, 0])
            image = (f"{r['image_form']}" + (f" ({spread[0]}–{spread[1]})" if spread[0] != spread[1] else "")
                     if "image_form" in r else "-")
            table.append([r["message"] + ("" if r["same_text"] else " (text differs)"), image,
                          f"{r['image_ratio']:.2f}" if "image_ratio" in r else "-",
                          r["ours"], f"{r['ratio']:.2f}", r["glibc"]])
        self.table(header, table)
        sets = {"all": rows,
                "like_for_like": [r for r in rows if r["same_text"] and r["message"] not in NOT_LIKE_FOR_LIKE]}
        summary = {}
        for key, chosen in sets.items():
            figures = {"messages": len(chosen),
                       "host_max": max(r["ratio"] for r in chosen),
                       "host_mean": statistics.mean(r["ratio"] for r in chosen)}
            if imaged:
                figures["image_max"] = max(r["image_ratio"] for r in chosen)
                figures["image_mean"] = statistics.mean(r["image_ratio"] for r in chosen)
            summary[key] = figures
        self.table(["message set", "image form: max", "image form: mean", "host form: max", "host form: mean"],
                   [[f"{label} ({summary[key]['messages']})",
                     f"{summary[key]['image_max']:.2f}" if imaged else "-",
                     f"{summary[key]['image_mean']:.2f}" if imaged else "-",
                     f"{summary[key]['host_max']:.2f}", f"{summary[key]['host_mean']:.2f}"]
                    for key, label in (("all", "every message"),
                                       ("like_for_like", "like for like: same text, same directives"))])
        team_rows = [r for r in rows if r["message"] not in NOT_IN_TEAM_FIGURE]
        team = {"host_max": max(r["ratio"] for r in team_rows),
                "host_mean": statistics.mean(r["ratio"] for r in team_rows)}
        self.line(f"The team's figure, the host form on the {len(team_rows)} messages its goal was set on: "
                  f"highest ratio "
                  f"**{team['host_max']:.2f}** (goal ≤ 0.50), mean **{team['host_mean']:.2f}** "
                  f"(goal ≤ 0.40). It is the host build's form; what a module pays is the image form.")
        long_wide = next((r for r in rows if r["message"] == "long 16-bit string"), None)
        if long_wide and "image_form" in long_wide:
            self.line()
            self.line(f"The long 16-bit string ({LONG_WIDE_CHARACTERS} characters): "
                      f"{long_wide['image_form'] / LONG_WIDE_CHARACTERS:.1f} instructions a character "
                      f"in the image form, {long_wide['ours'] / LONG_WIDE_CHARACTERS:.1f} in the host form, "
                      f"{long_wide['glibc'] / LONG_WIDE_CHARACTERS:.1f} in glibc.")
        self.line()
        self.data["formatter"] = {"messages": rows, "reference_image": reference,
                                  "max_ratio": team["host_max"], "mean_ratio": team["host_mean"],
                                  "sets": summary}

    def formatter_in_images(self):
        self.section("Formatter in the images")
        text = getattr(self, "formatter_image_text", "")
        if not text:
            self.line("(format_image_bench not built)\n")
            return
        self.line("The same messages on the formatter as each image carries it (-Oz), in the simulator: "
                  "guest instructions and the deepest stack below the engine's entry "
                  "(FormatEngineAscii, and FormatEngineWide where the image has 16-bit output).")
        self.line()
        self.md.append(code_block(text))
        def deepest(engine):
            return {m.group(1): int(m.group(2)) for m in
                    re.finditer(r"== (\S+): " + engine + r" .*?deepest stack\s+(\d+)", text, re.S)}
        self.data["formatter_in_images"] = {"text": text,
                                            "deepest_stack": deepest("FormatEngineAscii"),
                                            "deepest_stack_wide": deepest("FormatEngineWide")}

    # --- status path ---
    def status(self):
        self.section("Status path: router and recorder against the floor")
        bench = self.tool("bench", "status", "status_bench")
        if not bench:
            self.line("(status_bench not built)\n")
            return
        text = run([bench, self.images])
        self.md.append(code_block(text))
        self.data["status"] = text

    # --- loader ---
    def loader(self):
        self.section("Loader: bytes read against the floor, calls")
        bench = self.tool("bench", "loader", "loader_bench")
        kernel = os.path.join(self.build, "kernel", "kernel.elf")
        font = os.path.join(self.build, "kernel", "brix-light18.psf")
        if not bench:
            self.line("(loader_bench not built)\n")
            return
        text = run([bench, os.path.join(self.images, "loader.efi"), kernel, font])
        self.md.append(code_block(text))
        self.data["loader"] = text

    # --- image sizes ---
    def contributions(self, pdb):
        """Bytes per object file and section from the PDB's section contributions."""
        text = run(["llvm-pdbutil", "dump", "--modules", "--section-contribs", pdb])
        modules = {}
        for m in re.finditer(r"Mod (\d+) \| `([^`]*)`", text):
            modules[int(m.group(1))] = os.path.basename(m.group(2))
        sizes = {}
        for m in re.finditer(r"SC\[(\.\w+)\]\s*\| mod = (\d+), [0-9a-f]+:[0-9a-f]+, size = (\d+)", text):
            name = modules.get(int(m.group(2)), "?")
            key = (name, m.group(1))
            sizes[key] = sizes.get(key, 0) + int(m.group(3))
        return sizes

    def image_sizes(self):
        self.section("Image sizes")
        rows, figures = [], {}
        for name in sorted(os.listdir(self.images)):
            if not name.endswith(".efi"):
                continue
            stem = name[:-4]
            path = os.path.join(self.images, name)
            size = os.path.getsize(path)
            entry = {"file_bytes": size}
            pdb = os.path.join(self.images, stem + ".pdb")
            if os.path.exists(pdb):
                sizes = self.contributions(pdb)
                total = sum(sizes.values())
                support = sum(v for (obj, _), v in sizes.items() if obj.startswith("firmware_support_"))
                entry.update({"code_and_data_bytes": total, "support_bytes": support})
                share = f"{support} of {total} ({100 * support / total:.0f} %)" if total else "-"
            else:
                share = "(no PDB: gnu-efi image)" if stem in ("loader", "qemu-shim") else "-"
            limit = {"status-router": 8192, "status-recorder": 8192, "loader": 65536}.get(stem)
            goal = f"≤ {limit}" if limit else ""
            rows.append([stem, size, share, goal])
            figures[stem] = entry
        self.line("File bytes; the support library's bytes of code and data (from the PDB's section "
                  "contributions) out of all the image's code and data.")
        self.line()
        self.table(["image", "bytes", "support library share", "goal"], rows)
        self.data["images"] = figures

    # --- stacks ---
    def linked_symbols(self, image):
        """The symbols of the image's link map (None without a map)."""
        path = os.path.join(self.images, image + ".map")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return {line.split()[1] for line in f if re.match(r"\s+\d{4}:[0-9a-f]{8}\s+\S", line)}

    def stacks(self):
        self.section("Largest stack frames per image")
        root = os.path.join(self.build, "firmware-objects")
        rows, figures = [], {}
        for image in sorted(os.listdir(root)) if os.path.isdir(root) else []:
            frames = []
            folder = os.path.join(root, image)
            linked = self.linked_symbols(image)
            for su in os.listdir(folder):
                if not su.endswith(".su"):
                    continue
                with open(os.path.join(folder, su)) as f:
                    for line in f:
                        parts = line.rstrip("\n").split("\t")
                        if len(parts) < 2 or not parts[1].isdigit():
                            continue
                        symbol = parts[0].rsplit(":", 1)[-1]
                        if linked is not None and symbol not in linked:
                            continue  # compiled, but not in the image (/opt:ref dropped it)
                        function = symbol.lstrip("?").split("@")[0]
                        frames.append((int(parts[1]), function, su[:-3]))
            frames.sort(reverse=True)
            if not frames:
                continue
            top = frames[:3]
            rows.append([image] + [f"{b} {fn}" for b, fn, _ in top] + [""] * (3 - len(top)))
            figures[image] = [{"bytes": b, "function": fn} for b, fn, _ in top]
        self.line("From the image build's -fstack-usage files: the three largest frames of the "
                  "functions the image holds (its link map). The "
                  "status bench above measures the deepest stack of whole calls in the simulator.")
        self.line()
        self.table(["image", "largest", "second", "third"], rows)
        self.data["stack_frames"] = figures

    # --- simulator ---
    def simulator(self):
        self.section("Simulator speed")
        bench = self.tool("bench", "sim", "sim_bench")
        if not bench:
            self.line("(sim_bench not built)\n")
            return
        out = run([bench, "--benchmark_format=json"])
        try:
            results = json.loads(out[out.index("{"):out.rindex("}") + 1])["benchmarks"]
        except (ValueError, KeyError):
            self.md.append(code_block(out))
            return
        rows = []
        for b in results:
            ips = b.get("ips")
            grows = b.get("resident bytes/call")
            rows.append([b["name"], SIM_BENCH_ITERATION.get(b["name"], ""),
                         f"{b['real_time']:.3g} {b['time_unit']}", f"{ips / 1e6:.0f} M/s" if ips else "",
                         f"{grows:.0f}" if grows is not None else ""])
        by_name = {b["name"]: b for b in results}
        loop = by_name.get("BM_GuestRegisterLoop", {}).get("ips")
        if loop:
            hooked = by_name.get("BM_BareEmulatorLoopWithBlockHook", {}).get("ips")
            self.line(f"The register loop (exact instruction count, budget checked at every block): "
                      f"{loop / 1e6:.0f} M instructions/s; goal 1,000 M/s"
                      + (f"; the bare emulator with an empty block hook: {hooked / 1e6:.0f} M/s." if hooked else "."))
            self.line()
        self.table(["benchmark", "one iteration", "time per iteration", "guest instructions",
                    "resident bytes gained per call"], rows)
        self.data["simulator"] = [{k: b.get(k) for k in ("name", "real_time", "time_unit", "ips",
                                                          "resident bytes/call") if k in b}
                                  for b in results]

    def guest_fuzzing(self):
        """Executions per second of each guest fuzz target on one core, and the guest's speed under it."""
        self.section("Guest fuzz targets")
        folder = os.path.join(self.build, "fuzz", "bin")
        targets = sorted(f for f in os.listdir(folder) if f.startswith("fuzz-guest-")) if os.path.isdir(folder) else []
        if not targets:
            self.line("(no guest fuzz targets built)\n")
            return
        self.line(f"{GUEST_FUZZ_RUNS:,} executions from seed 1 over each target's seed corpus, one process, "
                  "inputs up to 4096 bytes (the loader's up to 16384, its seeds are kernel files): libFuzzer's "
                  "executions per second (its set-up included), and "
                  "the guest instructions of those executions per second of the whole run.")
        self.line()
        rows, figures = [], []
        for name in targets:
            short = name[len("fuzz-guest-"):]
            seeds = os.path.join(self.source, "fuzz", "guest", "corpus", short)
            words = os.path.join(self.source, "fuzz", "guest", short + ".dict")
            dictionary = [f"-dict={words}"] if os.path.isfile(words) else []
            with tempfile.TemporaryDirectory() as scratch:
                start = time.monotonic()
                done = subprocess.run([os.path.join(folder, name), f"-runs={GUEST_FUZZ_RUNS}", "-seed=1",
                                       f"-max_len={GUEST_FUZZ_MAX_LEN.get(name, 4096)}",
                                       "-print_final_stats=1", *dictionary, scratch, seeds],
                                      capture_output=True, text=True)
                seconds = time.monotonic() - start
            stats = dict(re.findall(r"stat::(\w+):\s+(\d+)", done.stderr))
            instructions = re.search(r"guest instructions: (\d+)", done.stderr)
            execs = int(stats.get("average_exec_per_sec", 0))
            ips = int(instructions.group(1)) / seconds if instructions and seconds > 0 else 0
            rows.append([name, f"{execs:,}/s", f"{ips / 1e6:.1f} M/s", stats.get("new_units_added", "?"),
                         "ok" if done.returncode == 0 else f"exit {done.returncode}"])
            figures.append({"target": name, "executions_per_second": execs, "guest_ips": ips,
                            "new_units": int(stats.get("new_units_added", 0)), "exit": done.returncode})
        self.table(["target", "executions", "guest instructions", "new inputs", "ending"], rows)
        self.data["guest_fuzzing"] = figures

    def fwsim_runs(self, fwsim, loader, kernel, font):
        """Seconds of whole `fwsim uefi` processes, or the first failing run's message."""
        seconds = []
        with tempfile.TemporaryDirectory() as volume:
            shutil.copy(kernel, volume)
            shutil.copy(font, volume)
            for _ in range(SIM_RUNS):
                start = time.monotonic()
                done = subprocess.run([fwsim, "uefi", "--volume", volume, "--gop", "1024x768", loader],
                                      capture_output=True, text=True)
                elapsed = time.monotonic() - start
                if done.returncode != 0 or "kernel: fb" not in done.stdout:
                    return seconds, f"fwsim uefi exit status {done.returncode}: {done.stderr.strip()[-300:]}"
                seconds.append(elapsed)
        return seconds, None

    def qemu_runs(self):
        """Per boot: QEMU start to the kernel's report, and the loader phase
        from the debug console's arrival times (the shim's line before it
        starts the loader, to the kernel's report)."""
        to_result, loader_phase = [], []
        sys.path.insert(0, os.path.join(self.source, "scripts"))
        import qemuboot
        with tempfile.TemporaryDirectory() as work:
            for _ in range(QEMU_RUNS):
                debugcon = os.path.join(work, "debugcon.txt")
                if os.path.exists(debugcon):
                    os.remove(debugcon)  # the last boot's lines are not this one's
                clock = ArrivalClock(debugcon,
                                     {"shim": qemuboot.SHIM_GOP, "report": qemuboot.REPORT})
                clock.start()
                try:
                    result = qemuboot.boot(self.build, work, timeout=60.0, after_loader=0.0)
                finally:
                    clock.stop()
                if result.report_seconds is not None:
                    to_result.append(result.report_seconds)
                if "shim" in clock.seen and "report" in clock.seen:
                    loader_phase.append(clock.seen["report"] - clock.seen["shim"])
        return to_result, loader_phase

    def loader_run_inputs(self):
        """fwsim, the loader, the demo kernel and the font for one loader run,
        or None (said in the report) when fwsim or the kernel is not built."""
        fwsim = self.tool("bin", "fwsim")
        kernel = os.path.join(self.build, "kernel", "kernel.elf")
        if not fwsim or not os.path.exists(kernel):
            self.line("(fwsim or the demo kernel not built)\n")
            return None
        font = os.path.join(self.build, "kernel", "brix-light18.psf")
        return fwsim, os.path.join(self.images, "loader.efi"), kernel, font

    def simulator_vs_qemu(self):
        self.section("The loader in the simulator and in QEMU")
        bench = self.tool("bench", "loader", "loader_bench")
        inputs = self.loader_run_inputs()
        if not inputs:
            return
        fwsim, loader, kernel, font = inputs
        sim, failure = self.fwsim_runs(fwsim, loader, kernel, font)
        if failure:
            self.line(f"(not measured: {failure})\n")
            return
        sim_work = []
        if bench:
            out = run([bench, loader, kernel, font])
            m = re.search(r"whole run\s+([\d.]+) s best, ([\d.]+) s median", out)
            sim_work = [float(m.group(1)), float(m.group(2))] if m else []
        qemu, qemu_work = self.qemu_runs() if shutil.which("qemu-system-x86_64") else ([], [])

        def best_median(values):
            return (f"{min(values):.3f} s", f"{statistics.median(values):.3f} s") if values else ("-", "-")
        rows = [["time to a result", "fwsim uefi: the whole process, start to exit (exit status 0 checked)",
                 *best_median(sim)]]
        if qemu:
            rows.append(["time to a result", "QEMU + U-Boot: QEMU start to the kernel's report "
                         "(U-Boot's start-up included, its autoboot countdown skipped)", *best_median(qemu)])
        if sim_work:
            rows.append(["the same work", "fwsim: the loader's run in the engine, image load to the kernel's "
                         "exit (loader_bench, in one process)", f"{sim_work[0]:.4f} s", f"{sim_work[1]:.4f} s"])
        if qemu_work:
            rows.append(["the same work", "QEMU: the shim's line before it starts the loader to the kernel's "
                         "report, from the debug console's arrival times",
                         f"{min(qemu_work):.4f} s", f"{statistics.median(qemu_work):.4f} s"])
        self.table(["figure", "run", "best", "median"], rows)
        figures = {"fwsim_seconds": sim, "qemu_seconds": qemu,
                   "fwsim_loader_phase_seconds": sim_work, "qemu_loader_phase_seconds": qemu_work}
        if qemu:
            ratio = statistics.median(qemu) / statistics.median(sim)
            self.line(f"Time to a result: a `fwsim uefi` run gives its report **{ratio:.1f}×** as fast as "
                      f"a QEMU boot gives the kernel's (medians; goal ≥ 10×). QEMU's figure is mostly "
                      f"U-Boot's start-up (its autoboot countdown is skipped), not the loader.")
            self.line()
            figures["speedup"] = ratio
        if sim_work and qemu_work:
            work_ratio = sim_work[1] / statistics.median(qemu_work)
            self.line(f"The same work: the simulator takes **{work_ratio:.1f}×** QEMU's time for the "
                      f"loader phase (medians): on the loader itself QEMU's translated code is the faster.")
            self.line()
            figures["same_work_sim_over_qemu"] = work_ratio
        self.data["simulator_vs_qemu"] = figures

    # --- fwsim's inspections ---
    def inspection_costs(self):
        """What --coverage, --trace-instructions and the gdb stub cost on one
        loader run with the demo kernel: no client, and a client attached
        that only continues (every instruction then passes the stub's hook)."""
        self.section("The cost of looking inside: one loader run")
        inputs = self.loader_run_inputs()
        if not inputs:
            return
        fwsim, loader, kernel, font = inputs
        figures = {}
        with tempfile.TemporaryDirectory() as volume:
            shutil.copy(kernel, volume)
            shutil.copy(font, volume)
            base = [fwsim, "uefi", "--volume", volume, "--gop", "1024x768"]

            def plain(extra):
                start = time.monotonic()
                subprocess.run(base + extra + [loader], capture_output=True)
                return time.monotonic() - start

            def attached():
                commands = os.path.join(volume, "session.lldb")
                start = time.monotonic()
                p = subprocess.Popen(base + ["--gdb", "0", "--gdb-wait", "--gdb-commands", commands, loader],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                said = ""
                while "lldb-14 -s" not in said:
                    line = p.stderr.readline()
                    if not line:
                        break
                    said += line
                port = re.search(r"127\.0\.0\.1:(\d+)", said)
                if port:
                    with socket.create_connection(("127.0.0.1", int(port.group(1)))) as client:
                        client.sendall(b"$c#63")
                        p.communicate()
                else:
                    p.kill()
                    p.communicate()
                return time.monotonic() - start

            runs = [("plain", lambda: plain([])),
                    ("--coverage (no PDB for the loader: block recording only)",
                     lambda: plain(["--coverage", os.path.join(volume, "loader.info")])),
                    ("--trace-instructions, --trace-limit 1000",
                     lambda: plain(["--trace-instructions", os.path.join(volume, "t.trace"), "--trace-limit", "1000"])),
                    ("--gdb, no client", lambda: plain(["--gdb", "0", "--gdb-commands", os.path.join(volume, "idle.lldb")])),
                    ("--gdb-wait, a client attached that continues", attached)]
            rows = []
            for name, run_once in runs:
                times = [run_once() for _ in range(SIM_RUNS)]
                figures[name] = times
                rows.append([name, f"{min(times) * 1000:.1f} ms", f"{statistics.median(times) * 1000:.1f} ms"])
        self.table(["fwsim uefi, loader to kernel exit", "best", "median"], rows)
        self.line()
        self.data["inspection_costs"] = figures

    # --- make coverage ---
    def guest_coverage(self):
        self.section("Guest lines run by the simulator tests")
        path = os.path.join(self.build, "coverage", "table.md")
        if not os.path.exists(path):
            self.line("(no make coverage has run in this build folder)\n")
            return
        with open(path) as f:
            self.md += f.read().rstrip("\n").split("\n")
        self.line()
        self.line("From `make coverage` (build/coverage/index.html): lines with code in each image's "
                  "line table, and those the simulator tests ran; the support library is counted "
                  "per image that carries it.")
        self.line()

    # --- S3 in QEMU ---
    def s3_in_qemu(self):
        """The QEMU PEI ROM: its size by region, and per machine type the
        time from QEMU's start to `suspended` and from system_wakeup to the
        waking vector's first line (the resume boot's whole dispatch and the
        resume path included)."""
        self.section("S3 in QEMU (the PEI ROM)")
        rom = os.path.join(self.images, "qemu-pei.rom")
        elf = os.path.join(self.build, "firmware-objects", "qemu-pei", "qemu-pei.elf")
        if not os.path.exists(rom) or not shutil.which("qemu-system-x86_64"):
            self.line("(the ROM or QEMU is missing)\n")
            return
        regions = {}
        headers = run(["llvm-objdump", "-h", elf]) if shutil.which("llvm-objdump") else ""
        for m in re.finditer(r"^\s*\d+ (\.(?:text|rodata|data|lowcode|wake16|wake32|text16|reset))\s+([0-9a-f]+)", headers, re.M):
            regions[m.group(1)] = int(m.group(2), 16)
        figures = {"rom_bytes": os.path.getsize(rom), "rom_regions": regions, "machines": {}}
        self.line(f"ROM {figures['rom_bytes']} bytes; in use: " +
                  ", ".join(f"{name} {size}" for name, size in regions.items()) +
                  f" ({sum(regions.values())} bytes, the three module images in .rodata).")
        self.line()
        sys.path.insert(0, os.path.join(self.source, "scripts"))
        import s3qemu
        rows = []
        with tempfile.TemporaryDirectory() as work:
            for machine in ("pc", "q35"):
                suspend, vector = [], []
                for _ in range(S3_CYCLES):
                    result = s3qemu.s3_cycle(rom, work, machine=machine)
                    if result.suspend_seconds is not None:
                        suspend.append(result.suspend_seconds)
                    if result.vector_seconds is not None:
                        vector.append(result.vector_seconds)
                figures["machines"][machine] = {"start_to_suspended_seconds": suspend,
                                                "wakeup_to_vector_seconds": vector}
                med = lambda v: f"{statistics.median(v) * 1000:.1f} ms" if v else "-"
                rows.append([machine, len(vector), med(suspend), med(vector)])
        self.line(f"{S3_CYCLES} cycles per machine type (TCG), medians:")
        self.line()
        self.table(["machine", "woken", "start to suspended", "system_wakeup to the vector"], rows)
        self.data["s3_in_qemu"] = figures

    # --- make check ---
    def last_check(self):
        """The last `make check`, shown only with what makes it comparable:
        its jobs, the machine's cores and whether it built a fresh tree."""
        self.section("The last make check")
        path = os.path.join(self.build, "last-check.json")
        if not os.path.exists(path):
            self.line("(no make check has run in this build folder)\n")
            return
        with open(path) as f:
            check = json.load(f)
        if "fresh_tree" not in check:
            self.line("(the last make check did not record whether its tree was fresh: left out)\n")
            return
        minutes, seconds = divmod(check["seconds"], 60)
        kind = ("a fresh tree, everything built" if check["fresh_tree"]
                else "an incremental run (only what changed was built): not the fresh-clone figure")
        self.line(f"{int(minutes)}:{seconds:04.1f} with -j{check['jobs']} on {check['cores']} cores, "
                  f"{kind}; exit status {check['exit_status']}, finished {check['finished']} "
                  f"(goal: ≤ 5 minutes on 2 cores, from a fresh clone).")
        self.line()
        self.data["last_check"] = check

    # Replaces one section of report.md (or appends it), leaving the others.
    def update_section(self, step):
        self.md = []
        getattr(self, step)()
        title = self.md[0]
        path = os.path.join(self.build, "bench", "report.md")
        old = open(path).read().split("\n") if os.path.exists(path) else []
        if title in old:
            start = old.index(title)
            end = next((i for i in range(start + 1, len(old)) if old[i].startswith("## ")), len(old))
            old[start:end] = self.md
        else:
            old += self.md
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("\n".join(old).rstrip("\n") + "\n")

    def write(self):
        out = os.path.join(self.build, "bench")
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, "report.md"), "w") as f:
            f.write("\n".join(self.md) + "\n")
        with open(os.path.join(out, "report.json"), "w") as f:
            json.dump(self.data, f, indent=2)
        print(f"report: {os.path.join(out, 'report.md')} and report.json")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--only", help="rewrite only this section of an existing report.md (guest_coverage)")
    args = parser.parse_args()
    report = Report(os.path.abspath(args.build), os.path.abspath(args.source))
    if args.only:
        report.update_section(args.only)
        return
    for step in (report.formatter, report.formatter_in_images, report.status, report.loader, report.image_sizes, report.stacks,
                 report.simulator, report.guest_fuzzing, report.simulator_vs_qemu, report.s3_in_qemu,
                 report.inspection_costs, report.guest_coverage, report.last_check):
        print(f"report: {step.__name__.replace('_', ' ')}", flush=True)
        step()
    report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
