#!/usr/bin/env bash
# Submitter script for parallel VUDEV-its runs on a SLURM cluster.
#
#   submit_slurm.sh JOB_NAME LOGS_FOLDER WORKER_COMMAND
#
# Queues the worker command with sbatch under the job name, with its output
# in LOGS_FOLDER/JOB_NAME.out and .err, and returns once SLURM has accepted
# it. The job writes the worker's exit status to LOGS_FOLDER/JOB_NAME.exit
# when it ends, also when SLURM stops it (time limit, scancel). Extra sbatch
# options (partition, time, memory, ...) come from ORVANE_SBATCH_ARGS, split
# on blanks. The run folder must be on a file system that the nodes share.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 JOB_NAME LOGS_FOLDER WORKER_COMMAND" >&2
  exit 2
fi
job_name=$1
logs=$2
cmd=$3
case $job_name in
  */* | "" | .*) echo "$0: bad job name '$job_name'" >&2; exit 2 ;;
esac
[ -d "$logs" ] || { echo "$0: no logs folder '$logs'" >&2; exit 2; }

read -r -a extra <<<"${ORVANE_SBATCH_ARGS:-}"

# The job script gets the command, the logs folder and the job name as its
# arguments, so none of them is pasted into shell text.
sbatch --parsable --job-name "$job_name" --chdir "$logs" \
  --output "$logs/$job_name.out" --error "$logs/$job_name.err" \
  ${extra[@]+"${extra[@]}"} /dev/stdin "$cmd" "$logs" "$job_name" <<'JOB'
#!/usr/bin/env bash
status=143
record() { echo "$status" >"$2/$3.exit.tmp" && mv "$2/$3.exit.tmp" "$2/$3.exit"; }
trap 'record "$@"; exit 143' TERM INT
bash -c "$1" &
wait $! && status=0 || status=$?
trap - TERM INT
record "$@"
exit "$status"
JOB
