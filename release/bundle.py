#!/usr/bin/env python3
"""Writes one release bundle, byte for byte the same wherever it is run.

Members are stored in name order under one top folder, each dated
SOURCE_DATE_EPOCH (UTC), owned by 0:0 with fixed modes (0755 for programs,
0644 for texts); nothing of the machine (user, umask, file dates, the order
a directory lists its files) reaches the archive. A zip is deflated at level
9; a tar.gz is a POSIX (ustar) tar, gzip-compressed without a file name or
date in its header.

  release/bundle.py OUTPUT.zip|OUTPUT.tar.gz TOPFOLDER FILE...
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def members(files):
    items = []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        mode = 0o755 if os.access(path, os.X_OK) else 0o644
        items.append((os.path.basename(path), data, mode))
    names = [name for name, _, _ in items]
    if len(set(names)) != len(names):
        raise SystemExit("bundle: two files share a name")
    return sorted(items)


def write_zip(out, top, items, epoch):
    date = time.gmtime(max(epoch, 315532800))[:6]  # zip dates start in 1980
    with zipfile.ZipFile(out, "w") as z:
        for name, data, mode in items:
            info = zipfile.ZipInfo(top + "/" + name, date_time=date)
            info.create_system = 3  # Unix, so the modes below are read
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)


def write_tar_gz(out, top, items, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data, mode in items:
            info = tarfile.TarInfo(top + "/" + name)
            info.size, info.mode, info.mtime = len(data), mode, epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            t.addfile(info, io.BytesIO(data))
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as g:
            g.write(raw.getvalue())


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    out, top, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    items = members(files)
    if out.endswith(".zip"):
        write_zip(out, top, items, epoch)
    elif out.endswith(".tar.gz"):
        write_tar_gz(out, top, items, epoch)
    else:
        raise SystemExit("bundle: OUTPUT must end in .zip or .tar.gz")


if __name__ == "__main__":
    main()
