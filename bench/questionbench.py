#!/usr/bin/env python3
"""The questions a maintainer asks of a dictionary, whole processes from start to exit, run on
demand: `kvmaint lookup`, `kvmaint diff` and `kvmaint unknown`, each against what it replaces.
Every output is compared after every run; verdicts are medians of the ratios of paired runs:

  lookup   one word in full.dic, sealed (written by the program, so that the whole file's CRC is
           verified) and as the corpus holds it (unsealed: the header and one block are read),
           against `kvmaint list full.dic > out`: at most 0.1; 1000 words and every word of the
           shuffled list on standard input, for the figures
  diff     `kvmaint diff base.dic full.dic` (every word of change.txt as +WORD) against
           `kvmaint list base.dic > out` and `kvmaint list full.dic > out` run one after the
           other: at most 1.0 (with --list-ref PROG, also `list` against that program's)
  unknown  `kvmaint unknown text.txt` on a seeded 100 MB text (make_text.py) with the small
           base.dic as KV_MAIN.DIC, against
           tr -cs "A-Za-z'-" '\\n' < text | tr A-Z a-z | LC_ALL=C sort -u |
             LC_ALL=C comm -23 - <(kvmaint list):
           at most 0.5; peak memory of `unknown` and `unknown -c` at most the sort budget + 2 MiB

Only the Python standard library is used; the corpus comes from kvbench.py (KV_CORPUS_DIR), the
text is made once into KV_CORPUS_DIR/text/ with what `kvmaint unknown` must print for it.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

import clibench as cb
import enginebench as eb
import kvbench as kb

TEXT_MEGABYTES = 100


def sealed_copy(prog, words_path, work):
    """full.dic as the program writes it today: sealed."""
    path = os.path.join(work, "sealed.dic")
    if not os.path.exists(path):
        d = os.path.join(work, "make-sealed")
        os.makedirs(d, exist_ok=True)
        wall, _, _, code = kb.timed([prog, "add", "-q", "--create", "--dict", path, words_path],
                                    cwd=d)
        if code != 0:
            kb.die(f"{prog} could not write {path}")
        with open(path, "rb") as f:
            if b"crc32c=" not in f.read(128):
                kb.die(f"{path} carries no seal")
    return path


def stream_lines(path):
    with open(path, "rb") as f:
        for line in f:
            yield line[:-1]


def write_found(words_path, out_path):
    """What `lookup -` prints for words all in the dictionary."""
    with open(out_path, "wb") as out:
        for w in stream_lines(words_path):
            out.write(w + b"\tfound\n")
    return out_path


def lookup_bench(prog, name, allow_memory):
    # Files, not lists in memory: a large script process makes every fork of a timed command
    # slower (the page tables are copied), and that would be counted as the command's time.
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"questions-{name}-lookup", allow_memory)
    sealed = sealed_copy(prog, f["full.txt"], work)
    count = kb.count_lines(f["full.txt"])
    rnd = random.Random("kvmaint bench lookup")
    picked = set(rnd.sample(range(count), 1000))
    some_words, word = [], None
    for i, w in enumerate(stream_lines(f["full.txt"])):
        if i in picked:
            some_words.append(w)
        if i == count // 2:
            word = w.decode()
    rnd.shuffle(some_words)
    some = os.path.join(work, "some.txt")
    kb.write_lines(some, some_words)
    expected_some = write_found(some, os.path.join(work, "some.expected"))
    expected_all = write_found(f["shuffled.txt"], os.path.join(work, "all.expected"))
    one = os.path.join(work, "one.expected")
    kb.write_lines(one, [(word + "\tfound").encode()])
    cases = [
        cb.command_case("list > out", [prog, "list", "full.dic"], os.path.join(work, "list"),
                        {"full.dic": f["full.dic"]}, f["full.txt"]),
        cb.command_case("lookup 1 word, sealed", [prog, "lookup", "--dict", "sealed.dic", word],
                        os.path.join(work, "one-sealed"), {"sealed.dic": sealed}, one),
        cb.command_case("lookup 1 word", [prog, "lookup", "--dict", "full.dic", word],
                        os.path.join(work, "one"), {"full.dic": f["full.dic"]}, one),
        cb.command_case("lookup 1000 words", [prog, "lookup", "--dict", "sealed.dic", "-"],
                        os.path.join(work, "some"), {"sealed.dic": sealed}, expected_some,
                        stdin_path=some),
        cb.command_case("lookup every word", [prog, "lookup", "--dict", "sealed.dic", "-"],
                        os.path.join(work, "all"), {"sealed.dic": sealed}, expected_all,
                        stdin_path=f["shuffled.txt"]),
    ]
    # The target is the large dictionary's; the small one's list is too short to hold it (the
    # start of a process is a third of it).
    limit = 0.1 if name == "large" else None
    ratios = [("lookup 1 word, sealed / list", "lookup 1 word, sealed", "list > out", limit, "max"),
              ("lookup 1 word / list", "lookup 1 word", "list > out", limit, "max"),
              ("lookup 1000 words / list", "lookup 1000 words", "list > out", None, "max"),
              ("lookup every word / list", "lookup every word", "list > out", None, "max")]
    return eb.Bench(f"{name}, lookup in full.dic", count, cases, ratios, work)


def two_lists_case(prog, f, work):
    """`list base.dic` and `list full.dic`, one after the other, timed as one."""
    os.makedirs(work, exist_ok=True)
    outs = [os.path.join(work, "base.txt"), os.path.join(work, "full.txt")]

    def run():
        total_wall = total_cpu = rss = 0
        for which, out in zip(("base", "full"), outs):
            wall, cpu, r, code = kb.timed([prog, "list", f[which + ".dic"]], stdout_path=out,
                                          cwd=work, env=kb.C_ENV, cpus=eb.CPUS)
            if code != 0:
                return wall, cpu, r, code
            total_wall, total_cpu, rss = total_wall + wall, total_cpu + cpu, max(rss, r)
        return total_wall, total_cpu, rss, 0

    def check():
        kb.same_file(outs[0], f["base.txt"], "list base.dic")
        kb.same_file(outs[1], f["full.txt"], "list full.dic")

    return kb.Case("list base + list full", run, lambda: eb.reset(work), check)


def diff_bench(prog, list_ref, name, allow_memory):
    f = kb.corpus_files(name)
    work, _ = eb.work_dir(f"questions-{name}-diff", allow_memory)
    plus = os.path.join(work, "diff.expected")
    with open(plus, "wb") as out:
        for w in stream_lines(f["change.txt"]):
            out.write(b"+" + w + b"\n")
    cases = [cb.command_case("diff base full", [prog, "diff", f["base.dic"], f["full.dic"]],
                             os.path.join(work, "diff"), {}, plus, codes=(1,)),
             two_lists_case(prog, f, os.path.join(work, "lists"))]
    ratios = [("diff / (list base + list full)", "diff base full", "list base + list full", 1.0,
               "max")]
    if list_ref:
        cases += [cb.command_case("list full", [prog, "list", f["full.dic"]],
                                  os.path.join(work, "list"), {}, f["full.txt"]),
                  cb.command_case("list full, reference", [list_ref, "list", f["full.dic"]],
                                  os.path.join(work, "list-ref"), {}, f["full.txt"])]
        ratios.append(("list / list of the reference", "list full", "list full, reference", 1.0,
                       "max"))
    return eb.Bench(f"{name}, diff base.dic full.dic", kb.count_lines(f["full.txt"]), cases,
                    ratios, work)


def text_corpus():
    """The seeded text (made once) and what `unknown` must print for it against the small
    base.dic: plain and with -c."""
    d = os.path.join(kb.CORPUS, "text")
    text = os.path.join(d, f"text{TEXT_MEGABYTES}.txt")
    plain, counted = text + ".unknown", text + ".unknown-c"
    with kb.corpus_lock():
        os.makedirs(d, exist_ok=True)
        # In processes of their own, which take the memory a 100 MB text needs and give it back.
        script = os.path.join(kb.HERE, "make_text.py")
        small = kb.corpus_files("small")
        if not os.path.exists(text):
            kb.log(f"making {text}")
            subprocess.run([sys.executable, script, small["full.txt"], text, "--megabytes",
                            str(TEXT_MEGABYTES)], check=True)
        if not (os.path.exists(plain) and os.path.exists(counted)):
            kb.log(f"reckoning what unknown prints for {text}")
            subprocess.run([sys.executable, script, small["full.txt"], text, "--expected",
                            small["base.txt"], plain, counted], check=True)
    return text, plain, counted


def same_every_time():
    """A check for a command whose output is its own: the same bytes after every run."""
    first = []

    def check(out):
        if not first:
            first.append(out)
        return bool(out) and out == first[0]
    return check


def unknown_bench(prog, allow_memory):
    text, plain, counted = text_corpus()
    dic = kb.corpus_files("small")["base.dic"]
    work, _ = eb.work_dir("questions-unknown", allow_memory)
    files = {"KV_MAIN.DIC": dic}
    cases = [cb.command_case("unknown", [prog, "unknown", text], os.path.join(work, "unknown"),
                             files, plain, codes=(1,), tmp_dir=os.path.join(work, "tmp")),
             cb.command_case("unknown -c", [prog, "unknown", "-c", text],
                             os.path.join(work, "unknown-c"), files, counted, codes=(1,),
                             tmp_dir=os.path.join(work, "tmp-c")),
             cb.command_case("pipeline",
                             ["bash", "-c", 'set -o pipefail; tr -cs "A-Za-z\'-" \'\\n\' < "$1" | '
                              "tr A-Z a-z | LC_ALL=C sort -u | "
                              'LC_ALL=C comm -23 - <("$2" list)', "bash", text, prog],
                             os.path.join(work, "pipeline"), files, same_every_time(),
                             tmp_dir=os.path.join(work, "tmp-pipe"), pin=False)]
    ratios = [("unknown / pipeline", "unknown", "pipeline", 0.5, "max"),
              ("unknown -c / pipeline", "unknown -c", "pipeline", None, "max")]
    return eb.Bench(f"small base.dic, {TEXT_MEGABYTES} MB of text", os.path.getsize(text), cases,
                    ratios, work)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    eb.add_common_arguments(p, "unused")
    p.add_argument("--benches", nargs="+", default=["lookup", "diff", "unknown"],
                   choices=["lookup", "diff", "unknown"])
    p.add_argument("--rounds", type=int, default=0,
                   help="timed rounds (default 15; 5 for unknown)")
    p.add_argument("--list-ref", default=os.environ.get("KVMAINT_LIST_REF"),
                   help="the program at commit 9387336, whose `list` the diff bench measures too")
    p.add_argument("--budget-mib", type=float, default=32,
                   help="the sort's memory budget; unknown may use it plus 2 MiB")
    args = p.parse_args()
    if not args.kvmaint:
        kb.die("set KVMAINT (the program under test)")
    prog = kb.program_path(argparse.Namespace(kvmaint=args.kvmaint))
    list_ref = kb.program_path(argparse.Namespace(kvmaint=args.list_ref)) if args.list_ref else None
    for command in args.benches:
        if not cb.has_command(prog, command):
            kb.die(f"{prog} has no `{command}` subcommand")

    cpus = eb.pin_cpus() if args.pin else None
    eb.print_start([f"kvmaint: {prog}", f"list reference: {list_ref or '-'}",
                    f"working files: {kb.RUN_DIR}; corpus: {kb.CORPUS}"], cpus)
    summary, memory = [], []
    for command in args.benches:
        makes = {"lookup": [lambda n=n: lookup_bench(prog, n, args.allow_tmpfs)
                            for n in args.corpora],
                 "diff": [lambda n=n: diff_bench(prog, list_ref, n, args.allow_tmpfs)
                          for n in args.corpora],
                 "unknown": [lambda: unknown_bench(prog, args.allow_tmpfs)]}[command]
        for make in makes:
            bench = make()
            summary += eb.run_bench(bench, args.rounds or (5 if command == "unknown" else 15))
            if command == "unknown":
                for c in bench.cases:
                    memory.append((bench.title, c.label, eb.peak_memory(c, codes=(0, 1))))
            shutil.rmtree(bench.work, ignore_errors=True)

    failed = eb.print_summary(summary)
    if memory:
        limit = int((args.budget_mib + 2) * 1024)
        print(f"\nPeak memory, KiB (/usr/bin/time -v; unknown at most {limit}; the pipeline's "
              "figure is its largest process, sort)")
        failed |= eb.print_memory(memory, limit, lambda label: label.startswith("unknown"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
