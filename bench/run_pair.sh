#!/bin/bash
# Two builds of the program against each other on one form run, alternated, `sync` before every
# run, both on one CPU: the median wall times and the median of the paired ratios B / A.
#
#   bench/run_pair.sh A B ROUNDS CASE     CASE: add1, add100 (1 or 100 words into the sealed
#                                         large full.dic), A (10 % merge, large, mode A), D (the
#                                         same, mode D: full.dic less change.txt), empty (full.txt
#                                         into an empty dictionary); small-A, small-D: the 10 %
#                                         merges of the small corpus
# The sealed dictionaries are written once by A into bench/run/pair/ (KV_CORPUS_DIR: the corpus,
# default /work/corpus). Outputs are compared with the sealed full.dic (base.dic for mode D)
# after every run, and B's output with A's.
# KV_PAIR_CPUS: the CPUs both run on (default 5; "7-14": eight, as run_floor.sh gives them).
set -euo pipefail
A=$(readlink -f "$1"); B=$(readlink -f "$2"); N=$3; C=$4
SIZE=large
case $C in small-*) SIZE=small; C=${C#small-};; esac
CORPUS=${KV_CORPUS_DIR:-/work/corpus}/$SIZE
W=$(cd "$(dirname "$0")" && pwd)/run/pair/$SIZE
mkdir -p "$W/sealed" "$W/$C"
for f in base full; do
  [ -s "$W/sealed/$f.dic" ] || "$A" add --create --dict "$W/sealed/$f.dic" "$CORPUS/$f.txt" > /dev/null
done
cd "$W/$C"
for _ in $(seq "$N"); do
  for x in A B; do
    bin=${!x}; rm -f KV_MAIN.* KV_AUX.DIC ./*.'$$$'
    case $C in
      add1|add100) cp "$W/sealed/full.dic" KV_MAIN.DIC; cp "$CORPUS/$C.txt" KV_AUX.DIC; keys='\r\r\r\r';;
      A) cp "$W/sealed/base.dic" KV_MAIN.DIC; cp "$CORPUS/change.txt" KV_AUX.DIC; keys='\r\r\r\r';;
      D) cp "$W/sealed/full.dic" KV_MAIN.DIC; cp "$CORPUS/change.txt" KV_AUX.DIC; keys='\r\rd\r';;
      empty) cp "$CORPUS/full.txt" KV_AUX.DIC; keys='\r\r\r\ry\r';;
      *) echo "unknown case $C" >&2; exit 2;;
    esac
    sync
    s=$(date +%s%N); printf "$keys" | taskset -c "${KV_PAIR_CPUS:-5}" "$bin" > /dev/null; e=$(date +%s%N)
    expected=$W/sealed/full.dic; [ "$C" = D ] && expected=$W/sealed/base.dic
    if [ "${C#add}" = "$C" ] && ! cmp -s KV_MAIN.DIC "$expected"; then
      echo "$x: output differs" >&2; exit 1
    fi
    # An addition's output: B's the same as A's.
    if [ "$x" = A ]; then cp KV_MAIN.DIC ../out.A; elif ! cmp -s KV_MAIN.DIC ../out.A; then
      echo "B: output differs from A's" >&2; exit 1
    fi
    echo "$x $(( (e - s) / 1000 ))"
  done
done | python3 -c '
import sys, statistics as st
t = {}
for line in sys.stdin:
    k, v = line.split()
    t.setdefault(k, []).append(int(v) / 1000)
r = [b / a for a, b in zip(t["A"], t["B"])]
print("A %.1f ms  B %.1f ms  B/A paired median %.3f" % (st.median(t["A"]), st.median(t["B"]), st.median(r)))
'
