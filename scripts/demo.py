"""A short MCP conversation with tarvik-broker, printed for people.

Each scene starts the real executable with the environment it needs,
writes request lines to its standard input and pretty-prints each reply.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "linux", "bin")
BROKER = os.path.join(BIN, "tarvik-broker")


def shorten_images(value):
    """Image data is long base64 text: show its start and its length."""
    if isinstance(value, dict):
        return {k: (v[:32] + f"... ({len(v)} base64 characters)" if k == "data" and isinstance(v, str) and len(v) > 80
                    else shorten_images(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [shorten_images(v) for v in value]
    return value


def show(direction, text):
    try:
        pretty = json.dumps(shorten_images(json.loads(text)), indent=2, ensure_ascii=False)
    except ValueError:
        pretty = text
    print(f"{direction} " + pretty.replace("\n", "\n   "))


def write_tree(base, files):
    """Creates each file (a /-separated name under base) with its exact text."""
    for name, text in files.items():
        path = os.path.join(base, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)


def converse(title, requests, env=None):
    """Sends each request and prints it with its reply (if any); returns the
    replies."""
    print(f"\n=== {title}")
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    full_env["TARVIK_BROKER_TOKEN"] = "demo-token"
    full_env.update(env or {})
    proc = subprocess.Popen([BROKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=full_env)
    replies = []
    for request in requests:
        line = json.dumps(request, separators=(",", ":"))
        show("->", line)
        proc.stdin.write(line.encode() + b"\n")
        proc.stdin.flush()
        if "id" in request:
            replies.append(proc.stdout.readline().decode())
            show("<-", replies[-1])
    proc.stdin.close()
    proc.wait()
    print(f"(exit code {proc.returncode})")
    return replies


def start_standin(script):
    """Starts the stand-in Broker on a fresh token; returns it and the token."""
    token = "demo-" + os.urandom(6).hex()
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    env["TARVIK_BROKER_TOKEN"] = token
    standin = subprocess.Popen([os.path.join(BIN, "broker_standin"), json.dumps(script)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    standin.stdout.readline()  # {"ready":true}
    return standin, token


def stop_standin(standin, token, count):
    """Prints what the stand-in Broker received on `count` connections, then
    ends it."""
    print("What the Broker received (token masked):")
    for _ in range(count):
        received = json.loads(standin.stdout.readline())["received"]
        print("   " + received.rstrip("\n").replace(token, "<token>"))
    standin.stdin.close()
    standin.wait()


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
    ])


def scene_broker_query():
    """tarvik_query through a stand-in Broker: one answer, one refusal."""
    standin, token = start_standin({"sequence": [
        {"reply": {"ok": True, "status": "ok", "columns": ["symbol", "price"], "rows": [["BTC", "97012.50"]]}},
        {"reply": {"ok": False, "status": "approval_required", "error_code": "APPROVAL_PENDING",
                   "message": "The connection's policy asks the user before this statement runs."}},
    ]})
    query = {"connection_alias": "prices-ro", "operation_id": "latest-price",
             "sql": "select symbol, price from quotes order by at desc limit 1"}
    converse("tarvik_query through the stand-in Broker", [
        {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "tarvik_query", "arguments": query}},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
         "params": {"name": "tarvik_query", "arguments": dict(query, sql="delete from quotes")}},
    ], env={"TARVIK_BROKER_TOKEN": token})
    stop_standin(standin, token, 2)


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


def scene_forwarded():
    """The other Broker-forwarded tools through the stand-in Broker: a browser
    snapshot with its screenshot, an AWS call that waits for approval and its
    follow-up, and a Broker job that pauses for approval."""
    standin, token = start_standin({"builtin": True, "by_op": {"aws": {
        "act": "approval", "pending_polls": 1,
        "result": {"StoppingInstances": [{"InstanceId": "i-0abc", "CurrentState": "stopping"}]}}}})
    env = {"TARVIK_BROKER_TOKEN": token}
    replies = converse("tarvik_browser: a snapshot of the shared tab, with its screenshot", [
        call(1, "tarvik_browser", {"op": "list"}),
        call(2, "tarvik_browser", {"op": "snapshot", "session": "tab-1"}),
    ], env=env)
    image = next(item for item in json.loads(replies[1])["result"]["content"] if item["type"] == "image")
    png = base64.b64decode(image["data"])
    width, height = png_size(png)
    folder = tempfile.mkdtemp(prefix="tarvik-demo-")
    path = os.path.join(folder, "screenshot.png")
    with open(path, "wb") as f:
        f.write(png)
    print(f"Screenshot saved: {path} ({width}x{height} {image['mimeType']}, {len(png)} bytes)")

    converse("tarvik_aws waits for the user's approval; tarvik_operation_status follows it up", [
        call(1, "tarvik_aws", {"connection_alias": "prod-ops", "region": "eu-west-1", "service": "ec2",
                               "action": "StopInstances", "resources": ["i-0abc"]}),
        call(2, "tarvik_operation_status", {"operation_id": "op-1"}),
        call(3, "tarvik_operation_status", {"operation_id": "op-1"}),
    ], env=env)

    converse("A Broker job: submitted, paused for approval, resumed, done", [
        call(1, "broker_capabilities_list", {}),
        call(2, "broker_job_submit", {"spec": {"steps": [
            {"op": "query", "connection_alias": "prices-ro", "sql": "select count(*) from quotes"},
            {"op": "ssh", "connection_alias": "web", "command": "systemctl restart quotes-cache"}]}}),
        call(3, "broker_job_status", {"job_id": "job-1"}),
        call(4, "broker_job_resume", {"job_id": "job-1", "approval": "allow_once"}),
        call(5, "broker_job_status", {"job_id": "job-1"}),
    ], env=env)
    stop_standin(standin, token, 10)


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
                     env={"TARVIK_WORKSPACE_ROOTS": roots})
        no_rg = os.path.join(folder, "no-ripgrep-here")
        converse("workspace_search in process (no ripgrep on PATH): hits carry their root", requests + [
            {"jsonrpc": "2.0", "id": 9, "method": "tools/call",
             "params": {"name": "workspace_search", "arguments": {"query": "(", "regex": True}}},
        ], env={"TARVIK_WORKSPACE_ROOTS": roots, "PATH": no_rg})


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
                 "nothing outside the root)", requests, env={"TARVIK_WORKSPACE_ROOTS": json.dumps([folder])})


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
                 requests, env=env)
        writer.stdin.close()
        writer.wait()
        write_tree(app, {"local_policy.json": json.dumps({"rules": [
            {"domain": "terminal", "action_id": "terminal.transcript", "decision": "block"}]})})
        converse("tarvik_terminal under a local policy that blocks terminal.transcript", requests[:2], env=env)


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
        subprocess.run([sys.executable, os.path.join(tools, "build_memory_index.py"), os.path.join(top, "notes"),
                        os.path.join(top, "work")], check=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

        def call(i, name, args):
            return {"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": name, "arguments": args}}

        roots = json.dumps([os.path.join(top, "work", "app")])
        env = {"TARVIK_WORKSPACE_ROOTS": roots, "PYTHONPATH": tools, "PYTHONDONTWRITEBYTECODE": "1"}
        converse("Memory: search, recent, get and relationships from a SQLite index (project 'app')", [
            call(1, "memory_search", {"project": "app", "query": "sqlite", "limit": 5}),
            call(2, "memory_recent", {"project": "app", "hours": 175200, "limit": 3}),
            call(3, "memory_get", {"project": "app", "path": "orders/wo-42.md"}),
            call(4, "memory_relationships", {"project": "app", "path_or_query": "decisions/storage.md"}),
            call(5, "memory_search", {"project": "App", "query": "sqlite"}),
        ], env=env)
        converse("Memory when the library is not installed (no interpreter can import it)", [
            call(1, "memory_search", {"project": "app", "query": "sqlite"}),
        ], env={"TARVIK_WORKSPACE_ROOTS": roots, "PATH": os.path.join(top, "empty")})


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
    print("\n=== The 1Password sidecar driven as the Broker does (token and value only on the secret channel)")
    with tempfile.TemporaryDirectory(prefix="tarvik-demo-") as folder:
        sidecar = os.path.join(folder, "com.tarvik.1password")
        shutil.copy(os.path.join(BIN, "com.tarvik.1password"), sidecar)
        shutil.copy(os.path.join(BIN, "op_standin"), os.path.join(folder, "op"))
        with open(os.path.join(folder, "data.json"), "w") as f:
            json.dump(data, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TARVIK_", "OP_"))}
        env["TARVIK_OP_STANDIN_DATA"] = os.path.join(folder, "data.json")
        out = subprocess.run([os.path.join(BIN, "sidecar_driver"), sidecar], input="\n".join(lines) + "\n",
                             capture_output=True, text=True, env=env).stdout
    for line in out.splitlines():
        if line.startswith(("-> ", "<- ")):
            show(line[:2], line[3:])
        else:
            print(line.replace(token, "<token>"))


SCENES = [scene_basics, scene_broker_query, scene_forwarded, scene_workspace_files, scene_workspace_search,
          scene_terminal, scene_memory, scene_sidecar]

if __name__ == "__main__":
    for scene in SCENES:
        scene()
