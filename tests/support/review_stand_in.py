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


# The pull-request routes of the GitHub personality, played from the same state.
#
# State keys read: "repos" (documents with "full_name"), "tokenScopes" (the "x-oauth-scopes" header; none
# leaves it out), "pulls" by repository (pull documents, "head"."sha" their head), "pullContent" by
# repository and number ("reviews", "commits", "files", "issueComments", "lineComments", "threads" as
# isResolved flags), "checkRuns" and "statuses" by head sha, "branchRules" by repository and branch
# ("branch", "rules", "protection"; "protection" "forbidden" answers 403), "labels" and "compare" ("base...head")
# by repository, "users" (logins that can review). Changes are recorded in the state.


def github_page(items, params, path, wrap=None):
    per_page = int(params.get("per_page", "30"))
    page = int(params.get("page", "1"))
    start = (page - 1) * per_page
    headers = {}
    if start + per_page < len(items):
        headers["link"] = '<https://127.0.0.1/api/%s?page=%d>; rel="next"' % (path, page + 1)
    chosen = items[start:start + per_page]
    return route(200, chosen if wrap is None else {wrap: chosen}, headers)


def github_review_route(state, method, path, params, body):
    """None for a path these routes do not play."""
    params = {name: urllib.parse.unquote_plus(value) for name, value in params.items()}
    sent = json.loads(body) if body else {}
    if method == "GET" and path == "search/issues":
        words = params.get("q", "").split()
        repo = next(w[len("repo:"):] for w in words if w.startswith("repo:"))
        text = " ".join(w for w in words if ":" not in w).lower()
        hits = [{"number": p["number"], "title": p["title"], "state": p["state"], "user": p.get("user"),
                 "html_url": p.get("html_url"), "pull_request": {"merged_at": p.get("merged_at")}}
                for p in state.get("pulls", {}).get(repo, []) if text in (p["title"] + (p.get("body") or "")).lower()]
        return github_page(hits, params, path, "items")
    match = re.fullmatch(r"repos/([^/]+/[^/]+)(/.*)?", path)
    if not match:
        return None
    repo, rest = match.group(1), (match.group(2) or "")[1:]
    repository = next((r for r in state.get("repos", []) if r["full_name"] == repo), None)
    if repository is None:
        return None
    if method == "GET" and rest == "":
        headers = {} if state.get("tokenScopes") is None else {"x-oauth-scopes": state["tokenScopes"]}
        return route(200, repository, headers)
    pulls = state.setdefault("pulls", {}).setdefault(repo, [])
    content = state.setdefault("pullContent", {}).setdefault(repo, {})
    if rest == "pulls" and method == "GET":
        owner = repo.split("/")[0]
        chosen = [p for p in pulls if params.get("state", "open") in ("all", p["state"])
                  and params.get("head") in (None, owner + ":" + p["head"]["ref"])]
        return github_page(chosen, params, "repos/%s/pulls" % repo)
    if rest == "pulls" and method == "POST":
        created = {"number": max([p["number"] for p in pulls] + [0]) + 1, "title": sent["title"], "body": sent["body"],
                   "state": "open", "draft": sent["draft"], "user": {"login": "ann"}, "labels": [],
                   "head": {"ref": sent["head"], "sha": "c" * 40}, "base": {"ref": sent["base"], "sha": "d" * 40},
                   "node_id": "PR_new"}
        pulls.append(created)
        return route(201, created)
    if method == "GET" and rest == "labels":
        return route(200, state.get("labels", {}).get(repo, []))
    match = re.fullmatch(r"compare/(.+)", rest)
    if method == "GET" and match:
        found = state.get("compare", {}).get(repo, {}).get(urllib.parse.unquote(match.group(1)))
        return route(404, {"message": "Not Found"}) if found is None else route(200, found)
    match = re.fullmatch(r"rules/branches/(.+)", rest)
    if method == "GET" and match:
        rules = state.get("branchRules", {}).get(repo, {}).get(urllib.parse.unquote(match.group(1)), {})
        return route(200, rules.get("rules", []))
    match = re.fullmatch(r"branches/(.+?)(/protection)?", rest)
    if method == "GET" and match:
        rules = state.get("branchRules", {}).get(repo, {}).get(urllib.parse.unquote(match.group(1)))
        if rules is None:
            return route(404, {"message": "Branch not found"})
        if not match.group(2):
            return route(200, rules["branch"])
        if rules.get("protection") == "forbidden":
            return route(403, {"message": "Resource not accessible by integration"})
        return route(200, rules.get("protection", {}))
    match = re.fullmatch(r"commits/([0-9a-f]+)/(check-runs|status)", rest)
    if method == "GET" and match:
        if match.group(2) == "check-runs":
            return route(200, {"check_runs": state.get("checkRuns", {}).get(match.group(1), [])})
        return route(200, {"statuses": state.get("statuses", {}).get(match.group(1), [])})
    if method == "GET" and rest == "actions/runs" and "head_sha" in params:
        runs = [r for r in state.get("runs", {}).get(repo, []) if r.get("head_sha") == params["head_sha"]]
        return route(200, {"workflow_runs": runs})
    match = re.fullmatch(r"(pulls|issues)/(\d+)(/.*)?", rest)
    if not match:
        return None
    number, action = int(match.group(2)), match.group(3) or ""
    pull = next((p for p in pulls if p["number"] == number), None)
    if pull is None:
        return route(404, {"message": "Not Found"})
    extra = content.setdefault(str(number), {})
    kind = match.group(1)
    if method == "GET" and kind == "pulls" and action == "":
        return route(200, pull)
    reads = {("pulls", "/reviews"): "reviews", ("pulls", "/commits"): "commits", ("pulls", "/files"): "files",
             ("issues", "/comments"): "issueComments", ("pulls", "/comments"): "lineComments"}
    if method == "GET" and (kind, action) in reads:
        return route(200, extra.get(reads[(kind, action)], []))
    posted = {("pulls", "/reviews"): "reviewsPosted", ("issues", "/comments"): "commentsPosted",
              ("pulls", "/comments"): "lineCommentsPosted"}
    if method == "POST" and (kind, action) in posted:
        if "commit_id" in sent and sent["commit_id"] != pull["head"]["sha"]:
            return route(422, {"message": "commit_id is not part of the pull request"})
        extra.setdefault(posted[(kind, action)], []).append(sent)
        return route(201, {"id": 1})
    match = re.fullmatch(r"/comments/(\d+)/replies", action)
    if method == "POST" and match:
        if not any(str(c["id"]) == match.group(1) for c in extra.get("lineComments", [])):
            return route(404, {"message": "Not Found"})
        extra.setdefault("replies", []).append({"to": int(match.group(1)), **sent})
        return route(201, {"id": 2})
    if method == "POST" and action == "/labels":
        pull["labels"] = pull.get("labels", []) + [{"name": n, "color": "ededed"} for n in sent["labels"]]
        return route(200, pull["labels"])
    if method == "POST" and action == "/requested_reviewers":
        unknown = [r for r in sent["reviewers"] if r not in state.get("users", [])]
        if unknown:
            return route(422, {"message": "Reviews may only be requested from collaborators."})
        pull["requested_reviewers"] = [{"login": r} for r in sent["reviewers"]]
        return route(201, pull)
    if method == "PATCH" and action == "":
        pull.update({k: v for k, v in sent.items() if k in ("title", "body", "state")})
        return route(200, pull)
    if method == "PUT" and action == "/update-branch":
        if sent.get("expected_head_sha") != pull["head"]["sha"]:
            return route(422, {"message": "expected head sha didn't match current head ref."})
        extra["updated"] = True
        return route(202, {"message": "Updating pull request branch."})
    if method == "PUT" and action == "/merge":
        if sent.get("sha") != pull["head"]["sha"]:
            return route(409, {"message": "Head branch was modified. Review and try the merge again."})
        pull.update({"state": "closed", "merged": True, "merged_at": "2026-05-01T10:00:00Z"})
        extra["mergeMethod"] = sent.get("merge_method")
        return route(200, {"merged": True})
    return None


def github_review_graphql(state, request):
    """Review threads (100 a page, cursor paging) and the automatic-merge mutations; None for other documents."""
    query, variables = request.get("query", ""), request.get("variables", {})
    if "reviewThreads" in query:
        repo = variables.get("owner", "") + "/" + variables.get("name", "")
        threads = state.get("pullContent", {}).get(repo, {}).get(str(variables.get("number")), {}).get("threads")
        if threads is None:
            return route(200, {"data": {"repository": None}, "errors": [{"message": "Could not resolve"}]})
        start = int(variables.get("after") or "0")
        page = threads[start:start + 100]
        more = start + 100 < len(threads)
        state.setdefault("threadQueries", []).append(variables)
        return route(200, {"data": {"repository": {"pullRequest": {"reviewThreads": {
            "nodes": [{"isResolved": t} for t in page],
            "pageInfo": {"hasNextPage": more, "endCursor": str(start + 100) if more else None}}}}}})
    for field in ("enablePullRequestAutoMerge", "disablePullRequestAutoMerge"):
        if field in query:
            data = variables.get("input", {})
            pull = next((p for pulls in state.get("pulls", {}).values() for p in pulls
                         if p.get("node_id") == data.get("pullRequestId")), None)
            if pull is None:
                return route(200, {"data": {field: None}, "errors": [{"message": "Could not resolve to a node"}]})
            if field.startswith("enable"):
                if data.get("expectedHeadOid") != pull["head"]["sha"]:
                    return route(200, {"data": {field: None}, "errors": [{"message": "Head sha didn't match"}]})
                pull["auto_merge"] = {"merge_method": data.get("mergeMethod", "MERGE").lower(),
                                      "enabled_by": {"login": "ann"}}
            else:
                pull["auto_merge"] = None
            return route(200, {"data": {field: {"clientMutationId": None}}})
    return None
