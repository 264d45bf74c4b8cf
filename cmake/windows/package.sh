#!/usr/bin/env bash
# Puts the Windows build's results together, from DIR/build (configured and
# built by `make windows`):
#   DIR/bin/                          the four programs, stripped;
#   DIR/eoltools-VERSION-win64.zip    those, README.md (with its chart),
#                                     LICENSE and the manual pages as HTML,
#                                     in a folder eoltools-VERSION-win64/.
# Each program is checked to load no DLL but Windows' own: the build links
# everything else in.
# Usage: package.sh DIR. Needs zip and mandoc.
set -euo pipefail
dir=$(realpath -m "$1")
source=$(dirname "$(dirname "$(dirname "$(realpath "$0")")")")
build=$dir/build
programs=(eolmend escshow escundo duocheck)
objdump=x86_64-w64-mingw32-objdump
strip=x86_64-w64-mingw32-strip

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=eoltools-$version-win64

# Windows' own DLLs, the C runtimes that come with it and its API sets.
system_dll='^(kernel32|kernelbase|ntdll|advapi32|user32|shell32|ole32|bcrypt|ws2_32|msvcrt|ucrtbase)\.dll$|^api-ms-win-'
rm -rf "$dir/bin"
mkdir -p "$dir/bin"
for program in "${programs[@]}"; do
  exe=$build/bin/$program.exe
  [[ -f $exe ]] || { echo "package.sh: $exe was not built" >&2; exit 1; }
  others=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
           tr '[:upper:]' '[:lower:]' | grep -Ev "$system_dll" | paste -sd ' ' || true)
  if [[ -n $others ]]; then
    echo "package.sh: $program.exe needs DLLs that Windows does not have: $others" >&2
    exit 1
  fi
  "$strip" --strip-all -o "$dir/bin/$program.exe" "$exe"
done

stage=$dir/stage
rm -rf "$stage" "$dir/$name.zip"
mkdir -p "$stage/$name/docs"
cp "$dir"/bin/*.exe "$stage/$name/"
cp "$source/README.md" "$source/LICENSE" "$stage/$name/"
cp "$source/docs/speed.svg" "$stage/$name/docs/"
for program in "${programs[@]}"; do
  mandoc -Thtml "$build/man/$program.1" >"$stage/$name/$program.html"
done
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -q -X -@ "$dir/$name.zip")
rm -rf "$stage"
echo "$dir/$name.zip"
