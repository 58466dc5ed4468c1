#!/bin/sh
# Starts or stops the Wine server of one prefix around a test suite, so that each test's wine
# finds a running server instead of starting one and waiting for it to go away.
#   wineserver.sh start PREFIX WINE   start a persistent server and the prefix's services
#   wineserver.sh stop PREFIX         end the server
# The server's output goes nowhere: a server holding a test's output pipe makes the test hang.
set -eu
command=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$command" in
  start)
    wine=$3
    mkdir -p "$WINEPREFIX"
    # Status 2: a server already runs for this prefix, which serves as well.
    status=0
    wineserver -p </dev/null >/dev/null 2>&1 || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
      echo "wineserver -p failed with status $status" >&2
      exit 1
    fi
    # Makes the prefix if it is new and starts its services under this server, detached from
    # every test's output as well.
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start PREFIX WINE | stop PREFIX" >&2
    exit 2
    ;;
esac
