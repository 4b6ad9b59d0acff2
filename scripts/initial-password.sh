#!/bin/sh
# Makes the initial administrator password of a data folder when none is set:
#
#   initial-password.sh [--program PROGRAM] [--owner OWNER] [--note] FOLDER
#
# When neither FOLDER/Option.ini nor FOLDER/Install.ini holds a password (the key Password with a
# value in section SysOption; an empty value is none, as the program reads it), it makes 16
# random characters (from /dev/urandom, without look-alikes such as 0/O and 1/l/I), writes their hashed form (PROGRAM --hash-password; PROGRAM defaults to
# FOLDER/DoorlockInterface, for a program folder that is its own data folder) into Install.ini,
# keeping anything else there, with mode 600 and the given owner, and tells the password once:
# printed, or with --note written to FOLDER/initial-password (mode 600, the caller's, root's for
# the package), whose name is printed instead, so that no installation log ever holds it. The
# program removes that note once the password is changed. Otherwise it does nothing.
# scripts/run.sh and the Debian package both use it.
set -eu
program=""
owner=""
note=""
while [ $# -gt 1 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --owner) owner="$2"; shift 2 ;;
    --note) note=yes; shift ;;
    *) break ;;
  esac
done
folder="${1:?data folder}"
[ -n "$program" ] || program="$folder/DoorlockInterface"

# True when the INI file holds a password: a key Password with a value in a section SysOption
# (every part of it, where the section is written more than once). Names match without regard
# to case, and an empty value (blanks, or "") is no password, as the program reads them.
has_password() {
  [ -f "$1" ] || return 1
  awk '
    { line = $0; sub(/\r$/, "", line) }
    line ~ /^[ \t]*\[/ {
      name = tolower(line); sub(/^[ \t]*\[[ \t]*/, "", name); sub(/[ \t]*\].*$/, "", name)
      inside = (name == "sysoption")
      next
    }
    inside && line !~ /^[ \t]*;/ && index(line, "=") > 0 {
      key = substr(line, 1, index(line, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", key)
      value = substr(line, index(line, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (value ~ /^".*"$/ || value ~ /^\047.*\047$/) value = substr(value, 2, length(value) - 2)
      if (tolower(key) == "password" && value != "") { found = 1; exit }
    }
    END { exit found ? 0 : 1 }
  ' "$1"
}

# Writes Password=<hashed form> into section SysOption of Install.ini, keeping what it holds but
# its empty Password lines (has_password found no other), so that the file holds one.
write_install_password() {
  file="$1"
  tmp="$(mktemp "$file.XXXXXX")"
  if [ -f "$file" ]; then
    awk -v entry="Password=$2" '
      { line = $0; sub(/\r$/, "", line) }
      line ~ /^[ \t]*\[/ {
        name = tolower(line); sub(/^[ \t]*\[[ \t]*/, "", name); sub(/[ \t]*\].*$/, "", name)
        inside = (name == "sysoption")
      }
      inside && line !~ /^[ \t]*;/ && index(line, "=") > 0 {
        key = substr(line, 1, index(line, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", key)
        if (tolower(key) == "password") next
      }
      { print }
      !added && inside && line ~ /^[ \t]*\[/ { printf "%s\r\n", entry; added = 1 }
      END { if (!added) printf "[SysOption]\r\n%s\r\n", entry }
    ' "$file" >"$tmp"
  else
    printf '[SysOption]\r\nPassword=%s\r\n' "$2" >"$tmp"
  fi
  chmod 600 "$tmp"
  [ -z "$owner" ] || chown "$owner:" "$tmp"
  mv "$tmp" "$file"
}

if has_password "$folder/Option.ini" || has_password "$folder/Install.ini"; then
  exit 0
fi
password="$(head -c 4096 /dev/urandom |
  LC_ALL=C tr -dc 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789' | head -c 16)"
if [ "${#password}" -ne 16 ]; then
  echo "无法生成随机的初始管理员密码。" >&2
  exit 1
fi
hashed="$(printf '%s\n' "$password" | "$program" --hash-password)"
set_password="$program --set-password"
if [ "$(dirname "$program")" != "$folder" ]; then set_password="$program --data-dir $folder --set-password"; fi
[ -z "$owner" ] || set_password="runuser -u $owner -- $set_password"
if [ -n "$note" ]; then
  # Written whole or not at all, and nobody else's to read from the first byte on.
  note_file="$folder/initial-password"
  tmp="$(umask 077 && mktemp "$note_file.XXXXXX")"
  printf '%s\n' "$password" >"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$note_file"
  write_install_password "$folder/Install.ini" "$hashed"
  echo "初始管理员密码已保存在 $note_file 中，只有 root 可以读取（cat $note_file）。"
  echo "请尽快运行 $set_password 更改它；更改后该文件会自动删除。"
else
  write_install_password "$folder/Install.ini" "$hashed"
  echo "初始管理员密码（只显示这一次，请记下）：$password"
  echo "可在主窗口中用“工具 > 更改管理员密码”更改它，或运行 $set_password 重新设置。"
fi
