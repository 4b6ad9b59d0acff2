#!/usr/bin/env bash
# Runs the service package under a real systemd (CI runs it from scripts/test.sh, after
# scripts/check-package.sh): a minimal Debian 12 root booted with systemd-nspawn, the package
# installed there with apt, and the unit as systemd runs it:
#   - `systemctl start` returns once the program has said READY=1 (Type=notify), and the unit is
#     active with the program's STATUS= line, which `systemctl status` shows;
#   - a ReadCard sent right after the start is answered (the stand-in encoder, linked in as the
#     README says), and /health and /metrics answer on MetricsPort;
#   - a peer that AllowedPeers refuses is in `journalctl -p warning`, with its priority;
#   - with the accepting thread frozen (the test-only DOORLOCK_TEST_FREEZE_FILE, from a drop-in
#     that also shortens WatchdogSec to 4 s), the watchdog's pings stop and systemd kills and
#     restarts the service;
#   - `systemctl kill -s HUP` leaves it active, the same process, answering, with its notice;
#   - `doorlock-interfaced --check-settings` passes the data folder's settings (status 0) and
#     names each problem of a broken Option.ini (status 1); the man page is installed; /metrics
#     holds the standard process figures and passes promtool (the host's, on the container's
#     scrape);
#   - the sizes for README: what apt says the package takes with everything it pulls into the
#     minimal root, with apt's defaults and without recommends (and with the gui package, when
#     given);
#   - `systemctl stop` ends it within the stop's time-out (Result=success, not timeout);
#   - where Wine is installed in the container, a stop with a Wine helper running (the stand-in's
#     Windows DLL from the build) leaves systemd no process to kill: no "Killing process" line;
#   - enabled, it starts again with the container's next boot target;
#   - `apt-get purge` takes the unit (systemd forgets it at once), the data folder and the user,
#     leaves /opt and the administrator's own files in the program folder, and names those.
#
# The root (debootstrap --variant=minbase with systemd, systemd-sysv and dbus, about 1.5 minutes,
# then the package's dependencies) is made once into build/service-check/base and kept there;
# each run boots a copy of it.
# When another program on the host holds port 8886 or 9187, the checks are skipped with that
# reason (exit status 0): the container shares the host's network.
# Nothing is kept outside the build tree. The host needs no system bus: the container is neither
# registered nor given a scope of its own, and commands reach it through nsenter.
#
#   scripts/check-service.sh SERVICE.deb [GUI.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
deb="$(realpath "${1:?service package file}")"
gui_deb="${2:+$(realpath "$2")}"
fail() { echo "check-service: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn, nsenter)"
# The container shares the host's network: a program of the host's on the service's port (or the
# metrics port the checks set) would keep the service from starting, through no fault of its own.
# Such a host cannot run these checks; they are skipped, saying why.
for needed in 8886 9187; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$needed") 2>/dev/null; then
    holder="$(ss -Hltnp "sport = :$needed" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)".*/\1/p' | head -n 1 || true)"
    echo "check-service: skipped: another program on this host${holder:+ ($holder)} holds port $needed," \
      "which the service in the container needs (the container shares the host's network); stop it to run these checks"
    exit 0
  fi
done
started=$SECONDS

state="$PWD/build/service-check"
base="$state/base"
run="$state/run"
mkdir -p "$state"

# The packages the service needs, by name, from the package's Depends (versions and
# alternatives left to apt).
depends() {
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | sort -u
}

if [ ! -e "$base/.complete" ]; then
  echo "--- the root: debootstrap (once; kept in $base)"
  rm -rf "$base" "$base.new"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$base.new" \
    >"$state/debootstrap.log" 2>&1 || { tail -n 20 "$state/debootstrap.log" >&2; fail "debootstrap failed"; }
  # What the minimal root holds before anything of ours: apt's sizes are measured against it.
  cp "$base.new/var/lib/dpkg/status" "$base.new/.minbase-status"
  touch "$base.new/.complete"
  mv "$base.new" "$base"
fi
if ! cmp -s <(depends) "$base/.depends"; then
  # The service's dependencies go into the root once, so that each run installs the package
  # without the network.
  echo "--- the root: the package's dependencies"
  cp /etc/resolv.conf "$base/etc/resolv.conf"
  chroot "$base" apt-get update -qq
  # shellcheck disable=SC2046
  DEBIAN_FRONTEND=noninteractive chroot "$base" apt-get install -y -qq --no-install-recommends \
    $(depends) >"$state/depends.log" 2>&1 || { tail -n 20 "$state/depends.log" >&2; fail "the dependencies did not install"; }
  chroot "$base" apt-get clean
  depends >"$base/.depends"
fi

echo "--- boot"
rm -rf "$run"
cp -a "$base" "$run"
log="$state/container.log"
nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # SIGTERM asks nspawn to shut the container down; after the wait it is killed.
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    timeout 20 tail --pid="$nspawn_pid" -f /dev/null || kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  # The cgroups nspawn made (payload/ and supervisor/ beside the cgroup it runs in) outlive it.
  # Deepest first; a cgroup that still holds a process is left, as rmdir refuses it.
  find /sys/fs/cgroup -maxdepth 3 -type d \( -name payload -o -name supervisor \) 2>/dev/null |
    while read -r dir; do find "$dir" -depth -type d -exec rmdir {} \; 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
gui_bind=()
[ -z "$gui_deb" ] || gui_bind=(--bind-ro="$gui_deb":/root/doorlock-interface-gui.deb)
systemd-nspawn -b -D "$run" --register=no --keep-unit --console=pipe \
  --bind-ro="$deb":/root/doorlock-interface.deb "${gui_bind[@]}" >"$log" 2>&1 </dev/null &
nspawn_pid=$!
container=""
for _ in $(seq 300); do
  container="$(pgrep -P "$nspawn_pid" -x systemd | head -n 1 || true)"
  [ -n "$container" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$container" ] || { cat "$log" >&2; fail "the container's systemd did not start"; }
inside() { nsenter -t "$container" -a "$@"; }
# Until the container's systemd has its socket, systemctl cannot reach it and says nothing.
booted=""
for _ in $(seq 300); do
  booted="$(timeout 60 nsenter -t "$container" -a systemctl is-system-running --wait 2>/dev/null || true)"
  [ -n "$booted" ] && break
  sleep 0.2
done
case "$booted" in
  running|degraded) echo "systemd in the container: $booted" ;;
  *) cat "$log" >&2; fail "the container's systemd is $booted" ;;
esac

echo "--- sizes with what apt pulls in (measured $(date -u +%Y-%m-%d))"
# apt's own figure, as against the minimal root before the dependencies went in.
apt_size() {
  inside apt-get --assume-no -o Dir::State::status=/.minbase-status install "$@" 2>&1 |
    sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' || true
}
if inside test -f /.minbase-status; then
  echo "doorlock-interface, apt's defaults: $(apt_size /root/doorlock-interface.deb)"
  echo "doorlock-interface, --no-install-recommends: $(apt_size --no-install-recommends /root/doorlock-interface.deb)"
  if [ -n "$gui_deb" ]; then
    echo "with doorlock-interface-gui, apt's defaults: $(apt_size /root/doorlock-interface.deb /root/doorlock-interface-gui.deb)"
    echo "with doorlock-interface-gui, --no-install-recommends: $(apt_size --no-install-recommends /root/doorlock-interface.deb /root/doorlock-interface-gui.deb)"
  fi
else
  echo "skipped: the root in $base was made before its package list was kept (remove $base to measure)"
fi

echo "--- install"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  /root/doorlock-interface.deb >"$state/install.log" 2>&1 ||
  { tail -n 20 "$state/install.log" >&2; fail "the package did not install"; }
unit=doorlock-interface.service
data=/var/lib/doorlock-interface
# The stand-in encoder, its card in the data folder, as the README says; the figures on.
inside sh -c "ln -s stand-in/libInterfaceT307V9.so /opt/doorlock-interface/ &&
  ln -s $data/T307V9Sim /opt/doorlock-interface/T307V9Sim &&
  runuser -u doorlock -- /opt/doorlock-interface/stand-in/t307v9-sim --dir $data/T307V9Sim setup COM1 >/dev/null &&
  sed -i 's/^ListenAddress=127.0.0.1\r$/ListenAddress=127.0.0.1\r\nMetricsPort=9187\r/' $data/Option.ini"
# The package does not start the service; it may have been enabled.
inside systemctl stop "$unit" 2>/dev/null || true

echo "--- start: active once READY=1, with its STATUS="
inside systemctl start "$unit" || { inside journalctl -u "$unit" --no-pager >&2; fail "the service did not start"; }
[ "$(inside systemctl is-active "$unit")" = active ] || fail "the service is not active after its start"
status_text="$(inside systemctl show -p StatusText --value "$unit")"
echo "STATUS: $status_text"
# A container's clock may not be synchronised; the line then says so at its end.
[[ "$status_text" == "监听 127.0.0.1:8886，编码器 1/1 就绪，待存记录 0 条" ||
   "$status_text" == "监听 127.0.0.1:8886，编码器 1/1 就绪，待存记录 0 条；系统时钟未同步，卡片时间取自本机时钟" ]] ||
  fail "the status line is \"$status_text\""
inside systemctl status --no-pager "$unit" | tee "$state/status" | grep -F "Status: \"$status_text\"" >/dev/null ||
  fail "systemctl status does not show the status line"
# Right after the start, without waiting: READY=1 came once the listener was bound.
answer="$(inside /opt/doorlock-interface/pms-client --timeout 10 read || true)"
echo "$answer"
grep -q '<ResultCode>' <<<"$answer" || fail "no answer to a ReadCard right after the start"

echo "--- /health and /metrics"
http_get() {
  inside bash -c "exec 3<>/dev/tcp/127.0.0.1/9187 && printf 'GET $1 HTTP/1.0\r\nHost: x\r\n\r\n' >&3 && cat <&3"
}
http_get /health | tee "$state/health" | head -n 1 | grep -q ' 200 ' || fail "/health does not answer 200"
http_get /metrics >"$state/metrics"
grep -q '^doorlock_requests_total{kind="doorlock",type="ReadCard",result="' "$state/metrics" ||
  fail "/metrics does not count the ReadCard"

echo "--- the standard process figures, and promtool"
for family in process_cpu_seconds_total process_resident_memory_bytes process_virtual_memory_bytes \
              process_open_fds process_max_fds process_start_time_seconds; do
  grep -q "^$family " "$state/metrics" || fail "/metrics has no $family"
done
# The container has no promtool (Debian's prometheus package is large); the host's reads its scrape.
sed '1,/^\r$/d' "$state/metrics" >"$state/metrics.body"
if command -v promtool >/dev/null; then
  promtool check metrics <"$state/metrics.body" || fail "promtool check metrics rejects /metrics"
  echo "promtool check metrics: passed"
else
  echo "skipped promtool: not installed on this host (Debian package prometheus)"
fi

# The unit's journal lines at PRIORITY or above that hold TEXT, waited for up to 5 s.
journal_lines() {
  local lines=""
  for _ in $(seq 50); do
    lines="$(inside journalctl -u "$unit" -p "$1" --no-pager -o cat | grep -F "$2" || true)"
    [ -n "$lines" ] && break
    sleep 0.1
  done
  printf '%s\n' "$lines"
}

echo "--- SIGHUP is no stop"
hup_pid="$(inside systemctl show -p MainPID --value "$unit")"
inside systemctl kill -s HUP "$unit"
said="$(journal_lines notice '收到 SIGHUP')"
echo "$said"
[ -n "$said" ] || fail "no notice of the SIGHUP in the journal"
[ "$(inside systemctl is-active "$unit")" = active ] || fail "the service is not active after SIGHUP"
[ "$(inside systemctl show -p MainPID --value "$unit")" = "$hup_pid" ] || fail "SIGHUP replaced the process"
answer="$(inside pms-client --timeout 10 read || true)"
grep -q '<ResultCode>' <<<"$answer" || fail "no answer after SIGHUP (from pms-client on PATH)"

echo "--- --check-settings"
inside runuser -u doorlock -- /usr/sbin/doorlock-interfaced --data-dir $data --check-settings ||
  fail "--check-settings finds problems in the data folder's settings"
inside sh -c "mkdir -p /tmp/broken && printf '[SysOption]\r\nDoorlockPortNo=88x\r\nListenAddress=0.0.0.0.1\r\n[Fias]\r\nMode=serve\r\n' >/tmp/broken/Option.ini"
code=0
inside /usr/sbin/doorlock-interfaced --data-dir /tmp/broken --check-settings >"$state/broken" 2>&1 || code=$?
cat "$state/broken"
[ "$code" -eq 1 ] || fail "--check-settings on a broken Option.ini ended with $code, not 1"
for word in DoorlockPortNo ListenAddress '[Fias] 中 Mode'; do
  grep -qF "$word" "$state/broken" || fail "--check-settings does not name $word"
done

echo "--- the man page"
if inside sh -c 'command -v man' >/dev/null; then
  inside man -w doorlock-interfaced >/dev/null || fail "man doorlock-interfaced finds no page"
else
  inside test -f /usr/share/man/man8/doorlock-interfaced.8.gz || fail "the man page is not installed"
  echo "man is not in the container: /usr/share/man/man8/doorlock-interfaced.8.gz is installed"
fi

echo "--- a refused peer in journalctl -p warning"
inside sed -i 's/^MetricsPort=9187\r$/MetricsPort=9187\r\nAllowedPeers=10.9.9.9\r/' $data/Option.ini
inside systemctl restart "$unit"
inside /opt/doorlock-interface/pms-client --timeout 5 read >/dev/null 2>&1 || true
refused="$(journal_lines warning '拒绝来自 127.0.0.1')"
echo "$refused"
[ -n "$refused" ] || { inside journalctl -u "$unit" --no-pager >&2; fail "journalctl -p warning shows no refused peer"; }

echo "--- frozen accepting thread: the watchdog restarts the service"
inside mkdir -p /etc/systemd/system/$unit.d
inside sh -c "printf '[Service]\nWatchdogSec=4\nEnvironment=DOORLOCK_TEST_FREEZE_FILE=$data/freeze\n' \
  >/etc/systemd/system/$unit.d/test-freeze.conf"
inside systemctl daemon-reload
inside systemctl restart "$unit"
first_pid="$(inside systemctl show -p MainPID --value "$unit")"
restarts="$(inside systemctl show -p NRestarts --value "$unit")"
inside sh -c "echo accept >$data/freeze"
restarted=""
for _ in $(seq 300); do
  if [ "$(inside systemctl show -p NRestarts --value "$unit")" -gt "$restarts" ] &&
     [ "$(inside systemctl is-active "$unit")" = active ]; then restarted=yes; break; fi
  sleep 0.1
done
inside journalctl -u "$unit" --no-pager -o cat | grep -iE 'watchdog|冻结' | tail -n 4
[ -n "$restarted" ] || { inside journalctl -u "$unit" --no-pager >&2; fail "the service was not restarted"; }
[ "$(inside systemctl show -p MainPID --value "$unit")" != "$first_pid" ] || fail "the same process still runs"
inside journalctl -u "$unit" --no-pager -o cat | grep -q 'Watchdog timeout' ||
  fail "systemd did not name the watchdog as the reason"
inside rm -rf /etc/systemd/system/$unit.d
inside systemctl daemon-reload

echo "--- stop within the stop's time-out"
inside systemctl stop "$unit"
result="$(inside systemctl show -p Result --value "$unit")"
[ "$result" = success ] || fail "the stop ended with $result"
[ "$(inside systemctl is-active "$unit" || true)" = inactive ] || fail "the service is still there after its stop"

echo "--- a stop with a Wine helper running: nothing of Wine left for systemd to kill"
if ! inside sh -c 'command -v wine64 || test -x /usr/lib/wine/wine64' >/dev/null 2>&1; then
  # The package only suggests Wine, which apt would fetch with some 700 MB of dependencies for
  # every run's root: too long for CI. The host's end-to-end test
  # WineEndToEnd.NoWineProcessOfThePrefixOutlivesTheProgram stops the program with a Wine helper
  # running and finds no process of its prefix left.
  echo "skipped: Wine is not installed in the container"
else
  cp build/bin/windows/x64/libInterfaceT307V9.dll "$run/opt/doorlock-interface/wine-stand-in.dll" ||
    fail "the build has no stand-in Windows DLL (build/bin/windows/x64)"
  inside sed -i 's/^\[DoorlockOption\]\r$/[DoorlockOption]\r\nLibrary=wine-stand-in.dll\r/' $data/Option.ini
  inside systemctl start "$unit" || { inside journalctl -u "$unit" --no-pager >&2; fail "the service did not start with Wine"; }
  inside /opt/doorlock-interface/pms-client --timeout 60 read >/dev/null 2>&1 || true
  inside pgrep -u doorlock -f t307v9-helper.exe >/dev/null || fail "no Wine helper runs"
  since="$(inside date '+%Y-%m-%d %H:%M:%S')"
  inside systemctl stop "$unit"
  killed="$(inside journalctl -u "$unit" --since "$since" --no-pager -o cat | grep -F 'Killing process' || true)"
  [ -z "$killed" ] || { echo "$killed" >&2; fail "systemd killed what the stop left"; }
  inside sed -i '/^Library=wine-stand-in.dll\r$/d' $data/Option.ini
  rm -f "$run/opt/doorlock-interface/wine-stand-in.dll"
fi

echo "--- enable, then purge"
inside sed -i '/^AllowedPeers=10.9.9.9\r$/d' $data/Option.ini
inside systemctl enable --now "$unit" >/dev/null 2>&1 || fail "the service could not be enabled"
[ "$(inside systemctl is-enabled "$unit")" = enabled ] || fail "the service is not enabled"
answer="$(inside /opt/doorlock-interface/pms-client --timeout 10 read 2>&1 || true)"
grep -q '<ResultCode>' <<<"$answer" ||
  { echo "$answer" >&2; inside journalctl -u "$unit" --no-pager -n 20 >&2; fail "no answer to a ReadCard from the enabled service"; }
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq doorlock-interface >"$state/purge.log" 2>&1 ||
  { tail -n 20 "$state/purge.log" >&2; fail "the package did not purge"; }
cat "$state/purge.log"
[ -z "$(inside systemctl list-unit-files --no-legend "$unit")" ] || fail "systemd still lists $unit after the purge"
[ -z "$(inside sh -c 'ls /etc/systemd/system/*.wants/ 2>/dev/null' | grep -F "$unit" || true)" ] ||
  fail "the enablement is left after the purge"
inside test ! -e "$data" || fail "the data folder is left after the purge"
! inside getent passwd doorlock >/dev/null || fail "the user doorlock is left after the purge"
inside test -d /opt || fail "the purge took /opt"
# The two links put in above are the administrator's: left, and named.
inside test -L /opt/doorlock-interface/libInterfaceT307V9.so || fail "the purge removed the administrator's library link"
grep -q 'libInterfaceT307V9.so' "$state/purge.log" || fail "the purge does not name what it left"
[ -z "$(inside find /opt/doorlock-interface -mindepth 1 -not -name libInterfaceT307V9.so -not -name T307V9Sim)" ] ||
  fail "the purge left files of the package's own"

echo "service checks passed in $((SECONDS - started)) s: $deb"
