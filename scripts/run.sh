#!/usr/bin/env bash
# Sets everything up, builds, and starts the program from its assembled folder build/bin/.
# Without a display it runs headless and says so; stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting DoorlockInterface headless (on-screen log on standard output)."
  exec build/bin/DoorlockInterface --headless
fi
exec build/bin/DoorlockInterface
