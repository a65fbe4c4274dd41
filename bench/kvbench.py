#!/usr/bin/env python3
"""Benchmarks of kvmaint against plain-text merging, run on demand (never by CI).

Subcommands (the shell scripts beside this file call them):
  corpus    build bench/corpus/ deterministically: word lists, the front-compressed lists of the
            comparison pipeline, and the dictionaries written by kvmaint from an empty one
  whole     whole-process timings, alternating program and references, medians and ratios
  memory    peak resident memory of the program at both corpus sizes
  terminal  the program in a pseudo-terminal at 80x25: progress seen, time against the piped run

Only the Python standard library is used. Paths are relative to the repository root unless given.
"""

import argparse
import fcntl
import filecmp
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The corpora may be shared between checkouts (KV_CORPUS_DIR); the working files of a run stay
# with the checkout (or in KV_BENCH_DIR).
CORPUS = os.path.abspath(os.environ.get("KV_CORPUS_DIR") or os.path.join(HERE, "corpus"))
RUN_DIR = os.path.abspath(os.environ.get("KV_BENCH_DIR") or os.path.join(HERE, "run"))
WORD_LIST = "/usr/share/dict/american-english-insane"
SUFFIXES = [b"", b"s", b"ed", b"ing", b"er", b"ly", b"ness", b"able", b"ful", b"ism"]
MAX_WORD = 50

# Keys typed into the parameter form. Enter four times takes the default names (KV_MAIN.DIC
# twice, mode A, KV_AUX.DIC); "y" + Enter answers the create prompt when KV_MAIN.DIC is
# missing. A letter typed into the one-cell mode field ends that field by itself.
KEYS_ADD = b"\r\r\r\r"
KEYS_CREATE = b"\r\r\r\ry\r"
KEYS_DELETE = b"\r\rd\r"

# The built-in block keys, 481 entries of four bytes, used by the reference encoder below.
BLOCK_KEYS_TEXT = (
    "abouacadaccuactiadjuadveaffraimialgoalphaminanchannuantiappearabarouasphastraudiavocback"
    "ballbanzbartbattbeckbeggbelobestbighbishblatblooboatbondbordbowibraybriebrotbuggbunybust"
    "cabocallcandcaprcarncasscatecelechafcharchecchilchomchurciveclayclogcoalcoefcollcombcomm"
    "compconccondcongconrconscontconvcoqucorrcouncow crawcrimcroscruxcuprcuttdamndaundebideci"
    "decrdefldelidemidenedeplderodespdetrdiagdiffdingdisadiscdisedisjdispdissdistdividoledorm"
    "downdrawdropdukedykeecceeffeelaselucembremprencyengrenteenvyerasestaevapexceexemexpeexte"
    "eyebfairfar-faulfelafetifilifireflakfledfloofly footforeformfowlfreefrisfuddfurigaingarb"
    "gauzgenugildglimgnomgoodgradgraugrilgrovguilguzzhairhandhaptharvheadheavhellherohighhitc"
    "homehoophosthumahurthypeiconill-immaimpaimplimprincaincoindeindoinexinfoiniminquinsoinsu"
    "intdinteintoinvaioniirreissujamsjewejourjurikerukisskunglaiclanklauglearlegiliailikalips"
    "livilogilootlowbluncmacamagnmalemangmaramartmatemealmedimengmesmmethmidamillminomisemist"
    "modemonamonomoramothmovemullmuscmyocnarrnearneignew nighnoddnonenotenumbobeiobseochloffe"
    "olfaopaloptiorgaosseoutfoutsoveqoveroxtapagepalppantparaparlpasspatrpeacpeenpennperepermp"
    "erspetrphilphyspigmpinipitfplanplenplutpoliponcporrpostpoweprecprefpreppresprieprizprofp"
    "rompropprotpublpumppurrquacquarquicrabiragorangratire-ereaprecerecored-referefuregurelar"
    "emirepareprresaresoresuretrreverheurigmriverollroseroyarunisaddsalesandsatasawnscarsciesc"
    "rascrusealsecuseleselfsentserpshadsharshilshogshresidesiltsintski-skyisleesloesmalsnaisno"
    "rsocisolfsootsousspatspeespinspluspraspursquistalstarsteasterstinstonstrastrestrustypsubl"
    "subssuffsummsupesuppsurrswatswivsynctabltalktapetattteasteletendtermtexttherthinthrotidit"
    "ingtitttombtopototitractramtrantraptrektrietriutruetumbturrtwo-umbiunbluncoundeundiunfaun"
    "hounivunneunreunsounvoupriuservalavapovelvveriviabvigivirevitavodkvotewaffwandwartwatewax"
    "ewedgwellwheewhirwickwincwinswittwoolwranx-rayellzeds~~~~~~~~~~~~~~~~")
BLOCK_KEYS = [BLOCK_KEYS_TEXT[i:i + 4].encode() for i in range(0, len(BLOCK_KEYS_TEXT), 4)]
assert len(BLOCK_KEYS) == 481
HEADER_SIZE = 3976
PAIR = re.compile(rb"([\x10-\x7f])\1")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def die(message):
    log("error: " + message)
    sys.exit(1)


# ---- Corpus -------------------------------------------------------------------------------------

def storable(word):
    return 1 <= len(word) <= MAX_WORD and all(16 <= c <= 127 for c in word)


def lower_ascii(word):
    return word.translate(LOWER)


LOWER = bytes(c + 32 if 65 <= c <= 90 else c for c in range(256))


def small_words():
    """The word list lower-cased (A-Z only, as LC_ALL=C does), storable words, sorted, unique."""
    with open(WORD_LIST, "rb") as f:
        lines = f.read().split(b"\n")
    return sorted({w for w in (lower_ascii(l) for l in lines) if storable(w)})


def large_words(small):
    """Every small word with each of the suffixes, at most 50 characters, sorted, unique."""
    words = {w + s for w in small for s in SUFFIXES if len(w) + len(s) <= MAX_WORD}
    return sorted(words)


def write_lines(path, words):
    with open(path + ".tmp", "wb") as f:
        f.write(b"".join(w + b"\n" for w in words))
    os.replace(path + ".tmp", path)


def count_lines(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.split(b"\n")[:-1] if data else []


def reference_dictionary(words):
    """The dictionary file that the format gives for `words` (ascending), from byte 128 on: the
    offset table, the key table and the blocks. The banner's text is the program's own choice
    and is left out of the comparison. Words whose record would exceed 50 bytes are left out,
    and counted."""
    out = bytearray(HEADER_SIZE)
    offsets = [0] * 481
    block, search, previous, refused = -1, 0, b"", 0
    for word in words:
        key = (word[:4] + b"    ")[:4]
        while search <= 480 and key > BLOCK_KEYS[search]:
            search += 1
        b = min(search, 480)
        if b != block:
            previous = b""
        k = 0
        limit = min(len(word), len(previous), 14)
        while k < limit and word[k] == previous[k]:
            k += 1
        record = PAIR.sub(lambda m: bytes((m.group(1)[0] + 0x80,)), word[k:]) + bytes((k,))
        if len(record) > 50:
            refused += 1
            continue
        if b != block:
            if b != 0:
                out.append(0)
            offsets[b] = len(out)
        out += record
        previous, block = word, b
    out.append(0)
    table = struct.pack("<481i", *offsets)
    keys = b"".join(BLOCK_KEYS)
    return bytes(table + keys + out[HEADER_SIZE:]), refused


def scratch_dir(name):
    path = os.path.join(RUN_DIR, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def program_path(args):
    path = os.path.abspath(args.kvmaint)
    if not os.access(path, os.X_OK):
        die(f"no program at {path} (set KVMAINT or build it)")
    return path


def run_program(prog, workdir, keys, stdout_path=os.devnull, cpus=None):
    """One piped run in `workdir`; returns (wall seconds, cpu seconds, max RSS KiB, exit code)."""
    keys_path = os.path.join(workdir, "keys.bin")
    if not os.path.exists(keys_path) or open(keys_path, "rb").read() != keys:
        with open(keys_path, "wb") as f:
            f.write(keys)
    return timed([prog], stdin_path=keys_path, stdout_path=stdout_path, cwd=workdir, cpus=cpus)


def build_dictionary(prog, text_path, dic_path):
    """Has the program write the dictionary of `text_path` from an empty dictionary."""
    work = scratch_dir("build")
    shutil.copyfile(text_path, os.path.join(work, "KV_AUX.DIC"))
    screen = os.path.join(work, "screen.txt")
    _, _, _, code = run_program(prog, work, KEYS_CREATE, screen)
    result = os.path.join(work, "KV_MAIN.DIC")
    if code != 0 or not os.path.exists(result):
        log(open(screen, errors="replace").read())
        die(f"the program did not write {result} (exit code {code})")
    # Copied, not renamed: the working files may be on another file system than `dic_path`.
    shutil.copyfile(result, dic_path + ".tmp")
    os.replace(dic_path + ".tmp", dic_path)
    shutil.rmtree(work, ignore_errors=True)


# Words added to the whole dictionary in the small-change runs: the file name and how many words.
ADD_SETS = {"add1": 1, "add100": 100}


def corpus_files(name):
    d = os.path.join(CORPUS, name)
    names = ["full.txt", "base.txt", "change.txt", "full.cwl", "base.cwl", "full.dic", "base.dic",
             "full.ref", "base.ref", "shuffled.txt"]
    for add in ADD_SETS:
        names += [add + ".txt", add + ".dic", add + ".ref"]
    return {k: os.path.join(d, k) for k in names} | {"dir": d}


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def compress_list(text_path, cwl_path):
    with open(text_path, "rb") as src, open(cwl_path + ".tmp", "wb") as dst:
        subprocess.run(["word-list-compress", "c"], stdin=src, stdout=dst, check=True)
    os.replace(cwl_path + ".tmp", cwl_path)


def write_reference(words, ref_path, what):
    ref, refused = reference_dictionary(words)
    write_atomically(ref_path, ref)
    if refused:
        log(f"{what}: {refused} words cannot be coded in 50 bytes")


def make_text_corpus(name, words):
    files = corpus_files(name)
    os.makedirs(files["dir"], exist_ok=True)
    base = [w for i, w in enumerate(words) if i % 10 != 9]
    change = [w for i, w in enumerate(words) if i % 10 == 9]
    write_lines(files["full.txt"], words)
    write_lines(files["base.txt"], base)
    write_lines(files["change.txt"], change)
    for which, listed in (("full", words), ("base", base)):
        compress_list(files[which + ".txt"], files[which + ".cwl"])
        write_reference(listed, files[which + ".ref"], f"{name}/{which}")
    log(f"{name}: {len(words)} words, base {len(base)}, change {len(change)}")


def new_words(words, count):
    """`count` words that are not in `words`, spread evenly over it (each one the word at an even
    step with "xq" appended), in byte order: every one lands in another part of the dictionary."""
    present = set(words)
    found = set()
    for k in range(count):
        i = (2 * k + 1) * len(words) // (2 * count)
        while True:
            word = words[i][:MAX_WORD - 2] + b"xq"
            if word not in present and word not in found:
                break
            i = (i + 1) % len(words)
        found.add(word)
    return sorted(found)


def shuffle_list(text_path, out_path, seed):
    """`shuf` of the list with a random source that follows from `seed` alone."""
    with open(text_path, "rb") as f:
        lines = f.read().count(b"\n")
    source = out_path + ".random"
    write_atomically(source, hashlib.shake_256(seed).digest(8 * lines + (1 << 20)))
    with open(out_path + ".tmp", "wb") as out:
        subprocess.run(["shuf", "--random-source=" + source, text_path], stdout=out, check=True)
    os.remove(source)
    os.replace(out_path + ".tmp", out_path)


def make_small_changes(name, words):
    files = corpus_files(name)
    for add, count in ADD_SETS.items():
        added = new_words(words, count)
        write_lines(files[add + ".txt"], added)
        write_reference(sorted(set(words) | set(added)), files[add + ".ref"], f"{name}/{add}")
    log(f"{name}: change files of " + ", ".join(f"{n} words" for n in ADD_SETS.values()))


def corpus_lock():
    """Held while the corpus is built or checked, so that two checkouts sharing it (KV_CORPUS_DIR)
    do not write the same files at once."""
    os.makedirs(CORPUS, exist_ok=True)
    f = open(os.path.join(CORPUS, ".lock"), "ab")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def same_after_banner(dic_path, ref_path):
    with open(dic_path, "rb") as f, open(ref_path, "rb") as r:
        return f.read()[128:] == r.read()


def cmd_corpus(args):
    text = ["full.txt", "base.txt", "change.txt", "full.cwl", "base.cwl", "full.ref", "base.ref"]
    extra = ["shuffled.txt"] + [add + k for add in ADD_SETS for k in (".txt", ".ref")]
    with corpus_lock():
        small = None
        for name in ("small", "large"):
            files = corpus_files(name)
            words = None
            if args.force or not all(os.path.exists(files[k]) for k in text):
                if small is None:
                    small = small_words()
                log(f"building the {name} word lists")
                words = small if name == "small" else large_words(small)
                make_text_corpus(name, words)
            if args.force or not all(os.path.exists(files[k]) for k in extra):
                words = words or read_lines(files["full.txt"])
                shuffle_list(files["full.txt"], files["shuffled.txt"],
                             f"kvmaint bench {name}".encode())
                make_small_changes(name, words)
        if args.text_only:
            return
        prog = program_path(args)
        for name in ("small", "large"):
            files = corpus_files(name)
            sources = {"full": files["full.txt"], "base": files["base.txt"]}
            for add in ADD_SETS:
                sources[add] = None
            for which, source in sources.items():
                dic, ref = files[which + ".dic"], files[which + ".ref"]
                wrote = args.force or not os.path.exists(dic)
                if wrote:
                    if source is None:
                        source = os.path.join(scratch_dir("lists"), which + ".txt")
                        write_lines(source, sorted(set(read_lines(files["full.txt"]))
                                                   | set(read_lines(files[which + ".txt"]))))
                    build_dictionary(prog, source, dic)
                if not same_after_banner(dic, ref):
                    die(f"{dic} differs from the reference coding after byte 128")
                if not wrote and which in ("full", "base"):
                    # The program being measured writes the same bytes from an empty dictionary.
                    mine = os.path.join(scratch_dir("check"), which + ".dic")
                    build_dictionary(prog, source, mine)
                    same_file(mine, dic, f"{which}.dic written by {prog}")
            log(f"{name}: dictionaries equal to the reference coding")
        for leftover in ("lists", "check"):
            shutil.rmtree(os.path.join(RUN_DIR, leftover), ignore_errors=True)


# ---- Timing ------------------------------------------------------------------------------------

def timed(argv, stdin_path=None, stdout_path=os.devnull, cwd=None, env=None, cpus=None,
          stderr_path=os.devnull):
    """Runs one process from start to exit; returns (wall s, user+sys s, max RSS KiB, code).
    `cpus`: the CPUs it may run on (default: any)."""
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path, "wb") as fout, \
            open(stderr_path, "wb") as ferr:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr, cwd=cwd,
                             env=env, preexec_fn=pin)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, p.returncode


C_ENV = dict(os.environ, LC_ALL="C")


class Case:
    """One command to time: `prepare` runs before each timing, `check` after (both untimed)."""

    def __init__(self, label, run, prepare=None, check=None):
        self.label, self.run, self.prepare, self.check = label, run, prepare, check
        self.wall, self.cpu, self.rss = [], [], []

    def once(self, record=True):
        if self.prepare:
            self.prepare()
        wall, cpu, rss, code = self.run()
        if code != 0:
            die(f"{self.label} exited with code {code}")
        if self.check:
            self.check()
        if record:
            self.wall.append(wall)
            self.cpu.append(cpu)
            self.rss.append(rss)


def same_file(a, b, what):
    """Byte for byte; for two dictionaries from offset 128 on (the banner, with its seal, is the
    writer's own)."""
    if filecmp.cmp(a, b, shallow=False):
        return
    with open(a, "rb") as fa, open(b, "rb") as fb:
        da, db = fa.read(), fb.read()
    if not (a.upper().endswith(".DIC") and len(da) == len(db) and da[128:] == db[128:]):
        die(f"{what}: {a} differs from {b}")


def program_case(label, prog, work, dic_in, keys, expected, cpus=None):
    main = os.path.join(work, "KV_MAIN.DIC")

    def prepare():
        for leftover in ("KV_MAIN.BAK", "KV_MAIN.$$$"):
            if os.path.exists(os.path.join(work, leftover)):
                os.remove(os.path.join(work, leftover))
        shutil.copyfile(dic_in, main)

    return Case(label,
                lambda: run_program(prog, work, keys, os.path.join(work, "screen.txt"), cpus),
                prepare, lambda: same_file(main, expected, label))


def shell_case(label, argv, work, out_name, expected=None):
    out = os.path.join(work, out_name)
    check = (lambda: same_file(out, expected, label)) if expected else None
    return Case(label, lambda: timed(argv, stdout_path=out, cwd=work, env=C_ENV), check=check)


def mode_cases(prog, name, mode):
    f = corpus_files(name)
    work = scratch_dir(f"{name}-{mode}")
    if mode == "A":
        shutil.copyfile(f["change.txt"], os.path.join(work, "KV_AUX.DIC"))
        return [
            program_case("kvmaint A", prog, work, f["base.dic"], KEYS_ADD, f["full.dic"]),
            shell_case("sort -m -u", ["sort", "-m", "-u", f["base.txt"], f["change.txt"]], work,
                       "sort.txt", f["full.txt"]),
            shell_case("wlc|sort|wlc", ["bash", "-c", "set -o pipefail; word-list-compress d < "
                       f"'{f['base.cwl']}' | sort -m -u - '{f['change.txt']}' | "
                       "word-list-compress c"], work, "out.cwl", f["full.cwl"]),
        ]
    shutil.copyfile(f["change.txt"], os.path.join(work, "KV_AUX.DIC"))
    return [
        program_case("kvmaint D", prog, work, f["full.dic"], KEYS_DELETE, f["base.dic"]),
        shell_case("sort -m -u", ["sort", "-m", "-u", f["full.txt"], f["change.txt"]], work,
                   "sort.txt", f["full.txt"]),
        shell_case("comm -23", ["comm", "-23", f["full.txt"], f["change.txt"]], work, "comm.txt",
                   f["base.txt"]),
        shell_case("wlc|comm|wlc", ["bash", "-c", "set -o pipefail; word-list-compress d < "
                   f"'{f['full.cwl']}' | comm -23 - '{f['change.txt']}' | "
                   "word-list-compress c"], work, "out.cwl", f["base.cwl"]),
    ]


def median_ms(values):
    return statistics.median(values) * 1000


def alternate(cases, rounds):
    """Warms every case once, then runs rounds of all cases in turn (A B A B ...)."""
    for c in cases:
        c.once(record=False)
    for _ in range(rounds):
        for c in cases:
            c.once()


def report(title, cases, words, limit):
    prog, ref = cases[0], cases[1]
    pair_ratios = [p / r for p, r in zip(prog.wall, ref.wall)]
    lines = [f"{title}: {words} words, {len(prog.wall)} rounds",
             f"  {'command':<14} {'median ms':>10} {'cpu ms':>8} {'Mwords/s':>9} {'ratio':>7}"]
    for c in cases:
        med = median_ms(c.wall)
        ratio = med / median_ms(ref.wall)
        lines.append(f"  {c.label:<14} {med:10.1f} {median_ms(c.cpu):8.1f} "
                     f"{words / med / 1000:9.2f} {ratio:7.3f}")
    verdict = "PASS" if statistics.median(pair_ratios) <= limit else "FAIL"
    lines.append(f"  median of paired ratios {prog.label} / sort -m -u: "
                 f"{statistics.median(pair_ratios):.3f} (limit {limit}) {verdict}")
    return "\n".join(lines)


def cmd_whole(args):
    prog = program_path(args)
    out = []
    for name in args.corpora:
        words = count_lines(corpus_files(name)["full.txt"])
        rounds = args.rounds or (15 if name == "small" else 7)
        for mode in args.modes:
            cases = mode_cases(prog, name, mode)
            alternate(cases, rounds)
            text = report(f"{name} corpus, mode {mode}", cases, words, args.limit)
            print(text, flush=True)
            out.append(text)
    return out


# ---- Memory ------------------------------------------------------------------------------------

def peak_rss_kib(argv, stdin_path, cwd, env=None, stdout_path=os.devnull, codes=(0,)):
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout:
        r = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=fin, stdout=fout,
                           stderr=subprocess.PIPE, cwd=cwd, env=env or C_ENV)
    if r.returncode not in codes:
        die(f"{argv[0]} exited with code {r.returncode}")
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1))


def cmd_memory(args):
    prog = program_path(args)
    print(f"peak RSS (/usr/bin/time -v), KiB; limit {args.limit_kib} KiB")
    worst = 0
    for name in args.corpora:
        f = corpus_files(name)
        for mode, dic, keys, expected in (("A", f["base.dic"], KEYS_ADD, f["full.dic"]),
                                          ("D", f["full.dic"], KEYS_DELETE, f["base.dic"])):
            work = scratch_dir(f"{name}-mem")
            shutil.copyfile(f["change.txt"], os.path.join(work, "KV_AUX.DIC"))
            shutil.copyfile(dic, os.path.join(work, "KV_MAIN.DIC"))
            with open(os.path.join(work, "keys.bin"), "wb") as k:
                k.write(keys)
            rss = peak_rss_kib([prog], os.path.join(work, "keys.bin"), work)
            same_file(os.path.join(work, "KV_MAIN.DIC"), expected, f"memory run {name} {mode}")
            ref = peak_rss_kib(["sort", "-m", "-u", f["base.txt"], f["change.txt"]],
                               os.devnull, work)
            worst = max(worst, rss)
            print(f"  {name:<6} mode {mode}: kvmaint {rss:6d}   (sort -m -u {ref:6d})")
    print(f"  worst {worst} KiB: {'PASS' if worst < args.limit_kib else 'FAIL'}")


# ---- Terminal ----------------------------------------------------------------------------------

class Screen:
    """Just enough of a terminal to follow the program's output: cursor moves, text, erases.
    Attributes and cursor shape are ignored; the rows are what a person would read."""

    CSI = re.compile(rb"\x1b\[([?]?)([0-9;]*)([ -/]*)([@-~])")

    def __init__(self, cols=80, rows=25):
        self.cols, self.rows = cols, rows
        self.cells = [[" "] * cols for _ in range(rows)]
        self.x = self.y = 0
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i, n = 0, len(data)
        while i < n:
            c = data[i]
            if c == 0x1B:
                m = self.CSI.match(data, i)
                if m:
                    self.csi(m.group(1), m.group(2), m.group(4))
                    i = m.end()
                    continue
                if n - i < 16 and not re.match(rb"\x1b[^\[]", data[i:]):
                    self.pending = data[i:]  # a sequence cut by the read
                    return
                # ESC ( B and the like choose a character set: ESC and two bytes; any other
                # ESC and one byte (keypad selections).
                i += 3 if data[i + 1:i + 2] in (b"(", b")", b"*", b"+") else 2
                continue
            if c == 13:
                self.x = 0
            elif c == 10:
                self.y = min(self.y + 1, self.rows - 1)
            elif c == 8:
                self.x = max(self.x - 1, 0)
            elif c >= 32:
                size = 1 if c < 0x80 else 2 if c < 0xE0 else 3 if c < 0xF0 else 4
                if i + size > n:
                    self.pending = data[i:]
                    return
                self.put(data[i:i + size].decode("utf-8", "replace"))
                i += size
                continue
            i += 1

    def put(self, ch):
        if self.x < self.cols and self.y < self.rows:
            self.cells[self.y][self.x] = ch
        self.x = min(self.x + 1, self.cols - 1)

    def csi(self, private, params, final):
        if private:
            return
        nums = [int(p) if p else 0 for p in params.split(b";")] if params else []
        first = nums[0] if nums else 0
        if final in (b"H", b"f"):
            row = nums[0] if len(nums) > 0 and nums[0] else 1
            col = nums[1] if len(nums) > 1 and nums[1] else 1
            self.y, self.x = min(row, self.rows) - 1, min(col, self.cols) - 1
        elif final == b"A":
            self.y = max(self.y - max(first, 1), 0)
        elif final == b"B":
            self.y = min(self.y + max(first, 1), self.rows - 1)
        elif final == b"C":
            self.x = min(self.x + max(first, 1), self.cols - 1)
        elif final == b"D":
            self.x = max(self.x - max(first, 1), 0)
        elif final == b"G":
            self.x = min(max(first, 1), self.cols) - 1
        elif final == b"d":
            self.y = min(max(first, 1), self.rows) - 1
        elif final == b"K":
            lo, hi = {0: (self.x, self.cols), 1: (0, self.x + 1)}.get(first, (0, self.cols))
            for x in range(lo, hi):
                self.cells[self.y][x] = " "
        elif final == b"J":
            if first == 2 or first == 3:
                self.cells = [[" "] * self.cols for _ in range(self.rows)]
            elif first == 0:
                for x in range(self.x, self.cols):
                    self.cells[self.y][x] = " "
                for y in range(self.y + 1, self.rows):
                    self.cells[y] = [" "] * self.cols

    def text(self):
        return "\n".join("".join(r).rstrip() for r in self.cells)


PROGRESS = re.compile(r"Processed (\d+) words ->")


def terminal_run(prog, work, keys, cols=80, rows=25, timeout=600, cpus=None):
    """Runs the program on a pseudo-terminal; returns (wall s, exit code, progress values seen,
    final screen, bytes of output). `cpus`: the CPUs the program may run on (default: any)."""
    start = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        try:
            if cpus:
                os.sched_setaffinity(0, cpus)
            os.chdir(work)
            import fcntl
            import termios
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            # The terminal the figures are for: UTF-8, in colour.
            env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "ESCDELAY")}
            env.update(TERM="xterm-256color", LC_ALL="C.UTF-8")
            os.execve(prog, [prog], env)
        finally:
            os._exit(127)
    screen, seen, total, sent = Screen(cols, rows), [], 0, False
    deadline = start + timeout
    status = None
    while True:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                data = b""
            if not data:
                break
            total += len(data)
            screen.feed(data)
            if not sent and "Change File" in screen.text():
                # The form is on the screen, so the program waits for keys in raw mode.
                os.write(master, keys)
                sent = True
            for row in screen.cells:
                m = PROGRESS.search("".join(row))
                if m and (not seen or seen[-1] != int(m.group(1))):
                    seen.append(int(m.group(1)))
        if time.perf_counter() > deadline:
            os.kill(pid, signal.SIGKILL)
            break
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    os.close(master)
    return wall, os.waitstatus_to_exitcode(status), seen, screen.text(), total


def cmd_terminal(args):
    prog = program_path(args)
    name = args.corpora[0]
    f = corpus_files(name)
    work = scratch_dir(f"{name}-terminal")
    shutil.copyfile(f["change.txt"], os.path.join(work, "KV_AUX.DIC"))
    main = os.path.join(work, "KV_MAIN.DIC")
    # Both runs of a pair on the same CPU and this script, which reads the terminal's output as
    # a terminal would, on the others: otherwise the scheduler now and then puts the program
    # beside this script's screen model, which is no part of the program's own cost.
    cpus = None
    available = sorted(os.sched_getaffinity(0))
    if args.pin and len(available) >= 2:
        cpus = {available[-1]}
        os.sched_setaffinity(0, set(available[:-1]))
    piped = program_case("piped", prog, work, f["base.dic"], KEYS_ADD, f["full.dic"], cpus)
    term_wall, progress = [], []
    final = ""

    def terminal_once():
        nonlocal final
        piped.prepare()
        wall, code, seen, final, nbytes = terminal_run(prog, work, KEYS_ADD, cpus=cpus)
        if code != 0:
            log(final)
            die(f"terminal run exited with code {code}")
        same_file(main, f["full.dic"], "terminal run")
        term_wall.append(wall)
        progress.append((len(seen), nbytes))

    piped.once(record=False)
    terminal_once()
    term_wall.clear()
    progress.clear()
    for _ in range(args.rounds or 5):
        piped.once()
        terminal_once()
    pair = [t / p for t, p in zip(term_wall, piped.wall)]
    changes = min(p[0] for p in progress)
    where = f", program on CPU {min(cpus)}" if cpus else ""
    print(f"{name} corpus, mode A, {len(term_wall)} rounds, pseudo-terminal 80x25{where}")
    print(f"  piped    median {median_ms(piped.wall):8.1f} ms")
    print(f"  terminal median {median_ms(term_wall):8.1f} ms, "
          f"{statistics.median(p[1] for p in progress) / 1024:.0f} KiB of output")
    print(f"  median of paired ratios terminal / piped: {statistics.median(pair):.3f} "
          f"(limit {args.limit}) {'PASS' if statistics.median(pair) <= args.limit else 'FAIL'}")
    print(f"  distinct progress values seen (fewest in a run): {changes} "
          f"{'PASS' if changes >= 2 else 'FAIL'}")
    if args.show_screen:
        print(final)


# ---- Command line ------------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("command", choices=["corpus", "whole", "memory", "terminal"])
    p.add_argument("--kvmaint", default=os.environ.get("KVMAINT",
                                                       os.path.join(ROOT, "build", "kvmaint")))
    p.add_argument("--corpora", nargs="+", default=None, choices=["small", "large"],
                   help="default: both (terminal: large)")
    p.add_argument("--modes", nargs="+", default=["A", "D"], choices=["A", "D"])
    p.add_argument("--rounds", type=int, default=0, help="timed rounds (default by corpus)")
    p.add_argument("--limit", type=float, default=None)
    p.add_argument("--limit-kib", type=int, default=4096)
    p.add_argument("--force", action="store_true", help="rebuild the word lists")
    p.add_argument("--text-only", action="store_true", help="corpus: word lists only")
    p.add_argument("--show-screen", action="store_true")
    p.add_argument("--no-pin", dest="pin", action="store_false",
                   help="terminal: let the program run on any CPU")
    args = p.parse_args()
    if args.corpora is None:
        args.corpora = ["large"] if args.command == "terminal" else ["small", "large"]
    if args.limit is None:
        args.limit = 1.1 if args.command == "terminal" else 0.6
    {"corpus": cmd_corpus, "whole": cmd_whole, "memory": cmd_memory,
     "terminal": cmd_terminal}[args.command](args)


if __name__ == "__main__":
    main()
