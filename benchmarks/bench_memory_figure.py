"""What the memory figure costs: one call of `available_memory()`, which
every reader reads once when it starts and every check of memory once when
it runs.

    python benchmarks/bench_memory_figure.py [--calls N]

Prints the microseconds a call takes, the best of five rounds of --calls
calls, and those of its parts where the package at hand has them: the
machine's available memory (with the address-space limit) and what the
memory limits of the process's control groups leave.
"""
import argparse
import timeit


def per_call(function, calls):
    """Microseconds a call of ``function`` takes, the best of five rounds."""
    return min(timeit.repeat(function, number=calls, repeat=5)) / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()

    import psutil

    from zelkor import free_memory

    parts = [("available_memory()", free_memory.available_memory),
             ("machine's available memory", psutil.virtual_memory)]
    try:
        from zelkor.control_group_memory import control_group_room
    except ImportError:  # a package that reads no control group
        control_group_room = None
    if control_group_room is not None:
        parts.append(("control groups' room", control_group_room))
        print(f"control groups' room here: {control_group_room()}")
    for name, function in parts:
        print(f"{name:<28}{per_call(function, args.calls):>9.1f} us a call", flush=True)


if __name__ == "__main__":
    main()
