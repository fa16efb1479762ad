#!/usr/bin/env python3
"""A loopback HTTPS stand-in for CI providers' APIs, serving scripted answers to the tests.

Three listeners share one route table: "main" on 127.0.0.1, "otherPort" on a second port of 127.0.0.1 and
"otherHost" on 127.0.0.2. The first line on standard output is JSON naming their ports. The route table is
a JSON file the test writes and may rewrite at any time; it is read again for every request. Every request
is appended to the log file as one JSON line: listener, method, target, headers and body.

A route: {"listener": "main" (default: any), "method": "GET" (default: any), "target": "/path?query",
"status": 200, "headers": {...}, "body": "text", "bodySize": n (n bytes of "x" instead of "body"),
"noLength": true (no Content-Length: the body ends when the connection closes), "etag": "\"v1\""
(answered 304 to a matching If-None-Match), "delay": seconds before answering, "chunkDelay": seconds
between 64 KiB pieces, "stallAfter": bytes sent before going silent for "stall" seconds, "garbage": true
(a reply that is not HTTP), "holdUntil": a file whose appearance the answer waits for, "pass": true (once held,
answered by the personality as if no route matched)}. "targetPrefix" matches every target starting with it.
An unknown target gets 404.

A personality plays one CI service from a state folder the test writes: the personality file (beside the
route table, read again whenever it changes) names it as {"name": "github", "state": folder, "secret": text}
and the service answers from the folder's state.json as that service would, changes included (dispatch,
cancel, reruns). Routes of the table still come first, so a test can make any answer fail. The control
route "POST /control/advance" with the header "X-Control-Secret" moves every run on one step: queued to
in_progress, in_progress to completed with success.
"""

import argparse
import hashlib
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import urllib.parse
import sys
import threading
import time

import review_stand_in

PIECE = 64 * 1024


def load_routes(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle).get("routes", [])
    except (OSError, ValueError):
        return []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn"
    sys_version = ""

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "listener": self.server.name,
            "method": self.command,
            "target": self.path,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        route = self.find_route()
        if route is not None and route.get("holdUntil"):
            deadline = time.monotonic() + 120
            while not os.path.exists(route["holdUntil"]) and time.monotonic() < deadline:
                time.sleep(0.02)
            if route.get("pass"):
                route = None
        if route is None:
            route = self.server.personalities.answer(self, body)
        if route is None:
            self.answer({"status": 404, "body": "{\"message\":\"Not Found\"}"})
        else:
            self.answer(route)

    def find_route(self):
        for route in load_routes(self.server.routes_path):
            if route.get("listener", self.server.name) != self.server.name:
                continue
            if route.get("method", self.command) != self.command:
                continue
            if route.get("target") == self.path:
                return route
            if route.get("targetPrefix") and self.path.startswith(route["targetPrefix"]):
                return route
        return None

    def answer(self, route):
        time.sleep(route.get("delay", 0))
        if route.get("garbage"):
            self.wfile.write(b"\x00\x01garbage that is no HTTP\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
            return
        status = route.get("status", 200)
        etag = route.get("etag")
        if etag is not None and self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = route.get("bodySize")
        body = None if size is not None else route.get("body_bytes", route.get("body", "").encode("utf-8"))
        total = size if size is not None else len(body)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if etag is not None:
            self.send_header("ETag", etag)
        if route.get("noLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        if self.command == "HEAD":
            return
        if route.get("file"):
            with open(route["file"], "rb") as source:
                while True:
                    piece = source.read(1 << 20)
                    if not piece:
                        break
                    self.wfile.write(piece)
            self.wfile.flush()
            return
        sent = 0
        stall_after = route.get("stallAfter")
        piece = b"x" * PIECE
        while sent < total:
            if stall_after is not None and sent >= stall_after:
                self.wfile.flush()
                time.sleep(route.get("stall", 5))
                stall_after = None
            count = min(PIECE, total - sent)
            if stall_after is not None:
                count = min(count, max(1, stall_after - sent))
            if body is not None:
                self.wfile.write(body[sent:sent + count])
            else:
                self.wfile.write(piece[:count])
            sent += count
            if route.get("chunkDelay"):
                self.wfile.flush()
                time.sleep(route["chunkDelay"])
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, host, context, routes_path, log_path, log_lock, personalities):
        super().__init__((host, 0), Handler)
        self.name = name
        self.personalities = personalities
        self.routes_path = routes_path
        self.log_path = log_path
        self.log_lock = log_lock
        self.context = context

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer are part of the tests.
        pass

    def get_request(self):
        connection, address = self.socket.accept()
        # Headers and body go out in separate writes: without this, delayed acknowledgements stall each answer.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def json_route(status, value, headers=None):
    return {"status": status, "body": json.dumps(value), "headers": headers or {}}


class Personalities:
    """The personality the personality file names, with its state, reloaded when the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.current = None
        self.blob_port = 0

    def answer(self, handler, body):
        with self.lock:
            try:
                with open(self.path, encoding="utf-8") as handle:
                    text = handle.read()
            except OSError:
                return None
            # The file names a generation: the same text is the same personality with its changed state.
            if text != self.stamp:
                self.stamp = text
                settings = json.loads(text)
                with open(os.path.join(settings["state"], "state.json"), encoding="utf-8") as handle:
                    state = json.load(handle)
                kind = {"github": GitHub, "gitlab": GitLab, "jenkins": Jenkins, "teamcity": TeamCity}[settings["name"]]
                self.current = kind(state, settings["state"], settings.get("secret", ""), self.blob_port)
            if self.current is None:
                return None
            return self.current.answer(handler, body)


class GitHub:
    """GitHub's REST API below /api/, with blob downloads (logs, artifact zips) on the other host."""

    def __init__(self, state, folder, secret, blob_port):
        self.state = state
        self.folder = folder
        self.secret = secret
        self.blob_port = blob_port

    def answer(self, handler, body):
        target = handler.path
        path, _, query = target.partition("?")
        params = dict(item.split("=", 1) if "=" in item else (item, "") for item in query.split("&") if item)
        method = handler.command
        if path == "/control/advance" and method == "POST":
            if handler.headers.get("X-Control-Secret") != self.secret:
                return json_route(403, {"message": "wrong secret"})
            self.advance()
            return {"status": 204}
        if path.startswith("/blobs/"):
            return self.blob(path[len("/blobs/"):])
        if not path.startswith("/api/"):
            return None
        token = handler.headers.get("Authorization", "")
        if token == "Bearer " + self.state.get("readOnlyToken", "\0") and method != "GET":
            return json_route(403, {"message": "Resource not accessible by personal access token"},
                              {"x-accepted-github-permissions": "actions=write"})
        if token not in ("Bearer " + self.state["token"], "Bearer " + self.state.get("readOnlyToken", "\0")):
            return json_route(401, {"message": "Bad credentials"})
        limit = self.state.get("rateLimit")
        if limit:
            headers = {"x-ratelimit-remaining": "0"}
            if limit.get("reset") is not None:
                headers["x-ratelimit-reset"] = str(limit["reset"])
            return json_route(limit.get("status", 403), {"message": "API rate limit exceeded"}, headers)
        if path == "/api/graphql" and method == "POST":
            return review_stand_in.github_review_graphql(self.state, json.loads(body or b"{}"))
        route = review_stand_in.github_review_route(self.state, method, path[len("/api/"):], params, body)
        if route is None:
            route = self.api(method, path[len("/api/"):], params, body, handler)
        if route is None:
            return None
        if method == "GET" and route.get("status", 200) == 200 and "body" in route:
            route["etag"] = '"' + hashlib.sha1(route["body"].encode("utf-8")).hexdigest() + '"'
        return route

    def runs_of(self, repo):
        return self.state.setdefault("runs", {}).setdefault(repo, [])

    def find_run(self, repo, run_id):
        for run in self.runs_of(repo):
            if str(run["id"]) == run_id:
                return run
        return None

    def api(self, method, path, params, body, handler):
        per_page = int(params.get("per_page", "30"))
        if method == "GET" and path == "user":
            return json_route(200, self.state["user"])
        if method == "GET" and path == "user/repos":
            return json_route(200, self.state.get("repos", [])[:per_page])
        match = re.fullmatch(r"repos/([^/]+/[^/]+)/(.+)", path)
        if not match:
            return None
        repo, rest = match.group(1), match.group(2)
        if not any(r["full_name"] == repo for r in self.state.get("repos", [])):
            return json_route(404, {"message": "Not Found"})
        workflows = self.state.get("workflows", {}).get(repo, [])
        runs = self.runs_of(repo)
        if method == "GET" and rest == "actions/workflows":
            return json_route(200, {"total_count": len(workflows), "workflows": workflows[:per_page]})
        if method == "GET" and rest == "actions/runs":
            return json_route(200, {"total_count": len(runs), "workflow_runs": runs[:per_page]})
        if method == "GET" and rest == "branches":
            return json_route(200, self.state.get("branches", {}).get(repo, [])[:per_page])
        if method == "GET" and rest == "commits":
            commits = self.state.get("commits", {}).get(repo, {}).get(params.get("sha", ""), [])
            return json_route(200, commits[:per_page])
        if method == "GET" and rest.startswith("contents/"):
            if handler.headers.get("Accept") != "application/vnd.github.raw":
                return json_route(415, {"message": "raw media type expected"})
            text = self.state.get("files", {}).get(repo, {}).get(rest[len("contents/"):])
            return json_route(404, {"message": "Not Found"}) if text is None else {"status": 200, "body": text}
        match = re.fullmatch(r"actions/workflows/(\d+)/(runs|dispatches)", rest)
        if match:
            workflow = next((w for w in workflows if str(w["id"]) == match.group(1)), None)
            if workflow is None:
                return json_route(404, {"message": "Not Found"})
            if method == "GET" and match.group(2) == "runs":
                mine = [run for run in runs if run["workflow_id"] == workflow["id"]]
                return json_route(200, {"total_count": len(mine), "workflow_runs": mine[:per_page]})
            if method == "POST" and match.group(2) == "dispatches":
                request = json.loads(body or b"{}")
                if "ref" not in request:
                    return json_route(422, {"message": "ref is required"})
                new_id = max([run["id"] for run in runs] + [1000]) + 1
                runs.insert(0, {"id": new_id, "name": workflow["name"], "display_title": workflow["name"],
                                "run_number": len(runs) + 1, "event": "workflow_dispatch", "status": "queued",
                                "conclusion": None, "workflow_id": workflow["id"],
                                "head_branch": request["ref"], "head_sha": "0" * 40,
                                "created_at": "2024-05-06T07:08:09Z", "updated_at": "2024-05-06T07:08:09Z",
                                "inputs_sent": request.get("inputs")})
                return {"status": 204}
        match = re.fullmatch(r"actions/runs/(\d+)(/[a-z_-]+)?", rest)
        if match:
            run = self.find_run(repo, match.group(1))
            if run is None:
                return json_route(404, {"message": "Not Found"})
            action = match.group(2)
            if method == "GET" and action is None:
                return json_route(200, run)
            if method == "GET" and action == "/jobs":
                return json_route(200, {"jobs": self.state.get("jobs", {}).get(match.group(1), [])[:per_page]})
            if method == "GET" and action == "/artifacts":
                artifacts = self.state.get("artifacts", {}).get(match.group(1), [])
                return json_route(200, {"total_count": len(artifacts), "artifacts": artifacts[:per_page]})
            if action == "/pending_deployments":
                pending = self.state.get("pendingDeployments", {}).get(match.group(1), [])
                if method == "GET":
                    return json_route(200, pending)
                request = json.loads(body or b"{}")
                if not isinstance(request.get("environment_ids"), list) or request.get("state") not in (
                        "approved", "rejected"):
                    return json_route(422, {"message": "invalid review"})
                run["status"] = "queued" if request["state"] == "approved" else "completed"
                run["conclusion"] = None if request["state"] == "approved" else "failure"
                return json_route(200, [])
            if method == "POST" and action == "/cancel":
                if run["status"] == "completed":
                    return json_route(409, {"message": "Cannot cancel a workflow run that is completed."})
                run["status"], run["conclusion"] = "completed", "cancelled"
                return json_route(202, {})
            if method == "POST" and action in ("/rerun", "/rerun-failed-jobs"):
                run["status"], run["conclusion"] = "queued", None
                run["run_attempt"] = run.get("run_attempt", 1) + 1
                return json_route(201, {})
        match = re.fullmatch(r"actions/jobs/(\d+)/(rerun|logs)", rest)
        if match:
            if method == "POST" and match.group(2) == "rerun":
                return json_route(201, {})
            if method == "GET" and match.group(2) == "logs":
                if match.group(1) not in self.state.get("logs", {}):
                    return json_route(404, {"message": "Not Found"})
                return self.redirect("logs/" + match.group(1))
        match = re.fullmatch(r"actions/artifacts/(\d+)/zip", rest)
        if match and method == "GET":
            if match.group(1) not in self.state.get("artifactFiles", {}):
                return json_route(410, {"message": "Artifact has expired"})
            return self.redirect("artifacts/" + match.group(1))
        return None

    def redirect(self, blob):
        location = "https://127.0.0.2:%d/blobs/%s" % (self.blob_port, blob)
        return {"status": 302, "headers": {"Location": location}}

    def blob(self, name):
        kind, _, key = name.partition("/")
        if kind == "logs" and key in self.state.get("logs", {}):
            return {"status": 200, "body": self.state["logs"][key]}
        if kind == "artifacts" and key in self.state.get("artifactFiles", {}):
            size = os.path.getsize(os.path.join(self.folder, self.state["artifactFiles"][key]))
            return {"status": 200, "file": os.path.join(self.folder, self.state["artifactFiles"][key]),
                    "bodySize": size}
        return json_route(404, {"message": "Not Found"})

    def advance(self):
        for runs in self.state.get("runs", {}).values():
            for run in runs:
                if run["status"] == "queued":
                    run["status"] = "in_progress"
                elif run["status"] == "in_progress":
                    run["status"], run["conclusion"] = "completed", "success"


class GitLab:
    """GitLab's REST API version 4 below /api/v4/ and its GraphQL endpoint at /api/graphql."""

    def __init__(self, state, folder, secret, blob_port):
        self.state = state
        self.folder = folder
        self.secret = secret
        self.blob_port = blob_port
        self.sort_refusals = state.get("refuseSortOnce", False)

    def answer(self, handler, body):
        path, _, query = handler.path.partition("?")
        params = dict(item.split("=", 1) if "=" in item else (item, "") for item in query.split("&") if item)
        method = handler.command
        if path == "/control/advance" and method == "POST":
            if handler.headers.get("X-Control-Secret") != self.secret:
                return json_route(403, {"message": "wrong secret"})
            for pipeline in self.state.get("pipelines", []):
                pipeline["status"] = {"created": "pending", "pending": "running", "running": "success"}.get(
                    pipeline["status"], pipeline["status"])
            return {"status": 204}
        if not path.startswith("/api/"):
            return None
        if handler.headers.get("PRIVATE-TOKEN") != self.state["token"]:
            return json_route(401, {"message": "401 Unauthorized"})
        limit = self.state.get("rateLimit")
        if limit:
            headers = {} if limit.get("retryAfter") is None else {"Retry-After": str(limit["retryAfter"])}
            return json_route(429, {"message": "Retry later"}, headers)
        if path == "/api/graphql" and method == "POST":
            request = json.loads(body or b"{}")
            return review_stand_in.gitlab_review_graphql(self.state, request) or self.graphql(request)
        if not path.startswith("/api/v4/"):
            return None
        route = self.api(method, path[len("/api/v4/"):], params, body, handler)
        if route is None:
            route = review_stand_in.gitlab_review_route(self.state, method, path[len("/api/v4/"):], params, body)
        if route is not None and method == "GET" and route.get("status", 200) == 200 and "body" in route:
            route["etag"] = '"' + hashlib.sha1(route["body"].encode("utf-8")).hexdigest() + '"'
        return route

    def project(self, project_id):
        return next((p for p in self.state.get("projects", []) if str(p["id"]) == project_id), None)

    def pipelines_of(self, project_id):
        return [p for p in self.state.get("pipelines", []) if str(p["project_id"]) == project_id]

    def api(self, method, path, params, body, handler):
        per_page = int(params.get("per_page", "20"))
        page = int(params.get("page", "1"))
        if method == "GET" and path == "user":
            return json_route(200, self.state["user"])
        if method == "GET" and path == "projects":
            return json_route(200, self.state.get("projects", [])[:per_page])
        match = re.fullmatch(r"projects/(\d+)/(.+)", path)
        if not match:
            return None
        project_id, rest = match.group(1), match.group(2)
        if self.project(project_id) is None:
            return json_route(404, {"message": "404 Project Not Found"})
        pipelines = self.pipelines_of(project_id)
        jobs = [j for j in self.state.get("jobs", []) if str(j["pipeline"]["project_id"]) == project_id]
        if method == "GET" and rest == "pipelines":
            return json_route(200, pipelines[:per_page])
        if method == "POST" and rest == "pipeline":
            request = json.loads(body or b"{}")
            new_id = max([p["id"] for p in self.state.get("pipelines", [])] + [100]) + 1
            pipeline = {"id": new_id, "iid": len(pipelines) + 1, "project_id": int(project_id),
                        "status": "created", "source": "api", "ref": request.get("ref"), "sha": "f" * 40,
                        "created_at": "2024-05-06T07:08:09Z", "inputs_sent": request.get("inputs"),
                        "variables_sent": request.get("variables")}
            self.state.setdefault("pipelines", []).insert(0, pipeline)
            return json_route(201, pipeline)
        if method == "GET" and rest == "repository/branches":
            if "sort" in params and self.sort_refusals:
                self.sort_refusals = False
                return json_route(400, {"message": "sort does not have a valid value"})
            return json_route(200, self.state.get("branches", {}).get(project_id, [])[:per_page])
        if method == "GET" and rest == "repository/commits":
            commits = self.state.get("commits", {}).get(project_id, {}).get(params.get("ref_name", ""), [])
            return json_route(200, commits[:per_page])
        match = re.fullmatch(r"repository/files/([^/]+)/raw", rest)
        if match and method == "GET":
            text = self.state.get("files", {}).get(project_id, {}).get(urllib.parse.unquote(match.group(1)))
            return json_route(404, {"message": "404 File Not Found"}) if text is None else {"status": 200,
                                                                                              "body": text}
        if method == "GET" and rest == "jobs":
            start = (page - 1) * per_page
            return json_route(200, jobs[start:start + per_page])
        match = re.fullmatch(r"pipelines/(\d+)(/[a-z]+)?", rest)
        if match:
            pipeline = next((p for p in pipelines if str(p["id"]) == match.group(1)), None)
            if pipeline is None:
                return json_route(404, {"message": "404 Not found"})
            action = match.group(2)
            if method == "GET" and action is None:
                return json_route(200, pipeline)
            if method == "GET" and action == "/jobs":
                return json_route(200, [j for j in jobs if j["pipeline"]["id"] == pipeline["id"]][:per_page])
            if method == "GET" and action == "/variables":
                return json_route(200, self.state.get("variables", {}).get(match.group(1), []))
            if method == "POST" and action == "/cancel":
                pipeline["status"] = "canceled"
                return json_route(200, pipeline)
            if method == "POST" and action == "/retry":
                pipeline["status"] = "pending"
                return json_route(201, pipeline)
        match = re.fullmatch(r"jobs/(\d+)/(play|retry|cancel|trace|artifacts)", rest)
        if match:
            job = next((j for j in jobs if str(j["id"]) == match.group(1)), None)
            if job is None:
                return json_route(404, {"message": "404 Not found"})
            verb = match.group(2)
            if method == "POST" and verb in ("play", "retry", "cancel"):
                job["status"] = {"play": "pending", "retry": "pending", "cancel": "canceled"}[verb]
                return json_route(200, job)
            if method == "GET" and verb == "trace":
                return self.trace(match.group(1), handler.headers.get("Range"))
            if method == "GET" and verb == "artifacts":
                name = self.state.get("artifactFiles", {}).get(match.group(1))
                if name is None:
                    return json_route(404, {"message": "404 Not found"})
                file = os.path.join(self.folder, name)
                return {"status": 200, "file": file, "bodySize": os.path.getsize(file)}
        return None

    def trace(self, job_id, range_header):
        text = self.state.get("traces", {}).get(job_id)
        if text is None:
            return json_route(404, {"message": "404 Not found"})
        data = text.encode("utf-8")
        start = 0
        if range_header:
            start = int(range_header[len("bytes="):].rstrip("-"))
        piece = self.state.get("tracePiece")
        if piece is None and start == 0:
            return {"status": 200, "body_bytes": data}
        end = len(data) if piece is None else min(len(data), start + piece)
        return {"status": 206, "body_bytes": data[start:end],
                "headers": {"Content-Range": "bytes %d-%d/%d" % (start, max(start, end - 1), len(data))}}

    def graphql(self, request):
        match = re.search(r'gid://gitlab/Ci::Build/(\d+)"', request.get("query", ""))
        job = None if match is None else next(
            (j for j in self.state.get("jobs", []) if str(j["id"]) == match.group(1)), None)
        if job is None:
            return json_route(200, {"data": {"jobRetry": {"job": None, "errors": ["Job not found"]}}})
        job["status"] = "pending"
        job["retried_with"] = request.get("variables", {}).get("variables")
        return json_route(200, {"data": {"jobRetry": {"job": {"id": "gid://gitlab/Ci::Build/%s" % job["id"]},
                                                      "errors": []}}})


def parse_tree(text):
    """A remote-access tree expression as {field: (subtree or None, (start, end) or None)}."""

    def parse(at):
        result = {}
        while at < len(text):
            match = re.match(r"[A-Za-z0-9_]+", text[at:])
            name = match.group(0)
            at += len(name)
            sub, span = None, None
            if at < len(text) and text[at] == "[":
                sub, at = parse(at + 1)
                at += 1
            if at < len(text) and text[at] == "{":
                end = text.index("}", at)
                low, _, high = text[at + 1:end].partition(",")
                span, at = (int(low or 0), int(high) if high else None), end + 1
            result[name] = (sub, span)
            if at < len(text) and text[at] == ",":
                at += 1
                continue
            break
        return result, at

    return parse(0)[0]


def apply_tree(value, fields):
    if isinstance(value, list):
        return [apply_tree(item, fields) for item in value]
    if not isinstance(value, dict) or fields is None:
        return value
    out = {"_class": value["_class"]} if "_class" in value else {}
    for name, (sub, span) in fields.items():
        if name not in value:
            continue
        member = value[name]
        if span is not None and isinstance(member, list):
            member = member[span[0]:span[1]]
        out[name] = apply_tree(member, sub)
    return out


class Jenkins:
    """A Jenkins server below the API root's path: the remote-access API with tree filters, build, stop,
    the inputs a pipeline build waits at (its "pendingInputs"; values submitted land in its "submitted"),
    progressive console text and archived files. Jobs and folders are the state's "jobs" tree; a job's
    "builds" are newest first."""

    def __init__(self, state, folder, secret, blob_port):
        self.state = state
        self.folder = folder
        self.secret = secret
        self.root = state.get("root", "/jenkins")

    def answer(self, handler, body):
        path, _, query = handler.path.partition("?")
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        method = handler.command
        if path == "/control/advance" and method == "POST":
            if handler.headers.get("X-Control-Secret") != self.secret:
                return json_route(403, {"message": "wrong secret"})
            for job in self.all_jobs(self.state):
                for build in job.get("builds", []):
                    if build.get("building"):
                        build["building"], build["result"] = False, "SUCCESS"
                    elif build.get("result") is None:
                        build["building"] = True
            return {"status": 204}
        if not path.startswith(self.root + "/"):
            return None
        import base64
        expected = "Basic " + base64.b64encode(("%s:%s" % (self.state["login"], self.state["token"])).encode()).decode()
        if handler.headers.get("Authorization") != expected:
            return {"status": 401, "body": "<html>Unauthorized</html>"}
        limit = self.state.get("rateLimit")
        if limit:
            headers = {} if limit.get("retryAfter") is None else {"Retry-After": str(limit["retryAfter"])}
            return json_route(429, {"message": "Too many requests"}, headers)
        pieces = path[len(self.root) + 1:].split("/")
        if pieces == ["me", "api", "json"]:
            return self.document(self.state["user"], params)
        node, names = self.state, []
        while len(pieces) >= 2 and pieces[0] == "job":
            name = urllib.parse.unquote(pieces[1])
            node = next((j for j in node.get("jobs", []) if j["name"] == name), None)
            if node is None:
                return {"status": 404, "body": "<html>Not Found</html>"}
            names.append(name)
            pieces = pieces[2:]
        if pieces == ["api", "json"]:
            return self.document(self.node_document(node, names), params)
        if method == "POST" and pieces in (["build"], ["buildWithParameters"]):
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
            return self.start(node, names, pieces[0], form)
        if not pieces or not pieces[0].isdigit():
            return None
        build = next((b for b in node.get("builds", []) if b["number"] == int(pieces[0])), None)
        if build is None:
            return {"status": 404, "body": "<html>Not Found</html>"}
        rest = pieces[1:]
        if rest == ["api", "json"]:
            return self.document(build, params)
        if rest == ["wfapi", "describe"]:
            if "stages" not in build:
                return {"status": 404, "body": "<html>Not Found</html>"}
            return json_route(200, {"id": str(build["number"]), "status": "SUCCESS", "stages": build["stages"]})
        if rest == ["wfapi", "pendingInputActions"]:
            if "stages" not in build:
                return {"status": 404, "body": "<html>Not Found</html>"}
            return json_route(200, build.get("pendingInputs", []))
        if method == "POST" and (rest[:1] == ["input"] and len(rest) == 3 or rest == ["wfapi", "inputSubmit"]):
            input_id = rest[1] if rest[0] == "input" else params.get("inputId")
            waiting = build.get("pendingInputs", [])
            if not any(entry.get("id") == input_id for entry in waiting):
                return {"status": 404, "body": "<html>Not Found</html>"}
            build["pendingInputs"] = [entry for entry in waiting if entry.get("id") != input_id]
            if rest[-1] == "abort":
                build["building"], build["result"] = False, "ABORTED"
            elif rest[-1] == "inputSubmit":
                form = dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
                build.setdefault("submitted", {})[input_id] = json.loads(form["json"])
            return {"status": 302, "headers": {"Location": "/"}}
        if method == "POST" and rest == ["stop"]:
            build["building"], build["result"] = False, "ABORTED"
            return {"status": 302, "headers": {"Location": "/"}}
        if rest == ["logText", "progressiveText"]:
            if "log" not in build:
                return {"status": 404, "body": ""}
            data = build["log"].encode("utf-8")
            start = int(params.get("start", "0"))
            headers = {"X-Text-Size": str(len(data))}
            if build.get("building"):
                headers["X-More-Data"] = "true"
            return {"status": 200, "body_bytes": data[start:], "headers": headers}
        if rest[:1] == ["artifact"]:
            relative = "/".join(urllib.parse.unquote(piece) for piece in rest[1:])
            if not any(a["relativePath"] == relative for a in build.get("artifacts", [])):
                return {"status": 404, "body": ""}
            file = os.path.join(self.folder, build["artifactFiles"][relative])
            return {"status": 200, "file": file, "bodySize": os.path.getsize(file)}
        return None

    def all_jobs(self, node):
        for job in node.get("jobs", []):
            yield job
            yield from self.all_jobs(job)

    def node_document(self, node, names):
        document = {key: value for key, value in node.items() if key not in ("jobs", "builds")}
        if names:
            document["fullName"] = "/".join(names)
        if "jobs" in node:
            document["jobs"] = [self.node_document(job, names + [job["name"]]) for job in node["jobs"]]
        if "builds" in node:
            document["builds"] = node["builds"]
            if node["builds"]:
                document["lastBuild"] = node["builds"][0]
        return document

    def document(self, value, params):
        if "tree" in params:
            value = apply_tree(value, parse_tree(params["tree"]))
        route = json_route(200, value)
        route["etag"] = '"' + hashlib.sha1(route["body"].encode("utf-8")).hexdigest() + '"'
        return route

    def start(self, node, names, endpoint, form):
        builds = node.setdefault("builds", [])
        number = max([b["number"] for b in builds] + [0]) + 1
        actions = [{"_class": "hudson.model.CauseAction",
                    "causes": [{"shortDescription": "Started by user ann", "userId": "ann"}]}]
        if endpoint == "buildWithParameters":
            actions.append({"_class": "hudson.model.ParametersAction",
                            "parameters": [{"name": k, "value": v} for k, v in sorted(form.items())]})
        builds.insert(0, {"_class": "hudson.model.FreeStyleBuild", "number": number, "result": None,
                          "building": False, "displayName": "#%d" % number, "actions": actions,
                          "endpoint": endpoint})
        return {"status": 302, "headers": {"Location": "/queue/item/%d/" % number}}


class TeamCity:
    """A TeamCity server below the API root's path: the REST interface (users, projects, build
    configurations with their branches and parameters, builds newest first, the build queue with approvals,
    artifacts) and the build log. Artifact contents are answered by a redirect to the other host. Field
    selectors are not applied: answers carry every member and the provider reads what it asked for."""

    INTERNAL = ("log", "artifactFiles", "approvalInfo", "artifacts", "properties", "lastChanges", "posted")

    def __init__(self, state, folder, secret, blob_port):
        self.state = state
        self.folder = folder
        self.secret = secret
        self.blob_port = blob_port
        self.root = state.get("root", "/teamcity")

    def answer(self, handler, body):
        path, _, query = handler.path.partition("?")
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        method = handler.command
        if path == "/control/advance" and method == "POST":
            if handler.headers.get("X-Control-Secret") != self.secret:
                return json_route(403, {"message": "wrong secret"})
            for build in self.state.get("builds", []):
                if build.get("state") == "queued" and "approvalInfo" not in build:
                    build["state"] = "running"
                elif build.get("state") == "running":
                    build["state"], build["status"] = "finished", "SUCCESS"
            return {"status": 204}
        if path.startswith("/blobs/"):
            name = urllib.parse.unquote(path[len("/blobs/"):])
            file = os.path.join(self.folder, name)
            if "/" in name or not os.path.isfile(file):
                return {"status": 404, "body": ""}
            return {"status": 200, "file": file, "bodySize": os.path.getsize(file)}
        if not path.startswith(self.root + "/"):
            return None
        token = handler.headers.get("Authorization", "")
        if token == "Bearer " + self.state.get("readOnlyToken", "\0") and method != "GET":
            return {"status": 403, "body": "You do not have enough permissions to run builds"}
        if token not in ("Bearer " + self.state["token"], "Bearer " + self.state.get("readOnlyToken", "\0")):
            return {"status": 401, "body": "Authentication required"}
        limit = self.state.get("rateLimit")
        if limit:
            headers = {} if limit.get("retryAfter") is None else {"Retry-After": str(limit["retryAfter"])}
            return json_route(429, {"message": "Too many requests"}, headers)
        rest = path[len(self.root) + 1:]
        if method == "GET" and rest == "downloadBuildLog.html":
            build = self.build(params.get("buildId", ""))
            if build is None or "log" not in build:
                return {"status": 404, "body": "Build log not found"}
            return {"status": 200, "body": build["log"], "headers": {"Content-Type": "text/plain"}}
        if not rest.startswith("app/rest/"):
            return None
        rest = rest[len("app/rest/"):]
        if method == "GET" and rest == "users/current":
            return json_route(200, self.state["user"])
        if method == "GET" and rest == "projects":
            return json_route(200, {"count": len(self.state["projects"]), "project": self.state["projects"]})
        if method == "GET" and rest == "buildTypes":
            return self.build_types(params.get("locator", ""))
        if method == "GET" and rest == "builds":
            match = re.fullmatch(r"buildType:\(id:(.*)\),count:(\d+),running:any,canceled:any,failedToStart:any",
                                 params.get("locator", ""))
            if not match:
                return json_route(400, {"message": "unexpected locator"})
            mine = [b for b in self.state.get("builds", []) if b["buildTypeId"] == match.group(1)]
            return json_route(200, {"build": [self.public(b) for b in mine[:int(match.group(2))]]})
        match = re.fullmatch(r"buildTypes/id:([^/]+)/(branches|parameters)", rest)
        if match and method == "GET":
            build_type = self.build_type(urllib.parse.unquote(match.group(1)))
            if build_type is None:
                return {"status": 404, "body": "No build type found"}
            if match.group(2) == "branches":
                return json_route(200, {"branch": build_type.get("branches", [])})
            return json_route(200, {"property": build_type.get("parameters", [])})
        if method == "POST" and rest == "buildQueue":
            return self.queue(json.loads(body or b"{}"))
        match = re.fullmatch(r"(builds|buildQueue)/id:(\d+)(/.*)?", rest)
        if not match:
            return None
        build = self.build(match.group(2))
        if build is None:
            return {"status": 404, "body": "No build found"}
        action = match.group(3)
        if method == "GET" and action is None:
            document = self.public(build)
            if "properties" in params.get("fields", "") or "lastChanges" in params.get("fields", ""):
                document["properties"] = {"property": build.get("properties", [])}
                document["lastChanges"] = {"change": build.get("lastChanges", [])}
            return json_route(200, document)
        if method == "POST" and action is None:
            if match.group(1) == "buildQueue" and build.get("state") != "queued":
                return {"status": 404, "body": "No queued build found"}
            build["state"] = "finished"
            build["canceledInfo"] = {"user": self.state["user"], "timestamp": "20240506T070809+0000",
                                     "text": json.loads(body or b"{}").get("comment")}
            return json_route(200, self.public(build))
        if action == "/approvalInfo" and method == "GET":
            if "approvalInfo" not in build:
                return {"status": 404, "body": "No approval"}
            return json_route(200, build["approvalInfo"])
        if action == "/approve" and method == "POST":
            if "approvalInfo" not in build:
                return {"status": 404, "body": "No approval"}
            build["approvalInfo"]["status"] = "approved"
            return json_route(200, build["approvalInfo"])
        if action == "/artifacts/children" and method == "GET":
            return json_route(200, {"count": len(build.get("artifacts", [])), "file": build.get("artifacts", [])})
        if action.startswith("/artifacts/content/") and method in ("GET", "HEAD"):
            name = urllib.parse.unquote(action[len("/artifacts/content/"):])
            blob = build.get("artifactFiles", {}).get(name)
            if blob is None:
                return {"status": 404, "body": "No artifact"}
            location = "https://127.0.0.2:%d/blobs/%s" % (self.blob_port, urllib.parse.quote(blob))
            return {"status": 302, "headers": {"Location": location}}
        return None

    def build(self, build_id):
        return next((b for b in self.state.get("builds", []) if str(b["id"]) == build_id), None)

    def build_type(self, type_id):
        return next((t for t in self.state.get("buildTypes", []) if t["id"] == type_id), None)

    def public(self, build):
        return {k: v for k, v in build.items() if k not in self.INTERNAL}

    def build_types(self, locator):
        match = re.fullmatch(r"project:\(id:(.*?)\)(,count:(\d+))?", locator)
        if not match:
            return json_route(400, {"message": "unexpected locator"})
        if not any(p["id"] == match.group(1) for p in self.state["projects"]):
            return {"status": 404, "body": "No project found"}
        types = [t for t in self.state.get("buildTypes", []) if t["projectId"] == match.group(1)]
        if match.group(3):
            types = types[:int(match.group(3))]
        listed = []
        for build_type in types:
            entry = {k: v for k, v in build_type.items() if k not in ("branches", "parameters")}
            latest = [self.public(b) for b in self.state.get("builds", []) if b["buildTypeId"] == build_type["id"]]
            entry["builds"] = {"count": min(1, len(latest)), "build": latest[:1]}
            listed.append(entry)
        return json_route(200, {"count": len(listed), "buildType": listed})

    def queue(self, request):
        build_type = self.build_type(request.get("buildType", {}).get("id", ""))
        if build_type is None:
            return {"status": 404, "body": "No build type found"}
        new_id = max([b["id"] for b in self.state.get("builds", [])] + [0]) + 1
        build = {"id": new_id, "buildTypeId": build_type["id"], "state": "queued",
                 "branchName": request.get("branchName", "main"), "queuedDate": "20240506T070809+0000",
                 "webUrl": "https://tc.example/viewQueued.html?itemId=%d" % new_id,
                 "properties": request.get("properties", {}).get("property", []), "posted": request}
        self.state.setdefault("builds", []).insert(0, build)
        return json_route(200, self.public(build))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    lock = threading.Lock()
    personalities = Personalities(os.path.join(os.path.dirname(arguments.routes), "personality.json"))
    servers = {
        name: Server(name, host, context, arguments.routes, arguments.log, lock, personalities)
        for name, host in (("main", "127.0.0.1"), ("otherPort", "127.0.0.1"), ("otherHost", "127.0.0.2"))
    }
    personalities.blob_port = servers["otherHost"].server_address[1]
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({name: server.server_address[1] for name, server in servers.items()}), flush=True)
    # Ends when the test closes our standard input or kills us.
    sys.stdin.read()


if __name__ == "__main__":
    main()
