#!/usr/bin/env bash
# Kills the private test server as a crash would (SIGKILL), waits, and starts it again in the
# same runtime folder, so that clients find it at the same socket. Usage:
# server-crash.sh DIR [SECONDS-AWAY] (DIR as for server.sh; default 3 s away)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
away=${2:-3}
bash "$here/server.sh" kill "$1"
sleep "$away"
bash "$here/server.sh" restart "$1"
