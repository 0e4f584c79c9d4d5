"""A short MCP conversation with tarvik-broker, printed for people.

Each scene starts the real executable with the environment it needs,
writes request lines to its standard input and prints each request and
each reply on one line, cut to a readable length: the catalogue one tool a
line, a tool's answer once (its structured value, else its text). Every
tool of the catalogue is called once or more, the workspace-only catalogue
and askpass mode are shown, and the 1Password sidecar is driven as the
Broker drives it. The run ends with a table (scene, what was called, the
result, the time) and fails when a catalogue tool went uncalled.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import queue
import re
import glob
import zlib

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "linux", "bin")
BROKER = os.path.join(BIN, "tarvik-broker")


# Replies are shown once (the structured value when there is one, else the
# text) and cut to this many characters, so that a scene reads at a glance.
CUT = 360
FORWARDED = {"tarvik_query", "tarvik_ssh", "tarvik_browser", "tarvik_browser_control", "tarvik_operation_status",
             "tarvik_mcp", "tarvik_mcp_file_upload", "tarvik_aws", "broker_job_submit", "broker_job_status",
             "broker_job_cancel", "broker_job_resume", "broker_capabilities_list"}
SUMMARY = []  # one row per scene: heading, tools called, result, seconds
CATALOGUE = []  # the tool names tools/list gave
CALLED = set()


def shorten_images(value):
    """Image data is long base64 text: show its start and its length."""
    if isinstance(value, dict):
        return {k: (v[:16] + f"... ({len(v)} base64 characters)" if k == "data" and isinstance(v, str) and len(v) > 80
                    else shorten_images(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [shorten_images(v) for v in value]
    return value


def cut(text, limit=CUT):
    text = text.rstrip("\n")
    if len(text) <= limit:
        return text
    return text[:limit] + f" ... ({len(text) - limit} more characters)"


def compact(value):
    return json.dumps(shorten_images(value), separators=(",", ":"), ensure_ascii=False)


def show(direction, text):
    """One message on one line (a JSON text as it would travel), cut."""
    try:
        text = compact(json.loads(text))
    except ValueError:
        pass
    print(f"{direction} " + cut(text).replace("\n", "\n   "))


def show_request(request):
    method = request.get("method", "")
    params = request.get("params", {})
    if method == "tools/call":
        print(f"-> tools/call {params.get('name')} " + cut(compact(params.get("arguments", {}))))
    elif "id" in request:
        print(f"-> {method}" + (" " + cut(compact(params)) if params else ""))
    else:
        print(f"-> {method} (a notification: no reply)")


def reply_body(reply):
    """What an agent reads in a reply: the structured value, else the text
    items (an image by its type and size); a JSON-RPC error as it is."""
    if "error" in reply:
        return "error " + compact(reply["error"])
    result = reply.get("result", {})
    failed = " [isError]" if result.get("isError") else ""
    if "structuredContent" in result:
        body = compact(result["structuredContent"])
        images = [c for c in result.get("content", []) if c.get("type") == "image"]
        if images:
            body += f" + image {images[0].get('mimeType')} ({len(images[0].get('data', ''))} base64 characters)"
        return body + failed
    if "content" in result:
        parts = []
        for item in result["content"]:
            parts.append(item.get("text", "") if item.get("type") == "text" else
                         f"[{item.get('type')} {item.get('mimeType', '')}]")
        return " | ".join(parts) + failed
    return compact(result)


def waiting(body):
    return any(mark in body for mark in ("approval_required", "waiting_for_approval", '"jobState":"paused"'))


OPERATION_ID = re.compile(r'"(?:operation_id|operationId|job_id|jobId)":"([^"]+)"|operation_id (op-\d+)')


def operation_ids(text):
    """The operation and job ids a request or reply names."""
    return {a or b for a, b in OPERATION_ID.findall(text)}


def show_reply(request, line):
    reply = json.loads(line)
    if request.get("method") == "tools/list":
        tools = reply["result"]["tools"]
        print(f"<- {len(tools)} tools, one a line (name: the start of its description):")
        for tool in tools:
            first = tool.get("description", "").split(". ")[0]
            print(f"     {tool['name']}: {cut(first, 100)}")
        return reply
    print("<- " + cut(reply_body(reply)).replace("\n", "\n   "))
    return reply


def heading(title):
    print(f"\n=== {title}")


def write_tree(base, files):
    """Creates each file (a /-separated name under base) with its exact text."""
    for name, text in files.items():
        path = os.path.join(base, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)


def converse(title, requests, env=None, broker=None, summary=None):
    """Sends each request, prints it with its reply (if any) and, when a
    stand-in Broker takes part, what it received; returns the replies.
    `title` None: the heading is already printed."""
    started = time.monotonic()
    if title:
        heading(title)
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    full_env["TARVIK_BROKER_TOKEN"] = "demo-token"
    full_env.update(env or {})
    proc = subprocess.Popen([BROKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=full_env)
    replies, tools, failed, held = [], [], 0, set()
    for request in requests:
        line = json.dumps(request, separators=(",", ":"))
        show_request(request)
        name = request["params"]["name"] if request.get("method") == "tools/call" else request.get("method")
        if request.get("method") == "tools/call":
            CALLED.add(name)
        if "id" in request and name not in tools:
            tools.append(name)
        proc.stdin.write(line.encode() + b"\n")
        proc.stdin.flush()
        if "id" in request:
            replies.append(proc.stdout.readline().decode())
            # An operation or job that waited for the user and now goes on:
            # the user approved it in the desktop application meanwhile.
            body = reply_body(json.loads(replies[-1]))
            ids = operation_ids(body) | operation_ids(line)
            if waiting(body):
                held |= ids
            elif held & ids:
                print("   (meanwhile the user chose Allow on the approval card in TarvikApp)")
                held -= ids
            reply = show_reply(request, replies[-1])
            if request.get("method") == "tools/list" and not CATALOGUE:
                CATALOGUE.extend(t["name"] for t in reply["result"]["tools"])
            failed += 1 if "error" in reply or reply.get("result", {}).get("isError") else 0
    proc.stdin.close()
    proc.wait()
    print(f"(exit code {proc.returncode})")
    if broker:
        broker.show_received(sum(1 for r in requests if r.get("params", {}).get("name") in FORWARDED))
    answered = sum(1 for r in requests if "id" in r)
    SUMMARY.append((summary or title, ", ".join(tools) or "-",
                    f"{answered} replies ({failed} {'error' if failed == 1 else 'errors'}), exit {proc.returncode}", time.monotonic() - started))
    return replies


class StandIn:
    """The stand-in Broker on a fresh token. What it received is read on a
    thread and shown after the conversation that caused it."""

    def __init__(self, script):
        self.token = "demo-" + os.urandom(6).hex()
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
        env["TARVIK_BROKER_TOKEN"] = self.token
        self.proc = subprocess.Popen([os.path.join(BIN, "broker_standin"), json.dumps(script)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.proc.stdout.readline()  # {"ready":true}
        self.received = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.received.put(json.loads(line)["received"])

    def env(self, **more):
        return dict({"TARVIK_BROKER_TOKEN": self.token}, **more)

    def show_received(self, count):
        print("What the Broker received (token masked):")
        for _ in range(count):
            try:
                received = self.received.get(timeout=10)
            except queue.Empty:
                print("   (nothing more)")
                return
            print("   " + cut(received.rstrip("\n").replace(self.token, "<token>"), 200))

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait()


def call(id, name, arguments):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": name, "arguments": arguments}}


def scene_basics():
    converse("Handshake, catalogue and ping", [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "demo", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
        {"jsonrpc": "2.0", "id": 3, "method": "ping"},
        {"jsonrpc": "2.0", "id": 4, "method": "resources/list"},
    ], summary="Handshake, catalogue, ping")


def scene_modes():
    """The workspace-only catalogue, and the same executable as an SSH
    askpass program."""
    started = time.monotonic()
    heading("TARVIK_WORKSPACE_ONLY=1: the catalogue for agents that get no remote tools")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    env.update({"TARVIK_BROKER_TOKEN": "demo-token", "TARVIK_WORKSPACE_ONLY": "1"})
    out = subprocess.run([BROKER], input=b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n', env=env,
                         capture_output=True).stdout
    names = [t["name"] for t in json.loads(out)["result"]["tools"]]
    print(f"-> tools/list\n<- {len(names)} tools: {', '.join(names)}")
    print(f"   (not listed, still callable: {', '.join(n for n in CATALOGUE if n not in names) or '-'})")
    SUMMARY.append(("Workspace-only catalogue", "tools/list", f"{len(names)} of {len(CATALOGUE)} listed",
                    time.monotonic() - started))

    started = time.monotonic()
    heading("Askpass mode: an SSH client runs tarvik-broker for the key's passphrase")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    env.update({"TARVIK_SSH_ASKPASS_MODE": "1", "TARVIK_SSH_PASSPHRASE": "demo-passphrase"})
    done = subprocess.run([BROKER, "Enter passphrase for key '/home/me/.ssh/id_ed25519':"], env=env,
                          capture_output=True, stdin=subprocess.DEVNULL)
    print("TARVIK_SSH_ASKPASS_MODE=1 TARVIK_SSH_PASSPHRASE=demo-passphrase tarvik-broker \"Enter passphrase...\"")
    print(f"<- standard output {done.stdout!r}, standard error {done.stderr!r}, exit code {done.returncode}")
    env.pop("TARVIK_SSH_PASSPHRASE")
    none = subprocess.run([BROKER], env=env, capture_output=True, stdin=subprocess.DEVNULL)
    print(f"   without a passphrase: standard output {none.stdout!r}, exit code {none.returncode}")
    SUMMARY.append(("Askpass mode", "-", f"exit {done.returncode}, then {none.returncode} without a passphrase",
                    time.monotonic() - started))


def scene_broker_query():
    """tarvik_query and tarvik_ssh through a stand-in Broker: an answer, a
    refusal, a command's output."""
    broker = StandIn({"sequence": [
        {"reply": {"ok": True, "status": "ok", "columns": ["symbol", "price"], "rows": [["BTC", "97012.50"]]}},
        {"reply": {"ok": False, "status": "approval_required", "error_code": "APPROVAL_PENDING",
                   "message": "The connection's policy asks the user before this statement runs."}},
        {"reply": {"ok": True, "status": "ok", "exitCode": 0, "stdout": "active\n", "stderr": ""}},
    ]})
    query = {"connection_alias": "prices-ro", "operation_id": "latest-price",
             "sql": "select symbol, price from quotes order by at desc limit 1"}
    converse("tarvik_query and tarvik_ssh through the stand-in Broker", [
        call(1, "tarvik_query", query),
        call(2, "tarvik_query", dict(query, sql="delete from quotes")),
        call(3, "tarvik_ssh", {"connection_alias": "web", "command": "systemctl is-active quotes-cache"}),
    ], env=broker.env(), broker=broker, summary="Query and SSH")
    broker.stop()


def png_size(data):
    """Width and height of a PNG, after checking its signature and that its
    picture data inflates."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    zlib.decompress(idat)
    return width, height


def save_screenshot(png):
    """Keeps the screenshot in one folder of the temporary folder, the same
    on every run; folders that older runs left behind are removed."""
    tmp = tempfile.gettempdir()
    folder = os.path.join(tmp, "tarvik-demo-screenshot")
    for old in glob.glob(os.path.join(tmp, "tarvik-demo-*")):
        if old != folder and os.path.isfile(os.path.join(old, "screenshot.png")):
            shutil.rmtree(old, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "screenshot.png")
    with open(path, "wb") as f:
        f.write(png)
    return path


def scene_forwarded():
    """The other Broker-forwarded tools through the stand-in Broker: the
    browser (a snapshot with its screenshot, a click), an AWS call that waits
    for approval and its follow-up, an MCP connector's tool and a file
    upload through it, and Broker jobs: one paused for approval and resumed,
    one cancelled."""
    broker = StandIn({"builtin": True, "by_op": {"aws": {
        "act": "approval", "pending_polls": 1,
        "result": {"StoppingInstances": [{"InstanceId": "i-0abc", "CurrentState": "stopping"}]}}}})
    replies = converse("tarvik_browser and tarvik_browser_control: the shared tab, its screenshot, a click", [
        call(1, "tarvik_browser", {"op": "list"}),
        call(2, "tarvik_browser", {"op": "snapshot", "session": "tab-1"}),
        call(3, "tarvik_browser_control", {"op": "click", "session": "tab-1", "element": "e1"}),
    ], env=broker.env(), broker=broker, summary="Browser")
    image = next(item for item in json.loads(replies[1])["result"]["content"] if item["type"] == "image")
    png = base64.b64decode(image["data"])
    width, height = png_size(png)
    path = save_screenshot(png)
    print(f"Screenshot saved: {path} ({width}x{height} {image['mimeType']}, {len(png)} bytes; "
          "replaced on every run, older demo folders removed)")

    converse("tarvik_aws waits for the user's approval; tarvik_operation_status follows it up", [
        call(1, "tarvik_aws", {"connection_alias": "prod-ops", "region": "eu-west-1", "service": "ec2",
                               "action": "StopInstances", "resources": ["i-0abc"]}),
        call(2, "tarvik_operation_status", {"operation_id": "op-1"}),
        call(3, "tarvik_operation_status", {"operation_id": "op-1"}),
    ], env=broker.env(), broker=broker, summary="AWS with approval")

    converse("tarvik_mcp and tarvik_mcp_file_upload: a connector's tool, and a project file uploaded through it", [
        call(1, "tarvik_mcp", {"connection_alias": "tracker", "tool_name": "list_issues",
                               "arguments": {"team": "ENG"}}),
        call(2, "tarvik_mcp_file_upload", {"connection_alias": "drive", "prepare_tool_name": "prepare_file_upload",
                                           "file_path": "docs/plan.pdf", "prepare_arguments": {"name": "plan.pdf"},
                                           "content_type": "application/pdf"}),
    ], env=broker.env(), broker=broker, summary="MCP connector")

    converse("Broker jobs: one submitted, paused for approval, resumed and done; one cancelled", [
        call(1, "broker_capabilities_list", {}),
        call(2, "broker_job_submit", {"spec": {"steps": [
            {"op": "query", "connection_alias": "prices-ro", "sql": "select count(*) from quotes"},
            {"op": "ssh", "connection_alias": "web", "command": "systemctl restart quotes-cache"}]}}),
        call(3, "broker_job_status", {"job_id": "job-1"}),
        call(4, "broker_job_resume", {"job_id": "job-1", "approval": "allow_once"}),
        call(5, "broker_job_status", {"job_id": "job-1"}),
        call(6, "broker_job_submit", {"spec": {"steps": [
            {"op": "ssh", "connection_alias": "web", "command": "journalctl -u quotes-cache -n 50"}]}}),
        call(7, "broker_job_cancel", {"job_id": "job-2"}),
    ], env=broker.env(), broker=broker, summary="Broker jobs")
    broker.stop()


def scene_workspace_search():
    """workspace_search over a small demo folder, with ripgrep (when it is
    installed) and with the in-process engine (PATH without ripgrep)."""
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as folder:
        files = {
            "src/Program.cs": "class Program {\r\n    static void Main() { Greeter.Hello(); }\r\n}\r\n",
            "src/greeter.cpp": "// TODO: translate\nvoid hello() { puts(\"hello, world\"); }\n",
            "README.md": "Say hello to the demo.\n",
            ".env": "HELLO_TOKEN=not-for-agents\n",
            "node_modules/dep/index.js": "module.exports = 'hello';\n",
        }
        write_tree(folder, files)
        calls = [
            {"query": "hello"},
            {"query": "h[a-z]+o\\(", "regex": True, "file_types": ["cs", "cpp"]},
            {"query": "", "regex": True},
        ]
        requests = [{"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                     "params": {"name": "workspace_search", "arguments": args}} for i, args in enumerate(calls)]
        roots = json.dumps([folder])
        if shutil.which("rg"):
            converse("workspace_search with ripgrep (.env and node_modules are never shown)", requests,
                     env={"TARVIK_WORKSPACE_ROOTS": roots}, summary="Search with ripgrep")
        no_rg = os.path.join(folder, "no-ripgrep-here")
        converse("workspace_search in process (no ripgrep on PATH): hits carry their root", requests + [
            {"jsonrpc": "2.0", "id": 9, "method": "tools/call",
             "params": {"name": "workspace_search", "arguments": {"query": "(", "regex": True}}},
        ], env={"TARVIK_WORKSPACE_ROOTS": roots, "PATH": no_rg}, summary="Search in process")


def scene_workspace_files():
    """workspace_find_files and workspace_read_file over a small demo folder:
    ordinary finds and reads, then what an agent is refused."""
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as top:
        folder = os.path.join(top, "app")
        files = {
            "app/src/main.c": "#include <stdio.h>\r\nint main(void) {\r\n    puts(\"hello\");\r\n    return 0;\r\n}\r\n",
            "app/src/util/strings.h": "char *trim(char *s);\n",
            "app/README.md": "A demo project.\n",
            "app/.env": "API_TOKEN=not-for-agents\n",
            "app/certs/server.pem": "-----BEGIN DEMO-----\n",
            "app/node_modules/dep/index.js": "module.exports = 1;\n",
            "app/build/main.o": "",
            "outside/notes.txt": "next to the project, not in it\n",
        }
        write_tree(top, files)
        os.symlink(os.path.join(top, "outside"), os.path.join(folder, "shortcut"))
        calls = [
            ("workspace_find_files", {"query": "*"}),
            ("workspace_find_files", {"query": "src\\util"}),
            ("workspace_read_file", {"path": "src/main.c", "line_start": 2, "line_end": 4}),
            ("workspace_read_file", {"path": "README.md"}),
            ("workspace_read_file", {"path": ".env"}),
            ("workspace_read_file", {"path": "../outside/notes.txt"}),
            ("workspace_read_file", {"path": "shortcut/notes.txt"}),
            ("workspace_read_file", {"path": "src"}),
        ]
        requests = [{"jsonrpc": "2.0", "id": i + 1, "method": "tools/call", "params": {"name": name, "arguments": args}}
                    for i, (name, args) in enumerate(calls)]
        converse("workspace_find_files and workspace_read_file (no .env, keys, node_modules, build or links; "
                 "nothing outside the root)", requests, env={"TARVIK_WORKSPACE_ROOTS": json.dumps([folder])},
                 summary="Find and read")


def scene_terminal():
    """tarvik_terminal over sessions that the recorder stand-in records by
    running real commands: the session list, the last output, a search, the
    highlighted text of the visible terminal, a transcript that holds a
    key-shaped string, and a local policy that blocks transcript access."""
    recorder = os.path.join(BIN, "terminal_recorder")
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as local:
        app = os.path.join(local, "TarvikApp")
        fake_key = "AKIA" + "Q3ZT7LMN4XWR2PVB"  # shaped like a cloud access key id, not a real one
        script = {"app_folder": app, "sessions": [
            {"session": {"terminalSessionId": "demo-build", "terminalName": "Build", "shell": "bash", "cwd": local},
             "commands": [{"argv": ["echo", "hello from the demo"], "commandId": "c1"},
                          {"argv": ["ls", "/no/such/folder"], "commandId": "c2"}]},
            {"session": {"terminalSessionId": "demo-env", "terminalName": "Env", "shell": "bash"},
             "commands": [{"argv": ["echo", "AWS_ACCESS_KEY_ID=" + fake_key], "commandId": "e1"}]},
        ]}
        subprocess.run([recorder, json.dumps(script)], check=True, stdout=subprocess.DEVNULL)
        # The visible terminal: the recorder stays up as the context file's writer.
        writer = subprocess.Popen([recorder, json.dumps({"app_folder": app, "hold": True, "context": {
            "terminalSessionId": "demo-build", "selection": "hello from the demo", "selectionTruncated": False}})],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        writer.stdout.readline()
        calls = [
            {"op": "list"},
            {"op": "last_output", "name": "build"},
            {"op": "search", "session": "demo-build", "query": "HELLO"},
            {"op": "context"},
            {"op": "recent", "session": "demo-env"},
        ]
        requests = [{"jsonrpc": "2.0", "id": i + 1, "method": "tools/call",
                     "params": {"name": "tarvik_terminal", "arguments": args}} for i, args in enumerate(calls)]
        env = {"LOCALAPPDATA": local}
        converse("tarvik_terminal: recorded sessions, the visible terminal, and a key-shaped string held back",
                 requests, env=env, summary="Terminal")
        writer.stdin.close()
        writer.wait()
        write_tree(app, {"local_policy.json": json.dumps({"rules": [
            {"domain": "terminal", "action_id": "terminal.transcript", "decision": "block"}]})})
        converse("tarvik_terminal under a local policy that blocks terminal.transcript", requests[:2], env=env,
                 summary="Terminal, policy blocks")


def scene_memory():
    """The four Memory tools on an index built from a few notes, answered by
    the stand-in library through python3 -m kmq_vorlen.bridge; then the
    answer when the library is not installed."""
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as top:
        write_tree(top, {
            "notes/decisions/storage.md": "---\nkind: decision\nupdated: 2026-12-01\n"
                                          "supersedes: decisions/flat-files.md\nchanged_files: src/store.c\n---\n"
                                          "# Keep Memory in SQLite\nOne SQLite file per workspace replaces the "
                                          "flat files; see [[flat-files]].\n",
            "notes/decisions/flat-files.md": "---\nkind: decision\nupdated: 2026-06-01\n---\n"
                                             "# Flat files for notes\nEvery note is a file of its own.\n",
            "notes/orders/wo-42.md": "---\nkind: work_order\nwork_order: decisions/storage.md\n---\n"
                                     "# WO-42: migrate the notes\nMove every note into the SQLite index.\n",
            "notes/continuity/handover.md": "# Handover\nThe migration (WO-42) is half done.\n",
            "work/app/src/store.c": "int store(void);\n",
        })
        heading("Memory: search, recent, get and relationships from a SQLite index (project 'app')")
        subprocess.run([sys.executable, os.path.join(tools, "build_memory_index.py"), os.path.join(top, "notes"),
                        os.path.join(top, "work")], check=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

        def call(i, name, args):
            return {"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": name, "arguments": args}}

        roots = json.dumps([os.path.join(top, "work", "app")])
        env = {"TARVIK_WORKSPACE_ROOTS": roots, "PYTHONPATH": tools, "PYTHONDONTWRITEBYTECODE": "1"}
        converse(None, [
            call(1, "memory_search", {"project": "app", "query": "sqlite", "limit": 5}),
            call(2, "memory_recent", {"project": "app", "hours": 175200, "limit": 3}),
            call(3, "memory_get", {"project": "app", "path": "orders/wo-42.md"}),
            call(4, "memory_relationships", {"project": "app", "path_or_query": "decisions/storage.md"}),
            call(5, "memory_search", {"project": "App", "query": "sqlite"}),
        ], env=env, summary="Memory")
        converse("Memory when the library is not installed (no interpreter can import it)", [
            call(1, "memory_search", {"project": "app", "query": "sqlite"}),
        ], env={"TARVIK_WORKSPACE_ROOTS": roots, "PATH": os.path.join(top, "empty")}, summary="Memory, no library")


def scene_sidecar():
    """The 1Password sidecar as the desktop application's Broker drives it:
    control lines on its standard input and output, the token and the
    resolved value only over the inherited secret channel. The stand-in op
    sits beside a copy of the sidecar and answers from a small data set."""
    token = "ops_demo-" + os.urandom(6).hex()
    data = {
        "accounts": ["acme.example.com"],
        "service_account_tokens": [token],
        "vaults": [{"id": "v1", "name": "Production", "type": "USER_CREATED", "items": 1}],
        "items": [{"id": "i1", "title": "Orders DB", "category": "DATABASE", "vault": {"id": "v1", "name": "Production"},
                   "fields": [{"id": "username", "type": "STRING", "label": "username", "value": "orders"},
                              {"id": "password", "type": "CONCEALED", "label": "password", "value": "not-for-agents"}]}],
    }
    desktop = {"connection_config": {"auth_method": "desktop-app", "account": "acme.example.com"}}
    service = {"connection_config": {"auth_method": "service-account"}}

    def invoke(n, capability, arguments=None, context=desktop):
        message = {"type": "invoke", "invocation_id": str(n), "capability": capability, "context": context}
        if arguments:
            message["arguments"] = arguments
        return message

    script = [
        ("send", {"type": "initialize"}), ("reply",),
        ("send", {"type": "health"}), ("reply",),
        ("send", invoke(1, "discover.vaults")), ("reply",),
        ("send", invoke(2, "discover.items.metadata", {"vault_id": "v1"})), ("reply",),
        ("send", invoke(3, "discover.fields.metadata", {"vault_id": "v1", "item_id": "i1"})), ("reply",),
        ("send", {"type": "broker.credential.provide", "request_id": "c1",
                  "credential_id": "onepassword-service-account", "byte_count": len(token)}),
        ("token", token), ("reply",),
        ("send", {"type": "broker.secret.resolve", "request_id": "r1", "capability": "secrets.resolve.field",
                  "reference": "op://v1/i1/password", "context": service}), ("frame",), ("reply",),
        ("send", invoke(4, "secrets.resolve.reference", context=service)), ("reply",),
        ("end",),
    ]
    lines = []
    for step in script:
        lines.append(step[0] + ("" if len(step) == 1 else " " + (step[1] if isinstance(step[1], str)
                                                                 else json.dumps(step[1], separators=(",", ":")))))
    started = time.monotonic()
    heading("The 1Password sidecar driven as the Broker does (token and value only on the secret channel)")
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as folder:
        sidecar = os.path.join(folder, "com.tarvik.1password")
        shutil.copy(os.path.join(BIN, "com.tarvik.1password"), sidecar)
        shutil.copy(os.path.join(BIN, "op_standin"), os.path.join(folder, "op"))
        with open(os.path.join(folder, "data.json"), "w") as f:
            json.dump(data, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TARVIK_", "OP_"))}
        env["TARVIK_OP_STANDIN_DATA"] = os.path.join(folder, "data.json")
        done = subprocess.run([os.path.join(BIN, "sidecar_driver"), sidecar], input="\n".join(lines) + "\n",
                              capture_output=True, text=True, env=env)
        out = done.stdout
    for line in out.splitlines():
        if line.startswith(("-> ", "<- ")):
            show(line[:2], line[3:])
        else:
            print(line.replace(token, "<token>"))
    sent = sum(1 for step in script if step[0] == "send")
    types = []
    for step in script:
        if step[0] == "send" and step[1]["type"] not in types:
            types.append(step[1]["type"])
    SUMMARY.append(("1Password sidecar", ", ".join(types), f"{sent} messages, {out.count(chr(10) + '<- ')} replies, "
                    f"exit {done.returncode}", time.monotonic() - started))


SCENES = [scene_basics, scene_modes, scene_broker_query, scene_forwarded, scene_workspace_files,
          scene_workspace_search, scene_terminal, scene_memory, scene_sidecar]


def closing_table():
    heading("Summary")
    rows = [("scene", "tools called", "result", "time")] + [
        (scene, tools, result, f"{seconds * 1000:.0f} ms") for scene, tools, result, seconds in SUMMARY]
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    for n, row in enumerate(rows):
        print("  ".join(row[i].ljust(widths[i]) for i in range(3)) + "  " + row[3].rjust(8))
        if n == 0:
            print("  ".join("-" * w for w in widths) + "  " + "-" * 8)
    missing = [name for name in CATALOGUE if name not in CALLED]
    print(f"\n{len(CALLED & set(CATALOGUE))} of the {len(CATALOGUE)} tools in the catalogue called"
          + (f"; not called: {', '.join(missing)}" if missing else ""))
    return not missing


if __name__ == "__main__":
    for scene in SCENES:
        scene()
    sys.exit(0 if closing_table() else 1)
