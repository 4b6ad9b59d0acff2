#!/usr/bin/env bash
# How a backlog of pending records affects the requests that come while it is saved: the program
# starts with N pending lines and its Client.db locked by another connection, so they wait; then
# the lock goes, and ReadCard and IssueCard requests are timed while the store thread saves the
# backlog. Prints each request's answer time and the time the last pending line was saved.
#   bench/run-backlog.sh [N]      (default 5000; run from the repository, after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
lines="${1:-5000}"
work="$(mktemp -d /tmp/doorlock-backlog-XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r build/bin/. "$work/"
printf '[SysOption]\r\nDoorlockPortNo=0\r\nSaveDoorlockRecord=1\r\n' > "$work/Option.ini"
python3 - "$work" "$lines" <<'PY'
import json, sys
work, n = sys.argv[1], int(sys.argv[2])
with open(f"{work}/PendingRecords.jsonl", "w") as f:
    for i in range(n):
        f.write(json.dumps({"Id": f"b-{i}", "Record": {
            "RegisterId": f"R{i}", "CardNo": "1", "RoomNo": "000101", "CardType": 1,
            "LastCheckInTime": "2026-12-16T09:45:00.000", "CheckInTime": "2026-12-16T09:30:00.000",
            "CheckOutTime": "2026-12-18T12:00:00.000", "IsCopy": False, "GuestName": "g",
            "OpratingTime": "2026-12-16T10:00:00.000"}}, separators=(",", ":")) + "\n")
PY
python3 - "$work" <<'PY' &
import sqlite3, sys, time, os
db = sqlite3.connect(f"{sys.argv[1]}/Client.db", isolation_level=None)
db.execute("begin exclusive")
open(f"{sys.argv[1]}/locked", "w").close()
while not os.path.exists(f"{sys.argv[1]}/release"): time.sleep(0.01)
db.execute("commit")
PY
while [ ! -e "$work/locked" ]; do sleep 0.05; done
"$work/DoorlockInterface" --headless > "$work/out.txt" 2>&1 &
until grep -q '监听端口: ' "$work/out.txt"; do sleep 0.05; done
port="$(sed -n 's/^监听端口: //p' "$work/out.txt")"
echo "pending at start: $lines lines; listening on $port"
touch "$work/release"
python3 - "$port" "$work" <<'PY'
import socket, sys, time, os
port, work = int(sys.argv[1]), sys.argv[2]
def ask(xml):
    t = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port)); s.sendall(xml.encode() + b"\0")
    data = b""
    while True:
        c = s.recv(4096)
        if not c: break
        data += c
    s.close()
    return (time.perf_counter() - t) * 1000, data
issue = ('<DoorRequest type="IssueCard"><Id>x</Id><RegisterId>NEW</RegisterId><Building>00</Building>'
         '<Floor>01</Floor><Room>0101</Room><Guest>G</Guest><InDate>2026-12-17</InDate><InTime>14:00</InTime>'
         '<OutDate>2026-12-19</OutDate><OutTime>12:00</OutTime><IsCopy>0</IsCopy></DoorRequest>')
start = time.perf_counter()
times = []
ms, a = ask(issue); print(f"IssueCard during the save: {ms:.1f} ms, {'200' if b'>200<' in a else a[:80]}")
while os.path.exists(f"{work}/PendingRecords.jsonl") and time.perf_counter() - start < 60:
    ms, a = ask('<Request type="ReadCard"/>'); times.append(ms)
done = (time.perf_counter() - start) * 1000
times.sort()
if times:
    print(f"ReadCard during the save: {len(times)} requests, median {times[len(times)//2]:.2f} ms, max {times[-1]:.2f} ms")
print(f"backlog saved {done:.0f} ms after the lock went (the store retries 2 s after its failed start-up save)")
after = []
for _ in range(50): after.append(ask('<Request type="ReadCard"/>')[0])
after.sort(); print(f"ReadCard afterwards: median {after[25]:.2f} ms, max {after[-1]:.2f} ms")
PY
