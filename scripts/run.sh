#!/usr/bin/env bash
# Sets everything up, builds, and starts the program from its assembled folder build/bin/.
# Without a display it runs headless and says so; stop it with Ctrl+C.
# When neither Option.ini nor Install.ini of that folder holds an administrator password, it makes
# a random initial one, writes its hashed form into Install.ini and prints it once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
program_dir=build/bin

# True when the INI file holds the key Password in its (first) section SysOption; names match
# without regard to case, as the program reads them.
has_password() {
  [ -f "$1" ] || return 1
  awk '
    { line = $0; sub(/\r$/, "", line) }
    line ~ /^[ \t]*\[/ {
      name = tolower(line); sub(/^[ \t]*\[[ \t]*/, "", name); sub(/[ \t]*\].*$/, "", name)
      if (inside) done = 1
      inside = (!done && name == "sysoption")
      next
    }
    inside && line !~ /^[ \t]*;/ && index(line, "=") > 0 {
      key = substr(line, 1, index(line, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", key)
      if (tolower(key) == "password") { found = 1; exit }
    }
    END { exit found ? 0 : 1 }
  ' "$1"
}

# Writes Password=<hashed form> into section SysOption of Install.ini, keeping what it holds.
write_install_password() {
  local file="$1" hashed="$2" tmp
  tmp="$(mktemp "$file.XXXXXX")"
  if [ -f "$file" ]; then
    awk -v entry="Password=$hashed" '
      { print }
      !added && tolower($0) ~ /^[ \t]*\[[ \t]*sysoption[ \t]*\][ \t]*\r?$/ { printf "%s\r\n", entry; added = 1 }
      END { if (!added) printf "[SysOption]\r\n%s\r\n", entry }
    ' "$file" >"$tmp"
  else
    printf '[SysOption]\r\nPassword=%s\r\n' "$hashed" >"$tmp"
  fi
  chmod 600 "$tmp"
  mv "$tmp" "$file"
}

if ! has_password "$program_dir/Option.ini" && ! has_password "$program_dir/Install.ini"; then
  # 16 characters from an alphabet without look-alikes (no 0/O/o, 1/l/I).
  letters="$(head -c 4096 /dev/urandom |
    LC_ALL=C tr -dc 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789')"
  password="${letters:0:16}"
  unset letters
  [ "${#password}" -eq 16 ] || { echo "无法生成随机的初始管理员密码。" >&2; exit 1; }
  hashed="$(printf '%s\n' "$password" | "$program_dir/DoorlockInterface" --hash-password)"
  write_install_password "$program_dir/Install.ini" "$hashed"
  echo "初始管理员密码（只显示这一次，请记下）：$password"
  echo "可在主窗口中用“工具 > 更改管理员密码”更改它，或运行 $program_dir/DoorlockInterface --set-password 重新设置。"
  unset password
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有找到显示器：以无窗口方式启动 DoorlockInterface（屏幕日志输出到标准输出）。"
  exec "$program_dir/DoorlockInterface" --headless
fi
exec "$program_dir/DoorlockInterface"
