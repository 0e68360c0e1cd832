#!/usr/bin/python3
"""The Python module against the C++ library, measured in the same run.

    bench/python/compare.py BUILD_DIR [--commands N] [--devices N] [--rounds N]

Starts N fake devices (python_bench_devices), then alternates, round by round,
the C++ client (python_bench_reference) and the Python client (python_client.py
over BUILD_DIR/python) on the same work:
  - CPU per command: brightness commands one after the other to one device,
    and the median round trip of those commands (request to its answer's handler);
  - brightness on every device at once, until the last answer is back.
The C++ client also runs the first on EventLoop::external() driven by poll(),
the loop the Python module uses, to show what the loop itself costs, and
without the library at all (one blocking write and two reads a command), the
floor that every figure is set against.
Prints the medians, their ratios and the load average."""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEADLINE = 120


def load_average():
    with open("/proc/loadavg", encoding="ascii") as source:
        return " ".join(source.read().split()[:3])


def measure(command, env=None):
    """The numbers the client printed."""
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=DEADLINE,
                            check=True)
    return [float(number) for number in result.stdout.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--commands", type=int, default=2000)
    parser.add_argument("--devices", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    reference = [os.path.join(build, "bench", "python", "python_bench_reference")]
    python = [sys.executable, os.path.join(HERE, "python_client.py")]

    devices = subprocess.Popen([os.path.join(build, "bench", "python", "python_bench_devices"),
                                str(options.devices)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = devices.stdout.readline().split()[1:]
        if len(ports) != options.devices:
            sys.exit("the fake devices did not start")
        sequential = ["sequential", str(options.commands), ports[0]]
        external = ["external", str(options.commands), ports[0]]
        blocking = ["blocking", str(options.commands), ports[0]]
        keys = ("cpp_cpu", "cppext_cpu", "block_cpu", "py_cpu", "cpp_rtt", "cppext_rtt",
                "block_rtt", "py_rtt", "cpp_all", "py_all")
        results = {key: [] for key in keys}
        print(f"load before: {load_average()}")
        for round_index in range(options.rounds):
            # Alternate which side goes first, so that neither always meets a warmer machine.
            sides = [("cpp", reference, None), ("py", python, env)]
            if round_index % 2:
                sides.reverse()
            for side, command, side_env in sides:
                runs = [(side, sequential, side_env)]
                if side == "cpp":
                    # The two C++ loops and the blocking client alternate too.
                    runs += [("cppext", external, None), ("block", blocking, None)]
                    if round_index % 2:
                        runs.reverse()
                for name, work, work_env in runs:
                    cpu, rtt = measure(command + work, work_env)
                    results[f"{name}_cpu"].append(cpu)
                    results[f"{name}_rtt"].append(rtt)
                results[f"{side}_all"].append(measure(command + ["all"] + ports, side_env)[-1])
        load = load_average()
    finally:
        devices.stdin.close()
        devices.wait(timeout=DEADLINE)
        devices.stdout.close()

    medians = {key: statistics.median(values) for key, values in results.items()}
    print(f"CPU per command (us), median of {options.rounds}: C++ {medians['cpp_cpu']:.2f}, "
          f"Python {medians['py_cpu']:.2f}, ratio {medians['py_cpu'] / medians['cpp_cpu']:.2f}; "
          f"C++ on EventLoop::external() {medians['cppext_cpu']:.2f}, Python against it "
          f"{medians['py_cpu'] / medians['cppext_cpu']:.2f}, external / mainloop "
          f"{medians['cppext_cpu'] / medians['cpp_cpu']:.2f}")
    floor = medians["block_cpu"]
    print(f"CPU per command against the blocking client ({floor:.2f} us): "
          f"mainloop {medians['cpp_cpu'] / floor:.2f}, EventLoop::external() "
          f"{medians['cppext_cpu'] / floor:.2f}, Python {medians['py_cpu'] / floor:.2f}")
    print(f"round trip (us), median of {options.rounds} runs' medians: C++ {medians['cpp_rtt']:.1f}, "
          f"C++ on EventLoop::external() {medians['cppext_rtt']:.1f}, Python {medians['py_rtt']:.1f}, "
          f"blocking client {medians['block_rtt']:.1f}")
    print(f"brightness on {options.devices} devices (ms), median of {options.rounds}: "
          f"C++ {medians['cpp_all'] / 1000:.2f}, Python {medians['py_all'] / 1000:.2f}, "
          f"ratio {medians['py_all'] / medians['cpp_all']:.2f}")
    for key, values in results.items():
        print(f"  {key}: {' '.join(f'{value:.1f}' for value in values)}")
    print(f"load after: {load}")


if __name__ == "__main__":
    main()
