#!/usr/bin/env bash
# Counts the system calls of one decryption per extracted entry (strace -f -c on lvbench decrypt,
# every thread), against the target of at most 10 per entry, and names the calls that take most.
#
#   bench/syscalls.sh FILE KEY        an encrypted file and its key
#   bench/syscalls.sh --kinds DIR     three made-up sets in DIR, 3,000 entries each: files in 30
#                                     folders, empty folders, and files with a resource fork
#
# LVBENCH=path/to/lvbench chooses the driver (a Release build). An entry is a file or folder that
# comes out; a file's AppleDouble companion is part of its entry.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
lvbench=${LVBENCH:-$here/../build/bench/lvbench}
[ -x "$lvbench" ] || { echo "no lvbench at $lvbench (set LVBENCH)" >&2; exit 2; }
command -v strace >/dev/null || { echo "missing tool: strace (setup.sh installs it)" >&2; exit 2; }
if [ -z "${XDG_RUNTIME_DIR:-}" ] && [ -d /dev/shm ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /dev/shm/lvbench-runtime.XXXXXX)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

# count LABEL FILE KEY: one decryption under strace, and its line.
count() {
  local label=$1 file=$2 key=$3 dest log
  dest=$(mktemp -d "$(dirname "$file")/syscalls.XXXXXX")
  log=$(mktemp)
  strace -f -c -o "$log" "$lvbench" decrypt --key "$key" "$file" "$dest" >/dev/null
  local entries calls
  entries=$(find "$dest/DecryptedFiles" -mindepth 1 ! -name '._*' | wc -l)
  calls=$(awk '$NF == "total" { print $4 }' "$log")
  awk -v label="$label" -v n="$entries" -v c="$calls" \
    'BEGIN { printf "%-28s %8d entries %10d system calls  %5.2f per entry (target at most 10)\n", label, n, c, c / n }'
  # The five calls made most, per entry.
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }' "$log" |
    sort -rn | head -5 | awk -v n="$entries" '{ printf "    %-14s %5.2f\n", $2, $1 / n }'
  rm -rf "$dest" "$log"
}

if [ "${1:-}" = --kinds ]; then
  dir=${2:?usage: syscalls.sh --kinds DIR}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  python3 - "$dir" <<'PY'
import os, random, sys
base = sys.argv[1]
r = random.Random(5)
def fresh(name):
    path = os.path.join(base, name)
    if os.path.exists(path):
        return None
    os.makedirs(path)
    return path
if (p := fresh('files')):
    for i in range(3000):
        folder = os.path.join(p, 'd%02d' % (i % 30))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'f%04d.txt' % i), 'w') as f:
            f.write(' '.join(r.choice(['alpha', 'beta', 'gamma', 'delta']) for _ in range(200)))
if (p := fresh('folders')):
    for i in range(3000):
        os.makedirs(os.path.join(p, 'g%02d' % (i % 30), 'h%04d' % i))
if (p := fresh('forks')):
    for i in range(3000):
        folder = os.path.join(p, 'd%02d' % (i % 30))
        os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, 'f%04d.txt' % i)
        with open(name, 'w') as f:
            f.write('data fork %d\n' % i)
        os.setxattr(name, 'user.com.apple.ResourceFork', r.randbytes(300))
PY
  for kind in files folders forks; do
    [ -f "$dir/$kind.cdx" ] || "$lvbench" encrypt --cipher AES --key kinds "$dir/$kind.cdx" "$dir/$kind" >/dev/null
    count "$kind" "$dir/$kind.cdx" kinds
  done
  exit 0
fi
[ $# -eq 2 ] || { echo "usage: syscalls.sh FILE KEY | --kinds DIR" >&2; exit 2; }
count "$(basename "$1")" "$1" "$2"
