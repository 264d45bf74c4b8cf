#!/usr/bin/env bash
# Draws the README's chart from the chart data of one bench/run: each task's
# speed in MiB of input per second, ours above the usual alternative's and,
# where the run timed one, base64's. bench/run writes DATA and calls this
# when asked to (BENCH_CHART=1); it can also redraw a chart from a DATA file
# kept from an earlier run.
#   bench/chart.sh DATA SVG
# DATA: a first line "# CAPTION" (the machine, the date, the file system),
# then one line a task, tab-separated: task, peer, our MiB/s, the peer's
# MiB/s, the second peer (or -) and its MiB/s (or NaN).
set -euo pipefail
data=$1 svg=$2
caption=$(head -1 "$data" | sed 's/^# *//')
rows=$(mktemp "${TMPDIR:-/tmp}/eoltools-chart-XXXXXX")
trap 'rm -f "$rows"' EXIT
tail -n +2 "$data" > "$rows"
n=$(wc -l < "$rows")
title="Speed of eoltools beside the usual alternative"
# A caption string for gnuplot: double quotes and backslashes escaped.
quoted=$(sed 's/[\\"]/\\&/g' <<<"$caption")

gnuplot <<GNUPLOT
set terminal svg size 760,$((170 + 56 * n)) dynamic font "sans,12" background "white"
set output "$svg"
set datafile separator "\t"
set datafile missing "NaN"
set style fill solid 1.0 noborder
set title "$title\nMiB per second, longer is faster" font "sans,14"
set label 1 "$quoted" at screen 0.5, screen 0.02 center font "sans,10" textcolor rgb "#444444"
set bmargin 7
set tmargin 4
set yrange [$n - 0.45:-0.55]
set xrange [0:*]
set offsets 0, graph 0.22, 0, 0
set grid xtics lc rgb "#dddddd"
set border 3
set xtics nomirror
set ytics nomirror scale 0
set key at screen 0.5, screen 0.1 center center horizontal width 1 samplen 2
plot "$rows" using (\$3/2):(\$0-0.27):(0):(\$3):(\$0-0.38):(\$0-0.16):ytic(1) \
       with boxxyerror lc rgb "#2f6fb0" title "eoltools", \
     "" using (\$4/2):(\$0):(0):(\$4):(\$0-0.11):(\$0+0.11) \
       with boxxyerror lc rgb "#b8b8b8" title "the usual alternative", \
     "" using (\$6/2):(\$0+0.27):(0):(\$6):(\$0+0.16):(\$0+0.38) \
       with boxxyerror lc rgb "#e0c080" title "base64 (not readable)", \
     "" using (\$3):(\$0-0.27):(sprintf(" %d", \$3)) with labels left font "sans,10" notitle, \
     "" using (\$4):(\$0):(sprintf(" %s %d", stringcolumn(2), \$4)) with labels left font "sans,10" notitle, \
     "" using (\$6):(\$0+0.27):(sprintf(" %s %d", stringcolumn(5), \$6)) with labels left font "sans,10" notitle
GNUPLOT
# gnuplot names every SVG "Gnuplot"; the chart's own title, for readers and
# for the browser, replaces that name.
sed -i "s|<title>Gnuplot</title>|<title>$title, in MiB per second</title>|" "$svg"
