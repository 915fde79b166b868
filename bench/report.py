#!/usr/bin/env python3
"""Runs every benchmark and writes one report: BUILD/bench/report.md, and the
same figures as JSON in BUILD/bench/report.json. `make bench` builds what it
needs and runs this; nothing here fails on a figure, only on a run that breaks.

usage: report.py --build BUILD --source SOURCE_DIR

Sections: formatter per message against glibc; status path against its floor
at 8, 64 and 256 HOBs; loader bytes against the floor; image sizes with the
support library's share; the largest stack frames per image; simulator speed;
the loader in the simulator against the same boot in QEMU; the last
`make check`. Every firmware image in BUILD/images with a PDB beside it is
measured, so images added later appear by themselves.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The loader boots in QEMU this many times, and in the simulator this many.
QEMU_RUNS = 5
SIM_RUNS = 11


def run(command, **options):
    """The command's standard output; a failing command's output is kept too."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    text = done.stdout
    if done.returncode != 0:
        text += f"\n(exit status {done.returncode})\n{done.stderr}"
    return text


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
    def formatter(self):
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
        if rows:
            self.line("Instructions per message (callgrind), ours / glibc; both give the same text "
                      "unless marked.")
            self.line()
            self.table(["message", "ours", "glibc", "ratio"],
                       [[r["message"], r["ours"], r["glibc"],
                         f"{r['ratio']:.2f}" + ("" if r["same_text"] else " (text differs)")]
                        for r in rows])
            ratios = [r["ratio"] for r in rows]
            self.line(f"Highest ratio **{max(ratios):.2f}** (goal ≤ 0.50), mean of the ratios "
                      f"**{statistics.mean(ratios):.2f}** (goal ≤ 0.40).")
            self.line()
            self.data["formatter"] = {"messages": rows, "max_ratio": max(ratios),
                                      "mean_ratio": statistics.mean(ratios)}
        frames = text.split("== Instructions")[0]
        self.md.append(code_block(frames))

    def formatter_in_images(self):
        self.section("Formatter in the images")
        bench = self.tool("bench", "format", "format_image_bench")
        if not bench:
            self.line("(format_image_bench not built)\n")
            return
        text = run([bench, self.images])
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
            rows.append([b["name"], f"{b['real_time']:.3g} {b['time_unit']}",
                         f"{ips / 1e6:.0f} M/s" if ips else ""])
        self.table(["benchmark", "time per run", "guest instructions"], rows)
        self.data["simulator"] = [{k: b.get(k) for k in ("name", "real_time", "time_unit", "ips")}
                                  for b in results]

    def simulator_vs_qemu(self):
        self.section("The loader in the simulator and in QEMU")
        fwsim = self.tool("bin", "fwsim")
        kernel = os.path.join(self.build, "kernel", "kernel.elf")
        font = os.path.join(self.build, "kernel", "brix-light18.psf")
        loader = os.path.join(self.images, "loader.efi")
        if not fwsim or not os.path.exists(kernel):
            self.line("(fwsim or the demo kernel not built)\n")
            return
        sim = []
        with tempfile.TemporaryDirectory() as volume:
            shutil.copy(kernel, volume)
            shutil.copy(font, volume)
            for _ in range(SIM_RUNS):
                start = time.monotonic()
                subprocess.run([fwsim, "uefi", "--volume", volume, "--gop", "1024x768", loader],
                               capture_output=True)
                sim.append(time.monotonic() - start)
        qemu = []
        if shutil.which("qemu-system-x86_64"):
            sys.path.insert(0, os.path.join(self.source, "scripts"))
            import qemuboot
            with tempfile.TemporaryDirectory() as work:
                for _ in range(QEMU_RUNS):
                    result = qemuboot.boot(self.build, work, timeout=60.0, after_loader=0.0)
                    if result.report_seconds is not None:
                        qemu.append(result.report_seconds)
        rows = [["fwsim uefi, loader to kernel exit", f"{min(sim):.3f} s", f"{statistics.median(sim):.3f} s"]]
        if qemu:
            rows.append(["QEMU + U-Boot, start to the kernel's report", f"{min(qemu):.3f} s",
                         f"{statistics.median(qemu):.3f} s"])
        self.table(["run", "best", "median"], rows)
        figures = {"fwsim_seconds": sim, "qemu_seconds": qemu}
        if qemu:
            # U-Boot's autoboot wait makes some QEMU boots more than a second
            # longer than others: its fastest boot against the simulator's
            # median run is the fair comparison.
            ratio = min(qemu) / statistics.median(sim)
            self.line(f"The simulator is **{ratio:.1f}×** as fast as the QEMU boot (QEMU's fastest "
                      f"boot against the simulator's median run; goal ≥ 10×).")
            self.line()
            figures["speedup"] = ratio
        self.data["simulator_vs_qemu"] = figures

    # --- make check ---
    def last_check(self):
        self.section("The last make check")
        path = os.path.join(self.build, "last-check.json")
        if not os.path.exists(path):
            self.line("(no make check has run in this build folder)\n")
            return
        with open(path) as f:
            check = json.load(f)
        minutes, seconds = divmod(check["seconds"], 60)
        self.line(f"{int(minutes)}:{seconds:04.1f} on {check['cores']} cores with -j{check['jobs']}, "
                  f"exit status {check['exit_status']}, finished {check['finished']} (goal: ≤ 5 minutes "
                  f"on 2 cores, from a fresh clone).")
        self.line()
        self.data["last_check"] = check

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
    args = parser.parse_args()
    report = Report(os.path.abspath(args.build), os.path.abspath(args.source))
    for step in (report.formatter, report.formatter_in_images, report.status, report.loader, report.image_sizes, report.stacks,
                 report.simulator, report.simulator_vs_qemu, report.last_check):
        print(f"report: {step.__name__.replace('_', ' ')}", flush=True)
        step()
    report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
