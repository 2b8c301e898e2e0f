#!/usr/bin/env python3
"""A client of Kelvane's query server that needs nothing but Python's standard library.

    python3 examples/kelvane_client.py [--host HOST] [--port PORT] [STATEMENT ...]

Sends each STATEMENT (or, with none given, each line of standard input) as one request and
prints each reply: an error as "Error: ...", otherwise the message, then for a SELECT the
column names as a JSON list and each row as a JSON object. Exits with status 1 when any
statement failed or the server could not be reached, else 0.
"""

import argparse
import json
import socket
import sys


class KelvaneClient:
    """One connection to the server; each query() sends a request and reads its reply."""

    def __init__(self, host="localhost", port=4444, timeout=30.0):
        self._socket = socket.create_connection((host, port), timeout=timeout)
        # Replies are one JSON object per line.
        self._replies = self._socket.makefile("r", encoding="utf-8", newline="\n")

    def query(self, statement):
        """Runs one statement and returns the reply as a dict with the members Columns,
        Metadata, Rows, Message, RowsAffected and Error."""
        request = json.dumps({"query": statement}) + "\n"
        self._socket.sendall(request.encode("utf-8"))
        line = self._replies.readline()
        if not line:
            raise ConnectionError("the server closed the connection")
        return json.loads(line)

    def close(self):
        # A request whose query is "exit" makes the server close the connection itself.
        try:
            self._socket.sendall(b'{"query":"exit"}\n')
        except OSError:
            pass
        self._replies.close()
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def show(reply):
    """Prints one reply; returns False for an error reply."""
    if reply["Error"]:
        print("Error: " + reply["Error"])
        return False
    if reply["Message"]:
        print(reply["Message"])
    if reply["Columns"] is not None:
        print(json.dumps(reply["Columns"], ensure_ascii=False))
        for row in reply["Rows"]:
            print(json.dumps(row, ensure_ascii=False))
    return True


def main():
    parser = argparse.ArgumentParser(description="Send statements to a Kelvane server.")
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=4444)
    parser.add_argument("statements", nargs="*", metavar="STATEMENT")
    args = parser.parse_args()
    statements = args.statements or [line.rstrip("\n") for line in sys.stdin if line.strip()]
    ok = True
    try:
        with KelvaneClient(args.host, args.port) as client:
            for statement in statements:
                ok = show(client.query(statement)) and ok
    except OSError as error:
        print("Error: {}".format(error), file=sys.stderr)
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
