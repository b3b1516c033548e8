#!/usr/bin/env bash
# tools/check_error_codes.py: the real tree declares each error code once, and a code declared in two
# folders (in either spelling of a constant) is reported with both places.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
check="$top/tools/check_error_codes.py"
status=0
python3 "$check" "$top" || { echo "FAIL: the source tree declares an error code twice"; status=1; }

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/a" "$fixture/src/b"
echo 'inline constexpr std::string_view kAuthRequired = "AUTH_REQUIRED";' > "$fixture/src/a/codes.hpp"
echo 'constexpr const char* kAuth = "AUTH_REQUIRED";' > "$fixture/src/b/local.cpp"
echo 'inline constexpr std::string_view kMessage = "Not a code";' >> "$fixture/src/b/local.cpp"
out=$(python3 "$check" "$fixture")
if [ $? -ne 1 ] || [[ "$out" != *"AUTH_REQUIRED is declared 2 times"*"src/a/codes.hpp:1 kAuthRequired"*"src/b/local.cpp:1 kAuth"* ]]; then
  echo "FAIL: a code declared in two folders was not reported: $out"; status=1
fi
echo 'using base::kAuthRequired;' > "$fixture/src/b/local.cpp"
python3 "$check" "$fixture" >/dev/null || { echo "FAIL: a using-declaration counted as a second declaration"; status=1; }
exit $status
