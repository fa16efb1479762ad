#!/usr/bin/env python3
"""A rendezvous node for the tests, on loopback: TLS 1.3 over TCP with the certificate it is given.

Prints one line, "port <number>", once it listens. The knob decides what it does with a connection:
  echo        finishes the handshake and sends back every byte it receives
  stall       accepts TCP and never starts TLS
  burst:<n>   finishes the handshake, sends <n> bytes in one write and closes
  pong        answers every ping frame with a pong of its transaction
  pong-noise  the same, each pong preceded by a pong of another transaction and a stray frame
  silent      finishes the handshake and never answers
  noise-only  answers every ping only with a pong of another transaction and a stray frame
  hangup      closes the connection when the first frame arrives

Frames: a 12-byte header (version 1, operation, flags, reserved 0, transaction and payload length as
big-endian 32-bit numbers) and the payload. Ping is operation 10, pong 11, deliver 9.
"""
import argparse
import asyncio
import ssl
import struct
import sys

PING, PONG, DELIVER = 10, 11, 9


def frame(operation, transaction, payload=b"{}", response=True):
    return struct.pack(">BBBBII", 1, operation, 1 if response else 0, 0, transaction, len(payload)) + payload


async def serve_echo(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()


def burst(count):
    async def serve(reader, writer):
        try:
            writer.write(bytes(i % 251 for i in range(count)))
            await writer.drain()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()
    return serve


def frames(knob):
    async def serve(reader, writer):
        try:
            while True:
                header = await reader.readexactly(12)
                _, operation, _, _, transaction, length = struct.unpack(">BBBBII", header)
                await reader.readexactly(length)
                if knob == "hangup":
                    break
                if knob == "silent" or operation != PING:
                    continue
                if knob in ("pong-noise", "noise-only"):
                    writer.write(frame(PONG, transaction + 100))
                    writer.write(frame(DELIVER, 0, b'{"body":"","from":"x"}', response=False))
                if knob != "noise-only":
                    writer.write(frame(PONG, transaction))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()
    return serve


async def stall(reader, writer):
    await reader.read()
    writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--knob", default="echo")
    parser.add_argument("--host", default="127.0.0.1")
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(arguments.cert, arguments.key)
    if arguments.knob == "stall":
        server = await asyncio.start_server(stall, arguments.host, 0)
    elif arguments.knob.startswith("burst:"):
        server = await asyncio.start_server(burst(int(arguments.knob[6:])), arguments.host, 0, ssl=context)
    elif arguments.knob in ("pong", "pong-noise", "noise-only", "silent", "hangup"):
        server = await asyncio.start_server(frames(arguments.knob), arguments.host, 0, ssl=context)
    else:
        server = await asyncio.start_server(serve_echo, arguments.host, 0, ssl=context)
    print("port", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
