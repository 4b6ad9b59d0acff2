#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh (CI runs it from scripts/test.sh):
#   - the program folder, the unit and the stand-in are where they belong, and no encoder library
#     lies where the program would load it;
#   - lintian reports no error;
#   - systemd-analyze accepts the unit;
#   - the program's --version is the package's version;
#   - the program folder, unpacked and made read-only, runs headless from there with its data in
#     another folder (--data-dir): it answers a ReadCard with "500", as it must without an encoder
#     library, writes its log there, opens the store there, and writes nothing beside itself.
#
#   scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb="$(realpath "${1:?package file}")"
fail() { echo "check-package: $*" >&2; exit 1; }

work="$(mktemp -d /tmp/doorlock-package-XXXXXX)"
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- contents"
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's#^\./##' >"$work/contents"
for path in opt/doorlock-interface/DoorlockInterface \
            opt/doorlock-interface/t307v9-helper \
            opt/doorlock-interface/pms-client \
            opt/doorlock-interface/db/Client-empty.db \
            opt/doorlock-interface/db/sqlite-schema.sql \
            opt/doorlock-interface/db/postgresql-schema.sql \
            opt/doorlock-interface/stand-in/libInterfaceT307V9.so \
            opt/doorlock-interface/stand-in/t307v9-sim \
            lib/systemd/system/doorlock-interface.service \
            usr/lib/doorlock-interface/initial-password \
            usr/share/doc/doorlock-interface/copyright; do
  grep -qxF "$path" "$work/contents" || fail "$path is missing from the package"
done
if grep -E '^opt/doorlock-interface/[^/]*\.so' "$work/contents"; then
  fail "a loadable library lies in the program folder"
fi
if grep -E '^opt/doorlock-interface/(Client\.db|Option\.ini|Install\.ini|[^/]*\.LOG)$' "$work/contents"; then
  fail "the package holds a file that an upgrade must keep"
fi

echo "--- lintian"
lintian --fail-on error "$deb" | tee "$work/lintian" || fail "lintian found errors"

echo "--- systemd-analyze verify"
dpkg-deb -x "$deb" "$work/root"
# The unit's program must exist and the standard targets be at hand: an alternate root with both.
mkdir -p "$work/root/lib/systemd/system"
cp -an /lib/systemd/system/. "$work/root/lib/systemd/system/"
systemd-analyze verify --man=no --root="$work/root" \
  "$work/root/lib/systemd/system/doorlock-interface.service" 2>"$work/verify" ||
  { cat "$work/verify" >&2; fail "systemd-analyze rejects the unit"; }
if [ -s "$work/verify" ]; then cat "$work/verify" >&2; fail "systemd-analyze warns about the unit"; fi

folder="$work/root/opt/doorlock-interface"
echo "--- --version"
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$folder/DoorlockInterface" --version)" = "DoorlockInterface $version" ] ||
  fail "the program's --version is not the package's $version"

echo "--- ReadCard from the unpacked program folder, its data in the folder --data-dir names"
# The program folder as installed: nobody's to write. The data folder as the package makes it:
# the empty store, and settings with port 0 (the system picks a free one, and the program names
# it once it listens).
data="$work/data"
mkdir -p "$data"
cp "$folder/db/Client-empty.db" "$data/Client.db"
printf '[SysOption]\r\nDoorlockPortNo=0\r\n' >"$data/Option.ini"
chmod -R a-w "$folder"
find "$folder" -printf '%P %s %T@\n' | sort >"$work/folder-before"
"$folder/DoorlockInterface" --headless --data-dir "$data" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!
port=""
for _ in $(seq 300); do
  port="$(sed -n 's/^监听端口: \([0-9][0-9]*\)\r\{0,1\}$/\1/p' "$work/stdout" | head -n 1)"
  [ -n "$port" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/stdout" "$work/stderr" >&2; fail "the program never said where it listens"; }
status=0
"$folder/pms-client" --port "$port" --timeout 10 read >"$work/response" || status=$?
cat "$work/response"
[ "$status" -eq 1 ] || fail "pms-client ended with $status, expected 1 (result 500)"
grep -q '<ResultCode>500</ResultCode>' "$work/response" || fail "no ResultCode 500 in the answer"
kill -TERM "$program_pid"
code=0
wait "$program_pid" || code=$?
program_pid=""
[ "$code" -eq 0 ] || fail "the program ended with $code after SIGTERM"
find "$folder" -printf '%P %s %T@\n' | sort >"$work/folder-after"
cmp -s "$work/folder-before" "$work/folder-after" ||
  { diff "$work/folder-before" "$work/folder-after" >&2; fail "the program wrote into its program folder"; }
ls "$data"/[0-9]*.LOG >/dev/null 2>&1 || fail "no daily log in the data folder"
# The log is in code page 936: the store's name without its "missing" text means it was opened.
iconv -f CP936 -t UTF-8 "$data"/[0-9]*.LOG >"$work/log"
if grep -q '数据库' "$work/log"; then cat "$work/log" >&2; fail "the store in the data folder was not opened"; fi
echo "package checks passed: $deb"
