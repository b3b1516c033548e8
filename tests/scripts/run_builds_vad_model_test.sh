#!/usr/bin/env bash
# What scripts/run builds gives a working Listen: building only its targets makes the speech
# detector's model where the built program looks for it (beside the program, under share/tolvek/),
# and an installation of that build installs the model too. Checked on the build graph of the tree
# the test runs in: `ninja -t commands` lists every command the targets need, built or not.
# Usage: run_builds_vad_model_test.sh <build dir>
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: $0 <build dir>}
status=0

resource=$(sed -n 's/.*kVadModelResource = "\([^"]*\)".*/\1/p' "$top/src/voice/pipeline/vad.hpp")
[ -n "$resource" ] || { echo "FAIL: the model's resource name is not in src/voice/pipeline/vad.hpp"; exit 1; }
model="$build/share/tolvek/$resource"

# Every `scripts/build dev <targets>` of scripts/run.
targets=$(sed -n 's/.*scripts\/build" dev \([^|]*\)||.*/\1/p' "$top/scripts/run" | tr -s ' \n' ' ')
case " $targets " in *" tolvek "*) ;; *) echo "FAIL: scripts/run builds no 'tolvek' (found: $targets)"; exit 1 ;; esac

# shellcheck disable=SC2086 # the targets are separate words
commands=$(ninja -C "$build" -t commands $targets) || { echo "FAIL: ninja could not list the commands of $targets"; exit 1; }
if ! grep -qF "$model" <<<"$commands"; then
  echo "FAIL: building $targets does not make $model"; status=1
fi
# The program on its own (`scripts/build dev tolvek`, a release build of it) as well.
if ! ninja -C "$build" -t commands tolvek | grep -qF "$model"; then
  echo "FAIL: building tolvek does not make $model"; status=1
fi
# `cmake --install` copies the model into <prefix>/share/tolvek/, where an installed program looks.
if ! grep -F "$(dirname "$resource")" "$build/cmake_install.cmake" | grep -qF "$(basename "$resource")"; then
  echo "FAIL: the installation does not hold $(basename "$resource")"; status=1
fi
exit $status
