#!/usr/bin/env bash
# Checks the Debian packages made by scripts/package.sh (CI runs it from scripts/test.sh):
#   - each package holds what belongs to it: the service package the headless program, the
#     helper, the tools, the stand-in and the unit; the gui package the windowed program; no
#     encoder library lies where the program would load it, no file an upgrade must keep, and
#     no /opt of its own;
#   - the service package depends on no desktop library, and the gui package on the service
#     package of its own version;
#   - every file under /opt/doorlock-interface is root's and nobody else may write it;
#   - lintian reports no error;
#   - systemd-analyze accepts the unit and scores its exposure at 2.0 or less, with the
#     encoders' devices and the address families the program needs still allowed, and the unit
#     is Type=notify with its watchdog;
#   - the first Option.ini listens on 127.0.0.1 alone, keeps card records, and says in comments
#     how to open it to the PMS;
#   - every program's and tool's --version is the packages' version;
#   - the service's program is on PATH in /usr/sbin and the tools in /usr/bin (links into the
#     program folder), each with its man page (section 8, 1); the gui package has a desktop entry
#     that desktop-file-validate accepts;
#   - the figures for README, with the day they were measured: each package's installed size and
#     the unit's exposure score;
#   - the initial password goes to a file for root alone, the output names that file and not the
#     password, and a password change removes the file;
#   - the program folder, unpacked and made read-only, runs the unit's program headless from there
#     with its data in another folder (--data-dir) and the first Option.ini: it says it accepts
#     connections from this machine alone, answers a ReadCard with "500", as it must
#     without an encoder library, writes its log there, opens the store there, and writes nothing
#     beside itself.
#
#   scripts/check-package.sh SERVICE.deb GUI.deb
set -euo pipefail
deb="$(realpath "${1:?service package file}")"
gui_deb="$(realpath "${2:?gui package file}")"
fail() { echo "check-package: $*" >&2; exit 1; }

work="$(mktemp -d /tmp/doorlock-package-XXXXXX)"
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The paths a package holds, without the leading "./", one a line; directories end with "/".
contents() { dpkg-deb --contents "$1" | awk '{ print $6 }' | sed 's#^\./##'; }

echo "--- contents"
contents "$deb" >"$work/contents"
contents "$gui_deb" >"$work/gui-contents"
for path in opt/doorlock-interface/doorlock-interfaced \
            opt/doorlock-interface/t307v9-helper \
            opt/doorlock-interface/pms-client \
            opt/doorlock-interface/fias-pms \
            usr/sbin/doorlock-interfaced \
            usr/bin/pms-client \
            usr/bin/fias-pms \
            usr/share/man/man8/doorlock-interfaced.8.gz \
            usr/share/man/man1/pms-client.1.gz \
            usr/share/man/man1/fias-pms.1.gz \
            opt/doorlock-interface/db/Client-empty.db \
            opt/doorlock-interface/db/sqlite-schema.sql \
            opt/doorlock-interface/db/postgresql-schema.sql \
            opt/doorlock-interface/stand-in/libInterfaceT307V9.so \
            opt/doorlock-interface/stand-in/t307v9-sim \
            opt/doorlock-interface/windows/x64/t307v9-helper.exe \
            opt/doorlock-interface/windows/x86/t307v9-helper.exe \
            lib/systemd/system/doorlock-interface.service \
            usr/lib/doorlock-interface/initial-password \
            usr/share/doorlock-interface/Option-first.ini \
            usr/share/doc/doorlock-interface/copyright; do
  grep -qxF "$path" "$work/contents" || fail "$path is missing from the service package"
done
for path in opt/doorlock-interface/DoorlockInterface \
            usr/share/applications/doorlock-interface.desktop \
            usr/share/icons/hicolor/scalable/apps/doorlock-interface.svg \
            usr/share/doc/doorlock-interface-gui/copyright; do
  grep -qxF "$path" "$work/gui-contents" || fail "$path is missing from the gui package"
done
for list in "$work/contents" "$work/gui-contents"; do
  # No package of the system owns /opt; a package that listed it would take it away with itself.
  if grep -xF opt/ "$list"; then fail "a package lists /opt as its own"; fi
done
if grep -xF opt/doorlock-interface/DoorlockInterface "$work/contents"; then
  fail "the windowed program is in the service package"
fi
if cat "$work/contents" "$work/gui-contents" | grep -E '^opt/doorlock-interface/[^/]*\.so'; then
  fail "a loadable library lies in the program folder"
fi
if cat "$work/contents" "$work/gui-contents" | grep -iE '\.dll$'; then
  fail "a package holds a Windows DLL (the stand-in's stay out)"
fi
suggests="$(dpkg-deb -f "$deb" Suggests)"
for wine in wine wine64; do
  echo "$suggests" | tr ',' '\n' | sed 's/^ *//' | grep -qx "$wine" || fail "the service package does not suggest $wine"
done
if cat "$work/contents" "$work/gui-contents" |
     grep -E '(Client\.db|Option\.ini|Install\.ini|initial-password|\.LOG|PendingRecords[^/]*)$' |
     grep -vxF usr/lib/doorlock-interface/initial-password; then
  fail "a package holds a file that an upgrade must keep"
fi

echo "--- on PATH"
# Each link names its program in the program folder, where the program finds its helper.
for link in usr/sbin/doorlock-interfaced usr/bin/pms-client usr/bin/fias-pms; do
  target="$(dpkg-deb --contents "$deb" | awk -v p="./$link" '$6 == p && $7 == "->" { print $8 }')"
  [ "$target" = "/opt/doorlock-interface/$(basename "$link")" ] || fail "/$link is no link to the program folder ($target)"
done

echo "--- dependencies"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "doorlock-interface: $depends"
# Qt's GUI modules and platform plugins, X11, Wayland, OpenGL, fonts: none for a service.
desktop='libqt6(gui|widgets|svg|opengl|dbus|xcbqpa|waylandclient)|qt6-(qpa|gtk|wayland|svg)|libx11|libxcb|libxkb|libwayland|libgl|libegl|libopengl|libdrm|libfontconfig|libfreetype|libharfbuzz|fonts-'
if printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//' | grep -E "^($desktop)"; then
  fail "the service package depends on desktop libraries"
fi
version="$(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$gui_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
dpkg-deb -f "$gui_deb" Depends | tr ',' '\n' | sed 's/^ *//' |
  grep -qxF "doorlock-interface (= $version)" ||
  fail "the gui package does not depend on doorlock-interface (= $version)"

echo "--- owners and modes under /opt/doorlock-interface"
for package in "$deb" "$gui_deb"; do
  # Mode, owner/group and path of every entry under the program folder.
  dpkg-deb --contents "$package" | awk '$6 ~ /^\.\/opt\/doorlock-interface\// { print $1, $2, $6 }' |
    while read -r mode owner path; do
      [ "$owner" = root/root ] || fail "$path belongs to $owner, not root"
      case "$mode" in
        l*) ;;  # a link's own mode means nothing
        ?????w????|????????w?) fail "$path ($mode) may be written by others than root" ;;
      esac
    done
done

echo "--- lintian"
lintian --fail-on error "$deb" "$gui_deb" | tee "$work/lintian" || fail "lintian found errors"

echo "--- systemd-analyze verify"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -x "$gui_deb" "$work/root"
unit="$work/root/lib/systemd/system/doorlock-interface.service"
# The unit's program must exist and the standard targets be at hand: an alternate root with both.
mkdir -p "$work/root/lib/systemd/system"
cp -an /lib/systemd/system/. "$work/root/lib/systemd/system/"
systemd-analyze verify --man=no --root="$work/root" "$unit" 2>"$work/verify" ||
  { cat "$work/verify" >&2; fail "systemd-analyze rejects the unit"; }
if [ -s "$work/verify" ]; then cat "$work/verify" >&2; fail "systemd-analyze warns about the unit"; fi

echo "--- systemd-analyze security"
# The unit's exposure as systemd scores it (0 safest, 10 most exposed), from the file alone.
systemd-analyze security --offline=yes --root="$work/root" doorlock-interface.service \
  >"$work/security" 2>&1 || { cat "$work/security" >&2; fail "systemd-analyze cannot score the unit"; }
exposure="$(sed -n 's/^.*Overall exposure level for doorlock-interface\.service: \([0-9.]*\).*$/\1/p' "$work/security")"
echo "exposure: ${exposure:-?}"
[ -n "$exposure" ] || { cat "$work/security" >&2; fail "systemd-analyze gave no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  { grep '✗' "$work/security" >&2; fail "the unit's exposure $exposure is above 2.0"; }
for device in ttyS ttyUSB ttyACM usb_device hidraw; do
  grep -qx "DeviceAllow=char-$device rw" "$unit" || fail "the unit does not let the service open $device encoders"
done
grep -qx 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK' "$unit" ||
  fail "the unit's address families changed"
# systemd knows when the program listens and that it is alive (scripts/check-service.sh runs it so).
for line in Type=notify NotifyAccess=main WatchdogSec=30 Restart=on-failure; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

echo "--- the first Option.ini"
# Code page 936 with CR LF, as the program reads it: closed to the network until opened, with
# comments that say how; card records kept.
first="$work/root/usr/share/doorlock-interface/Option-first.ini"
iconv -f CP936 -t UTF-8 "$first" | tr -d '\r' >"$work/first" || fail "the first Option.ini is not code page 936"
# key=value of a section, as the program reads it (names without regard to case)
setting() {
  awk -v section="$1" -v key="$2" '
    /^[ \t]*\[/ { inside = (tolower($0) ~ "^[ \t]*\\[" tolower(section) "\\]") ; next }
    inside && index($0, "=") && tolower(substr($0, 1, index($0, "=") - 1)) == tolower(key) {
      print substr($0, index($0, "=") + 1); exit }' "$work/first"
}
[ "$(setting SysOption ListenAddress)" = 127.0.0.1 ] || fail "the first Option.ini does not listen on 127.0.0.1 alone"
[ "$(setting DoorlockOption SaveDoorlockRecord)" = 1 ] || fail "the first Option.ini does not keep card records"
[ -z "$(setting SysOption AllowedPeers)" ] || fail "the first Option.ini names peers"
for word in ListenAddress AllowedPeers; do
  grep -q "^;.*$word" "$work/first" || fail "the first Option.ini's comments do not say how to set $word"
done
grep -q $'\r$' "$first" || fail "the first Option.ini has no CR LF line ends"

folder="$work/root/opt/doorlock-interface"
echo "--- --version"
for program in doorlock-interfaced DoorlockInterface t307v9-helper pms-client fias-pms stand-in/t307v9-sim; do
  [ "$("$folder/$program" --version)" = "$(basename "$program") $version" ] ||
    fail "$program --version is not the package's $version"
done

echo "--- the man pages"
for page in man8/doorlock-interfaced.8.gz man1/pms-client.1.gz man1/fias-pms.1.gz; do
  zcat "$work/root/usr/share/man/$page" | grep -q "^\.TH" || fail "$page is no man page"
  zcat "$work/root/usr/share/man/$page" | grep -qF -- "$version" || fail "$page does not name the version"
done
zcat "$work/root/usr/share/man/man8/doorlock-interfaced.8.gz" | grep -qF 'check\-settings' ||
  fail "the service's man page does not show --check-settings"

echo "--- the desktop entry"
desktop="$work/root/usr/share/applications/doorlock-interface.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
else
  echo "desktop-file-validate is not installed (package desktop-file-utils): the entry is checked by lintian only"
fi
grep -qx 'Exec=/opt/doorlock-interface/DoorlockInterface' "$desktop" || fail "the desktop entry does not start the window"

echo "--- the initial password"
# The package's script on a fresh data folder, as the postinst runs it: the password goes to a
# file for its caller alone (root, for the package), the output names the file and never the
# password, and changing the password removes the file.
first_data="$work/first-data"
mkdir -p "$first_data"
"$work/root/usr/lib/doorlock-interface/initial-password" --program "$folder/doorlock-interfaced" \
  --note "$first_data" >"$work/initial" 2>&1 || { cat "$work/initial" >&2; fail "initial-password failed"; }
cat "$work/initial"
note="$first_data/initial-password"
[ -f "$note" ] || fail "no note of the initial password"
[ "$(stat -c '%a %u' "$note")" = "600 $(id -u)" ] || fail "the note of the initial password is $(stat -c '%a %U' "$note")"
initial="$(cat "$note")"
[ "${#initial}" -eq 16 ] || fail "the note holds no 16-character password"
grep -qF "$note" "$work/initial" || fail "the installation's output does not name the note"
if grep -qF "$initial" "$work/initial"; then fail "the installation's output shows the password"; fi
grep -q '^Password=\$argon2id\$' "$first_data/Install.ini" || fail "Install.ini holds no hashed password"
printf 'a new password\n' | "$folder/doorlock-interfaced" --data-dir "$first_data" --set-password
[ ! -e "$note" ] || fail "the note of the initial password outlived it"

echo "--- ReadCard from the unpacked program folder, its data in the folder --data-dir names"
# The unit's own command line, run from the unpacked folder.
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
read -r -a command <<<"$exec_start"
[ "${command[0]}" = /opt/doorlock-interface/doorlock-interfaced ] ||
  fail "the unit runs ${command[0]}, not the headless program"
data_dir=""
for ((i = 1; i < ${#command[@]}; i++)); do
  if [ "${command[i]}" = --data-dir ]; then data_dir="${command[i + 1]:-}"; fi
done
[ "$data_dir" = /var/lib/doorlock-interface ] || fail "the unit gives the program no data folder"
grep -qx 'StateDirectory=doorlock-interface' "$unit" || fail "the unit does not make the data folder"
# The program folder as installed: nobody's to write. The data folder as the package makes it:
# the empty store and the first settings, with port 0 (the system picks a free one, and the
# program names it once it listens).
data="$work/data"
mkdir -p "$data"
cp "$folder/db/Client-empty.db" "$data/Client.db"
sed 's/^DoorlockPortNo=8886/DoorlockPortNo=0/' "$first" >"$data/Option.ini"
chmod -R a-w "$folder"
find "$folder" -printf '%P %s %T@\n' | sort >"$work/folder-before"
"$folder/doorlock-interfaced" --data-dir "$data" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!
port=""
for _ in $(seq 300); do
  port="$(sed -n 's/^监听端口: \([0-9][0-9]*\)\r\{0,1\}$/\1/p' "$work/stdout" | head -n 1)"
  [ -n "$port" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/stdout" "$work/stderr" >&2; fail "the program never said where it listens"; }
grep -qxF "监听地址 127.0.0.1:$port，只接受本机连接" "$work/stdout" ||
  { cat "$work/stdout" >&2; fail "the program does not say that only this machine may connect"; }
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
# The log is in code page 936: without a line about the store, the one in the data folder opened.
iconv -f CP936 -t UTF-8 "$data"/[0-9]*.LOG >"$work/log"
if grep -q '数据库' "$work/log"; then cat "$work/log" >&2; fail "the store in the data folder was not opened"; fi
echo "--- figures for README (measured $(date -u +%Y-%m-%d))"
for package in "$deb" "$gui_deb"; do
  echo "installed size of $(dpkg-deb -f "$package" Package): $(dpkg-deb -f "$package" Installed-Size) KiB"
done
echo "systemd-analyze security exposure: $exposure"
echo "package checks passed: $deb $gui_deb"
