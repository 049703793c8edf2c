#!/usr/bin/env bash
# Renders through Ardour 7 headless: its Lua session tool (ardour7-lua) on the dummy backend
# ("None (Dummy)", device "Sine Wave") creates a session with a stereo track, puts Ostrel3.so on
# it and records the backend's sine for a few seconds. The saved session then gets, as the
# plug-in's stored chunk, the chunk that selects the bundled demo (location 1), the way a
# reopened session restores it; ardour7-export reloads the session and exports the master bus.
# Checks: the export is not silent; it is the plug-in's output (it matches ostrel-render of the
# recorded take on the same program, aligned: Ardour compensates the reported latency); and it
# is not the dry take.
#
# usage: tools/ardour-render.sh [BUILD_DIR]   (default build; uses BUILD_DIR/vst and
#        BUILD_DIR/tools/ostrel-render)
# Exit status 0: passed; 1: a check failed; 77: Ardour's tools are not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
lua=${ARDOUR_LUA:-/usr/bin/ardour7-lua}
export_tool=${ARDOUR_EXPORT:-/usr/bin/ardour7-export}
scanner=${ARDOUR_VST_SCANNER:-/usr/lib/ardour7/ardour-vst-scanner}
for tool in "$lua" "$export_tool" "$scanner"; do
  [ -x "$tool" ] || { echo "ardour-render: $tool is missing (package ardour)"; exit 77; }
done
for f in "$build/vst/Ostrel3.so" "$build/vst/data/SETUP/ROM.XML" "$build/tools/ostrel-render"; do
  [ -e "$f" ] || { echo "ardour-render: $f is missing (build Ostrel3 ostrel_bundle ostrel-render)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-ardour.XXXXXX")
[ -n "${OSTREL_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# Ardour's caches, settings and plug-in path stay inside the work folder.
mkdir -p "$work/vst" "$work/cache" "$work/config" "$work/data" "$work/home"
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  HOME=$work/home LXVST_PATH=$work/vst
cp -r "$build/vst/Ostrel3.so" "$build/vst/Ostrel3.xml" "$build/vst/data" "$work/vst/"
# The scanner's cache entry must be newer than the plug-in file, or Ardour leaves it out.
touch -d '-1 minute' "$work/vst/Ostrel3.so"
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  timeout 120 "$scanner" -f "$work/vst/Ostrel3.so" >"$work/scan.log" 2>&1 ||
  { echo "FAIL: Ardour's scanner"; cat "$work/scan.log"; exit 1; }

cat >"$work/record.lua" <<EOF
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_device_name("Sine Wave")
assert(AudioEngine:start(false) == 0, "engine did not start")
local s = create_session("$work/sess", "sess", 44100)
assert(s, "no session")
local t = s:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                            ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "Ostrel3", ARDOUR.PluginType.LXVST, "")
assert(not p:isnil(), "Ostrel3 not found")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(4000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
s:save_state("", false, false, false, false, false)
close_session()
print("recorded")
EOF
timeout 180 "$lua" "$work/record.lua" >"$work/record.log" 2>&1 && grep -qx recorded "$work/record.log" ||
  { echo "FAIL: ardour7-lua did not record the session"; cat "$work/record.log"; exit 1; }

python3 - "$work" <<'EOF' || { echo "FAIL: could not set the chunk in the session"; exit 1; }
import base64, re, sys
path = sys.argv[1] + "/sess/sess.ardour"
text = open(path).read()
chunk = base64.b64encode(b"<SETUP><SELECTEDPROGRAM> 1 </SELECTEDPROGRAM></SETUP>\0").decode()
text, n = re.subn(r'(<chunk program="0">)[^<]*(</chunk>)', lambda m: m.group(1) + chunk + m.group(2), text)
open(path, "w").write(text)
sys.exit(0 if n == 1 else 1)
EOF

timeout 300 "$export_tool" -b 24 -o "$work/export.wav" "$work/sess" sess >"$work/export.log" 2>&1 &&
  [ -s "$work/export.wav" ] || { echo "FAIL: ardour7-export"; cat "$work/export.log"; exit 1; }

# WAV reading and writing for the checks (PCM 16/24/32 and IEEE float).
cat >"$work/wav.py" <<'EOF'
import struct

def read_wav(path):  # (rate, list of channels)
    b = open(path, "rb").read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if cid == b"fmt ": fmt = b[pos + 8:pos + 8 + size]
        elif cid == b"data": data = b[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, ch, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if tag == 0xFFFE: tag = struct.unpack("<H", fmt[24:26])[0]
    w = bits // 8
    n = len(data) // (w * ch)
    if tag == 3:
        v = struct.unpack("<%d%s" % (n * ch, "f" if w == 4 else "d"), data[:n * ch * w])
    elif w == 3:
        v = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0
             for i in range(0, n * ch * 3, 3)]
    else:
        v = [s / float(1 << (bits - 1))
             for s in struct.unpack("<%d%s" % (n * ch, "h" if w == 2 else "i"), data[:n * ch * w])]
    return rate, [list(v[c::ch]) for c in range(ch)]

def write_float_wav(path, rate, chans):
    n = len(chans[0])
    data = struct.pack("<%df" % (n * len(chans)),
                       *[chans[c][i] for i in range(n) for c in range(len(chans))])
    fmt = struct.pack("<HHIIHH", 3, len(chans), rate, rate * 4 * len(chans), 4 * len(chans), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)
EOF

# The recorded take (one file per channel) as one stereo file, rendered by ostrel-render on the
# same program with the latency removed.
PYTHONPATH=$work python3 - "$work" <<'EOF' || { echo "FAIL: no recorded take"; exit 1; }
import glob, sys
from wav import read_wav, write_float_wav
work = sys.argv[1]
takes = sorted(glob.glob(work + "/sess/interchange/sess/audiofiles/*.wav"))
if len(takes) != 2: sys.exit(1)
rate, left = read_wav(takes[0])
_, right = read_wav(takes[1])
write_float_wav(work + "/take.wav", rate, [left[0], right[0]])
EOF
"$build/tools/ostrel-render" --plugin "$work/vst/Ostrel3.so" --program 1 --input "$work/take.wav" \
  --output "$work/render.wav" --quiet >"$work/render.log" 2>&1 ||
  { echo "FAIL: ostrel-render of the take"; cat "$work/render.log"; exit 1; }

# Over one second in the middle (the follower settled), per channel: the energy left after the
# best scaled fit (1 - correlation^2) of the export by the render, both aligned at sample 0, and
# by the dry take. The fit to the render is close but not exact: Ardour runs the plug-in from
# before the export (session load, pre-roll), so its program ticks fall on other samples of the
# take and the level-dependent kernels blend at other moments (seen: 3e-7 .. 1.3e-6). The dry
# sine misses the harmonics the demo adds (seen: 2.5e-4).
PYTHONPATH=$work python3 - "$work" <<'EOF'
import math, sys
from wav import read_wav
work = sys.argv[1]
_, out = read_wav(work + "/export.wav")
_, ref = read_wav(work + "/render.wav")
_, dry = read_wav(work + "/take.wav")

def residual(a, b, start, n):
    sab = saa = sbb = 0.0
    for t in range(start, start + n):
        sab += a[t] * b[t]; saa += a[t] * a[t]; sbb += b[t] * b[t]
    return 1.0 - sab * sab / (saa * sbb) if saa > 0 and sbb > 0 else 1.0

n = 44100
start = min(len(out[0]), len(ref[0]), len(dry[0])) // 2 - n // 2
failed = 0
for c in range(2):
    rms = math.sqrt(sum(v * v for v in out[c][start:start + n]) / n)
    wet, plain = residual(out[c], ref[c], start, n), residual(out[c], dry[c], start, n)
    ok = rms > 0.01 and wet < 2e-5 and plain > 10 * wet
    failed += not ok
    print("%s: channel %d: rms %.4f, left after fitting the plug-in's render %.3g, the dry take %.3g"
          % ("PASS" if ok else "FAIL", c + 1, rms, wet, plain))
sys.exit(1 if failed else 0)
EOF
echo "ardour-render: the export is the plug-in's output"
