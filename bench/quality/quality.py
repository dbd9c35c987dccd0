#!/usr/bin/python3
"""The quality benchmark: how much of each problem the program's settings and the free
denoisers take away, and how much of the wanted signal they keep.

Every processor runs twice on a case, on signal + problem and on signal - problem. Half the sum
of the two outputs is what became of the signal, half the difference what is left of the
problem; for any processing that treats both alike (every linear filter, and nearly so any
that does not follow the sum's level) that separates them exactly.

Usage: quality.py --tool KLANGSIEB_FILE --bin DIR --out DIR [--rows FILE] [--only TEXT] [-j N]
(bench/quality/run.sh sets everything up and calls it.)
"""

import argparse
import concurrent.futures
import csv
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402
import signals  # noqa: E402

RATE = signals.RATE
HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------------------------------------
# Processors: each turns an input WAV (16-bit mono, 11025 Hz) into an output WAV of the same.


class Processor:
    def __init__(self, group, label, tags, run):
        self.group = group  # "klangsieb" or the peer's name
        self.label = label
        self.tags = set(tags)  # the cases it runs on: any case holding one of these tags
        self.run = run  # run(in_wav, out_wav, work_dir)

    def wants(self, case):
        if "all" in self.tags or self.tags & case.tags:
            return True
        # The clean voice always, to show what a setting costs; clean CW for those run on CW.
        return case.clean and (case.kind == "speech" or any(t.startswith("cw") for t in self.tags))


def call(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))}: {r.stderr.decode(errors='replace').strip()[-400:]}")
    return r


def sox(*args):
    call(["sox", "-D", *args])


def klangsieb(tool, arguments):
    """A row of the program: KEY=VALUE words become --set KEY=VALUE, --options pass as they are."""
    words = shlex.split(arguments)
    command = []
    for w in words:
        command += ["--set", w] if "=" in w and not w.startswith("-") else [w]

    def run(src, dst, work):
        # In an empty folder: no config.dat there, so --preset finds the first-start memories.
        call([tool, "--quiet", *command, src, dst], cwd=work)

    return run


def raw_filter(command, rate):
    """A peer that filters raw 16-bit samples at its own rate: resampled there and back."""

    def run(src, dst, work):
        inp, outp = os.path.join(work, "in.raw"), os.path.join(work, "out.raw")
        sox(src, "-t", "raw", "-e", "signed", "-b", "16", "-r", str(rate), inp, *(["rate", "-v"] if rate != RATE else []))
        with open(inp, "rb") as fi, open(outp, "wb") as fo:
            r = subprocess.run(command, stdin=fi, stdout=fo, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise RuntimeError(f"{command[0]}: {r.stderr.decode(errors='replace').strip()[-300:]}")
        sox("-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", str(rate), outp, "-r", str(RATE), dst,
            *(["rate", "-v"] if rate != RATE else []))

    return run


def sox_effects(*effects):
    def run(src, dst, work):
        sox(src, dst, *effects)

    return run


def sox_noisered(amount):
    def run(src, dst, work):
        profile = os.path.join(work, "noise.prof")
        # The profile from the lead-in, where only the problem sounds, as SoX's manual shows.
        sox(src, "-n", "trim", "0", str(signals.LEAD_IN_S - 0.1), "noiseprof", profile)
        sox(src, dst, "noisered", profile, str(amount))

    return run


def ffmpeg(filt):
    def run(src, dst, work):
        call(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", src, "-af", filt,
              "-ar", str(RATE), "-ac", "1", "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact", dst])

    return run


def notches(mains_hz, width_hz=3):
    """SoX's fixed notches at every hum harmonic below 3 kHz: what the hum's frequency known
    beforehand allows."""
    effects = []
    for k in range(1, int(3000 // mains_hz) + 1):
        effects += ["bandreject", f"{k * mains_hz}", f"{width_hz}h"]
    return effects


def lead_in_rms(src):
    """The level of the lead-in, where only the problem sounds: what a user reads off a meter."""
    x, _ = signals.read_wav(src)
    lead = x[: int((signals.LEAD_IN_S - 0.1) * RATE)]
    return max(np.sqrt(np.mean(lead**2)), 1.0) / 32768


def ffmpeg_at_noise_floor(make_filter):
    """An ffmpeg filter told the noise level, measured where SoX's noisered takes its profile:
    afftdn's noise floor in dB (its default of -50 dB leaves louder hiss nearly as it is)."""

    def run(src, dst, work):
        ffmpeg(make_filter(lead_in_rms(src)))(src, dst, work)

    return run


def peers(bin_dir, rnnoise_module, notes):
    """The free denoisers, each at its documented default or its best setting for the problem."""
    out = []
    out.append(Processor("SoX", "sox notches 50 Hz x60", ["hum50"], sox_effects(*notches(50))))
    out.append(Processor("SoX", "sox notches 60 Hz x50", ["hum60"], sox_effects(*notches(60))))
    out.append(Processor("SoX", "sox bandreject 1000 20h", ["whistle1000"], sox_effects("bandreject", "1000", "20h")))
    out.append(Processor("SoX", "sox highpass 300", ["hum"], sox_effects("highpass", "300")))
    out.append(Processor("SoX", "sox sinc 300-3000", ["hiss"], sox_effects("sinc", "300-3000")))
    out.append(Processor("SoX", "sox bandpass 700 100h", ["cw"], sox_effects("bandpass", "700", "100h")))
    out.append(Processor("SoX", "sox noisered 0.21", ["hiss", "cw"], sox_noisered(0.21)))
    speex = os.path.join(bin_dir, "speex_denoise")
    if os.access(speex, os.X_OK):
        out.append(Processor("speexdsp", "speexdsp -15 dB", ["hiss", "cw"], raw_filter([speex, str(RATE)], RATE)))
    else:
        notes.append("speexdsp: left out, its filter program was not built (libspeexdsp-dev missing?)")
    webrtc = os.path.join(bin_dir, "webrtc_ns")
    if os.access(webrtc, os.X_OK):
        out.append(Processor("WebRTC", "webrtc ns high, 16 kHz", ["hiss", "cw"],
                             raw_filter([webrtc, "16000", "high"], 16000)))
    else:
        notes.append("WebRTC: left out, its filter program was not built (libwebrtc-audio-processing-dev missing?)")
    if rnnoise_module and os.path.exists(rnnoise_module) and shutil.which("node"):
        out.append(Processor("RNNoise", "rnnoise, 48 kHz", ["hiss", "cw"],
                             raw_filter(["node", os.path.join(HERE, "peers", "rnnoise.mjs"), rnnoise_module], 48000)))
    else:
        notes.append("RNNoise: left out, node or the npm package @jitsi/rnnoise-wasm is not there")
    if shutil.which("ffmpeg"):
        filters = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], capture_output=True, text=True).stdout
        floor_db = lambda rms: min(-20.0, max(-80.0, 20 * np.log10(rms)))  # noqa: E731
        for name, label, tags, run in [
            ("afftdn", "ffmpeg afftdn nf=noise", ["hiss", "cw"],
             ffmpeg_at_noise_floor(lambda rms: f"afftdn=nf={floor_db(rms):.1f}")),
            ("anlmdn", "ffmpeg anlmdn", ["hiss", "cw"], ffmpeg("anlmdn")),
            ("adeclick", "ffmpeg adeclick", ["crackle"], ffmpeg("adeclick")),
        ]:
            if re.search(rf"\b{name}\b", filters):
                out.append(Processor("ffmpeg", label, tags, run))
            else:
                notes.append(f"ffmpeg {name}: left out, this ffmpeg lacks it")
    else:
        notes.append("ffmpeg: left out, not installed")
    return out


def program_rows(tool, rows_file):
    """The program's rows: 'TAGS | klangsieb-file arguments', one a line; # starts a comment."""
    out = []
    with open(rows_file, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip() if not line.lstrip().startswith("#") else ""
            if not line:
                continue
            tags, arguments = (part.strip() for part in line.split("|", 1))
            out.append(Processor("klangsieb", arguments, tags.split(), klangsieb(tool, arguments)))
    return out


# ---------------------------------------------------------------------------------------------
# One processor on one case.


class Result:
    pass


def measure(case, processor, work_root, inputs):
    work = tempfile.mkdtemp(dir=work_root)
    try:
        outputs = []
        for sign in ("plus", "minus"):
            dst = os.path.join(work, f"{sign}.out.wav")
            processor.run(inputs[case.name][sign], dst, work)
            y, rate = signals.read_wav(dst)
            if rate != RATE:
                raise RuntimeError(f"output at {rate} Hz")
            outputs.append(y)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    n = len(case.signal)
    y_plus, y_minus = outputs
    wanted = (y_plus[: len(y_minus)] + y_minus[: len(y_plus)]) / 2
    lag = measures.delay(case.signal, wanted)
    wanted = measures.aligned(wanted, lag, n)
    left = measures.aligned((y_plus[: len(y_minus)] - y_minus[: len(y_plus)]) / 2, lag, n)
    out = measures.aligned(y_plus, lag, n)
    r = Result()
    r.case, r.processor, r.delay = case, processor, lag
    r.problem_down = None if case.clean else measures.db(np.sum(case.noise**2) / max(np.sum(left**2), 1e-30))
    r.loss = measures.band_loss(case.signal, wanted, RATE)
    r.snr_in = None if case.clean else measures.snr(case.signal, case.signal + case.noise)
    r.snr_out = measures.snr(case.signal, out)
    r.stoi_in = case_stoi(case)
    r.stoi_out = measures.stoi(case.signal, out, RATE) if case.kind == "speech" else None
    return r


def case_stoi(case):
    """The input's intelligibility, once per case."""
    if case.kind != "speech":
        return None
    if not hasattr(case, "stoi"):
        case.stoi = measures.stoi(case.signal, case.signal + case.noise, RATE)
    return case.stoi


def input_result(case):
    r = Result()
    r.case, r.processor, r.delay = case, None, 0
    r.problem_down = None if case.clean else 0.0
    r.loss = measures.band_loss(case.signal, case.signal, RATE)
    r.snr_in = r.snr_out = None if case.clean else measures.snr(case.signal, case.signal + case.noise)
    r.stoi_in = r.stoi_out = case_stoi(case)
    return r


# ---------------------------------------------------------------------------------------------
# Output: the table, a CSV, the plots.


def f1(v, fmt="{:.1f}"):
    if v is None:
        return "-"
    if isinstance(v, float) and math.isinf(v):
        return "inf"
    return fmt.format(v)


def target(case):
    return 20.0 if case.tags & {"hum", "whistle"} else 10.0


def verdict(r):
    """Meets the suggestions' targets: the problem down 10 dB (hum and whistle 20 dB), the
    voice at most 1 dB lost in 300-3000 Hz."""
    lost = r.loss[1]
    ok = lost is not None and lost <= 1.0
    if r.problem_down is not None:
        ok = ok and r.problem_down >= target(r.case)
    return "yes" if ok else "no"


HEADER = ["case", "setting", "problem down dB", "lost <300", "lost 300-3k", "lost >3k", "SNR in", "SNR out",
          "STOI in", "STOI out", "meets"]


def rows_of(results):
    rows = []
    for r in results:
        label = "(input)" if r.processor is None else r.processor.label
        rows.append([r.case.name, label, f1(r.problem_down), *[f1(v) for v in r.loss], f1(r.snr_in), f1(r.snr_out),
                     f1(r.stoi_in, "{:.3f}"), f1(r.stoi_out, "{:.3f}"), "" if r.processor is None else verdict(r)])
    return rows


def markdown(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    previous = None
    for row in rows:
        shown = list(row)
        if row[0] == previous:
            shown[0] = ""
        previous = row[0]
        lines.append("| " + " | ".join(shown) + " |")
    return "\n".join(lines)


def plot(results, out_dir, notes):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        notes.append("plots: left out, matplotlib is not installed (python3-matplotlib)")
        return []
    problems = [
        ("white-hiss", "white hiss", lambda c: "white" in c.tags),
        ("pink-hiss", "pink hiss", lambda c: "pink" in c.tags),
        ("hum", "mains hum", lambda c: "hum" in c.tags),
        ("whistle", "whistles", lambda c: "whistle" in c.tags),
        ("crackle", "crackle", lambda c: "crackle" in c.tags),
    ]
    written = []
    markers = "osD^v<>pP*Xh"
    for file_name, title, chosen in problems:
        picked = [r for r in results if r.processor is not None and chosen(r.case) and r.problem_down is not None]
        if not picked:
            continue
        cases = list(dict.fromkeys(r.case.name for r in picked))
        labels = sorted({r.processor.label for r in picked})
        colours = plt.cm.tab20(np.linspace(0, 1, max(len(labels), 2)))
        fig, ax = plt.subplots(figsize=(10, 6.5))
        for r in picked:
            lost = r.loss[1] if r.loss[1] is not None else 0.0
            ax.scatter(-lost, r.problem_down, color=colours[labels.index(r.processor.label)],
                       marker=markers[cases.index(r.case.name) % len(markers)], s=55, edgecolors="black", linewidths=0.4)
        for i, label in enumerate(labels):
            ax.scatter([], [], color=colours[i], marker="s", label=label)
        for j, name in enumerate(cases):
            ax.scatter([], [], color="white", edgecolors="black", marker=markers[j % len(markers)], label=name)
        goal = 20 if file_name in ("hum", "whistle") else 10
        ax.axhline(goal, color="grey", linestyle="--", linewidth=0.8)
        ax.axvline(-1, color="grey", linestyle="--", linewidth=0.8)
        ax.set_xlabel("voice kept, 300-3000 Hz (dB; 0 = all of it)")
        ax.set_ylabel("problem removed (dB)")
        ax.set_title(f"{title}: problem removed against voice kept (upper right is better)")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=7, loc="center left", bbox_to_anchor=(1.01, 0.5))
        fig.tight_layout()
        path = os.path.join(out_dir, f"{file_name}.png")
        # "tight" takes in the title and the legend beside the axes, which the figure would cut.
        fig.savefig(path, dpi=90, bbox_inches="tight")
        plt.close(fig)
        written.append(path)
    return written


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tool", required=True, help="the built klangsieb-file")
    p.add_argument("--bin", default="", help="folder of the peers' filter programs")
    p.add_argument("--rnnoise", default="", help="rnnoise-sync module (.mjs) of @jitsi/rnnoise-wasm")
    p.add_argument("--rows", default=os.path.join(HERE, "rows.txt"), help="the program's settings to measure")
    p.add_argument("--out", required=True, help="folder for the table, the CSV and the plots")
    p.add_argument("--only", default="", help="only processors whose label contains this text (the input always)")
    p.add_argument("--no-peers", action="store_true", help="the program's rows alone")
    p.add_argument("-j", type=int, default=os.cpu_count() or 1, help="runs at once")
    args = p.parse_args()
    args.tool = os.path.abspath(args.tool)

    os.makedirs(args.out, exist_ok=True)
    notes = []
    work_root = tempfile.mkdtemp(prefix="klangsieb-quality.")
    try:
        cases = signals.make_cases(work_root)
        inputs = {}
        for k, case in enumerate(cases):
            inputs[case.name] = {}
            for sign, s in (("plus", 1.0), ("minus", -1.0)):
                path = os.path.join(work_root, f"case{k}-{sign}.wav")
                signals.write_wav(path, case.signal + s * case.noise)
                inputs[case.name][sign] = path
        for case in cases:
            case_stoi(case)
        processors = program_rows(args.tool, args.rows)
        if not args.no_peers:
            processors += peers(args.bin, args.rnnoise, notes)
        if args.only:
            processors = [q for q in processors if args.only in q.label]
        jobs = [(c, q) for c in cases for q in processors if q.wants(c)]
        results = {}
        failed = set()
        program_failed = False
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            futures = {pool.submit(measure, c, q, work_root, inputs): (c, q) for c, q in jobs}
            for fut in concurrent.futures.as_completed(futures):
                c, q = futures[fut]
                try:
                    results[(c.name, q.label)] = fut.result()
                except Exception as e:  # a peer that fails is left out with its reason
                    if q.label not in failed:
                        notes.append(f"{q.label}: left out where it failed ({str(e).splitlines()[0][:200]})")
                    failed.add(q.label)
                    if q.group == "klangsieb":
                        program_failed = True
        ordered = []
        for c in cases:
            ordered.append(input_result(c))
            ordered += [results[(c.name, q.label)] for q in processors if (c.name, q.label) in results]
    finally:
        shutil.rmtree(work_root, ignore_errors=True)

    rows = rows_of(ordered)
    table = markdown(rows)
    with open(os.path.join(args.out, "table.md"), "w", encoding="utf-8") as f:
        f.write(table + "\n")
    with open(os.path.join(args.out, "results.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(HEADER + ["delay samples"])
        for row, r in zip(rows, ordered):
            w.writerow(row + [r.delay])
    plots = plot(ordered, args.out, notes)
    print(table)
    print()
    print("problem down: how much of the problem's power is gone; lost: how much of the wanted signal's power")
    print("per band is gone (negative: added); SNR against the clean signal after delay alignment; STOI 0..1")
    print("(speech only); meets: problem down 10 dB (hum and whistle 20 dB) and at most 1 dB lost in 300-3000 Hz.")
    for n in notes:
        print(n)
    print(f"table, CSV and {len(plots)} plots in {args.out}")
    return 1 if program_failed else 0


if __name__ == "__main__":
    sys.exit(main())
