"""A WebSocket server for the send-queue tests: every message received from the
client is answered with one text message "<kind> <length> <sha256 hex>".

Prints the port it listens on (127.0.0.1), then serves until it is ended.
The server library enforces the client rules of RFC 6455 (masked frames,
valid UTF-8 in text messages), so an answer means the frame arrived intact."""
import asyncio
import hashlib

import websockets


async def handler(ws, path=None):
    async for msg in ws:
        data = msg.encode("utf-8") if isinstance(msg, str) else msg
        kind = "text" if isinstance(msg, str) else "binary"
        await ws.send("%s %d %s" % (kind, len(data), hashlib.sha256(data).hexdigest()))


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


asyncio.run(main())
