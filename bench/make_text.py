#!/usr/bin/env python3
"""A seeded plain text of about 100 MB for `kvmaint unknown`, the same bytes on every machine.

Words are drawn from the small word list (only those the text rule takes whole: ASCII letters
with apostrophes and hyphens inside) with Zipf's law over a seeded order of the list, shorter
words mostly first, so that a few words make most of the text and most words come rarely, as
in prose. Around them: sentences
with a capital first letter, commas, full stops and other punctuation, straight quotes and
parentheses, numbers, a word in capitals now and then, misspellings (two letters swapped, mostly
words no dictionary holds), and a few words with UTF-8 letters or typographic quotes (which the
rule skips whole). Lines of about 72 characters, a blank line between paragraphs.

Usage: make_text.py WORD_LIST OUT [--megabytes N] [--seed TEXT]
       make_text.py WORD_LIST OUT --expected DICTIONARY_WORDS PLAIN COUNTED
The second writes what `kvmaint unknown` (and -c) must print for the text, reckoned here from
the rule itself.
"""

import argparse
import collections
import os
import random
import re
import sys

WORD = re.compile(rb"^[a-z](?:[a-z'-]*[a-z])?$")
UTF8_WORDS = ["caf\u00e9", "na\u00efve", "r\u00e9sum\u00e9", "Z\u00fcrich", "fa\u00e7ade",
              "\u00e9lan", "pi\u00f1ata", "Ma\u00f1ana"]
BATCH = 100_000


def vocabulary(word_list):
    with open(word_list, "rb") as f:
        words = [w for w in f.read().split(b"\n") if WORD.match(w)]
    return [w.decode() for w in words]


def make_text(word_list, out_path, megabytes=100, seed="kvmaint bench text"):
    rnd = random.Random(seed)
    words = vocabulary(word_list)
    words.sort(key=lambda w: len(w) + 6 * rnd.random())
    weights, total = [], 0.0
    for rank in range(len(words)):
        total += 1.0 / (rank + 10) ** 1.05
        weights.append(total)
    size = megabytes * 1_000_000
    written = 0
    line, lines_in_paragraph, sentence_start = [], 0, True
    with open(out_path + ".tmp", "w", encoding="utf-8", newline="\n") as out:
        while written < size:
            for w in rnd.choices(words, cum_weights=weights, k=BATCH):
                r = rnd.random()
                if r < 0.005 and len(w) > 3:  # a misspelling: two letters swapped
                    i = rnd.randrange(len(w) - 1)
                    w = w[:i] + w[i + 1] + w[i] + w[i + 2:]
                elif r < 0.008:
                    w = rnd.choice(UTF8_WORDS)
                elif r < 0.010:
                    w = "\u201c" + w + "\u201d"
                elif r < 0.015:
                    w = str(rnd.randrange(1, 2100))
                elif r < 0.020:
                    w = w.upper()
                elif r < 0.030:
                    w = f'"{w}"' if r < 0.025 else f"({w})"
                elif r < 0.033:
                    w = f"'{w}'"
                if sentence_start:
                    w = w[:1].upper() + w[1:]
                    sentence_start = False
                p = rnd.random()
                if p < 0.07:
                    w += ","
                elif p < 0.13:
                    w += rnd.choice([".", ".", ".", "!", "?", ";", ":"])
                    sentence_start = w[-1] in ".!?"
                elif p < 0.135:
                    w += " --"
                line.append(w)
                if sum(len(x) + 1 for x in line) > 72:
                    text = " ".join(line) + "\n"
                    lines_in_paragraph += 1
                    if lines_in_paragraph > 7 and sentence_start:
                        text += "\n"
                        lines_in_paragraph = 0
                    out.write(text)
                    written += len(text.encode())
                    line = []
                    if written >= size:
                        break
    os.replace(out_path + ".tmp", out_path)


def expected(text_path, dictionary):
    """The words of the text by the rule (each with its count), less `dictionary` (a set of
    bytes), as `kvmaint unknown` prints them: (plain output, -c output, words left out)."""
    with open(text_path, "rb") as f:
        text = f.read()
    counts = collections.Counter()
    left_out = 0
    for m in re.finditer(rb"[A-Za-z'-]+", text):
        a, b = m.span()
        if (a > 0 and text[a - 1] > 0x7F) or (b < len(text) and text[b] > 0x7F):
            continue
        w = m.group().strip(b"'-").lower()
        if not w:
            continue
        if len(w) > 50:
            left_out += 1
            continue
        counts[w] += 1
    unknown = sorted(w for w in counts if w not in dictionary)
    plain = b"".join(w + b"\n" for w in unknown)
    ranked = sorted(unknown, key=lambda w: -counts[w])  # stable: ties stay in byte order
    by_count = b"".join(b"%d\t%s\n" % (counts[w], w) for w in ranked)
    return plain, by_count, left_out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("word_list")
    p.add_argument("out")
    p.add_argument("--megabytes", type=int, default=100)
    p.add_argument("--seed", default="kvmaint bench text")
    p.add_argument("--expected", nargs=3, metavar=("DICTIONARY_WORDS", "PLAIN", "COUNTED"),
                   help="instead: write what `kvmaint unknown` (and -c) must print for the text "
                        "OUT against the word list DICTIONARY_WORDS")
    args = p.parse_args()
    if args.expected:
        words, plain, counted = args.expected
        with open(words, "rb") as f:
            dictionary = set(f.read().split(b"\n"))
        out, out_c, _ = expected(args.out, dictionary)
        for path, data in ((plain, out), (counted, out_c)):
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.replace(path + ".tmp", path)
        return
    make_text(args.word_list, args.out, args.megabytes, args.seed)
    print(f"{args.out}: {os.path.getsize(args.out)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
