#!/usr/bin/env bash
# Runs a Windows program under Wine and ends with its exit status:
#   wine.sh PROGRAM [ARG...]
# The Windows build's test emulator (CMAKE_CROSSCOMPILING_EMULATOR). The
# toolchain copies this script into the build's Windows folder, and the
# Wine prefix is the folder `wineprefix` beside the copy, so every test of
# one build shares one prefix and nothing outside the build folder is
# written. A missing prefix is made on first use, once even when ctest
# starts many tests at a time; `make windows-check` makes it up front.
#
# Standard input, output and error go to the program as they are, except a
# terminal on standard output or error: Wine writes terminal control
# sequences there, so the program then writes into a pipe whose reader
# copies everything to the terminal. Wine's own messages are off unless
# WINEDEBUG says otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$here/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries or file associations in the user's home, no offer to
# install Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=;mshtml=}

if [[ ! -f $WINEPREFIX/.ready ]]; then
  mkdir -p "$WINEPREFIX" || exit 125
  {
    flock 9 || exit 125
    if [[ ! -f $WINEPREFIX/.ready ]]; then
      # The registry is complete once the server that wrote it has ended.
      if ! wineboot -i </dev/null >/dev/null 2>&1 || ! wineserver -w; then
        echo "wine.sh: cannot create the Wine prefix $WINEPREFIX" >&2
        exit 125
      fi
      touch "$WINEPREFIX/.ready"
    fi
  } 9>"$WINEPREFIX.lock"
fi

# Wine refuses a prefix of another user's with the status 1, which a test
# would take for the program's.
if [[ ! -O $WINEPREFIX ]]; then
  echo "wine.sh: the Wine prefix $WINEPREFIX is another user's; Wine runs only as its owner" >&2
  exit 125
fi

# Each terminal gets a pipe of its own whose reader (cat) copies to it; with
# pipefail the status is the program's, and the script ends only after
# every copy has.
set -o pipefail
if [[ -t 1 && -t 2 ]]; then
  { wine "$@" 2>&1 1>&3 3>&- | cat >&2; } 3>&1 | cat
elif [[ -t 1 ]]; then
  wine "$@" | cat
elif [[ -t 2 ]]; then
  { wine "$@" 2>&1 1>&3 3>&- | cat >&2; } 3>&1
else
  exec wine "$@"
fi
