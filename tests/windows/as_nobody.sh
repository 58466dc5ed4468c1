#!/bin/sh
# Runs Windows tests under Wine as the unprivileged user 65534, for whom, unlike for root, the
# file system enforces read-only files. The user gets its own HOME and Wine prefix (Wine refuses
# a prefix that another user owns) and its own Wine server for the run.
#   as_nobody.sh WORKDIR WINE PROGRAM ARGS...
# PROGRAM and the fixtures it reads must be readable by that user.
set -eu
work=$1
wine=$2
shift 2

# Exit status 77: this machine cannot run programs as that user (outside CI).
cannot() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "SKIP: $1" >&2
  exit 77
}
command -v setpriv >/dev/null 2>&1 || cannot "setpriv is missing (util-linux)"
[ "$(id -u)" -eq 0 ] || cannot "only root can run the tests as user 65534"

mkdir -p "$work"
chown 65534:65534 "$work"
chmod 0755 "$work"
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$work" WINEPREFIX="$work/prefix" WINEDEBUG=-all \
    "WINEDLLOVERRIDES=mscoree,mshtml=" "$@"
}

status=0
as_nobody sh -c 'mkdir -p "$WINEPREFIX" && { wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]; }' ||
  status=$?
[ "$status" -eq 0 ] || cannot "cannot start a Wine server as user 65534"
as_nobody "$wine" wineboot </dev/null >/dev/null 2>&1 || true
as_nobody "$wine" "$@" || status=$?
as_nobody wineserver -k </dev/null >/dev/null 2>&1 || true
exit "$status"
