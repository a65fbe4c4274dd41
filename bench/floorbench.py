#!/usr/bin/env python3
"""The update run against its floor, whole processes from start to exit, run on demand.

The floor (bench/floor.c) does what any run that rewrites a dictionary must: it reads the
dictionary and the change file in 1 MiB pieces, writes a file of the output's size in 1 MiB
pieces, fsyncs it, links the backup, renames it into place and fsyncs the directory. The
program (KVMAINT, through the form with piped keys) and the floor run alternately in one
session on a disk file system; every dictionary the program writes is compared byte for byte
after every run with the one the format gives for its words, sealed (the banner built here from
the format's description, the CRC-32C reckoned here from the reference coding). The inputs are
sealed as the program writes them. Both share the same CPUs (--cpus, default 8: a large run is
merged in parts on up to six threads; the others take the kernel's writing). Verdicts are medians of the ratios of paired runs:

  small   1 and 100 words added to the large full.dic: program / floor at most 1.6
  merge   10%-change merges, modes A and D, both corpora: program / floor at most 2.5
  empty   the large full.txt into an empty dictionary: program / floor at most 2.0
  check   `kvmaint check` of the large full.dic: check / (list to a file) at most 0.4, and list
          no slower than the program at commit 9387336 (KVMAINT_LIST_REF) in the same session
  memory  the program's peak resident memory in every bench: at most 2048 KiB

Only the Python standard library is used; the word lists come from kvbench.py (KV_CORPUS_DIR).
"""

import argparse
import os
import shutil
import subprocess
import sys

import enginebench as eb
import kvbench as kb

MEMORY_LIMIT_KIB = 2048
BANNER_TEXT = b"Word Korvo main dictionary - kvmaint crc32c="


def crc32c_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


def crc32c(path):
    """CRC-32C of a whole file, a byte at a time (seconds for the large corpus: done once)."""
    table, crc = crc32c_table(), 0xFFFFFFFF
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            for b in chunk:
                crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def sealed_reference(corpus, which):
    """The sealed dictionary the format gives for a corpus's `which` list: the banner as the
    program's format description gives it, then the reference coding from byte 128 on. Kept in
    the run folder while the reference is unchanged."""
    ref = kb.corpus_files(corpus)[which + ".ref"]
    folder = os.path.join(kb.RUN_DIR, "sealed")
    os.makedirs(folder, exist_ok=True)
    st = os.stat(ref)
    path = os.path.join(folder, f"{corpus}-{which}-{st.st_size}-{int(st.st_mtime)}.dic")
    if not os.path.exists(path):
        kb.log(f"sealing {ref}")
        text = BANNER_TEXT + b"%08X" % crc32c(ref)
        banner = bytes((len(text),)) + text + b" " * (126 - len(text)) + b"\x1a"
        with open(path + ".tmp", "wb") as out, open(ref, "rb") as f:
            out.write(banner)
            shutil.copyfileobj(f, out, 1 << 20)
        os.replace(path + ".tmp", path)
    return path


def floor_case(label, floor, work, dic_in, change, expected):
    """The floor in its own folder, set up as the program's: KV_MAIN.DIC (none for a new
    dictionary) and the change file; it must leave a file of the output's size and the backup."""
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(change, os.path.join(work, "KV_AUX.DIC"))
    main = os.path.join(work, "KV_MAIN.DIC")
    size = os.path.getsize(expected)

    def prepare():
        eb.reset(work, ("KV_AUX.DIC",))
        if dic_in:
            shutil.copyfile(dic_in, main)
        os.sync()

    def check():
        if os.path.getsize(main) != size or (dic_in and not os.path.exists(
                os.path.join(work, "KV_MAIN.BAK"))):
            kb.die(f"{label}: no output of {size} bytes with its backup")

    argv = [floor, "KV_MAIN.DIC" if dic_in else "-", "KV_AUX.DIC", str(size)]
    return kb.Case(label, lambda: kb.timed(argv, cwd=work, cpus=eb.CPUS), prepare, check)


def pair_bench(title, words, prog, floor, work, dic_in, change, keys, expected, limit):
    cases = [eb.form_case("kvmaint", prog, os.path.join(work, "kvmaint"), dic_in, change, keys,
                          expected),
             floor_case("floor", floor, os.path.join(work, "floor"), dic_in, change, expected)]
    return eb.Bench(title, words, cases, [("kvmaint / floor", "kvmaint", "floor", limit, "max")],
                    work)


def command_case(label, argv, work, out_name, check):
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, out_name)
    case = kb.Case(label, lambda: kb.timed(argv, stdout_path=out, cwd=work, cpus=eb.CPUS),
                   lambda: None, lambda: check(out))
    case.argv, case.cwd, case.stdin_path, case.stdout_path = argv, work, os.devnull, out
    return case


def check_bench(prog, list_ref, work, dic, text, crc_text):
    """check and list of one dictionary, read from the working folder's disk (in the page cache
    after the warm-up round, as for every command here)."""
    os.makedirs(work, exist_ok=True)
    local = os.path.join(work, "full.dic")
    shutil.copyfile(dic, local)

    def listed(out):
        kb.same_file(out, text, "list")

    def checked(out):
        line = open(out, "rb").read()
        if not line.endswith(b", sealed (crc32c=" + crc_text + b") - sound\n"):
            kb.die(f"check: {line!r}")

    cases = [command_case("check", [prog, "check", local], work, "check.txt", checked),
             command_case("list", [prog, "list", local], work, "list.txt", listed)]
    ratios = [("check / list", "check", "list", 0.4, "max")]
    if list_ref:
        cases.append(command_case("list at 9387336", [list_ref, "list", local], work,
                                  "list-ref.txt", listed))
        ratios.append(("list / list at 9387336", "list", "list at 9387336", 1.0, "max"))
    return eb.Bench("large, check and list of full.dic", kb.count_lines(text), cases, ratios, work)


def build_floor():
    path = os.path.join(kb.RUN_DIR, "floor")
    os.makedirs(kb.RUN_DIR, exist_ok=True)
    subprocess.run(["cc", "-O2", "-o", path, os.path.join(kb.HERE, "floor.c")], check=True)
    return path


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    eb.add_common_arguments(p, "unused")
    # A large run is merged in parts on as many threads as it has CPUs, at most six: the timed
    # commands get eight of this machine's fifteen (--cpus 1: the one merge, as before parts).
    p.set_defaults(cpus=8)
    p.add_argument("--list-ref", default=os.environ.get("KVMAINT_LIST_REF"),
                   help="the program at commit 9387336, for list's own target")
    p.add_argument("--benches", nargs="+", default=["small", "merge", "empty", "check"],
                   choices=["small", "merge", "empty", "check"],
                   help="small, empty and check run on the large corpus only")
    p.add_argument("--rounds", type=int, default=0,
                   help="timed rounds (default 25 on the small corpus, 11 on the large)")
    args = p.parse_args()
    if not args.kvmaint:
        kb.die("set KVMAINT (the program under test)")
    prog = kb.program_path(argparse.Namespace(kvmaint=args.kvmaint))
    list_ref = args.list_ref and kb.program_path(argparse.Namespace(kvmaint=args.list_ref))
    floor = build_floor()

    benches = []
    for name in args.corpora:
        f = kb.corpus_files(name)
        full = lambda n=name: sealed_reference(n, "full")
        words = kb.count_lines(f["full.txt"])
        if name == "large" and "small" in args.benches:
            for add, count in kb.ADD_SETS.items():
                benches.append((name, lambda n=name, a=add, c=count, f=f: pair_bench(
                    f"{n}, {c} word{'s' if c > 1 else ''} added to full.dic (sealed)", c, prog,
                    floor, eb.work_dir(f"floor-{n}-{a}", args.allow_tmpfs)[0], full(n),
                    f[a + ".txt"], kb.KEYS_ADD, sealed_reference(n, a), 1.6)))
        if "merge" in args.benches:
            benches.append((name, lambda n=name, f=f, w=words: pair_bench(
                f"{n}, mode A (base.dic + change.txt)", w, prog, floor,
                eb.work_dir(f"floor-{n}-A", args.allow_tmpfs)[0], sealed_reference(n, "base"),
                f["change.txt"], kb.KEYS_ADD, full(n), 2.5)))
            benches.append((name, lambda n=name, f=f, w=words: pair_bench(
                f"{n}, mode D (full.dic - change.txt)", w, prog, floor,
                eb.work_dir(f"floor-{n}-D", args.allow_tmpfs)[0], full(n), f["change.txt"],
                kb.KEYS_DELETE, sealed_reference(n, "base"), 2.5)))
        if name == "large" and "empty" in args.benches:
            benches.append((name, lambda n=name, f=f, w=words: pair_bench(
                f"{n}, full.txt into an empty dictionary", w, prog, floor,
                eb.work_dir(f"floor-{n}-empty", args.allow_tmpfs)[0], None, f["full.txt"],
                kb.KEYS_CREATE, full(n), 2.0)))
        if name == "large" and "check" in args.benches:
            benches.append((name, lambda n=name, f=f: check_bench(
                prog, list_ref, eb.work_dir(f"floor-{n}-check", args.allow_tmpfs)[0], full(n),
                f["full.txt"], b"%08X" % crc32c(kb.corpus_files(n)["full.ref"]))))

    probe, fs = eb.work_dir("floor-probe", args.allow_tmpfs)
    os.rmdir(probe)
    cpus = eb.pin_cpus(args.cpus) if args.pin else None
    eb.print_start([f"kvmaint: {prog}", f"list at 9387336: {list_ref or '(not given)'}",
                    f"working files: {kb.RUN_DIR} ({fs}); corpus: {kb.CORPUS}"], cpus)
    summary, memory = [], []
    for name, make in benches:
        bench = make()
        summary += eb.run_bench(bench, args.rounds or (25 if name == "small" else 11))
        memory.append((bench.title, eb.peak_memory(bench.cases[0])))
        shutil.rmtree(bench.work, ignore_errors=True)

    failed = eb.print_summary(summary)
    print(f"\nPeak memory of kvmaint, KiB (/usr/bin/time -v; at most {MEMORY_LIMIT_KIB})")
    print("| benchmark | kvmaint | verdict |")
    print("|---|---|---|")
    for title, rss in memory:
        ok = rss <= MEMORY_LIMIT_KIB
        failed |= not ok
        print(f"| {title} | {rss} | {'PASS' if ok else 'FAIL'} |")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
