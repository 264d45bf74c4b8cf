#!/usr/bin/env bash
# Lints every manual page with groff and mandoc; any warning fails.
# Usage: man/lint.sh [PAGE...]   (default: every page beside this script)
set -u
cd "$(dirname "$0")" || exit 1
(($#)) || set -- *.1
status=0
for page in "$@"; do
  for out in "$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)" \
             "$(mandoc -Tlint -W warning "$page" 2>&1)"; do
    [[ -z $out ]] && continue
    printf '%s\n' "$out"
    status=1
  done
done
((status)) || echo "pages clean: $*"
exit $status
