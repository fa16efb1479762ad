#!/usr/bin/env python3
"""The model endpoint the AI tool tests talk to, on loopback only, scripted per test.

Usage: model_stub.py PORT SCRIPT LOG. PORT 0 picks a free port; the first line printed is "port N".
SCRIPT is a JSON file {"anthropic": [step, ...], "openai": [step, ...], "chat": [step, ...],
"gemini": [step, ...]}: each request to the messages endpoint ("anthropic"), the responses endpoint
("openai"), the chat completions endpoint ("chat") or the streamed content endpoint ("gemini") takes the next step of its list (the last one repeats). A step holds "text" (the assistant's text) and may hold "tool" and "input" (a tool call the tool
is to run) "delay" (seconds to wait before answering, so that the tool is seen working) and "after" (a path: the
answer waits until that file exists, at most two minutes, so that a test decides when the turn goes on). With "aside" (a
text) in SCRIPT, a request to one of those endpoints that offers no tools (the tool's own side question, such as
a title for the session) is answered with that text and takes no step. Every request is appended to LOG as one
line: method, path, body.
"""
import http.server
import json
import os
import socketserver
import sys
import threading
import time

port, script_path, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(script_path) as script_file:
    script = json.load(script_file)
turns = {"anthropic": 0, "openai": 0, "chat": 0, "gemini": 0}
lock = threading.Lock()


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data)}\n\n".encode()


def anthropic_events(body, step, number):
    """The streamed events of one messages reply: text, then an optional tool call."""
    message = {"id": f"msg_stub{number}", "type": "message", "role": "assistant",
               "model": body.get("model", "stub"), "content": [], "stop_reason": None,
               "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 1}}
    events = [sse("message_start", {"type": "message_start", "message": message})]
    blocks = []
    if "text" in step:
        blocks.append(({"type": "text", "text": ""}, {"type": "text_delta", "text": step["text"]}))
    if "tool" in step:
        blocks.append(({"type": "tool_use", "id": f"toolu_stub{number}", "name": step["tool"], "input": {}},
                       {"type": "input_json_delta", "partial_json": json.dumps(step.get("input", {}))}))
    for index, (start, delta) in enumerate(blocks):
        events.append(sse("content_block_start", {"type": "content_block_start", "index": index, "content_block": start}))
        events.append(sse("content_block_delta", {"type": "content_block_delta", "index": index, "delta": delta}))
        events.append(sse("content_block_stop", {"type": "content_block_stop", "index": index}))
    stop = "tool_use" if "tool" in step else "end_turn"
    events.append(sse("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                                        "usage": {"output_tokens": 5}}))
    events.append(sse("message_stop", {"type": "message_stop"}))
    return b"".join(events)


def openai_events(body, step, number):
    """The streamed events of one responses reply: a message with the text, then an optional function call."""
    response = {"id": f"resp_stub{number}", "object": "response", "status": "in_progress",
                "model": body.get("model", "stub"), "output": []}
    events = [sse("response.created", {"type": "response.created", "response": response})]
    items = []
    if "text" in step:
        message_id = f"msg_stub{number}"
        events.append(sse("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                                          "item": {"type": "message", "id": message_id,
                                                                   "role": "assistant", "status": "in_progress",
                                                                   "content": []}}))
        events.append(sse("response.output_text.delta", {"type": "response.output_text.delta", "item_id": message_id,
                                                          "output_index": 0, "content_index": 0,
                                                          "delta": step["text"]}))
        items.append({"type": "message", "id": message_id, "role": "assistant", "status": "completed",
                      "content": [{"type": "output_text", "text": step["text"], "annotations": []}]})
    if "tool" in step:
        items.append({"type": "function_call", "id": f"fc_stub{number}", "call_id": f"call_stub{number}",
                      "name": step["tool"], "arguments": json.dumps(step.get("input", {})), "status": "completed"})
    for index, item in enumerate(items):
        events.append(sse("response.output_item.done", {"type": "response.output_item.done", "output_index": index,
                                                         "item": item}))
    done = dict(response, status="completed", output=items,
                usage={"input_tokens": 10, "output_tokens": 5, "total_tokens": 15,
                       "input_tokens_details": {"cached_tokens": 0},
                       "output_tokens_details": {"reasoning_tokens": 0}})
    events.append(sse("response.completed", {"type": "response.completed", "response": done}))
    return b"".join(events)


def chat_events(body, step, number):
    """The streamed chunks of one chat completion: the text, then an optional tool call."""
    def chunk(delta, finish=None):
        data = {"id": f"chatcmpl-stub{number}", "object": "chat.completion.chunk", "created": 0,
                "model": body.get("model", "stub"),
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        return f"data: {json.dumps(data)}\n\n".encode()
    events = [chunk({"role": "assistant", "content": step.get("text", "")})]
    if "tool" in step:
        call = {"index": 0, "id": f"call_stub{number}", "type": "function",
                "function": {"name": step["tool"], "arguments": json.dumps(step.get("input", {}))}}
        events.append(chunk({"tool_calls": [call]}))
    events.append(chunk({}, "tool_calls" if "tool" in step else "stop"))
    usage = {"id": f"chatcmpl-stub{number}", "object": "chat.completion.chunk", "created": 0,
             "model": body.get("model", "stub"), "choices": [],
             "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}}
    events.append(f"data: {json.dumps(usage)}\n\ndata: [DONE]\n\n".encode())
    return b"".join(events)


def chat_reply(body, step, number):
    """One chat completion, not streamed."""
    message = {"role": "assistant", "content": step.get("text", "")}
    if "tool" in step:
        message["tool_calls"] = [{"id": f"call_stub{number}", "type": "function",
                                  "function": {"name": step["tool"], "arguments": json.dumps(step.get("input", {}))}}]
    return {"id": f"chatcmpl-stub{number}", "object": "chat.completion", "created": 0,
            "model": body.get("model", "stub"),
            "choices": [{"index": 0, "message": message,
                         "finish_reason": "tool_calls" if "tool" in step else "stop"}],
            "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}}


def gemini_events(step):
    """The streamed chunks of one generated content: the text, then an optional function call."""
    parts = []
    if "text" in step:
        parts.append({"text": step["text"]})
    if "tool" in step:
        parts.append({"functionCall": {"name": step["tool"], "args": step.get("input", {})}})
    data = {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 5, "totalTokenCount": 15}}
    return f"data: {json.dumps(data)}\r\n\r\n".encode()


def next_step(api, body):
    if "aside" in script and not body.get("tools"):
        return {"text": script["aside"]}, 0
    with lock:
        steps = script[api]
        number = turns[api]
        turns[api] += 1
    step = steps[min(number, len(steps) - 1)]
    time.sleep(step.get("delay", 0))
    if "after" in step:
        deadline = time.monotonic() + 120
        while not os.path.exists(step["after"]) and time.monotonic() < deadline:
            time.sleep(0.05)
    return step, number


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        raw = self.rfile.read(length)
        with lock, open(log_path, "a") as log:
            log.write(f"POST {self.path} {raw.decode('utf-8', 'replace')}\n")
        body = json.loads(raw or b"{}")
        if self.path.startswith("/v1/messages/count_tokens"):
            return self.send(200, "application/json", json.dumps({"input_tokens": 10}).encode())
        if self.path.startswith("/v1/messages"):
            step, number = next_step("anthropic", body)
            if body.get("stream"):
                return self.send(200, "text/event-stream", anthropic_events(body, step, number))
            reply = {"id": f"msg_stub{number}", "type": "message", "role": "assistant", "model": body.get("model"),
                     "content": [{"type": "text", "text": step.get("text", "")}], "stop_reason": "end_turn",
                     "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 5}}
            return self.send(200, "application/json", json.dumps(reply).encode())
        if self.path.startswith("/v1/responses"):
            step, number = next_step("openai", body)
            return self.send(200, "text/event-stream", openai_events(body, step, number))
        if ":countTokens" in self.path:
            return self.send(200, "application/json", json.dumps({"totalTokens": 10}).encode())
        if ":streamGenerateContent" in self.path:
            step, number = next_step("gemini", body)
            return self.send(200, "text/event-stream", gemini_events(step))
        if ":generateContent" in self.path:
            # The tool's own side questions (routing, titles) take no step: an empty reply.
            reply = json.loads(gemini_events({"text": "{}"})[len(b"data: "):])
            return self.send(200, "application/json", json.dumps(reply).encode())
        if self.path.endswith("/chat/completions"):
            step, number = next_step("chat", body)
            if body.get("stream"):
                return self.send(200, "text/event-stream", chat_events(body, step, number))
            return self.send(200, "application/json", json.dumps(chat_reply(body, step, number)).encode())
        self.send(404, "application/json", b'{"error":"not scripted"}')

    def send(self, status, kind, data):
        self.send_response(status)
        self.send_header("content-type", kind)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", port), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
