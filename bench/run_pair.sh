#!/bin/bash
# Two builds of the program against each other on one form run, alternated, `sync` before every
# run, both on one CPU: the median wall times and the median of the paired ratios B / A.
#
#   bench/run_pair.sh A B ROUNDS CASE     CASE: add1 (1 word into the sealed large full.dic),
#                                         A (10 % merge, large, mode A), empty (full.txt into an
#                                         empty dictionary)
# The sealed dictionaries are written once by A into bench/run/pair/ (KV_CORPUS_DIR: the corpus,
# default /work/corpus). Outputs are compared with the sealed full.dic after every run.
# KV_PAIR_CPUS: the CPUs both run on (default 5; "8-11": four, as run_floor.sh gives them).
set -euo pipefail
A=$(readlink -f "$1"); B=$(readlink -f "$2"); N=$3; C=$4
CORPUS=${KV_CORPUS_DIR:-/work/corpus}/large
W=$(cd "$(dirname "$0")" && pwd)/run/pair
mkdir -p "$W/sealed" "$W/$C"
for f in base full; do
  [ -s "$W/sealed/$f.dic" ] || "$A" add --create --dict "$W/sealed/$f.dic" "$CORPUS/$f.txt" > /dev/null
done
cd "$W/$C"
for _ in $(seq "$N"); do
  for x in A B; do
    bin=${!x}; rm -f KV_MAIN.* KV_AUX.DIC ./*.'$$$'
    case $C in
      add1) cp "$W/sealed/full.dic" KV_MAIN.DIC; cp "$CORPUS/add1.txt" KV_AUX.DIC; keys='\r\r\r\r';;
      A) cp "$W/sealed/base.dic" KV_MAIN.DIC; cp "$CORPUS/change.txt" KV_AUX.DIC; keys='\r\r\r\r';;
      empty) cp "$CORPUS/full.txt" KV_AUX.DIC; keys='\r\r\r\ry\r';;
      *) echo "unknown case $C" >&2; exit 2;;
    esac
    sync
    s=$(date +%s%N); printf "$keys" | taskset -c "${KV_PAIR_CPUS:-5}" "$bin" > /dev/null; e=$(date +%s%N)
    if [ "$C" != add1 ] && ! cmp -s KV_MAIN.DIC "$W/sealed/full.dic"; then
      echo "$x: output differs" >&2; exit 1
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
