#!/usr/bin/env bash
# scripts/setup on machines that lack something, with a stubbed package manager (dpkg-query, apt-get
# and npm shims on PATH): what is missing gets installed, what fails says so and ends non-zero, and a
# complete machine is left alone.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A project copy with the real setup script and package list, and a front end with a lock file.
make_project() {
  local p=$work/project-$1
  mkdir -p "$p/scripts" "$p/frontend" "$p/bin"
  cp "$top/scripts/setup" "$top/scripts/packages.txt" "$p/scripts/"
  echo '{"lockfileVersion": 3}' >"$p/frontend/package-lock.json"
  # dpkg-query knows every package except those named in $MISSING, and exits 1 when any is unknown,
  # as the real one does.
  cat >"$p/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
rc=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if [[ " $MISSING " == *" $a "* ]]; then echo "dpkg-query: no packages found matching $a" >&2; rc=1
  else echo "$a installed"; fi
done
exit $rc
STUB
  cat >"$p/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG"
if [ "$1" = install ] && [ -n "${APT_FAILS:-}" ]; then echo "E: Unable to locate package" >&2; exit 100; fi
exit 0
STUB
  cat >"$p/bin/npm" <<'STUB'
#!/usr/bin/env bash
echo "npm $*" >>"$STUB_LOG"
[ -n "${NPM_FAILS:-}" ] && exit 1
if [ "$1" = pack ]; then cp "$PACK_TARBALL" ./package.tgz; exit 0; fi
mkdir -p node_modules && touch node_modules/.package-lock.json
STUB
  chmod +x "$p/bin/"*
  echo "$p"
}

run_setup() {  # run_setup PROJECT [VAR=value...]
  local p=$1; shift
  : >"$p/apt.log"
  env "$@" STUB_LOG="$p/apt.log" PATH="$p/bin:$PATH" timeout 60 "$p/scripts/setup" >"$p/out" 2>&1
}

# One package missing: it alone is installed, after the lists are updated.
p=$(make_project missing)
run_setup "$p" MISSING=xvfb
rc=$?
check "one missing package: exit 0" test $rc = 0
check "one missing package: apt-get update ran" grep -q '^update' "$p/apt.log"
check "one missing package: it is installed" grep -qE '^install .*xvfb' "$p/apt.log"
check "one missing package: only it is installed" test "$(grep '^install' "$p/apt.log" | wc -w)" -le 6
check "one missing package: npm ci ran" grep -q '^npm ci' "$p/apt.log"

# The install fails: non-zero, with a message naming what failed.
p=$(make_project aptfails)
run_setup "$p" MISSING="xvfb openbox" APT_FAILS=1
rc=$?
check "failing install: non-zero exit" test $rc != 0
check "failing install: says so" grep -q 'installing the Debian packages failed: .*openbox' "$p/out"

# npm fails: non-zero, with a message.
p=$(make_project npmfails)
run_setup "$p" MISSING= NPM_FAILS=1
rc=$?
check "failing npm ci: non-zero exit" test $rc != 0
check "failing npm ci: says so" grep -q "'npm ci' failed" "$p/out"

# Everything present and the front end's packages matching the lock file: nothing is installed.
p=$(make_project complete)
run_setup "$p" MISSING=
run_setup "$p" MISSING=
rc=$?
check "complete machine: exit 0" test $rc = 0
check "complete machine: no apt-get, no npm" test ! -s "$p/apt.log"
check "complete machine: quiet" test ! -s "$p/out"

# A source that comes as an npm tarball: fetched once, checked against the lock file's integrity,
# unpacked; a tarball that does not match is refused and nothing is unpacked.
p=$(make_project sources)
mkdir -p "$work/pkg/package/cpp" "$p/third_party"
echo 'int main() {}' >"$work/pkg/package/cpp/main.c"
tar -czf "$work/good.tgz" -C "$work/pkg" package
echo 'changed' >>"$work/pkg/package/cpp/main.c"
tar -czf "$work/bad.tgz" -C "$work/pkg" package
integrity="sha512-$(openssl dgst -sha512 -binary "$work/good.tgz" | base64 -w0)"
cat >"$p/third_party/package-lock.json" <<LOCK
{"lockfileVersion": 3, "packages": {"": {"dependencies": {"@scope/source": "1.0.0"}},
 "node_modules/@scope/source": {"version": "1.0.0", "integrity": "$integrity"}}}
LOCK
run_setup "$p" MISSING= PACK_TARBALL="$work/bad.tgz"
rc=$?
check "tampered source: non-zero exit" test $rc != 0
check "tampered source: says so" grep -q 'does not match the integrity' "$p/out"
check "tampered source: nothing unpacked" test ! -e "$p/.cache/npm-sources/scope-source-1.0.0"
run_setup "$p" MISSING= PACK_TARBALL="$work/good.tgz"
rc=$?
check "source: exit 0" test $rc = 0
check "source: unpacked" test -f "$p/.cache/npm-sources/scope-source-1.0.0/cpp/main.c"
run_setup "$p" MISSING= PACK_TARBALL="$work/good.tgz"
check "source: fetched only once" test "$(grep -c '^npm pack' "$p/apt.log")" = 0

echo "setup: $passed passed, $failed failed"
[ $failed = 0 ]
