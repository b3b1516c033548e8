#!/usr/bin/env bash
# scripts/run and the local development backend, with stub programs: without a hosted platform in
# the build it starts the backend, chooses "local" in Tolvek's data folder, starts Tolvek pointed at
# the backend's state folder and stops the backend when Tolvek ends (passing Tolvek's exit status
# on); a backend that already runs is used and left running; a build with a hosted platform starts
# no backend.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

work=$(mktemp -d)
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

make_project() {
  local p=$work/project-$1
  mkdir -p "$p/scripts" "$p/bin" "$p/build/dev" "$p/home"
  cp "$top/scripts/run" "$top/scripts/build" "$p/scripts/"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$p/scripts/setup"
  printf '#!/usr/bin/env bash\n[ "$1" = --preset ] && { mkdir -p "build/$2"; touch "build/$2/build.ninja"; }\nexit 0\n' >"$p/bin/cmake"
  touch "$p/build/dev/build.ninja"
  # The backend: takes its folder's lock, leaves a hand-off, counts its starts, notes its end.
  cat >"$p/build/dev/tolvek-local-platform" <<'STUB'
#!/usr/bin/env bash
[ "$1" = --state-dir ] || exit 2
state=$2
echo start >>"$state/starts"
exec 9>"$state/lock"
flock -n 9 || exit 3
trap 'echo stopped >>"$state/stops"; rm -f "$state/handoff.json"; exit 0' TERM
printf '{"supabaseUrl":"https://127.0.0.1:4321/"}\n' >"$state/handoff.json"
while :; do sleep 0.05; done
STUB
  # Tolvek: notes what it was started with and ends with status 7.
  cat >"$p/build/dev/tolvek" <<'STUB'
#!/usr/bin/env bash
{
  echo "args=$*"
  echo "dir=${TOLVEK_LOCAL_PLATFORM_DIR:-}"
  [ -s "${TOLVEK_LOCAL_PLATFORM_DIR:-/nonexistent}/handoff.json" ] && echo "handoff=yes"
  cat "$XDG_DATA_HOME/app.tolvek.desktop/debug-backend.json" 2>/dev/null
} >"$XDG_DATA_HOME/tolvek-saw"
exit 7
STUB
  chmod +x "$p/scripts/setup" "$p/bin/"* "$p/build/dev/tolvek" "$p/build/dev/tolvek-local-platform"
  echo "$p"
}

run_in() {  # run_in PROJECT ARGS...: answers the exit status
  local p=$1; shift
  (cd "$p" && env -u TOLVEK_LOCAL_PLATFORM_DIR PATH="$p/bin:$PATH" HOME="$p/home" XDG_DATA_HOME="$p/data" \
    "$p/scripts/run" "$@" >"$p/run.out" 2>&1)
  echo $?
}

# No hosted platform: the backend is started, chosen, and stopped again.
p=$(make_project fresh)
state=$p/data/tolvek-local-platform
status=$(run_in "$p" --some-arg)
check "run: Tolvek's exit status is passed on" test "$status" = 7
check "run: Tolvek gets its arguments" grep -q '^args=--some-arg$' "$p/data/tolvek-saw"
check "run: Tolvek is pointed at the backend's state folder" grep -q "^dir=$state\$" "$p/data/tolvek-saw"
check "run: the backend serves before Tolvek starts" grep -q '^handoff=yes$' "$p/data/tolvek-saw"
check "run: the local backend is chosen" grep -q '"backend":"local"' "$p/data/tolvek-saw"
check "run: the backend was started once" test "$(wc -l <"$state/starts")" -eq 1
check "run: the backend is stopped when Tolvek ends" test "$(cat "$state/stops" 2>/dev/null)" = stopped
check "run: the state folder is private" test "$(stat -c %a "$state")" = 700

# A backend that already runs is used and left running.
p=$(make_project running)
state=$p/data/tolvek-local-platform
mkdir -p "$state"
printf '{"supabaseUrl":"https://127.0.0.1:4321/"}\n' >"$state/handoff.json"
flock "$state/lock" sleep 30 &
holder=$!
for _ in $(seq 1 100); do flock -n "$state/lock" true || break; sleep 0.05; done
status=$(run_in "$p")
check "run: with a running backend Tolvek still starts" test "$status" = 7
check "run: ... no second backend is started" test ! -e "$state/starts"
check "run: ... Tolvek uses it" grep -q '^handoff=yes$' "$p/data/tolvek-saw"
check "run: ... and it keeps running" kill -0 "$holder"
kill "$holder" 2>/dev/null
holder=""

# A build with a hosted platform starts no backend and chooses nothing.
p=$(make_project hosted)
echo 'TOLVEK_PLATFORM_URL:STRING=https://platform.example.test' >"$p/build/dev/CMakeCache.txt"
status=$(run_in "$p")
check "run: hosted platform: Tolvek starts" test "$status" = 7
check "run: ... without a local backend" test ! -e "$p/data/tolvek-local-platform/starts"
check "run: ... and without a choice" test ! -e "$p/data/app.tolvek.desktop/debug-backend.json"

# A backend that cannot start stops the run before Tolvek.
p=$(make_project broken)
printf '#!/usr/bin/env bash\necho "tolvek-local-platform: broken" >&2\nexit 1\n' >"$p/build/dev/tolvek-local-platform"
status=$(run_in "$p")
check "run: a backend that does not start is named" grep -q 'run: the local backend did not start' "$p/run.out"
check "run: ... and Tolvek is not started" test ! -e "$p/data/tolvek-saw"
check "run: ... and it ends non-zero" test "$status" = 1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
