#!/usr/bin/env python3
"""A rendezvous node for the tests, on loopback: TLS 1.3 over TCP with the certificate it is given.

Written from the protocol's description alone, apart from the agent's coder, so that a misreading of the
protocol in one does not pass in the other.

Prints one line, "port <number>", once it listens; with --relay it then prints the ports of its relay
entries on the same line: "port <n> udp <n> tcp <n>". With --record every event goes to that file as one
JSON object a line (connect, disconnect, hello, prove, register, push, pong, bind, leg, leg-end).

Knobs that shape what happens to a connection, before the protocol:
  echo        finishes the handshake and sends back every byte it receives
  stall       accepts TCP and never starts TLS
  burst:<n>   finishes the handshake, sends <n> bytes in one write and closes
  pong        answers every ping frame with a pong of its transaction
  pong-noise  the same, each pong preceded by a pong of another transaction and a stray frame
  silent      finishes the handshake and never answers
  noise-only  answers every ping only with a pong of another transaction and a stray frame
  hangup      closes the connection when the first frame arrives

Knobs of the protocol node (any of them, joined with commas; "node" alone is the well-behaved node):
  node             hello, prove, register, lookup, signal, push, ping, relay reservations
  major2           the hello answer says version 2.0
  bad-hello        the hello answer is "{}"
  no-challenge     the hello asks for no proof
  wrong-label      proofs are checked against another label, so every proof fails
  max-frame:<n>    the hello's limits say maxFrame <n>
  oversized        after the hello answer, a header announcing a payload of 4 GiB - 16
  garbage          after the hello answer, bytes that are no frame
  split            every frame written one byte at a time
  mute             answers the hello and nothing after it
  flood:<n>        after a proof, <n> deliveries to the prover, then serves as usual
  refuse-push      every push is refused with the reason "refused"
  no-relay         every reservation is refused as "unavailable"
  silent-udp       the UDP relay entry never answers
  deaf-udp         the UDP relay entry drops every datagram: it binds nothing and forwards nothing
  silent-tcp       the TCP relay entry never answers a bind
  half-tcp         the TCP relay entry sends half of its bind answer and closes the leg
A lookup of the device "error:<code>" is answered with an error frame of that code for its transaction,
and of "error-all:<code>" with one for transaction 0.

The node's rules where the protocol leaves them open: a device registers only itself, and only once it
proved its key when the node asked for a proof; a signal's "from" is the sender's proven (or greeted)
device; a reservation's token pairs its first two legs, a third gets "occupied", a pair of TCP legs ends
with either of them, and a reservation does not expire while the node runs; pushes are recorded, never
sent on.
"""
import argparse
import asyncio
import base64
import json
import os
import re
import socket
import ssl
import struct
import sys
import time
from pathlib import Path

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

(HELLO, HELLO_RESULT, REGISTER, REGISTER_RESULT, LOOKUP, LOOKUP_RESULT, SIGNAL, SIGNAL_RESULT, DELIVER,
 PING, PONG, PUSH, PUSH_RESULT, ERROR, RELAY_RESERVE, RELAY_RESERVE_RESULT, PROVE, PROVE_RESULT) = (
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19)
PRESENCE_TTL = 120000
RELAY_MAGIC = b"\x00RDV"


def prove_label():
    header = Path(__file__).resolve().parents[2] / "src/domain/ProtocolLabels.h"
    found = re.search(r'rendezvousProve\s*=\s*"([^"]*)"', header.read_text())
    return found.group(1).encode("ascii")


def frame(operation, transaction, payload=b"{}", response=True):
    return struct.pack(">BBBBII", 1, operation, 1 if response else 0, 0, transaction, len(payload)) + payload


def body(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def b64(data):
    return base64.b64encode(data).decode()


class Recorder:
    def __init__(self, path):
        self.path = path

    def __call__(self, event, **fields):
        if self.path:
            with open(self.path, "a") as out:
                out.write(json.dumps(dict(event=event, **fields), sort_keys=True) + "\n")


class Node:
    def __init__(self, arguments, knobs):
        self.knobs = knobs
        self.record = Recorder(arguments.record)
        self.reflect = [dict(address=a, port=int(p)) for a, p in (r.rsplit(":", 1) for r in arguments.reflect)]
        self.entry_points = [dict(address=a, port=int(p), transport=t)
                             for a, p, t in (e.split(":") for e in arguments.entry_point)]
        self.registrations = {}  # device -> (candidates, asleep, since)
        self.sessions = {}  # device -> writer
        self.relay_entries = []
        self.legs = {}  # token -> list of legs
        self.label = prove_label()
        if "wrong-label" in knobs:
            self.label = self.label[::-1]

    def knob_value(self, name, default=None):
        for knob in self.knobs:
            if knob.startswith(name + ":"):
                return knob[len(name) + 1:]
        return default

    async def write(self, writer, data):
        if "split" in self.knobs:
            for index in range(len(data)):
                writer.write(data[index:index + 1])
                await writer.drain()
        else:
            writer.write(data)
            await writer.drain()

    async def serve(self, reader, writer):
        self.record("connect")
        session = dict(device=None, challenge=None, proven=False, pinged=0)
        try:
            while True:
                header = await reader.readexactly(12)
                _, operation, flags, _, transaction, length = struct.unpack(">BBBBII", header)
                payload = await reader.readexactly(length)
                if flags & 1:
                    if operation == PONG:
                        self.record("pong", transaction=transaction)
                    continue
                if "mute" in self.knobs and session["device"] is not None:
                    continue
                await self.answer(writer, session, operation, transaction, payload)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            pass
        finally:
            if session["device"] is not None and self.sessions.get(session["device"]) is writer:
                del self.sessions[session["device"]]
            self.record("disconnect")
            writer.close()

    async def error(self, writer, transaction, code):
        await self.write(writer, frame(ERROR, transaction, body(dict(code=code)), response=True))

    async def answer(self, writer, session, operation, transaction, payload):
        try:
            request = json.loads(payload)
        except ValueError:
            return await self.error(writer, transaction, "badRequest")
        if operation == HELLO:
            return await self.hello(writer, session, transaction, request)
        if operation == PING:
            return await self.write(writer, frame(PONG, transaction))
        if session["device"] is None:
            return await self.error(writer, transaction, "helloFirst")
        if operation == PROVE:
            return await self.prove(writer, session, transaction, request)
        if session["challenge"] is not None and not session["proven"]:
            return await self.error(writer, transaction, "unauthenticated")
        handler = {REGISTER: self.register, LOOKUP: self.lookup, SIGNAL: self.signal, PUSH: self.push,
                   RELAY_RESERVE: self.reserve}.get(operation)
        if handler is None:
            return await self.error(writer, transaction, "unsupported")
        await handler(writer, session, transaction, request)

    async def hello(self, writer, session, transaction, request):
        session["device"] = request["device"]
        self.record("hello", device=request["device"], version=request["version"])
        if "bad-hello" in self.knobs:
            return await self.write(writer, frame(HELLO_RESULT, transaction, b"{}"))
        answer = dict(
            version=dict(major=2 if "major2" in self.knobs else 1, minor=0 if "major2" in self.knobs else 11),
            roles=["signaling", "relay", "push", "future"],
            limits=dict(maxFrame=int(self.knob_value("max-frame", 16384)), maxSignalBody=8192,
                        maxCandidates=8, presenceTTL=PRESENCE_TTL),
            reflect=self.reflect, entryPoints=self.entry_points, node="test-node 1.0")
        if "no-challenge" not in self.knobs:
            session["challenge"] = os.urandom(32)
            answer["challenge"] = b64(session["challenge"])
        else:
            self.sessions[session["device"]] = writer
        await self.write(writer, frame(HELLO_RESULT, transaction, body(answer)))
        session["pinged"] += 1
        await self.write(writer, frame(PING, 0x7FFF0000 + session["pinged"], response=False))
        if "oversized" in self.knobs:
            await self.write(writer, struct.pack(">BBBBII", 1, DELIVER, 0, 0, 0, 0xFFFFFFF0))
        if "garbage" in self.knobs:
            await self.write(writer, b"\x07garbage that is no frame at all")

    async def prove(self, writer, session, transaction, request):
        signed = self.label + b"\x00" + (session["challenge"] or b"") + b"\x00" + session["device"].encode()
        try:
            key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(request["publicKey"]))
            signature = base64.b64decode(request["signature"])
            if len(signature) != 64:
                raise InvalidSignature()
            der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
            key.verify(der, signed, ec.ECDSA(hashes.SHA256()))
        except (InvalidSignature, ValueError, KeyError):
            self.record("prove", device=session["device"], accepted=False)
            return await self.error(writer, transaction, "proofRejected")
        session["proven"] = True
        self.sessions[session["device"]] = writer
        self.record("prove", device=session["device"], accepted=True)
        await self.write(writer, frame(PROVE_RESULT, transaction))
        flood = int(self.knob_value("flood", 0))
        if flood:
            delivery = frame(DELIVER, 0, body({"from": "flooder", "body": b64(b"x" * 64)}), response=False)
            for start in range(0, flood, 1024):
                writer.write(delivery * min(1024, flood - start))
                await writer.drain()
            self.record("flooded", count=flood)

    async def register(self, writer, session, transaction, request):
        candidates = request["candidates"]
        asleep = request.get("asleep") is True
        granted = min(request.get("ttl") or PRESENCE_TTL, PRESENCE_TTL)
        self.registrations[session["device"]] = (candidates, asleep, time.monotonic())
        self.record("register", device=session["device"], candidates=candidates, asleep=asleep,
                    ttl=request.get("ttl"))
        await self.write(writer, frame(REGISTER_RESULT, transaction, body(dict(ttl=granted))))

    async def lookup(self, writer, session, transaction, request):
        device = request["device"]
        if device.startswith("error:"):
            return await self.error(writer, transaction, device[6:])
        if device.startswith("error-all:"):
            return await self.error(writer, 0, device[10:])
        found = self.registrations.get(device)
        if found is None:
            return await self.write(writer, frame(LOOKUP_RESULT, transaction, body(dict(present=False))))
        candidates, asleep, since = found
        answer = dict(present=True, candidates=candidates, age=int((time.monotonic() - since) * 1000))
        if asleep:
            answer["asleep"] = True
        await self.write(writer, frame(LOOKUP_RESULT, transaction, body(answer)))

    async def signal(self, writer, session, transaction, request):
        recipient = self.sessions.get(request["to"])
        if recipient is None:
            answer = dict(delivered=False, reason="offline")
        else:
            delivery = body({"from": session["device"], "body": request["body"]})
            await self.write(recipient, frame(DELIVER, 0, delivery, response=False))
            answer = dict(delivered=True)
        await self.write(writer, frame(SIGNAL_RESULT, transaction, body(answer)))

    async def push(self, writer, session, transaction, request):
        fields = {key: request.get(key) for key in
                  ("token", "payload", "kind", "topic", "environment", "expiresAt", "collapseID")}
        self.record("push", **fields)
        if "refuse-push" in self.knobs:
            answer = dict(accepted=False, reason="refused")
        else:
            answer = dict(accepted=True)
        await self.write(writer, frame(PUSH_RESULT, transaction, body(answer)))

    async def reserve(self, writer, session, transaction, request):
        self.record("reserve")
        if "no-relay" in self.knobs or not self.relay_entries:
            answer = dict(reserved=False, reason="unavailable")
        else:
            token = os.urandom(16)
            self.legs[token] = []
            answer = dict(reserved=True, token=b64(token), endpoints=self.relay_entries,
                          expiresAt=int(time.time() * 1000) + 60000)
        await self.write(writer, frame(RELAY_RESERVE_RESULT, transaction, body(answer)))

    # Relay entries: a leg binds with a 24-byte packet, and a token's two legs then pass datagrams.

    def bind(self, packet, leg):
        """The bind result for a bind packet, or None when the packet is no bind."""
        if len(packet) != 24 or packet[:4] != RELAY_MAGIC or packet[4] != 1 or packet[5] != 1 or packet[7] != 0:
            return None
        token = packet[8:]
        legs = self.legs.get(token)
        if legs is None:
            code = 1
        elif leg in legs:
            code = 0
        elif len(legs) >= 2:
            code = 2
        else:
            legs.append(leg)
            code = 0
        self.record("bind", code=code)
        return RELAY_MAGIC + bytes([1, 2, code, 0]) + token

    def partner(self, leg):
        for legs in self.legs.values():
            if leg in legs and len(legs) == 2:
                return legs[1] if legs[0] == leg else legs[0]
        return None

    def forward(self, leg, datagram):
        other = self.partner(leg)
        if other is None:
            return
        if other[0] == "udp":
            # asyncio's transport drops empty datagrams; the socket itself sends them.
            if datagram:
                self.udp.sendto(datagram, other[1])
            else:
                self.udp_socket.sendto(datagram, other[1])
        else:
            other[1].write(struct.pack(">H", len(datagram)) + datagram)

    async def serve_tcp_leg(self, reader, writer):
        leg = ("tcp", writer)
        # The leg's own port, so a test can watch its socket.
        self.record("leg", port=writer.get_extra_info("peername")[1])
        try:
            while True:
                length = struct.unpack(">H", await reader.readexactly(2))[0]
                datagram = await reader.readexactly(length)
                answer = self.bind(datagram, leg)
                if answer is None:
                    self.forward(leg, datagram)
                    continue
                framed = struct.pack(">H", len(answer)) + answer
                if "silent-tcp" in self.knobs:
                    continue
                if "half-tcp" in self.knobs:
                    writer.write(framed[:13])
                    await writer.drain()
                    break
                writer.write(framed)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            other = self.partner(leg)
            for legs in self.legs.values():
                if leg in legs:
                    legs.remove(leg)
            writer.close()
            if other is not None and other[0] == "tcp":
                other[1].close()
            self.record("leg-end")


class UdpEntry(asyncio.DatagramProtocol):
    def __init__(self, node):
        self.node = node

    def connection_made(self, transport):
        self.node.udp = transport

    def datagram_received(self, data, address):
        if "deaf-udp" in self.node.knobs:
            return
        leg = ("udp", address)
        answer = self.node.bind(data, leg)
        if answer is None:
            self.node.forward(leg, data)
        elif "silent-udp" not in self.node.knobs:
            self.node.udp.sendto(answer, address)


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
    parser.add_argument("--record")
    parser.add_argument("--reflect", action="append", default=[], help="address:port")
    parser.add_argument("--entry-point", action="append", default=[], help="address:port:transport")
    parser.add_argument("--relay", action="store_true", help="serve a UDP and a TCP relay entry")
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(arguments.cert, arguments.key)
    knobs = arguments.knob.split(",")
    greeting = ""
    if arguments.knob == "stall":
        server = await asyncio.start_server(stall, arguments.host, 0)
    elif arguments.knob.startswith("burst:"):
        server = await asyncio.start_server(burst(int(arguments.knob[6:])), arguments.host, 0, ssl=context)
    elif arguments.knob in ("pong", "pong-noise", "noise-only", "silent", "hangup"):
        server = await asyncio.start_server(frames(arguments.knob), arguments.host, 0, ssl=context)
    elif arguments.knob == "echo":
        server = await asyncio.start_server(serve_echo, arguments.host, 0, ssl=context)
    else:
        node = Node(arguments, knobs)
        server = await asyncio.start_server(node.serve, arguments.host, 0, ssl=context)
        if arguments.relay:
            loop = asyncio.get_running_loop()
            node.udp_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            node.udp_socket.bind((arguments.host, 0))
            udp, _ = await loop.create_datagram_endpoint(lambda: UdpEntry(node), sock=node.udp_socket)
            tcp = await asyncio.start_server(node.serve_tcp_leg, arguments.host, 0)
            udp_port = udp.get_extra_info("sockname")[1]
            tcp_port = tcp.sockets[0].getsockname()[1]
            node.relay_entries = [dict(address=arguments.host, port=udp_port, transport="udp"),
                                  dict(address=arguments.host, port=tcp_port, transport="tcp")]
            greeting = f" udp {udp_port} tcp {tcp_port}"
    print(f"port {server.sockets[0].getsockname()[1]}{greeting}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
