#!/usr/bin/env bash
# Makes the six Listen demo recordings the front end ships under /listen-demo/, and their
# provenance.json, from text alone: espeak-ng speaks each question, sox brings it to 16 kHz mono
# 16-bit PCM, sets its peak, fits it to the file's length and appends one second of digital silence.
# No recording of a person is involved. Re-running it gives the same files for the same espeak-ng
# and sox versions.
#
#   tools/make_demo_audio.sh [output folder]     (default: frontend/public/listen-demo)
set -euo pipefail

out="${1:-$(dirname "$0")/../frontend/public/listen-demo}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in espeak-ng sox python3; do
  command -v "$tool" >/dev/null || { echo "make_demo_audio: $tool is needed" >&2; exit 1; }
done

# name|espeak-ng voice|total samples (speech + 1 s of silence, a multiple of 800)|text
clips=(
  "en-introduction|en-us|79200|Could you briefly introduce yourself and tell me about your most recent role?"
  "en-priorities|en-us|88000|How do you decide what to work on first when several urgent tasks arrive at once?"
  "en-feedback|en-us|70400|Tell me about a time you received critical feedback. What did you do?"
  "ru-introduction|ru|96000|Расскажите, пожалуйста, коротко о себе и о вашей последней работе."
  "ru-priorities|ru|96800|Как вы решаете, чем заняться в первую очередь, если срочных задач несколько?"
  "ru-feedback|ru|94400|Расскажите о случае, когда вы получили критику. Что вы сделали?"
)

rate=16000
silence=16000
peak_db=-4 # between -9.5 and -3.2 dBFS

: >"$work/texts"
for clip in "${clips[@]}"; do
  IFS='|' read -r name voice total text <<<"$clip"
  printf '%s.wav\t%s\n' "$name" "$text" >>"$work/texts"
  speech=$((total - silence))
  espeak-ng -v "$voice" -s 150 -w "$work/$name.raw.wav" "$text"
  # 16 kHz, mono, 16-bit; no dither, so the output depends on the input alone.
  sox -D "$work/$name.raw.wav" -r "$rate" -c 1 -b 16 -e signed-integer "$work/$name.16k.wav" \
    silence 1 0.01 0.1% reverse silence 1 0.01 0.1% reverse
  have=$(sox --i -s "$work/$name.16k.wav")
  if ((have > speech)); then
    # Too long: speak a little faster (tempo keeps the pitch), then cut any rounding excess.
    factor=$(python3 -c "print(f'{$have / $speech + 0.002:.4f}')")
    sox -D "$work/$name.16k.wav" "$work/$name.fit.wav" tempo -s "$factor"
  else
    cp "$work/$name.16k.wav" "$work/$name.fit.wav"
  fi
  have=$(sox --i -s "$work/$name.fit.wav")
  pad=$((total - have))
  sox -D "$work/$name.fit.wav" "$work/$name.norm.wav" gain -n "$peak_db"
  sox -V1 -D "$work/$name.norm.wav" -t wavpcm "$out/$name.wav" trim 0 "${speech}s" pad 0 "$((pad > silence ? pad : silence))s" \
    trim 0 "${total}s"
done

# Checks the files against their description and writes the manifest with their digests.
python3 - "$out" "$work/texts" <<'PY'
import hashlib, json, math, struct, sys, os
out = sys.argv[1]
texts = dict(line.rstrip("\n").split("\t", 1) for line in open(sys.argv[2], encoding="utf-8"))
names = ["en-introduction", "en-priorities", "en-feedback", "ru-introduction", "ru-priorities", "ru-feedback"]
totals = {"en-introduction": 79200, "en-priorities": 88000, "en-feedback": 70400,
          "ru-introduction": 96000, "ru-priorities": 96800, "ru-feedback": 94400}
files = {}
for name in names:
    data = open(os.path.join(out, name + ".wav"), "rb").read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE" and data[12:16] == b"fmt ", name
    assert struct.unpack("<I", data[16:20])[0] == 16, name
    tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", data[20:36])
    assert (tag, channels, rate, byte_rate, align, bits) == (1, 1, 16000, 32000, 2, 16), name
    assert data[36:40] == b"data", name
    size = struct.unpack("<I", data[40:44])[0]
    assert size == len(data) - 44 == 2 * totals[name], (name, size)
    samples = struct.unpack("<%dh" % (size // 2), data[44:])
    assert all(s == 0 for s in samples[-16000:]), name
    peak = max(abs(s) for s in samples)
    db = 20 * math.log10(peak / 32768)
    assert -9.5 <= db <= -3.2, (name, db)
    files[name + ".wav"] = hashlib.sha256(data).hexdigest()
manifest = {
    "provider": "espeak-ng",
    "model": "espeak-ng 1.51 formant synthesis, resampled and levelled with SoX 14.4.2",
    "voice": "en-us for the en- files, ru for the ru- files",
    "made_by": "tools/make_demo_audio.sh: synthesised from text; no recording of a person",
    "files": files,
    "texts": {name: texts[name] for name in files},
}
with open(os.path.join(out, "provenance.json"), "w") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY
echo "make_demo_audio: wrote six recordings and provenance.json to $out"
