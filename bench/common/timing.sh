# timing.sh - sourced by the volume benches: wall-clock seconds of a step
# and the median of a column of them.
#
#   start=$(now); ...; since "$start" >> times; median < times
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
