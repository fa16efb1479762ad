"""The merge-request routes of the GitLab personality of ci_provider_stand_in.py, played from the same state.

State keys read: "reviewProjects" (project documents, found by "path_with_namespace"), "tokenScopes",
"mergeRequests" (by project id: documents with "iid", "state", "sha", "source_branch", ...), and per merge
request under the same document: "approvals", "reviewerStates" (the reviewers answer), "commits", "diffs", "discussions", "diff_refs";
"protectedBranches" and "labels" by project id, "users" (documents with "id" and "username"), "compare" by
"from...to", "noCancelAutoMerge" (the server lacks cancel_auto_merge). Changes are recorded in the state.
"""

import json
import re
import urllib.parse


def route(status, value, headers=None):
    return {"status": status, "body": json.dumps(value), "headers": headers or {}}


def page_of(items, params):
    per_page = int(params.get("per_page", "20"))
    page = int(params.get("page", "1"))
    start = (page - 1) * per_page
    more = start + per_page < len(items)
    return route(200, items[start:start + per_page], {"X-Next-Page": str(page + 1) if more else ""})


def gitlab_review_route(state, method, path, params, body):
    params = {name: urllib.parse.unquote_plus(value) for name, value in params.items()}
    if method == "GET" and path == "personal_access_tokens/self":
        scopes = state.get("tokenScopes")
        return route(404, {"message": "404 Not Found"}) if scopes is None else route(200, {"scopes": scopes})
    if method == "GET" and path == "users":
        return route(200, [u for u in state.get("users", []) if u["username"] == params.get("username")])
    match = re.fullmatch(r"projects/([^/]+)", path)
    if match and method == "GET":
        full_path = urllib.parse.unquote(match.group(1))
        project = next((p for p in state.get("reviewProjects", []) if p["path_with_namespace"] == full_path), None)
        return route(404, {"message": "404 Project Not Found"}) if project is None else route(200, project)
    match = re.fullmatch(r"projects/(\d+)/(.+)", path)
    if not match:
        return None
    project_id, rest = match.group(1), match.group(2)
    requests = state.setdefault("mergeRequests", {}).setdefault(project_id, [])
    if rest == "merge_requests" and method == "GET":
        chosen = [r for r in requests
                  if (params.get("state", "all") == "all" or r["state"] == params["state"])
                  and params.get("author_username") in (None, r.get("author", {}).get("username"))
                  and (params.get("reviewer_username") is None
                       or params["reviewer_username"] in [u["username"] for u in r.get("reviewers", [])])
                  and params.get("source_branch") in (None, r["source_branch"])
                  and params.get("search", "").lower() in (r["title"] + r.get("description", "")).lower()]
        return page_of(chosen, params)
    if rest == "merge_requests" and method == "POST":
        draft = json.loads(body)
        created = {"iid": max([r["iid"] for r in requests] + [0]) + 1, "state": "opened",
                   "title": draft["title"], "description": draft.get("description"),
                   "source_branch": draft["source_branch"], "target_branch": draft["target_branch"],
                   "labels": [l for l in draft.get("labels", "").split(",") if l],
                   "reviewers": [u for u in state.get("users", []) if u.get("id") in draft.get("reviewer_ids", [])],
                   "sha": "c" * 40}
        requests.append(created)
        return route(201, created)
    if rest == "labels" and method == "GET":
        return route(200, state.get("labels", {}).get(project_id, []))
    if rest == "repository/compare" and method == "GET":
        found = state.get("compare", {}).get(params.get("from", "") + "..." + params.get("to", ""))
        return route(404, {"message": "404 Ref Not Found"}) if found is None else route(200, found)
    match = re.fullmatch(r"(repository/branches|protected_branches)/([^/]+)", rest)
    if match and method == "GET":
        name = urllib.parse.unquote(match.group(2))
        known = state.get("branches", {}).get(project_id, []) if match.group(1) == "repository/branches" else \
            [{"name": n} for n in state.get("protectedBranches", {}).get(project_id, [])]
        found = next((b for b in known if b["name"] == name), None)
        return route(404, {"message": "404 Branch Not Found"}) if found is None else route(200, found)
    match = re.fullmatch(r"merge_requests/(\d+)(/.*)?", rest)
    if not match:
        return None
    request = next((r for r in requests if str(r["iid"]) == match.group(1)), None)
    if request is None:
        return route(404, {"message": "404 Not found"})
    action = match.group(2) or ""
    sent = json.loads(body) if body else {}
    if method == "GET" and action == "":
        return route(200, request)
    if method == "GET" and action in ("/approvals", "/reviewers", "/commits", "/diffs", "/discussions"):
        value = request.get({"/reviewers": "reviewerStates"}.get(action, action[1:]))
        return route(404, {"message": "404 Not found"}) if value is None else route(200, value)
    if method == "PUT" and action == "":
        if "state_event" in sent:
            request["state"] = {"close": "closed", "reopen": "opened"}[sent["state_event"]]
        for key in ("title", "description"):
            if key in sent:
                request[key] = sent[key]
        return route(200, request)
    if method == "POST" and action == "/approve":
        if sent.get("sha") != request["sha"]:
            return route(409, {"message": "SHA does not match HEAD of source branch"})
        request.setdefault("approvals", {"approved_by": []})["approved_by"].append({"user": state["user"]})
        return route(201, {})
    if method == "POST" and action == "/notes":
        request.setdefault("notesPosted", []).append(sent)
        return route(201, {"id": 1})
    if method == "POST" and action == "/discussions":
        request.setdefault("discussionsPosted", []).append(sent)
        return route(201, {"id": "d" * 40})
    match = re.fullmatch(r"/discussions/([^/]+)/notes", action)
    if method == "POST" and match:
        discussion = next((d for d in request.get("discussions", []) if d["id"] == match.group(1)), None)
        if discussion is None:
            return route(404, {"message": "404 Discussion Not Found"})
        discussion["notes"].append({"id": 900 + len(discussion["notes"]), "body": sent.get("body"),
                                    "author": state["user"]})
        return route(201, {})
    if method == "PUT" and action == "/rebase":
        request["rebased"] = True
        return route(202, {"rebase_in_progress": True})
    if method == "PUT" and action == "/merge":
        if sent.get("sha") != request["sha"]:
            return route(409, {"message": "SHA does not match HEAD of source branch"})
        if sent.get("merge_when_pipeline_succeeds"):
            request["merge_when_pipeline_succeeds"] = True
            request["squash"] = sent.get("squash", False)
            request["merge_user"] = state["user"]
        else:
            request["state"] = "merged"
            request["squashed"] = sent.get("squash", False)
        return route(200, request)
    if method == "POST" and action in ("/cancel_auto_merge", "/cancel_merge_when_pipeline_succeeds"):
        if action == "/cancel_auto_merge" and state.get("noCancelAutoMerge"):
            return route(404, {"message": "404 Not found"})
        request["merge_when_pipeline_succeeds"] = False
        return route(201, request)
    return None


def gitlab_review_graphql(state, request):
    """The reviewer re-review mutation; None for any other document."""
    if "mergeRequestReviewerRereview" not in request.get("query", ""):
        return None
    variables = request.get("variables", {})
    projects = [p for p in state.get("reviewProjects", []) if p["path_with_namespace"] == variables.get("projectPath")]
    if not projects:
        return route(200, {"data": {"mergeRequestReviewerRereview": {"errors": ["Project not found"]}}})
    state.setdefault("rereviews", []).append(variables)
    return route(200, {"data": {"mergeRequestReviewerRereview": {"errors": []}}})
