#!/usr/bin/env bash
# Takes the pictures of the program's windows into docs/screenshots/: starts the program from a
# copy of build/bin/ under Xvfb with a small window manager, opens each window through the menu
# as a person would, and saves it, frame and all, as PNG. A tool for people, not for CI: re-run
# it when a window changes. Installs Xvfb's window manager, xdotool and ImageMagick if missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DOORLOCK_SCREENSHOTS_DISPLAY:-}" ]; then
  scripts/setup.sh default
  missing=()
  for p in openbox xdotool imagemagick x11-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" env DOORLOCK_SCREENSHOTS_DISPLAY=1 "$0" "$@"
fi

out=docs/screenshots
mkdir -p "$out"
work="$(mktemp -d /tmp/doorlock-screenshots-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program folder with a known password and a port of its own.
cp -a build/bin/. "$work/"
rm -f "$work"/*.LOG "$work/Option.ini" "$work/Install.ini"
password="screenshot"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' $((20000 + RANDOM % 20000)) >"$work/Option.ini"
printf '%s\n' "$password" | "$work/DoorlockInterface" --set-password >/dev/null

openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

"$work/DoorlockInterface" >"$work/stdout" 2>&1 &
program=$!
pids+=("$program")

# The window of that exact title, once it is shown; empty after 10 s without one.
window() {
  timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true
}
# Saves the window of that title as docs/screenshots/NAME.png; false when it never appeared.
shot() {
  local name="$1" title="$2" id
  id="$(window "$title")"
  if [ -z "$id" ]; then
    echo "没有出现窗口“$title”：跳过 $name.png" >&2
    return 1
  fi
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  # Let the window paint itself before the picture is taken.
  sleep 0.5
  import -window "$id" -frame "$out/$name.png"
  echo "$out/$name.png"
}
keys() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
# Closes the window of that title with the given keys and waits until it is gone.
close_window() {
  local title="$1"; shift
  keys "$@"
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
}
# Brings the main window back to the front before the next menu command.
to_main() {
  xdotool windowactivate --sync "$(window "$main_title")" >/dev/null 2>&1 || true
  sleep 0.5
}
# Answers the password prompt, once it has the keyboard; false when no prompt appeared.
answer_password() {
  local id
  id="$(window "请输入管理员密码")"
  [ -n "$id" ] || return 1
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
  xdotool type --delay 20 "$password"
  keys Return
}

main_title="TarnelQuovex门锁接口"
shot main-window "$main_title"

keys alt+t o
if shot password-prompt "请输入管理员密码" && answer_password; then
  shot options "修改门锁参数" && close_window "修改门锁参数" Escape
fi

to_main
keys alt+t c
if answer_password; then
  shot change-password "更改管理员密码" && close_window "更改管理员密码" Escape
fi

to_main
keys alt+h a
shot about "关于 $main_title" && close_window "关于 $main_title" Escape

to_main
keys alt+t t
shot test-window "测试" && close_window "测试" alt+F4

# The test window once more with two encoders to choose from: the program stopped, given a second
# encoder "2" on the stand-in's port COM2 (a blank card), and started again.
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
mkdir -p "$work/T307V9Sim/COM2"
head -c 28 /dev/zero >"$work/T307V9Sim/COM2/card"
if grep -q '^\[DoorlockOption\]' "$work/Option.ini"; then
  sed -i 's/^\[DoorlockOption\]\r\?$/&\nEncoders=2\r/' "$work/Option.ini"
else
  printf '[DoorlockOption]\r\nEncoders=2\r\n' >>"$work/Option.ini"
fi
printf '[Encoder:2]\r\nPortName=COM2\r\n' >>"$work/Option.ini"
"$work/DoorlockInterface" >>"$work/stdout" 2>&1 &
program=$!
pids+=("$program")
to_main
keys alt+t t
shot test-window-encoders "测试" && close_window "测试" alt+F4

true
