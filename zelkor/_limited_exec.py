"""Runs a command under CPU-time and address-space limits.

Started by the black-box runner as
    python _limited_exec.py <cpu seconds> <memory bytes> <program> [args...]
(a value of 0 sets no limit). The limits are set in this process, which
then replaces itself by the program, so they apply to the program alone.
"""

import os
import resource
import sys


def main(argv):
    cpu, memory = int(argv[1]), int(argv[2])
    command = argv[3:]
    if cpu > 0:
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 1))
    if memory > 0:
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    try:
        os.execv(command[0], command)
    except OSError as exc:
        sys.stderr.write(f"cannot run {command[0]}: {exc}\n")
        os._exit(127)


if __name__ == "__main__":
    main(sys.argv)
