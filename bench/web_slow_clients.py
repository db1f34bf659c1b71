#!/usr/bin/env python3
"""Holds SLOW connections to 127.0.0.1:PORT open, each sending one byte of a request every
10 seconds, and meanwhile asks for /index.html once a second on a fresh connection for SECONDS
seconds. Prints how many of those requests were answered and the min/median/max time.

    web_slow_clients.py PORT SLOW SECONDS
"""
import asyncio
import statistics
import sys
import time


async def slow_client(port, stop):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return
    request = b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100
    try:
        for byte in request:
            writer.write(bytes([byte]))
            await writer.drain()
            try:
                await asyncio.wait_for(stop.wait(), 10)
                break
            except asyncio.TimeoutError:
                pass
    except (ConnectionError, OSError):
        pass
    writer.close()


async def normal_client(port):
    start = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 5)
        writer.write(b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        await writer.drain()
        status = await asyncio.wait_for(reader.readline(), 5)
        writer.close()
        if status.startswith(b"HTTP/1.1 200"):
            return time.monotonic() - start
    except (asyncio.TimeoutError, OSError):
        pass
    return None


async def main(port, slow, seconds):
    stop = asyncio.Event()
    tasks = []
    for _ in range(slow):
        tasks.append(asyncio.create_task(slow_client(port, stop)))
        await asyncio.sleep(0.002)
    times = []
    asked = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        result = await normal_client(port)
        if result is not None:
            times.append(result * 1000)
        await asyncio.sleep(1)
    stop.set()
    await asyncio.gather(*tasks)
    print(f"{slow} slow clients (one byte every 10 s) for {seconds} s: normal client answered "
          f"{len(times)} of {asked}", end="")
    if times:
        print(f", time min {min(times):.1f} ms median {statistics.median(times):.1f} ms "
              f"max {max(times):.1f} ms")
    else:
        print()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])))
