"""The library bridge: one JSON request per line on standard input, one
JSON reply per line on standard output.

Request: {"id": N, "method": M, "params": {...}}.
Reply:   {"id": N, "ok": true, "result": ...} or {"id": N, "ok": false, "error": "..."}.

Methods: "library" (the operation named by params["operation"]) and the
per-operation methods "search", "recent", "get", "relationships". Every
operation reads <workspace_root>/.md/workspace_index.sqlite (built by
tools/build_memory_index.py), opened read-only, with full-text search where
the index has an FTS5 table and a LIKE scan otherwise.

VORLEN_STANDIN_MODE (comma-separated) makes it misbehave for tests:
  fail_import     importing this module fails (the interpreter exits 1)
  stale           before each reply: a diagnostic line and a reply to an old id
  no_library      the general "library" method is unknown
  exit_after_one  exit right after the first reply
  slow=MS         wait MS milliseconds before each reply
  silent          never reply
  die             exit at the first request without a reply
VORLEN_STANDIN_LOG names a file that gets one JSON line at start (argv,
working directory) and one per request line received.
"""
import json
import os
import sqlite3
import sys
import time

MODES = [m for m in os.environ.get("VORLEN_STANDIN_MODE", "").split(",") if m]
if "fail_import" in MODES:
    raise ImportError("kmq_vorlen stand-in told to fail its import")

DATABASE = os.path.join(".md", "workspace_index.sqlite")
MAX_LIMIT = 100


class BridgeError(Exception):
    pass


def log(entry):
    path = os.environ.get("VORLEN_STANDIN_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")


def open_index(params):
    root = params.get("workspace_root")
    if not isinstance(root, str) or not root:
        raise BridgeError("workspace_root missing")
    path = os.path.join(root, DATABASE)
    if not os.path.isfile(path):
        raise BridgeError("no Memory index at " + path)
    uri = "file:" + path.replace("?", "%3f").replace("#", "%23") + "?mode=ro"
    return sqlite3.connect(uri, uri=True)


def limit_of(params, default=20):
    value = params.get("limit", default)
    if not isinstance(value, int) or isinstance(value, bool):
        value = default
    return max(0, min(value, MAX_LIMIT))


def has_fts(db):
    row = db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='documents_fts'").fetchone()
    return row is not None


def fts_expression(query):
    # Every word as a quoted phrase: the agent's text never becomes FTS syntax.
    words = [w for w in query.split() if w]
    return " ".join('"' + w.replace('"', '""') + '"' for w in words)


def like_pattern(word):
    return "%" + word.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"


def search_rows(db, query, limit):
    if not query.strip() or limit <= 0:
        return []
    if has_fts(db):
        return db.execute(
            "SELECT d.path, d.title, d.kind, d.updated_at,"
            " snippet(documents_fts, 1, '[', ']', '...', 12), bm25(documents_fts)"
            " FROM documents_fts JOIN documents d ON d.id = documents_fts.rowid"
            " WHERE documents_fts MATCH ? ORDER BY bm25(documents_fts), d.path LIMIT ?",
            (fts_expression(query), limit),
        ).fetchall()
    clauses, args = [], []
    for word in query.split():
        clauses.append("(title LIKE ? ESCAPE '\\' OR body LIKE ? ESCAPE '\\')")
        args += [like_pattern(word), like_pattern(word)]
    rows = db.execute(
        "SELECT path, title, kind, updated_at, substr(body, 1, 120), 0 FROM documents WHERE "
        + " AND ".join(clauses)
        + " ORDER BY updated_epoch DESC, path LIMIT ?",
        args + [limit],
    ).fetchall()
    return rows


def op_search(params):
    query = params.get("query") if isinstance(params.get("query"), str) else ""
    with open_index(params) as db:
        rows = search_rows(db, query, limit_of(params, 50))
    hits = [
        {"path": p, "title": t, "kind": k, "updated_at": u, "snippet": s, "score": round(-float(b), 4)}
        for p, t, k, u, s, b in rows
    ]
    return {"hits": hits, "query": query}


def op_recent(params):
    hours = params.get("hours", 168)
    if not isinstance(hours, int) or isinstance(hours, bool):
        hours = 168
    since = int(time.time()) - hours * 3600
    with open_index(params) as db:
        rows = db.execute(
            "SELECT path, title, kind, updated_at FROM documents WHERE updated_epoch >= ?"
            " ORDER BY updated_epoch DESC, path LIMIT ?",
            (since, limit_of(params)),
        ).fetchall()
    return {"items": [{"path": p, "title": t, "kind": k, "updated_at": u} for p, t, k, u in rows], "hours": hours}


def op_get(params):
    path = params.get("path") if isinstance(params.get("path"), str) else ""
    with open_index(params) as db:
        row = db.execute("SELECT path, title, kind, updated_at, body FROM documents WHERE path = ?", (path,)).fetchone()
    if row is None:
        return {"document": None, "path": path}
    p, t, k, u, b = row
    return {"document": {"path": p, "title": t, "kind": k, "updated_at": u, "body": b}}


def op_relationships(params):
    key = params.get("path") if isinstance(params.get("path"), str) else ""
    limit = limit_of(params)
    with open_index(params) as db:
        known = db.execute("SELECT 1 FROM documents WHERE path = ?", (key,)).fetchone()
        paths = [key] if known else [r[0] for r in search_rows(db, key, 10)]
        edges = []
        for path in paths:
            for source, target, kind in db.execute(
                "SELECT source, target, kind FROM links WHERE source = ? OR target = ? ORDER BY source, target, kind",
                (path, path),
            ):
                edge = {"source": source, "target": target, "kind": kind}
                if edge not in edges and len(edges) < limit:
                    edges.append(edge)
    return {"relationships": edges, "matched": paths}


OPERATIONS = {"search": op_search, "recent": op_recent, "get": op_get, "relationships": op_relationships}


def answer(method, params):
    if method == "library" and "no_library" not in MODES:
        operation = params.get("operation")
        if operation not in OPERATIONS:
            raise BridgeError("unknown operation: " + str(operation))
        return OPERATIONS[operation](params)
    if method in OPERATIONS:
        return OPERATIONS[method](params)
    raise BridgeError("unknown method: " + str(method))


def write(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def main():
    log({"event": "start", "argv": sys.argv, "cwd": os.getcwd()})
    sys.stdout.write("kmq_vorlen bridge ready\n")
    sys.stdout.flush()
    slow = 0
    for mode in MODES:
        if mode.startswith("slow="):
            slow = int(mode[5:])
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8", "replace").strip()
        if not line:
            continue
        log({"event": "request", "line": line})
        try:
            request = json.loads(line)
        except ValueError:
            sys.stderr.write("bridge: not JSON\n")
            sys.stderr.flush()
            continue
        if not isinstance(request, dict):
            continue
        if "silent" in MODES:
            continue
        if "die" in MODES:
            sys.exit(1)
        rid = request.get("id")
        params = request.get("params") if isinstance(request.get("params"), dict) else {}
        if slow:
            time.sleep(slow / 1000.0)
        if "stale" in MODES:
            sys.stderr.write("bridge: warming up\n")
            sys.stderr.flush()
            write({"id": (rid if isinstance(rid, int) else 0) + 1000, "ok": True, "result": {"stale": True}})
        try:
            write({"id": rid, "ok": True, "result": answer(request.get("method"), params)})
        except (BridgeError, sqlite3.Error) as e:
            write({"id": rid, "ok": False, "error": str(e)})
        if "exit_after_one" in MODES:
            return


if __name__ == "__main__":
    main()
