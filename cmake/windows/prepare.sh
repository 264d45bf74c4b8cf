#!/usr/bin/env bash
# Fills the sysroot of the Windows build, DIR/sysroot, with static
# libraries built by the mingw-w64 compilers (cmake/windows/toolchain.cmake):
#   - Highway, from Debian's source package of the installed libhwy-dev
#     (the same version as the native build's), fetched with a deb-src
#     entry of the build folder's own (DIR/apt): the machine's apt
#     configuration is read, never changed;
#   - GoogleTest, from /usr/src/googletest.
# A stamp for each step keeps a second run from doing it again.
# Usage: prepare.sh DIR. Needs g++-mingw-w64-x86-64-posix, dpkg-dev,
# libhwy-dev and libgtest-dev (not Wine: nothing built here is run).
set -euo pipefail
dir=$(realpath -m "$1")
here=$(dirname "$(realpath "$0")")
toolchain=$here/toolchain.cmake
sysroot=$dir/sysroot
jobs=${JOBS:-2}
mkdir -p "$dir"

source_package=$(dpkg-query -W -f='${source:Package}' libhwy-dev 2>/dev/null) ||
  { echo "prepare.sh: libhwy-dev is not installed" >&2; exit 1; }
source_version=$(dpkg-query -W -f='${source:Version}' libhwy-dev)
src=$dir/src/$source_package-$source_version

# Prints the machine's Debian entries (those of its own release) as
# deb-src entries in deb822 form, one stanza each.
source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || { echo "prepare.sh: no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  # One-line entries: deb [OPTIONS] URI SUITE COMPONENT...
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -e 's/#.*//' "$file" | awk -v codename="$codename" '
      $1 != "deb" { next }
      {
        options = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF && $i !~ /\]$/) { options = options " " $i; i++ }
          options = options " " $i; i++
          gsub(/^ *\[ *| *\] *$/, "", options)
        }
        uri = $i; suite = $(i + 1); components = ""
        for (j = i + 2; j <= NF; j++) components = components " " $j
        if (suite != codename && index(suite, codename "-") != 1) next
        print "Types: deb-src"
        print "URIs: " uri
        print "Suites: " suite
        print "Components:" components
        n = split(options, option, / +/)
        for (k = 1; k <= n; k++)
          if (option[k] ~ /^signed-by=/) print "Signed-By: " substr(option[k], 11)
        print ""
      }'
  done
  # deb822 entries: each stanza with the type deb, as deb-src.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v codename="$codename" '
      function flush() {
        if (is_deb && ours) printf "%s\n", stanza
        stanza = ""; is_deb = 0; ours = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "suites:" {
        for (i = 2; i <= NF; i++)
          if ($i == codename || index($i, codename "-") == 1) ours = 1
      }
      { stanza = stanza $0 "\n" }
      END { flush() }' "$file"
  done
}

if [[ ! -f $dir/source.stamp || $(<"$dir/source.stamp") != "$source_version" ]]; then
  rm -rf "$dir/apt" "$dir/src" "$dir/source.stamp"
  mkdir -p "$dir/apt/sources.list.d" "$dir/apt/lists" "$dir/apt/cache" "$dir/src"
  : >"$dir/apt/sources.list"
  source_entries >"$dir/apt/sources.list.d/debian-src.sources"
  if [[ ! -s $dir/apt/sources.list.d/debian-src.sources ]]; then
    echo "prepare.sh: no Debian entry in /etc/apt/sources.list{,.d} to derive a deb-src entry from" >&2
    exit 1
  fi
  apt_options=(-o Dir::Etc::SourceList="$dir/apt/sources.list"
               -o Dir::Etc::SourceParts="$dir/apt/sources.list.d"
               -o Dir::State::Lists="$dir/apt/lists"
               -o Dir::Cache="$dir/apt/cache")
  # Root's downloads would otherwise run as _apt, who may not reach the
  # build folder.
  ((EUID)) || apt_options+=(-o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" -q update >"$dir/apt/update.log" 2>&1 ||
    { cat "$dir/apt/update.log" >&2; echo "prepare.sh: apt-get update failed" >&2; exit 1; }
  (cd "$dir/src" && apt-get "${apt_options[@]}" -q source --download-only \
                      "$source_package=$source_version")
  # apt checked the files against the signed index it fetched.
  dpkg-source --no-check -x "$dir/src/${source_package}_${source_version#*:}.dsc" "$src" >/dev/null
  echo "$source_version" >"$dir/source.stamp"
fi

# The kernels pick their instruction set at run time (HWY_DYNAMIC_DISPATCH),
# Highway's default, so the library keeps its every x86 target.
if [[ ! -f $dir/highway.stamp || $(<"$dir/highway.stamp") != "$source_version" ]]; then
  rm -rf "$dir/highway" "$dir/highway.stamp"
  cmake -S "$src" -B "$dir/highway" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DEOLTOOLS_WINDOWS_DIR="$dir" \
        -DCMAKE_CROSSCOMPILING_EMULATOR= \
        -DCMAKE_INSTALL_PREFIX="$sysroot" -DBUILD_SHARED_LIBS=OFF \
        -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
        >/dev/null
  cmake --build "$dir/highway" -j "$jobs"
  cmake --install "$dir/highway" >/dev/null
  echo "$source_version" >"$dir/highway.stamp"
fi

if [[ ! -f $dir/googletest.stamp ]]; then
  rm -rf "$dir/googletest"
  cmake -S /usr/src/googletest -B "$dir/googletest" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DEOLTOOLS_WINDOWS_DIR="$dir" \
        -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_INSTALL_PREFIX="$sysroot" >/dev/null
  cmake --build "$dir/googletest" -j "$jobs"
  cmake --install "$dir/googletest" >/dev/null
  touch "$dir/googletest.stamp"
fi
