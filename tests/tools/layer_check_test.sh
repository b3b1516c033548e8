#!/usr/bin/env bash
# tools/check_layers.py on made-up trees: a clean one passes; an include up a layer, one of another
# folder's internals, a stale exception and a rule naming a missing header each fail with a message
# naming the offence; a listed exception passes. Then the real tree passes.
set -uo pipefail
top=$1
check="$top/tools/check_layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree of three folders: low <- mid <- top (mid links low; top links mid), mid offering api.hpp.
make_tree() {
  local root=$1
  rm -rf "$root"
  mkdir -p "$root/src/low" "$root/src/mid" "$root/src/top" "$root/tools/layers"
  echo 'tolvek_library(NAME low DEPS fmt::fmt)' > "$root/src/low/CMakeLists.txt"
  printf 'tolvek_library(NAME mid\n  DEPS tolvek_low Boost::json)  # a comment (with parentheses)\n' > "$root/src/mid/CMakeLists.txt"
  echo 'tolvek_library(NAME top DEPS tolvek_mid)' > "$root/src/top/CMakeLists.txt"
  echo '#pragma once' > "$root/src/low/low.hpp"
  printf '#pragma once\n#include "low/low.hpp"\n' > "$root/src/mid/api.hpp"
  printf '#pragma once\n#include "mid/api.hpp"\n' > "$root/src/mid/inner.hpp"
  printf '#include "mid/inner.hpp"\n#include <vector>\n' > "$root/src/mid/inner.cpp"
  printf '#include "mid/api.hpp"\n#include "low/low.hpp"\n#include "generated/table.hpp"\n' > "$root/src/top/top.cpp"
  printf 'low *\nmid api.hpp  # the one public header\ntop\n' > "$root/tools/layers/public_headers.txt"
  echo '# none' > "$root/tools/layers/exceptions.txt"
}

# expect <case> <wanted exit code> <text the output must hold, or "">
expect() {
  local name=$1 want=$2 text=$3 output code
  output=$(python3 "$check" "$work/tree" 2>&1)
  code=$?
  if [ "$code" -ne "$want" ]; then
    echo "FAIL $name: exit $code, wanted $want; output:"; echo "$output"; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL $name: output lacks '$text':"; echo "$output"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

make_tree "$work/tree"
expect "a clean tree passes" 0 ""

make_tree "$work/tree"
echo '#include "mid/api.hpp"' >> "$work/tree/src/low/low.hpp"
expect "an include up a layer fails" 1 'src/low/low.hpp:2: #include "mid/api.hpp": tolvek_low does not link tolvek_mid'

make_tree "$work/tree"
echo '#include "mid/inner.hpp"' >> "$work/tree/src/top/top.cpp"
expect "another folder's internal header fails" 1 'src/top/top.cpp:4: #include "mid/inner.hpp": mid/inner.hpp is internal to src/mid'

echo 'top/top.cpp mid/inner.hpp  # to move behind mid/api.hpp' > "$work/tree/tools/layers/exceptions.txt"
expect "a listed exception passes" 0 ""

echo 'top/top.cpp mid/inner.hpp' > "$work/tree/tools/layers/exceptions.txt"
expect "an exception without a reason is a bad rule" 2 'exceptions.txt:1: expected'

make_tree "$work/tree"
echo 'top/top.cpp mid/inner.hpp  # gone already' > "$work/tree/tools/layers/exceptions.txt"
expect "a stale exception fails" 1 'top/top.cpp including mid/inner.hpp breaks no rule now'

make_tree "$work/tree"
echo 'mid api.hpp missing.hpp' > "$work/tree/tools/layers/public_headers.txt"
expect "a listed header that does not exist is a bad rule" 2 'no header src/mid/missing.hpp'

make_tree "$work/tree"
mkdir -p "$work/tree/src/extra"
echo 'tolvek_library(NAME extra DEPS tolvek_low)' > "$work/tree/src/extra/CMakeLists.txt"
expect "a folder without a public-header list is a bad rule" 2 'src/extra has no list of public headers'

# One folder, two libraries: the core may not include what the full library adds on top of it.
make_tree "$work/tree"
cat > "$work/tree/src/mid/CMakeLists.txt" <<'CMAKE'
tolvek_library(NAME mid_core SOURCES inner.cpp DEPS tolvek_low)
tolvek_library(NAME mid SOURCES extra.cpp DEPS tolvek_mid_core)
CMAKE
echo '#pragma once' > "$work/tree/src/mid/extra.hpp"
echo '#include "mid/extra.hpp"' > "$work/tree/src/mid/extra.cpp"
echo '#include "mid/extra.hpp"' >> "$work/tree/src/mid/inner.cpp"
expect "a core library including its own folder's upper library fails" 1 \
  'src/mid/inner.cpp:3: #include "mid/extra.hpp": tolvek_mid_core does not link tolvek_mid'

# The real tree.
if python3 "$check" "$top"; then echo "ok   the source tree passes"; else echo "FAIL the source tree"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
