#!/usr/bin/env bash
# tools/check_layers.py on made-up trees: a clean one passes; each kind of offence (an include up a
# layer, also through an umbrella header, by "../" or in angle brackets; another folder's internal
# header; a DEPS edge up or across the layers, a cycle; a header of no library or of two; a stale
# table of edges; a stale exception; an include up the ranked parts of one library, or a file in none
# of them) fails with a line naming it, and a bad rule file is told apart.
# --write-docs brings the table back. Then the real tree passes.
set -uo pipefail
top=$1
check="$top/tools/check_layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
tree=$work/tree

# The table of edges the fixture's DEPS make, as the document holds it.
table='0  low  nothing of ours
1  mid  low
2  top  mid'

# A tree of three folders in three layers: low <- mid <- top (mid links low; top links mid). mid offers
# api.hpp, an umbrella over its internal inner.hpp.
make_tree() {
  rm -rf "$tree"
  mkdir -p "$tree/src/low" "$tree/src/mid" "$tree/src/top" "$tree/tools/layers" "$tree/docs"
  echo 'tolvek_library(NAME low DEPS fmt::fmt)' > "$tree/src/low/CMakeLists.txt"
  printf 'tolvek_library(NAME mid\n  DEPS tolvek_low Boost::json)  # a comment (with parentheses)\n' > "$tree/src/mid/CMakeLists.txt"
  echo 'tolvek_library(NAME top DEPS tolvek_mid)' > "$tree/src/top/CMakeLists.txt"
  echo '#pragma once' > "$tree/src/low/low.hpp"
  printf '#pragma once\n#include "low/low.hpp"\n#include "mid/inner.hpp"\n' > "$tree/src/mid/api.hpp"
  echo '#pragma once' > "$tree/src/mid/helper.hpp"
  printf '#pragma once\n#include "helper.hpp"\n' > "$tree/src/mid/inner.hpp"  # found beside it
  printf '#include "mid/inner.hpp"\n#include <vector>\n' > "$tree/src/mid/inner.cpp"
  printf '#include "mid/api.hpp"\n#include "../low/low.hpp"\n#include "generated/table.hpp"\n' > "$tree/src/top/top.cpp"
  printf 'low *\nmid api.hpp  # the one public header\ntop\n' > "$tree/tools/layers/public_headers.txt"
  printf '# lowest first\nlow\nmid\ntop\n' > "$tree/tools/layers/ranks.txt"
  echo '# none' > "$tree/tools/layers/exceptions.txt"
  echo '# none' > "$tree/tools/layers/parts.txt"
  printf '# Layers\n\n## The allowed edges (from the DEPS lists)\n\n```\n%s\n```\n\n## Next\n\nMore text.\n' "$table" \
    > "$tree/docs/layers.md"
}

# expect <case> <wanted exit code> <text the output must hold, or "">
expect() {
  local name=$1 want=$2 text=$3 output code
  output=$(python3 "$check" "$tree" 2>&1)
  code=$?
  if [ "$code" -ne "$want" ]; then
    echo "FAIL $name: exit $code, wanted $want; output:"; echo "$output"; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL $name: output lacks '$text':"; echo "$output"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

make_tree
expect "a clean tree passes (internals through an umbrella, \"../\" down, a header beside its includer)" 0 ""

# Includes, in every spelling.
make_tree
echo '#include "mid/api.hpp"' >> "$tree/src/low/low.hpp"
expect "an include of an upper layer's umbrella header fails" 1 \
  'src/low/low.hpp:2: #include "mid/api.hpp": tolvek_low does not link tolvek_mid (up a layer or across)'

make_tree
echo '#include "../mid/api.hpp"' > "$tree/src/low/low.cpp"
expect "a \"../\" include up a layer fails" 1 'src/low/low.cpp:1: #include "../mid/api.hpp": tolvek_low does not link tolvek_mid'

make_tree
echo '#include "../../outside.hpp"' >> "$tree/src/top/top.cpp"
echo '#pragma once' > "$tree/outside.hpp"
expect "a \"../\" include out of src/ fails" 1 'src/top/top.cpp:4: #include "../../outside.hpp": reaches outside src/'

make_tree
echo '#include <mid/api.hpp>' >> "$tree/src/top/top.cpp"
expect "an angle-bracket include of our own header fails" 1 \
  'src/top/top.cpp:4: #include <mid/api.hpp>: our own header in angle brackets; write #include "mid/api.hpp"'

make_tree
echo '#include "mid/inner.hpp"' >> "$tree/src/top/top.cpp"
expect "another folder's internal header fails" 1 'src/top/top.cpp:4: #include "mid/inner.hpp": mid/inner.hpp is internal to src/mid'

echo 'top/top.cpp mid/inner.hpp  # to move behind mid/api.hpp' > "$tree/tools/layers/exceptions.txt"
expect "a listed exception passes" 0 ""

echo 'top/top.cpp mid/inner.hpp' > "$tree/tools/layers/exceptions.txt"
expect "an exception without a reason is a bad rule" 2 'exceptions.txt:1: expected'

make_tree
echo 'top/top.cpp mid/inner.hpp  # gone already' > "$tree/tools/layers/exceptions.txt"
expect "a stale exception fails" 1 'top/top.cpp including mid/inner.hpp breaks no rule now'

# The DEPS against the layers. A fourth folder that nobody links, so that its edge closes no cycle.
for side in above beside; do
  make_tree
  mkdir -p "$tree/src/side"
  echo 'tolvek_library(NAME side DEPS tolvek_mid)' > "$tree/src/side/CMakeLists.txt"
  echo 'side *' >> "$tree/tools/layers/public_headers.txt"
  if [ "$side" = above ]; then layers='low side\nmid\ntop\n' layer=0; else layers='low\nmid side\ntop\n' layer=1; fi
  printf "$layers" > "$tree/tools/layers/ranks.txt"
  expect "a DEPS edge to a library $side it fails" 1 \
    "src/side/CMakeLists.txt:1: tolvek_side (layer $layer) links tolvek_mid (layer 1), which is $side it"
done

make_tree
echo 'tolvek_library(NAME low DEPS tolvek_top)' > "$tree/src/low/CMakeLists.txt"
expect "a cycle of DEPS fails, naming the edge that closes it" 1 \
  'src/mid/CMakeLists.txt:2: tolvek_mid links tolvek_low, closing a cycle: tolvek_low -> tolvek_top -> tolvek_mid -> tolvek_low'

make_tree
printf 'low\nmid\n' > "$tree/tools/layers/ranks.txt"
expect "a library in no layer is a bad rule" 2 'ranks.txt: tolvek_top (src/top/CMakeLists.txt:1) is in no layer'

make_tree
printf 'low\nmid\ntop nothing\n' > "$tree/tools/layers/ranks.txt"
expect "a layer naming no library is a bad rule" 2 'ranks.txt:3: no library tolvek_nothing under src/'

# The document's table of edges.
make_tree
echo 'tolvek_library(NAME top DEPS tolvek_low tolvek_mid)' > "$tree/src/top/CMakeLists.txt"
expect "a table of edges that differs from the DEPS fails" 1 'docs/layers.md:6: the table of allowed edges differs from the DEPS'
expect "the difference is shown" 1 '+2  top  low, mid'
if python3 "$check" --write-docs "$tree" && python3 "$check" "$tree" && grep -qxF '2  top  low, mid' "$tree/docs/layers.md" \
    && grep -qxF 'More text.' "$tree/docs/layers.md"; then
  echo "ok   --write-docs writes the table and leaves the rest"
else
  echo "FAIL --write-docs"; cat "$tree/docs/layers.md"; failures=$((failures + 1))
fi

make_tree
printf '# Layers\n\nNo table.\n' > "$tree/docs/layers.md"
expect "a document without the table is a bad rule" 2 'docs/layers.md: no fenced table under "## The allowed edges"'

# Rule files naming what does not exist.
make_tree
echo 'mid api.hpp missing.hpp' > "$tree/tools/layers/public_headers.txt"
expect "a listed header that does not exist is a bad rule" 2 'no header src/mid/missing.hpp'

make_tree
mkdir -p "$tree/src/extra"
echo 'tolvek_library(NAME extra DEPS tolvek_low)' > "$tree/src/extra/CMakeLists.txt"
echo 'extra' >> "$tree/tools/layers/ranks.txt"
expect "a folder without a public-header list is a bad rule" 2 'src/extra has no list of public headers'

# One folder, two libraries: the core may not include what the full library adds on top of it, and
# every header belongs to exactly one of them.
split_mid() {
  make_tree
  cat > "$tree/src/mid/CMakeLists.txt" <<'CMAKE'
tolvek_library(NAME mid_core SOURCES inner.cpp helper.hpp DEPS tolvek_low)
tolvek_library(NAME mid SOURCES extra.cpp api.hpp DEPS tolvek_mid_core)
CMAKE
  printf 'low\nmid_core\nmid\ntop\n' > "$tree/tools/layers/ranks.txt"
  printf '0  low       nothing of ours\n1  mid_core  low\n2  mid       mid_core\n3  top       mid' > "$work/table"
  printf '# Layers\n\n## The allowed edges (from the DEPS lists)\n\n```\n%s\n```\n' "$(cat "$work/table")" > "$tree/docs/layers.md"
  echo '#pragma once' > "$tree/src/mid/extra.hpp"
  echo '#include "mid/extra.hpp"' > "$tree/src/mid/extra.cpp"
}
split_mid
expect "a folder of two libraries with every header in one passes" 0 ""

split_mid
echo '#include "mid/extra.hpp"' >> "$tree/src/mid/inner.cpp"
expect "a core library including its own folder's upper library fails" 1 \
  'src/mid/inner.cpp:3: #include "mid/extra.hpp": tolvek_mid_core does not link tolvek_mid'

split_mid
echo '#pragma once' > "$tree/src/mid/orphan.hpp"
expect "a header of no library fails" 1 'src/mid/orphan.hpp: a header of no library'
rm "$tree/src/mid/orphan.hpp"
echo '#pragma once' > "$tree/src/loose.hpp"
expect "a header outside every library's folder fails" 1 'src/loose.hpp: a header of no library'

split_mid
sed -i 's/SOURCES extra.cpp api.hpp/SOURCES extra.cpp api.hpp helper.hpp/' "$tree/src/mid/CMakeLists.txt"
expect "a header of two libraries fails" 1 'src/mid/helper.hpp: a header of tolvek_mid and tolvek_mid_core'

# One library in ranked parts: top's files live in top/base (below) and top/upper (above).
parted_top() {
  make_tree
  mkdir -p "$tree/src/top/base" "$tree/src/top/upper"
  echo 'top base upper  # lowest first' > "$tree/tools/layers/parts.txt"
  echo '#pragma once' > "$tree/src/top/base/b.hpp"
  printf '#pragma once
#include "top/base/b.hpp"
' > "$tree/src/top/upper/u.hpp"
  printf '#include "top/upper/u.hpp"
#include "mid/api.hpp"
' > "$tree/src/top/upper/u.cpp"
  mv "$tree/src/top/top.cpp" "$tree/src/top/upper/top.cpp"
  sed -i 's|"../low/low.hpp"|"../../low/low.hpp"|' "$tree/src/top/upper/top.cpp"
}
parted_top
expect "a library in ranked parts including downwards passes" 0 ""

parted_top
echo '#include "top/upper/u.hpp"' >> "$tree/src/top/base/b.hpp"
expect "an include from a lower part up into a higher one fails" 1 \
  'src/top/base/b.hpp:2: #include "top/upper/u.hpp": top/upper/u.hpp is in src/top/upper, above src/top/base'
echo 'top/base/b.hpp top/upper/u.hpp  # to go through a slot' > "$tree/tools/layers/exceptions.txt"
expect "a listed exception to the parts passes" 0 ""

parted_top
printf '#include "../upper/u.hpp"
' > "$tree/src/top/base/b.cpp"
expect "a \"../\" include up into a higher part fails" 1 \
  'src/top/base/b.cpp:1: #include "../upper/u.hpp": top/upper/u.hpp is in src/top/upper, above src/top/base'

parted_top
echo '#include "top/base/b.hpp"' > "$tree/src/top/loose.cpp"
expect "a file in none of the parts fails" 1 'src/top/loose.cpp: in none of the parts of src/top'

parted_top
echo 'top base upper nothing' > "$tree/tools/layers/parts.txt"
expect "a part that is no folder is a bad rule" 2 'parts.txt:1: no folder src/top/nothing'

# The real tree, and a copy of it whose speech pipeline reaches up into the session and the coordinator.
if python3 "$check" "$top"; then echo "ok   the source tree passes"; else echo "FAIL the source tree"; failures=$((failures + 1)); fi
tree=$work/real
mkdir -p "$tree/tools"
cp -r "$top/src" "$top/docs" "$tree/" && cp -r "$top/tools/layers" "$tree/tools/"
printf '#include "voice/session/voice_store.hpp"\n#include "voice/coordinator/transcript_store.hpp"\n' \
  >> "$tree/src/voice/pipeline/segmenter.cpp"
lines=$(wc -l < "$tree/src/voice/pipeline/segmenter.cpp")
expect "the speech pipeline may not include the Listen session" 1 \
  "src/voice/pipeline/segmenter.cpp:$((lines - 1)): #include \"voice/session/voice_store.hpp\": voice/session/voice_store.hpp is in src/voice/session, above src/voice/pipeline"
expect "the speech pipeline may not include the coordinator" 1 \
  "src/voice/pipeline/segmenter.cpp:$lines: #include \"voice/coordinator/transcript_store.hpp\": voice/coordinator/transcript_store.hpp is in src/voice/coordinator, above src/voice/pipeline"
[ "$failures" -eq 0 ]
