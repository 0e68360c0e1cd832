"""The Python side of the benchmark: the same work as reference_client.cpp,
through tvq on asyncio.

    python_client.py sequential COMMANDS PORT   -> CPU microseconds per command,
                                                   and the median round trip in microseconds
    python_client.py all PORT...                -> microseconds until every answer"""

import asyncio
import contextlib
import resource
import statistics
import sys
import time

import tvq


def cpu_microseconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return (usage.ru_utime + usage.ru_stime) * 1e6


def display(port):
    return tvq.Display("127.0.0.1", command_port=int(port), ftp_port=1)


async def sequential(count, port):
    async with display(port) as device:
        await device.set_brightness(50)  # connects
        round_trips = []
        start = cpu_microseconds()
        for _ in range(count):
            sent = time.perf_counter()
            await device.set_brightness(50)
            round_trips.append((time.perf_counter() - sent) * 1e6)
        cpu = (cpu_microseconds() - start) / count
        print(f"{cpu:.3f} {statistics.median(round_trips):.1f}")


async def all_at_once(ports):
    async with contextlib.AsyncExitStack() as stack:
        devices = [await stack.enter_async_context(display(port)) for port in ports]
        start = time.perf_counter()
        await asyncio.gather(*(device.set_brightness(50) for device in devices))
        print(f"{(time.perf_counter() - start) * 1e6:.1f}")


def main(argv):
    if len(argv) == 3 and argv[0] == "sequential":
        asyncio.run(sequential(int(argv[1]), argv[2]))
    elif len(argv) > 1 and argv[0] == "all":
        asyncio.run(all_at_once(argv[1:]))
    else:
        sys.exit("usage: python_client.py sequential COMMANDS PORT | all PORT...")


if __name__ == "__main__":
    main(sys.argv[1:])
