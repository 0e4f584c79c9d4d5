"""Stand-in for the VORLEN Memory library: answers Memory queries from a
workspace's SQLite index through the bridge line protocol (see bridge.py)."""
