#!/usr/bin/env bash
# Installs what Vellicor needs on Debian 12 for one need, skipping the
# package lists when everything is there already:
#   deps.sh build        compilers and dev packages
#   deps.sh run          what the program needs at run time
#   deps.sh test         build and run, and everything the tests start (the default)
#   deps.sh --print NEED prints that need's packages, one a line, and installs nothing
# Needs may be combined (deps.sh build run). The list is scripts/packages.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list="$here/packages.txt"

usage() {
  echo "usage: deps.sh [--print] [build|run|test ...]" >&2
  exit 2
}

print=0
needs=()
for a in "$@"; do
  case "$a" in
    --print) print=1 ;;
    build | run | test) needs+=("$a") ;;
    *) usage ;;
  esac
done
[ "${#needs[@]}" -gt 0 ] || { [ "$print" -eq 0 ] || usage; needs=(test); }

# What each need takes in: the tests build the program and run it.
wanted=" "
for n in "${needs[@]}"; do
  case "$n" in
    test) wanted+="build run test " ;;
    *) wanted+="$n " ;;
  esac
done

# The entries of the wanted needs, each a package or alternatives "a | b".
entries=()
while IFS= read -r line; do
  line="${line%%#*}"
  read -r need _field rest <<<"$line" || true
  [ -n "${need:-}" ] || continue
  [ -n "${rest:-}" ] || { echo "deps.sh: bad line in $list: $line" >&2; exit 1; }
  [[ "$wanted" == *" $need "* ]] && entries+=("$rest")
done <"$list"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for e in "${entries[@]}"; do
  IFS='|' read -r -a alternatives <<<"$e"
  first="${alternatives[0]//[[:space:]]/}"
  if [ "$print" -eq 1 ]; then
    echo "$first"
    continue
  fi
  have=0
  for p in "${alternatives[@]}"; do
    installed "${p//[[:space:]]/}" && { have=1; break; }
  done
  [ "$have" -eq 1 ] || missing+=("$first")
done
[ "$print" -eq 0 ] || exit 0
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
