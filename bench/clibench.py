#!/usr/bin/env python3
"""The command line's benchmarks, whole processes from start to exit, run on demand.

Each benchmark runs only when the program has the subcommand it needs (asked through
`kvmaint COMMAND --help`); otherwise it says so and is skipped. Every output is compared byte for
byte after every run; verdicts are medians of the ratios of paired runs:

  list   `kvmaint list full.dic > out` against `word-list-compress d < full.cwl > out`, both
         corpora: at most 1.0 (and `kvmaint check full.dic` against the list, at most 1.0)
  add    `kvmaint add --dict KV_MAIN.DIC change.txt` (base.dic in KV_MAIN.DIC) and `kvmaint
         delete` of the same words from full.dic against the form's piped runs on the same files
         (and today's form, when KVMAINT_REF is set): at most 1.05
  create `kvmaint add --create` of full.txt into an empty dictionary against the form's piped
         run that creates it: at most 1.1
  sort   `kvmaint add --sort --create` of the shuffled list into an empty dictionary against
         `LC_ALL=C sort -u shuffled.txt | kvmaint add --create -`: at most 1.0; peak memory
         (/usr/bin/time -v) at most the sort budget plus 2 MiB, and no temporary file left

Only the Python standard library is used; the corpus comes from kvbench.py (KV_CORPUS_DIR).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import enginebench as eb
import kvbench as kb


def has_command(prog, command, option=None):
    """Whether `prog` knows `command` (and `option` in its help): its help must be that
    command's own (a program without subcommands prints the form's help, or starts the form)."""
    with tempfile.TemporaryDirectory() as d:
        try:
            r = subprocess.run([prog, command, "--help"], stdin=subprocess.DEVNULL,
                               capture_output=True, cwd=d, timeout=10)
        except subprocess.TimeoutExpired:
            return False
    text = r.stdout.decode(errors="replace")
    return (r.returncode == 0 and text.startswith(f"Usage: kvmaint {command}")
            and (option is None or option in text))


def command_case(label, argv, work, files, expected, stdin_path=None, out_name="out.txt",
                 result=None, codes=(0,), env=None, tmp_dir=None, pin=True):
    """One command in its own folder. `files`: name -> source, copied in before every run;
    `expected`: what `result` (a file in the folder; default the standard output) must hold, or
    a function that is given the output's bytes and says whether they are right.
    With `tmp_dir`, the folder the command's TMPDIR names must be empty after the run. `pin`:
    on the timed commands' CPU (not for pipelines, whose processes run side by side)."""
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, out_name)
    env = dict(env or kb.C_ENV)
    if tmp_dir:
        env["TMPDIR"] = tmp_dir

    def prepare():
        eb.reset(work)
        for name, source in files.items():
            shutil.copyfile(source, os.path.join(work, name))
        if tmp_dir:
            os.makedirs(tmp_dir, exist_ok=True)
        os.sync()

    def run():
        errors = os.path.join(work, "errors.txt")
        wall, cpu, rss, code = kb.timed(argv, stdin_path=stdin_path, stdout_path=out, cwd=work,
                                        env=env, cpus=eb.CPUS if pin else None,
                                        stderr_path=errors)
        if code not in codes:
            with open(errors, errors="replace") as f:
                kb.log(f"{label} in {work}: " + f.read(2000).rstrip())
        return wall, cpu, rss, 0 if code in codes else code

    def check():
        path = os.path.join(work, result) if result else out
        if callable(expected):
            with open(path, "rb") as got:
                if not expected(got.read()):
                    kb.die(f"{label}: unexpected output in {path}")
        else:
            kb.same_file(path, expected, label)
        if tmp_dir and os.listdir(tmp_dir):
            kb.die(f"{label}: left {sorted(os.listdir(tmp_dir))} in {tmp_dir}")

    case = kb.Case(label, run, prepare, check)
    case.argv, case.cwd, case.env = argv, work, env
    case.stdin_path, case.stdout_path = stdin_path or os.devnull, out
    return case


def list_bench(prog, name, with_check, allow_memory):
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"cli-{name}-list", allow_memory)
    cases = [command_case("kvmaint list", [prog, "list", "full.dic"], os.path.join(work, "list"),
                          {"full.dic": f["full.dic"]}, f["full.txt"]),
             command_case("word-list-compress d", ["word-list-compress", "d"],
                          os.path.join(work, "wlc"), {}, f["full.txt"], stdin_path=f["full.cwl"])]
    ratios = [("list / word-list-compress d", "kvmaint list", "word-list-compress d", 1.0, "max")]
    if with_check:
        cases.append(command_case("kvmaint check", [prog, "check", "full.dic"],
                                  os.path.join(work, "check"), {"full.dic": f["full.dic"]},
                                  lambda out: out.rstrip().endswith(b" - sound")))
        ratios.append(("check / list", "kvmaint check", "kvmaint list", 1.0, "max"))
    return eb.Bench(f"{name}, the words of full.dic on standard output", kb.count_lines(
        f["full.txt"]), cases, ratios, work)


def add_bench(prog, today, name, allow_memory):
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"cli-{name}-add", allow_memory)
    cases = [command_case("kvmaint add", [prog, "add", "--dict", "KV_MAIN.DIC", "change.txt"],
                          os.path.join(work, "add"),
                          {"KV_MAIN.DIC": f["base.dic"], "change.txt": f["change.txt"]},
                          f["full.dic"], result="KV_MAIN.DIC"),
             command_case("kvmaint add -", [prog, "add", "--dict", "KV_MAIN.DIC", "-"],
                          os.path.join(work, "add-stdin"), {"KV_MAIN.DIC": f["base.dic"]},
                          f["full.dic"], stdin_path=f["change.txt"], result="KV_MAIN.DIC"),
             eb.form_case("form", prog, os.path.join(work, "form"), f["base.dic"],
                          f["change.txt"], kb.KEYS_ADD, f["full.dic"])]
    cases += [command_case("kvmaint delete",
                           [prog, "delete", "--dict", "KV_MAIN.DIC", "change.txt"],
                           os.path.join(work, "delete"),
                           {"KV_MAIN.DIC": f["full.dic"], "change.txt": f["change.txt"]},
                           f["base.dic"], result="KV_MAIN.DIC"),
              eb.form_case("form D", prog, os.path.join(work, "form-d"), f["full.dic"],
                           f["change.txt"], kb.KEYS_DELETE, f["base.dic"])]
    ratios = [("add / form", "kvmaint add", "form", 1.05, "max"),
              ("add - / form", "kvmaint add -", "form", 1.05, "max"),
              ("delete / form D", "kvmaint delete", "form D", 1.05, "max")]
    if today:
        cases.append(eb.form_case("today's form", today, os.path.join(work, "today"),
                                  f["base.dic"], f["change.txt"], kb.KEYS_ADD, f["full.dic"]))
        ratios.append(("add / today's form", "kvmaint add", "today's form", None, "max"))
    return eb.Bench(f"{name}, base.dic + change.txt", kb.count_lines(f["full.txt"]), cases,
                    ratios, work)


def create_bench(prog, name, allow_memory):
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"cli-{name}-create", allow_memory)
    cases = [command_case("add --create", [prog, "add", "--create", "--dict", "KV_MAIN.DIC",
                                           "full.txt"], os.path.join(work, "create"),
                          {"full.txt": f["full.txt"]}, f["full.dic"], result="KV_MAIN.DIC"),
             eb.form_case("form, created", prog, os.path.join(work, "form"), None, f["full.txt"],
                          kb.KEYS_CREATE, f["full.dic"])]
    ratios = [("add --create / form", "add --create", "form, created", 1.1, "max")]
    return eb.Bench(f"{name}, full.txt into an empty dictionary", kb.count_lines(f["full.txt"]),
                    cases, ratios, work)


def sort_bench(prog, name, allow_memory):
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"cli-{name}-sort", allow_memory)
    shuffled = f["shuffled.txt"]
    sort_work = os.path.join(work, "sort")
    cases = [command_case("add --sort", [prog, "add", "--sort", "--create", "--dict", "new.dic",
                                         shuffled], sort_work, {}, f["full.dic"],
                          result="new.dic", tmp_dir=os.path.join(work, "sort-tmp"), pin=False),
             command_case("sort -u | add -",
                          ["bash", "-c", 'set -o pipefail; LC_ALL=C sort -u "$1" | '
                           '"$2" add --create --dict new.dic -', "bash", shuffled, prog],
                          os.path.join(work, "pipe"), {}, f["full.dic"], result="new.dic",
                          tmp_dir=os.path.join(work, "pipe-tmp"), pin=False)]
    ratios = [("add --sort / (sort -u | add -)", "add --sort", "sort -u | add -", 1.0, "max")]
    return eb.Bench(f"{name}, shuffled.txt into an empty dictionary", kb.count_lines(shuffled),
                    cases, ratios, work)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    eb.add_common_arguments(p, "today's program (its form is one more reference for add)")
    p.add_argument("--benches", nargs="+", default=["list", "add", "create", "sort"],
                   choices=["list", "add", "create", "sort"])
    p.add_argument("--rounds", type=int, default=0,
                   help="timed rounds (default 15)")
    p.add_argument("--budget-mib", type=float, default=32,
                   help="the sort's memory budget; add --sort may use it plus 2 MiB")
    args = p.parse_args()
    if not args.kvmaint:
        kb.die("set KVMAINT (the program under test)")
    prog = kb.program_path(argparse.Namespace(kvmaint=args.kvmaint))
    today = args.kvmaint_ref
    if today:
        today = kb.program_path(argparse.Namespace(kvmaint=today))

    known = {"list": has_command(prog, "list"), "check": has_command(prog, "check"),
             "add": has_command(prog, "add"), "create": has_command(prog, "add", "--create"),
             "sort": has_command(prog, "add", "--sort")}
    benches = []
    for b in args.benches:
        if not known[b]:
            need = "`add --sort`" if b == "sort" else f"`{b}`"
            print(f"skipped {b}: {prog} has no {need} subcommand yet", flush=True)
            continue
        for name in args.corpora:
            make = {"list": lambda n=name: list_bench(prog, n, known["check"], args.allow_tmpfs),
                    "add": lambda n=name: add_bench(prog, today, n, args.allow_tmpfs),
                    "create": lambda n=name: create_bench(prog, n, args.allow_tmpfs),
                    "sort": lambda n=name: sort_bench(prog, n, args.allow_tmpfs)}[b]
            benches.append((b, name, make))
    if not benches:
        return

    cpus = eb.pin_cpus() if args.pin else None
    eb.print_start([f"kvmaint: {prog}", f"today:   {today or '-'}",
                    f"working files: {kb.RUN_DIR}; corpus: {kb.CORPUS}"], cpus)
    summary, memory = [], []
    for kind, name, make in benches:
        bench = make()
        summary += eb.run_bench(bench, args.rounds or 15)
        if kind == "sort":
            for c in bench.cases:
                memory.append((bench.title, c.label, eb.peak_memory(c)))
        shutil.rmtree(bench.work, ignore_errors=True)

    failed = eb.print_summary(summary)
    if memory:
        limit = int((args.budget_mib + 2) * 1024)
        print(f"\nPeak memory, KiB (/usr/bin/time -v; add --sort at most {limit}; the pipeline's"
              " figure is its largest process, sort)")
        failed |= eb.print_memory(memory, limit, lambda label: label == "add --sort")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
