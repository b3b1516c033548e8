#!/usr/bin/env bash
# tools/check_co_await.py: the real tree awaits no freshly made awaitable inside a condition, and the
# check tells that form from the safe ones (a named awaitable, a declaration, a statement after the if).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
check="$top/tools/check_co_await.py"
status=0
python3 "$check" "$top" || { echo "FAIL: the source tree awaits a temporary inside a condition"; status=1; }

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/a"
cat > "$fixture/src/a/bad.cpp" <<'CPP'
  if (!co_await flag.changed()) co_return;
  while (co_await pending(1) && more) {}
CPP
cat > "$fixture/src/a/good.cpp" <<'CPP'
  if (!co_await std::move(changing)) co_return;
  while (auto item = co_await stream.next()) {}
  if (sleep) co_await sleep(delay);
  auto value = co_await fetch(); // if (co_await x())
CPP
out=$(python3 "$check" "$fixture")
if [ $? -ne 1 ] || [[ "$out" != *"src/a/bad.cpp:1:"*"src/a/bad.cpp:2:"* ]] || [[ "$out" == *good.cpp* ]]; then
  echo "FAIL: the check did not tell the unsafe conditions from the safe forms: $out"; status=1
fi
exit $status
