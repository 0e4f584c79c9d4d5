#!/usr/bin/env python3
"""Builds a Memory index (.md/workspace_index.sqlite) from a folder of
Markdown notes, for the kmq_vorlen stand-in bridge.

usage: build_memory_index.py NOTES_DIR WORKSPACE_ROOT [--no-fts]

Each *.md file below NOTES_DIR is one document, its path relative to
NOTES_DIR with '/' separators. An optional front matter block between two
'---' lines sets:
  title, kind, updated (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ),
  supersedes, work_order (a path), changed_files, related (comma lists)
Otherwise the title is the first '# ' heading (else the file name), the
kind the parent folder's name (else "note"), and the time the file's
modification time. [[name]] links and Markdown links to .md files add
"related" edges. --no-fts leaves out the full-text table, so the bridge
falls back to a LIKE scan.
"""
import calendar
import os
import re
import sqlite3
import sys
import time

EDGE_KEYS = {"supersedes": "supersedes", "work_order": "work_order", "changed_files": "changed_file", "related": "related"}
WIKI_LINK = re.compile(r"\[\[([^\]|#]+)")
MD_LINK = re.compile(r"\]\(([^)#\s]+\.md)\)")


def parse_time(text):
    for fmt in ("%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d"):
        try:
            return calendar.timegm(time.strptime(text, fmt))
        except ValueError:
            pass
    return None


def read_note(full, rel):
    with open(full, encoding="utf-8", errors="replace") as f:
        text = f.read()
    meta = {}
    body = text
    if text.startswith("---\n"):
        end = text.find("\n---", 4)
        if end > 0:
            for line in text[4:end].splitlines():
                key, sep, value = line.partition(":")
                if sep:
                    meta[key.strip()] = value.strip()
            body = text[end + 4 :].lstrip("\n")
    title = meta.get("title")
    if not title:
        heading = next((l[2:].strip() for l in body.splitlines() if l.startswith("# ")), "")
        title = heading or os.path.splitext(os.path.basename(rel))[0]
    parent = os.path.dirname(rel)
    kind = meta.get("kind") or (os.path.basename(parent) if parent else "note")
    epoch = parse_time(meta.get("updated", "")) or int(os.path.getmtime(full))
    return {"path": rel, "title": title, "kind": kind, "epoch": epoch, "body": body, "meta": meta}


def edges_of(note, by_stem):
    edges = []
    for key, kind in EDGE_KEYS.items():
        for target in (t.strip() for t in note["meta"].get(key, "").split(",")):
            if target:
                edges.append((note["path"], target, kind))
    for name in WIKI_LINK.findall(note["body"]):
        target = by_stem.get(name.strip().lower())
        if target:
            edges.append((note["path"], target, "related"))
    folder = os.path.dirname(note["path"])
    for link in MD_LINK.findall(note["body"]):
        target = os.path.normpath(os.path.join(folder, link)).replace(os.sep, "/")
        edges.append((note["path"], target, "related"))
    return edges


def fts5_available(db):
    try:
        db.execute("CREATE VIRTUAL TABLE temp.probe USING fts5(x)")
        db.execute("DROP TABLE temp.probe")
        return True
    except sqlite3.OperationalError:
        return False


def build(notes_dir, root, use_fts=True):
    notes = []
    for folder, dirs, files in os.walk(notes_dir):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                full = os.path.join(folder, name)
                notes.append(read_note(full, os.path.relpath(full, notes_dir).replace(os.sep, "/")))
    by_stem = {os.path.splitext(os.path.basename(n["path"]))[0].lower(): n["path"] for n in notes}

    os.makedirs(os.path.join(root, ".md"), exist_ok=True)
    path = os.path.join(root, ".md", "workspace_index.sqlite")
    temp = path + ".building"
    if os.path.exists(temp):
        os.remove(temp)
    db = sqlite3.connect(temp)
    db.executescript(
        """
        CREATE TABLE documents(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, title TEXT, kind TEXT,
                               updated_at TEXT, updated_epoch INTEGER, body TEXT);
        CREATE INDEX documents_updated ON documents(updated_epoch);
        CREATE TABLE links(source TEXT NOT NULL, target TEXT NOT NULL, kind TEXT NOT NULL);
        CREATE INDEX links_source ON links(source);
        CREATE INDEX links_target ON links(target);
        """
    )
    db.executemany(
        "INSERT INTO documents(path, title, kind, updated_at, updated_epoch, body) VALUES (?, ?, ?, ?, ?, ?)",
        (
            (n["path"], n["title"], n["kind"], time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(n["epoch"])), n["epoch"], n["body"])
            for n in notes
        ),
    )
    db.executemany("INSERT INTO links VALUES (?, ?, ?)", (e for n in notes for e in edges_of(n, by_stem)))
    fts = use_fts and fts5_available(db)
    if fts:
        db.executescript(
            """
            CREATE VIRTUAL TABLE documents_fts USING fts5(title, body, content='documents', content_rowid='id');
            INSERT INTO documents_fts(documents_fts) VALUES ('rebuild');
            """
        )
    db.commit()
    db.close()
    os.replace(temp, path)
    return len(notes), fts


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    count, fts = build(args[0], args[1], "--no-fts" not in argv)
    print("%d notes indexed%s" % (count, " (full-text)" if fts else " (LIKE scan)"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
