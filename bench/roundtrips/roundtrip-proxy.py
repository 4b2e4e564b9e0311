#!/usr/bin/env python3
"""A TCP proxy on loopback between a database client and its server that counts round trips and
delays each direction.

A round trip is a burst from the client followed by an answer of the server: counted when the
first bytes of the server arrive after bytes of the client.

    roundtrip-proxy.py LISTEN_PORT SERVER_HOST SERVER_PORT CONTROL_PORT

The control port takes one command a line and answers one line:
    delay MS    every chunk is passed on MS ms after it arrived (each direction)
    reset       the count starts at 0
    count       the round trips since the last reset
"""
import asyncio
import sys
import time


class Counter:
    def __init__(self):
        self.delay = 0.0
        self.count = 0
        self.last = None   # 'c' or 's': who sent the last bytes


state = Counter()


async def pump(reader, writer, side):
    """Reads chunks from one side and passes them on after the delay, in order."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if side == 's' and state.last == 'c':
                state.count += 1
            state.last = side
            queue.put_nowait((time.monotonic() + state.delay, data))
    except (ConnectionResetError, BrokenPipeError):
        pass
    queue.put_nowait((0, None))
    try:
        await task
    except (ConnectionResetError, BrokenPipeError):
        pass


async def client(creader, cwriter, host, port):
    try:
        sreader, swriter = await asyncio.open_connection(host, port)
    except OSError:
        cwriter.close()
        return
    await asyncio.gather(pump(creader, swriter, 'c'), pump(sreader, cwriter, 's'))


async def control(reader, writer):
    while True:
        line = await reader.readline()
        if not line:
            break
        words = line.decode().split()
        if words[:1] == ['delay'] and len(words) == 2:
            state.delay = float(words[1]) / 1000.0
            answer = 'ok'
        elif words == ['reset']:
            state.count = 0
            state.last = None
            answer = 'ok'
        elif words == ['count']:
            answer = str(state.count)
        else:
            answer = 'unknown command'
        writer.write((answer + '\n').encode())
        await writer.drain()
    writer.close()


async def main():
    listen, host, port, control_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    proxy = await asyncio.start_server(lambda r, w: client(r, w, host, port), '127.0.0.1', listen)
    ctl = await asyncio.start_server(control, '127.0.0.1', control_port)
    print('ready', flush=True)
    async with proxy, ctl:
        await asyncio.gather(proxy.serve_forever(), ctl.serve_forever())


if __name__ == '__main__':
    asyncio.run(main())
