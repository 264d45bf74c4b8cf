#!/usr/bin/env bash
# Installs a build under temporary prefixes with packaging/install-tree (what
# `make install` runs), checks what landed, runs an installed program, and
# removes the installation again (`make uninstall`): every file goes, and
# every folder the install created, while folders and files that were there
# before stay.
# Usage: install_test.sh INSTALL-TREE BUILD-DIR VERSION
set -u
tool=$(realpath "$1")
build=$(realpath "$2")
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; ((failures++)); }
# The tree under a folder, one relative path a line, sorted.
tree() { (cd "$1" && find . -mindepth 1 | sort); }

expected_files=(
  bin/eolmend bin/escshow bin/escundo bin/duocheck
  share/man/man1/eolmend.1 share/man/man1/escshow.1 share/man/man1/escundo.1
  share/man/man1/duocheck.1
  share/bash-completion/completions/eolmend share/bash-completion/completions/escshow
  share/bash-completion/completions/escundo share/bash-completion/completions/duocheck
  share/doc/eoltools/README.md share/doc/eoltools/LICENSE share/doc/eoltools/copyright share/doc/eoltools/changelog
  share/doc/eoltools/docs/speed.svg
)

# 1. A prefix that does not exist yet, two levels deep, with a space in it:
#    everything lands, the pages carry the version, a program runs, and
#    removal leaves the folder above the prefix as empty as it was.
mkdir fresh
prefix="$work/fresh/new dir/usr"
"$tool" install "$build" "$prefix" >install.log 2>&1 || { cat install.log; fail "install into a new prefix"; }
for file in "${expected_files[@]}"; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
for program in eolmend escshow escundo duocheck; do
  [[ -x $prefix/bin/$program ]] || fail "not executable: bin/$program"
  grep -q "^\.TH .* \"eoltools $version\"" "$prefix/share/man/man1/$program.1" \
    || fail "page of $program does not name version $version"
done
grep -q '^Permission is hereby granted' "$prefix/share/doc/eoltools/LICENSE" \
  || fail "share/doc/eoltools/LICENSE holds no license text"
# The README's chart, by the path the README gives it.
grep -q '(docs/speed.svg)' "$prefix/share/doc/eoltools/README.md" \
  || fail "the installed README does not show docs/speed.svg"
grep -q '<svg' "$prefix/share/doc/eoltools/docs/speed.svg" || fail "share/doc/eoltools/docs/speed.svg is no SVG"
printf 'one\r\ntwo\r\n' > notes.txt
# (A cross build's program starts through its emulator.)
${EOLTOOLS_TEST_EMULATOR:-} "$prefix/bin/eolmend" -rm notes.txt 2>/dev/null
[[ $(od -An -c notes.txt | tr -d ' \n') == 'one\ntwo\n' ]] || fail "the installed eolmend did not convert"
"$tool" uninstall "$prefix" >uninstall.log 2>&1 || { cat uninstall.log; fail "uninstall of a new prefix"; }
[[ -z $(tree fresh) ]] || fail "left behind in a new prefix: $(tree fresh | tr '\n' ' ')"

# 2. A prefix that already holds folders and a file of its own, installed
#    twice: removal takes exactly what the installs added.
prefix=$work/existing
mkdir -p "$prefix/bin" "$prefix/share/man/man1"
echo 'not ours' > "$prefix/share/man/man1/other.1"
before=$(tree "$prefix")
"$tool" install "$build" "$prefix" >install.log 2>&1 || { cat install.log; fail "first install"; }
"$tool" install "$build" "$prefix" >install.log 2>&1 || { cat install.log; fail "second install"; }
"$tool" uninstall "$prefix" >uninstall.log 2>&1 || { cat uninstall.log; fail "uninstall after two installs"; }
after=$(tree "$prefix")
[[ $after == "$before" ]] || fail "an existing prefix went from [$before] to [$after]"
[[ $(cat "$prefix/share/man/man1/other.1") == 'not ours' ]] || fail "a file of the prefix was changed"

# 3. Removal where nothing was installed fails with a message and touches
#    nothing; a second removal is such a case.
message=$("$tool" uninstall "$prefix" 2>&1) && fail "uninstall without an installation succeeded"
[[ $message == *'no installation recorded'* ]] || fail "uninstall without an installation said: $message"
[[ $(tree "$prefix") == "$before" ]] || fail "a failed uninstall changed the prefix"

# 4. A file the user added to a folder the install created keeps that folder.
prefix=$work/kept
"$tool" install "$build" "$prefix" >install.log 2>&1 || { cat install.log; fail "install for the kept folder"; }
echo notes > "$prefix/share/doc/eoltools/my-notes"
"$tool" uninstall "$prefix" >uninstall.log 2>&1 || { cat uninstall.log; fail "uninstall with a file added"; }
[[ $(tree "$prefix") == $'./share\n./share/doc\n./share/doc/eoltools\n./share/doc/eoltools/my-notes' ]] \
  || fail "with a file added, left: $(tree "$prefix" | tr '\n' ' ')"

((failures == 0)) && echo "install and uninstall: all cases passed"
exit $((failures != 0))
