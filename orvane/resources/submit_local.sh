#!/usr/bin/env bash
# Submitter script for parallel VUDEV-its runs on this machine.
#
#   submit_local.sh JOB_NAME LOGS_FOLDER WORKER_COMMAND
#
# Starts the worker command in the background (its own session, so it
# outlives the master) and returns at once. At most ORVANE_LOCAL_JOBS workers
# (default: the number of cores) run at a time: when that many are running,
# the script waits for one to end before it starts the next. The worker's
# output goes to LOGS_FOLDER/JOB_NAME.out and .err, and its exit status to
# LOGS_FOLDER/JOB_NAME.exit when it ends.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 JOB_NAME LOGS_FOLDER WORKER_COMMAND" >&2
  exit 2
fi
job_name=$1
logs=$2
cmd=$3
max_jobs=${ORVANE_LOCAL_JOBS:-$(nproc)}
if ! [[ $max_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: ORVANE_LOCAL_JOBS must be a positive whole number, not '$max_jobs'" >&2
  exit 2
fi
case $job_name in
  */* | "" | .*) echo "$0: bad job name '$job_name'" >&2; exit 2 ;;
esac
[ -d "$logs" ] || { echo "$0: no logs folder '$logs'" >&2; exit 2; }

running() {
  local n=0 f pid
  for f in "$logs"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      n=$((n + 1))
    else
      rm -f "$f"
    fi
  done
  echo "$n"
}

while [ "$(running)" -ge "$max_jobs" ]; do
  sleep 1
done

# The wrapper records the worker's exit status, then drops its pid file.
setsid bash -c '
  bash -c "$1" >"$2/$3.out" 2>"$2/$3.err"
  echo $? >"$2/$3.exit.tmp" && mv "$2/$3.exit.tmp" "$2/$3.exit"
  rm -f "$2/$3.pid"
' orvane-worker "$cmd" "$logs" "$job_name" </dev/null >/dev/null 2>&1 &
echo $! >"$logs/$job_name.pid"
