#!/usr/bin/env python3
"""A client of Kelvane's query server that needs nothing but Python's standard library.

    python3 examples/kelvane_client.py [--host HOST] [--port PORT]
                                       [--tls] [--tls-ca FILE] [--user NAME] [STATEMENT ...]

Sends each STATEMENT (or, with none given, each line of standard input) as one request and
prints each reply: an error as "Error: ...", otherwise the message, then for a SELECT the
column names as a JSON list and each row as a JSON object. Exits with status 1 when any
statement failed or the server could not be reached, else 0.

--tls connects with TLS and verifies the server's certificate and host name, against the CA
certificates in --tls-ca (which implies --tls) or else the system's. --user signs in first, with
the password from the environment variable KELVANE_PASSWORD or, without it, typed at a prompt.
"""

import argparse
import getpass
import json
import os
import socket
import ssl
import sys


class KelvaneError(Exception):
    """An error reply to a login."""


class KelvaneClient:
    """One connection to the server; each query() sends a request and reads its reply.

    With tls_context (an ssl.SSLContext) the connection is encrypted and the server's certificate
    checked against host. With user and password, the first request signs in; a refused login
    raises KelvaneError.
    """

    def __init__(self, host="localhost", port=4444, timeout=30.0, tls_context=None, user=None,
                 password=None):
        self._socket = socket.create_connection((host, port), timeout=timeout)
        if tls_context is not None:
            self._socket = tls_context.wrap_socket(self._socket, server_hostname=host)
        # Replies are one JSON object per line.
        self._replies = self._socket.makefile("r", encoding="utf-8", newline="\n")
        self.welcome = None
        if user is not None:
            reply = self._round_trip({"user": user, "password": password})
            if reply["Error"]:
                self._close_quietly()
                raise KelvaneError(reply["Error"])
            self.welcome = reply["Message"]

    def _round_trip(self, request):
        self._socket.sendall((json.dumps(request) + "\n").encode("utf-8"))
        line = self._replies.readline()
        if not line:
            raise ConnectionError("the server closed the connection")
        return json.loads(line)

    def query(self, statement, params=None):
        """Runs one statement and returns the reply as a dict with the members Columns,
        Metadata, Rows, Message, RowsAffected and Error. `params` (a list of ints, floats,
        strings, booleans and None) are the values of the statement's ? placeholders: sent as
        values, never pasted into the SQL text."""
        request = {"query": statement}
        if params is not None:
            request["params"] = list(params)
        return self._round_trip(request)

    def _close_quietly(self):
        self._replies.close()
        self._socket.close()

    def close(self):
        # A request whose query is "exit" makes the server close the connection itself.
        try:
            self._socket.sendall(b'{"query":"exit"}\n')
        except OSError:
            pass
        self._close_quietly()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def tls_context(ca_file):
    """A client context that verifies the server: against ca_file, or the system's CAs."""
    context = ssl.create_default_context(cafile=ca_file)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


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
    parser.add_argument("--tls", action="store_true", help="connect with TLS")
    parser.add_argument("--tls-ca", metavar="FILE", help="CA certificates (PEM); implies --tls")
    parser.add_argument("--user", help="sign in as this user")
    parser.add_argument("--params", metavar="JSON",
                        help="a JSON array of values for the ? placeholders of the last statement")
    parser.add_argument("statements", nargs="*", metavar="STATEMENT")
    args = parser.parse_args()
    statements = args.statements or [line.rstrip("\n") for line in sys.stdin if line.strip()]
    params = None
    if args.params is not None:
        params = json.loads(args.params)
        if not isinstance(params, list):
            parser.error("--params takes a JSON array")
    context = tls_context(args.tls_ca) if args.tls or args.tls_ca else None
    password = None
    if args.user is not None:
        password = os.environ.get("KELVANE_PASSWORD")
        if password is None:
            password = getpass.getpass("Password for {}: ".format(args.user))
    ok = True
    try:
        with KelvaneClient(args.host, args.port, tls_context=context, user=args.user,
                           password=password) as client:
            if client.welcome:
                print(client.welcome)
            for number, statement in enumerate(statements, 1):
                last = number == len(statements)
                ok = show(client.query(statement, params if last else None)) and ok
    except (OSError, KelvaneError) as error:
        print("Error: {}".format(error), file=sys.stderr)
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
