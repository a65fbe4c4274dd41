#!/usr/bin/env python3
"""The dictionary engine's targets, whole processes from start to exit, run on demand.

A program under test (KVMAINT, "new") is run alternately with the program as it was before the
engine work (KVMAINT_REF, "today") and with reference commands, in one session, on a disk file
system (the program's own fsyncs are part of its time). Every output is compared byte for byte
after every run. Verdicts are medians of the ratios of paired runs (the runs of one round):

  merge  10%-change merges, mode A (base.dic + change.txt) and D (full.dic - change.txt), both
         corpora: new / today at most 1.0
  add    1 and 100 words added to the large full.dic (mode A, piped keys): new / (cp of full.dic
         followed by sync of the copy) at most 3.0
  empty  the large full.txt into an empty dictionary: today / new at least 1.7
  memory peak resident memory (/usr/bin/time -v) of every program run: new at most today's plus
         a small slack, i.e. flat

Only the Python standard library is used; the corpus comes from kvbench.py (KV_CORPUS_DIR).
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

import kvbench as kb

MEMORY_FILE_SYSTEMS = {"tmpfs", "ramfs"}

# The CPUs the timed commands run on (None: any); see pin_cpus().
CPUS = None


def pin_cpus(count=1):
    """Every timed command on the same `count` CPUs and this script on the others, so that a pair
    of runs differs in the program only, not in where the scheduler put it or what ran beside
    it. (A run in parts uses as many threads as it has CPUs, up to six.)"""
    global CPUS
    available = sorted(os.sched_getaffinity(0))
    if len(available) > count:
        CPUS = set(available[-count:])
        os.sched_setaffinity(0, set(available[:-count]))
    return CPUS


def file_system_type(path):
    r = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True,
                       check=True)
    return r.stdout.strip()


def work_dir(name, allow_memory):
    """A fresh working folder under the run folder, which must be on a disk file system: on
    tmpfs an fsync costs nothing, and the times would not be those a user sees."""
    path = kb.scratch_dir(name)
    fs = file_system_type(path)
    if fs in MEMORY_FILE_SYSTEMS:
        message = f"{path} is on {fs}, not on a disk: fsync costs nothing there"
        if not allow_memory:
            kb.die(message + " (set KV_BENCH_DIR to a folder on a disk, or --allow-tmpfs)")
        kb.log("warning: " + message)
    return path, fs


def reset(work, keep=()):
    """Removes everything in `work` but the files named in `keep` (the inputs set up once)."""
    for n in os.listdir(work):
        if n in keep:
            continue
        p = os.path.join(work, n)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.remove(p)


def form_case(label, prog, work, dic_in, aux, keys, expected):
    """One piped run of the form in its own folder: `dic_in` (None: no dictionary yet) and the
    change file `aux`; the dictionary written must equal `expected`. Before every run the files
    are set up again and everything is flushed to disk, so that no run pays for another's
    writes."""
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(aux, os.path.join(work, "KV_AUX.DIC"))
    main = os.path.join(work, "KV_MAIN.DIC")

    def prepare():
        reset(work, ("KV_AUX.DIC", "keys.bin"))
        if dic_in:
            shutil.copyfile(dic_in, main)
        os.sync()

    def check():
        if not os.path.exists(main):
            kb.log(open(os.path.join(work, "screen.txt"), errors="replace").read())
            kb.die(f"{label}: no dictionary written")
        kb.same_file(main, expected, label)

    case = kb.Case(label, lambda: kb.run_program(prog, work, keys,
                                                 os.path.join(work, "screen.txt"), CPUS),
                   prepare, check)
    case.argv, case.cwd, case.stdin_path = [prog], work, os.path.join(work, "keys.bin")
    with open(case.stdin_path, "wb") as k:
        k.write(keys)
    return case


def copy_case(label, src, work, sync):
    """`cp src copy`, and with `sync`, then `sync copy`: two processes, timed as one span."""
    os.makedirs(work, exist_ok=True)
    copy = os.path.join(work, "copy")

    def prepare():
        reset(work)
        os.sync()

    def run():
        wall, cpu, rss, code = kb.timed(["cp", src, copy], cwd=work, cpus=CPUS)
        if sync and code == 0:
            w2, c2, r2, code = kb.timed(["sync", copy], cwd=work, cpus=CPUS)
            wall, cpu, rss = wall + w2, cpu + c2, max(rss, r2)
        return wall, cpu, rss, code

    return kb.Case(label, run, prepare, lambda: kb.same_file(copy, src, label))


def text_case(label, argv, work, out_name, expected, stdin_path=None):
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, out_name)

    def prepare():
        reset(work)
        os.sync()

    return kb.Case(label, lambda: kb.timed(argv, stdin_path=stdin_path, stdout_path=out, cwd=work,
                                           env=kb.C_ENV, cpus=CPUS),
                   prepare, lambda: kb.same_file(out, expected, label))


def median_interval(values, level=0.95):
    """A distribution-free confidence interval of the median (from the order statistics, by
    the sign test): where the true median of the paired ratios lies, given this many rounds."""
    xs, n = sorted(values), len(values)
    # The bounds are the k-th smallest and the k-th largest value, for the largest k at which
    # the chance that fewer than k values lie below the median is at most 2.5 %.
    k, tail = 0, 0.0
    while k < n // 2:
        tail += math.comb(n, k) / 2 ** n
        if tail > (1 - level) / 2:
            break
        k += 1
    k = max(k - 1, 0)
    return xs[k], xs[n - 1 - k]


class Bench:
    """Cases run alternately, and the paired ratios to judge: (label, numerator, denominator,
    limit or None, "max" or "min")."""

    def __init__(self, title, words, cases, ratios, work):
        self.title, self.words, self.cases, self.ratios = title, words, cases, ratios
        self.work = work

    def run(self, rounds):
        for c in self.cases:
            c.once(record=False)
        for r in range(rounds):
            # Every other round in the opposite order, so that no case always follows the same one.
            for c in (self.cases if r % 2 == 0 else reversed(self.cases)):
                c.once()

    def case(self, label):
        return next(c for c in self.cases if c.label == label)

    def verdicts(self):
        out = []
        for label, num, den, limit, sense in self.ratios:
            a, b = self.case(num), self.case(den)
            pairs = [x / y for x, y in zip(a.wall, b.wall)]
            paired = statistics.median(pairs)
            low, high = median_interval(pairs)
            if limit is None:
                verdict = "info"
            elif (paired <= limit) if sense == "max" else (paired >= limit):
                verdict = "PASS"
            elif low <= limit <= high:
                verdict = "FAIL (within noise)"  # more rounds would tell
            else:
                verdict = "FAIL"
            out.append((label, paired, limit, sense, verdict, (low, high)))
        return out

    def text(self):
        lines = [f"{self.title}: {self.words} words, {len(self.cases[0].wall)} rounds",
                 f"  {'command':<22} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'cpu ms':>8}"]
        for c in self.cases:
            lines.append(f"  {c.label:<22} {kb.median_ms(c.wall):10.1f} {min(c.wall) * 1e3:8.1f} "
                         f"{max(c.wall) * 1e3:8.1f} {kb.median_ms(c.cpu):8.1f}")
        for label, paired, limit, sense, verdict, (low, high) in self.verdicts():
            target = "" if limit is None else f" (target {'<=' if sense == 'max' else '>='} {limit})"
            lines.append(f"  paired {label}: {paired:.3f}, 95% interval {low:.3f}-{high:.3f}"
                         f"{target} {verdict}")
        return "\n".join(lines)


def add_common_arguments(p, ref_help):
    """The options every whole-process bench takes."""
    p.add_argument("--kvmaint", default=os.environ.get("KVMAINT"), help="the program under test")
    p.add_argument("--kvmaint-ref", default=os.environ.get("KVMAINT_REF"), help=ref_help)
    p.add_argument("--corpora", nargs="+", default=["small", "large"], choices=["small", "large"])
    p.add_argument("--allow-tmpfs", action="store_true",
                   help="only warn when the working files are on a memory file system")
    p.add_argument("--no-pin", dest="pin", action="store_false",
                   help="let the timed commands run on any CPU")
    p.add_argument("--cpus", type=int, default=1,
                   help="the CPUs the timed commands share (default 1)")


def print_start(lines, cpus):
    """The session's heading: `lines` (what is measured, where), the CPU, the time."""
    print("\n".join(lines) + f"\ntimed commands on CPU {','.join(map(str, sorted(cpus))) if cpus else 'any'}\n"
          f"started {time.strftime('%Y-%m-%d %H:%M:%S')}", flush=True)


def run_bench(bench, rounds):
    """Runs the bench and prints it; returns its rows for print_summary."""
    bench.run(rounds)
    print(bench.text(), flush=True)
    return [(bench.title, label, kb.median_ms(bench.case(num).wall),
             kb.median_ms(bench.case(den).wall)) + verdict[1:]
            for (label, num, den, *_), verdict in zip(bench.ratios, bench.verdicts())]


def print_summary(summary):
    """The table of every ratio judged; returns whether any failed."""
    print("\nSummary: medians in ms of the two commands of a ratio, the median of the ratios of"
          " paired runs and where the true median lies (95%)")
    print("| benchmark | ratio | ms | ms | paired ratio | 95% interval | target | verdict |")
    print("|---|---|---|---|---|---|---|---|")
    failed = False
    for title, label, a, b, paired, limit, sense, verdict, (low, high) in summary:
        target = "" if limit is None else f"{'<=' if sense == 'max' else '>='} {limit}"
        print(f"| {title} | {label.replace('|', chr(92) + '|')} | {a:.1f} | {b:.1f} | {paired:.3f} "
              f"| {low:.3f}-{high:.3f} "
              f"| {target} | {verdict} |")
        failed |= verdict.startswith("FAIL")
    return failed


def merge_bench(new, today, name, mode, allow_memory):
    f = kb.corpus_files(name)
    work, _ = work_dir(f"engine-{name}-{mode}", allow_memory)
    if mode == "A":
        dic_in, keys, expected, text_ref = f["base.dic"], kb.KEYS_ADD, f["full.dic"], f["full.txt"]
        sort_in = f["base.txt"]
    else:
        dic_in, keys, expected, text_ref = f["full.dic"], kb.KEYS_DELETE, f["base.dic"], f["full.txt"]
        sort_in = f["full.txt"]
    cases = [form_case("new", new, os.path.join(work, "new"), dic_in, f["change.txt"], keys,
                       expected),
             form_case("today", today, os.path.join(work, "today"), dic_in, f["change.txt"], keys,
                       expected),
             text_case("sort -m -u", ["sort", "-m", "-u", sort_in, f["change.txt"]],
                       os.path.join(work, "sort"), "out.txt", text_ref)]
    ratios = [("new / today", "new", "today", 1.0, "max"),
              ("new / sort -m -u", "new", "sort -m -u", None, "max")]
    words = kb.count_lines(f["full.txt"])
    what = "base.dic + change.txt" if mode == "A" else "full.dic - change.txt"
    return Bench(f"{name}, mode {mode} ({what})", words, cases, ratios, work)


def add_bench(new, today, name, add, allow_memory):
    f = kb.corpus_files(name)
    work, _ = work_dir(f"engine-{name}-{add}", allow_memory)
    cases = [form_case("new", new, os.path.join(work, "new"), f["full.dic"], f[add + ".txt"],
                       kb.KEYS_ADD, f[add + ".dic"]),
             form_case("today", today, os.path.join(work, "today"), f["full.dic"],
                       f[add + ".txt"], kb.KEYS_ADD, f[add + ".dic"]),
             copy_case("cp + sync copy", f["full.dic"], os.path.join(work, "cp-sync"), True),
             copy_case("cp", f["full.dic"], os.path.join(work, "cp"), False)]
    ratios = [("new / (cp + sync)", "new", "cp + sync copy", 3.0, "max"),
              ("today / (cp + sync)", "today", "cp + sync copy", None, "max"),
              ("new / cp", "new", "cp", None, "max"),
              ("new / today", "new", "today", None, "max")]
    count = kb.ADD_SETS[add]
    return Bench(f"{name}, {count} word{'s' if count > 1 else ''} added to full.dic (mode A)",
                 count, cases, ratios, work)


def empty_bench(new, today, name, allow_memory):
    f = kb.corpus_files(name)
    work, _ = work_dir(f"engine-{name}-empty", allow_memory)
    cases = [form_case("new", new, os.path.join(work, "new"), None, f["full.txt"],
                       kb.KEYS_CREATE, f["full.dic"]),
             form_case("today", today, os.path.join(work, "today"), None, f["full.txt"],
                       kb.KEYS_CREATE, f["full.dic"]),
             text_case("word-list-compress c", ["word-list-compress", "c"],
                       os.path.join(work, "wlc"), "out.cwl", f["full.cwl"], f["full.txt"])]
    ratios = [("today / new", "today", "new", 1.7, "min"),
              ("new / word-list-compress c", "new", "word-list-compress c", None, "max")]
    words = kb.count_lines(f["full.txt"])
    return Bench(f"{name}, full.txt into an empty dictionary", words, cases, ratios, work)


def peak_memory(case, codes=(0,)):
    """One more run of a case under /usr/bin/time -v (which measures the largest of the
    processes it waits for), output checked as usual; `codes`: the exit codes that are no error."""
    case.prepare()
    rss = kb.peak_rss_kib(case.argv, case.stdin_path, case.cwd, getattr(case, "env", None),
                          getattr(case, "stdout_path", os.devnull), codes)
    case.check()
    return rss


def print_memory(rows, limit, limited):
    """The peak memory of `rows` (benchmark, command, KiB) as a table; `limited(command)`: whether
    the command must stay within `limit` KiB. Returns whether any did not."""
    print("| benchmark | command | KiB | verdict |")
    print("|---|---|---|---|")
    failed = False
    for title, label, rss in rows:
        verdict = "info"
        if limited(label):
            verdict = "PASS" if rss <= limit else "FAIL"
            failed |= verdict == "FAIL"
        print(f"| {title} | {label.replace('|', chr(92) + '|')} | {rss} | {verdict} |")
    return failed


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    add_common_arguments(p, "today's program")
    p.add_argument("--benches", nargs="+", default=["merge", "add", "empty"],
                   choices=["merge", "add", "empty"],
                   help="add and empty run on the large corpus only")
    p.add_argument("--rounds", type=int, default=0,
                   help="timed rounds (default 45 on the small corpus, 25 on the large)")
    p.add_argument("--memory-slack-kib", type=int, default=256,
                   help="how much more than today's peak memory still counts as flat")
    args = p.parse_args()
    if not args.kvmaint or not args.kvmaint_ref:
        kb.die("set KVMAINT (the program under test) and KVMAINT_REF (today's program)")
    args.kvmaint = kb.program_path(argparse.Namespace(kvmaint=args.kvmaint))
    args.kvmaint_ref = kb.program_path(argparse.Namespace(kvmaint=args.kvmaint_ref))

    benches = []
    for name in args.corpora:
        if "merge" in args.benches:
            for mode in ("A", "D"):
                benches.append((name, lambda n=name, m=mode: merge_bench(
                    args.kvmaint, args.kvmaint_ref, n, m, args.allow_tmpfs)))
        if name == "large" and "add" in args.benches:
            for add in kb.ADD_SETS:
                benches.append((name, lambda n=name, a=add: add_bench(
                    args.kvmaint, args.kvmaint_ref, n, a, args.allow_tmpfs)))
        if name == "large" and "empty" in args.benches:
            benches.append((name, lambda n=name: empty_bench(
                args.kvmaint, args.kvmaint_ref, n, args.allow_tmpfs)))

    probe, fs = work_dir("engine-probe", args.allow_tmpfs)
    os.rmdir(probe)
    cpus = pin_cpus(args.cpus) if args.pin else None
    print_start([f"new:   {args.kvmaint}", f"today: {args.kvmaint_ref}",
                 f"working files: {kb.RUN_DIR} ({fs}); corpus: {kb.CORPUS}"], cpus)
    summary, memory = [], []
    for name, make in benches:
        bench = make()
        summary += run_bench(bench, args.rounds or (45 if name == "small" else 25))
        memory.append((bench.title, peak_memory(bench.case("new")),
                       peak_memory(bench.case("today"))))
        shutil.rmtree(bench.work, ignore_errors=True)

    failed = print_summary(summary)
    print(f"\nPeak memory, KiB (/usr/bin/time -v; flat: new at most today + "
          f"{args.memory_slack_kib})")
    print("| benchmark | new | today | verdict |")
    print("|---|---|---|---|")
    for title, n, t in memory:
        ok = n <= t + args.memory_slack_kib
        failed |= not ok
        print(f"| {title} | {n} | {t} | {'PASS' if ok else 'FAIL'} |")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
