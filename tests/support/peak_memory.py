#!/usr/bin/env python3
"""Runs a program and writes its peak resident memory to a file.

Usage: peak_memory.py OUTPUT PROGRAM [ARGUMENTS...]

The program inherits standard input, output and error; this script ends with its exit code.
OUTPUT receives the high-water mark of the program's resident memory in KiB (what
/proc/<pid>/status calls VmHWM, taken from the kernel's account of the ended child, so no
peak between two looks can be missed).
"""

import resource
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: peak_memory.py OUTPUT PROGRAM [ARGUMENTS...]")
    code = subprocess.run(sys.argv[2:]).returncode
    with open(sys.argv[1], "w", encoding="ascii") as output:
        output.write(f"{resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}\n")
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
