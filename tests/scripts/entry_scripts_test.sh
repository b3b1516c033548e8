#!/usr/bin/env bash
# scripts/run, scripts/test, scripts/build and scripts/bench when a step fails: each ends non-zero and
# says which step failed. They run in a project copy whose set-up, build or tests are stubs.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy with the real entry scripts; set-up succeeds unless SETUP_FAILS, cmake and ctest are stubs
# that fail when told to.
make_project() {
  local p=$work/project-$1
  mkdir -p "$p/scripts" "$p/bin" "$p/frontend"
  cp "$top/scripts/run" "$top/scripts/test" "$top/scripts/build" "$top/scripts/bench" "$p/scripts/"
  printf '#!/usr/bin/env bash\n[ -z "${SETUP_FAILS:-}" ] || { echo "setup: installing failed" >&2; exit 1; }\n' >"$p/scripts/setup"
  cat >"$p/bin/cmake" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = --preset ]; then [ -z "${CONFIGURE_FAILS:-}" ] || exit 1; mkdir -p "build/$2"; touch "build/$2/build.ninja"; exit 0; fi
[ -z "${BUILD_FAILS:-}" ] || { echo "error: something did not compile" >&2; exit 1; }
exit 0
STUB
  printf '#!/usr/bin/env bash\n[ -z "${CTEST_FAILS:-}" ] || exit 8\nexit 0\n' >"$p/bin/ctest"
  printf '#!/usr/bin/env bash\n[ -z "${NPM_FAILS:-}" ] || exit 1\nexit 0\n' >"$p/bin/npm"
  chmod +x "$p/scripts/setup" "$p/bin/"*
  echo "$p"
}

# run SCRIPT ARGS... with the environment given before it; answers "status|stderr".
outcome() {
  local p=$1; shift
  local err
  err=$(cd "$p" && env PATH="$p/bin:$PATH" TOLVEK_SKIP_TSAN=1 "$@" 2>&1 >/dev/null)
  echo "$?|$err"
}

p=$(make_project run)
out=$(outcome "$p" SETUP_FAILS=1 "$p/scripts/run")
check "run: a failed set-up is named" grep -q 'run: set-up failed (see above); Tolvek was not started' <<<"$out"
check "run: ... and ends non-zero" grep -q '^1|' <<<"$out"
out=$(outcome "$p" BUILD_FAILS=1 "$p/scripts/run")
check "run: a failed build is named" grep -q 'run: the build failed' <<<"$out"
check "run: ... after the build's own message" grep -q "build: building the 'dev' preset failed (targets: tolvek)" <<<"$out"
check "run: ... and ends non-zero" grep -q '^1|' <<<"$out"

p=$(make_project build)
out=$(outcome "$p" CONFIGURE_FAILS=1 "$p/scripts/build" release)
check "build: a failed configuration is named" grep -q "^1|build: configuring the 'release' preset failed" <<<"$out"

p=$(make_project test)
out=$(outcome "$p" CTEST_FAILS=1 NPM_FAILS=1 "$p/scripts/test")
check "test: each failed part is named" grep -q 'test: failed: the C++ tests (ctest)' <<<"$out"
check "test: ... the front end's too" grep -q "test: failed: the front end's tests (npm test)" <<<"$out"
check "test: ... and it ends non-zero" grep -q '^1|' <<<"$out"
out=$(outcome "$p" "$p/scripts/test")
check "test: all passing ends with zero and says nothing" test "$out" = "0|"
out=$(outcome "$p" SETUP_FAILS=1 "$p/scripts/test")
check "test: a failed set-up is named" grep -q 'test: set-up failed (see above); nothing was tested' <<<"$out"
check "test: ... and ends non-zero" grep -q '^1|' <<<"$out"

p=$(make_project bench)
mkdir -p "$p/build/release/bench"
echo missing_bench >"$p/build/release/benchmarks.txt"
out=$(outcome "$p" "$p/scripts/bench")
check "bench: a benchmark that was not built is named" grep -q 'bench: the benchmark program missing_bench was not built' <<<"$out"
check "bench: ... and it ends non-zero" grep -q '^1|' <<<"$out"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
