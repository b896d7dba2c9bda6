#!/usr/bin/env bash
# The real web view under a virtual display loads the compiled-in page through app://, with its
# security policy, runs its scripts, sends app_ready through the message handler, takes its reply,
# and shows an event sent after it. Usage: page_loads_test.sh PROBE OUT_DIR
set -euo pipefail
probe=$1
out=$2
mkdir -p "$out"
rm -f "$out/probe.png" "$out/probe.log"
task='{"id":7,"kind":"extract","name":"probe-demo.zip","status":"running","done":40,"total":100,"files_done":1,"files_total":3,"speed":2048,"eta":3,"current":"a/b.txt","wrong_password":false,"error":null,"result":null,"dest":"/tmp","partial":false,"trashed":false,"can_trash":false}'
RAVELBOX_PROBE_SNAPSHOT="$out/probe.png" RAVELBOX_PROBE_EVENTS="task_update $task" \
  timeout 60 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$probe" >"$out/probe.log" 2>&1 &
pid=$!
for _ in $(seq 1 120); do
  if grep -q '^snapshot ' "$out/probe.log" 2>/dev/null; then break; fi
  sleep 0.5
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
grep -q '^command app_ready {}$' "$out/probe.log" || { echo "the page never sent app_ready"; cat "$out/probe.log"; exit 1; }
grep -q "^snapshot $out/probe.png$" "$out/probe.log" || { echo "no snapshot"; cat "$out/probe.log"; exit 1; }
# The event's task is drawn: its card's accent pixels differ from a blank page. A blank page is a
# single colour, so count the distinct colours of the snapshot.
python3 - "$out/probe.png" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, width = 8, b'', 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
colours = set(raw[i:i + 4] for i in range(1, min(len(raw), 400000), 4))
if len(colours) < 20:
    sys.exit(f'the page looks blank ({len(colours)} colours)')
PY
echo "page loaded, answered and drew the event"
