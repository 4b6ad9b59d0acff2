#!/usr/bin/env bash
# Sets everything up, builds, and starts the program from its assembled folder build/bin/.
# Without a display it runs headless and says so; stop it with Ctrl+C.
# When neither Option.ini nor Install.ini of that folder holds an administrator password, it makes
# a random initial one, writes its hashed form into Install.ini and prints it once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
program_dir=build/bin

scripts/initial-password.sh "$program_dir"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有找到显示器：以无窗口方式启动 DoorlockInterface（屏幕日志输出到标准输出）。"
  exec "$program_dir/DoorlockInterface" --headless
fi
exec "$program_dir/DoorlockInterface"
