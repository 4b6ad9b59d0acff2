#!/usr/bin/env bash
# Sets everything up, builds, and makes the Debian packages with CPack under build/package/:
# doorlock-interface_<version>_<arch>.deb (the service, no desktop libraries) and
# doorlock-interface-gui_<version>_<arch>.deb (the windowed program). The last two lines printed
# are their paths, in that order.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >&2
rm -rf build/package
cpack --config build/CPackConfig.cmake -B build/package >&2

# CPack lists every folder above the packaged files, /opt among them. No package of the system
# owns /opt (base-files only makes it), so a package that lists it is its only owner, and dpkg
# would remove /opt with the package. The packages are rewritten without that one entry; the
# rest of each, its order, owners, modes and times, stays as it is.
without_opt() {
  local deb work data list
  deb="$(realpath "$1")"
  work="$(mktemp -d)"
  (cd "$work" && ar x "$deb")
  data="$(cd "$work" && ls data.tar.*)"
  [ "$data" = data.tar.gz ] || { echo "unexpected member $data in $deb" >&2; exit 1; }
  mkdir "$work/tree"
  gzip -dc "$work/$data" >"$work/data.tar"
  tar -xpf "$work/data.tar" -C "$work/tree" --numeric-owner
  tar -tf "$work/data.tar" | grep -vxF ./opt/ >"$work/list" || true
  tar -cf "$work/data-new.tar" -C "$work/tree" --no-recursion --owner=root:0 --group=root:0 \
    --format=gnu -T "$work/list"
  gzip -9n <"$work/data-new.tar" >"$work/$data"
  (cd "$work" && ar rc "$deb.new" debian-binary control.tar.* "$data")
  mv "$deb.new" "$deb"
  rm -rf "$work"
}

for name in doorlock-interface doorlock-interface-gui; do
  deb="$(realpath build/package/"$name"_*.deb)"
  without_opt "$deb"
  echo "$deb"
done
