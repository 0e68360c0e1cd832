"""A throwaway FTP server for tests and benchmarks.

Serves --root on 127.0.0.1 at a free port and prints "PORT <n>" once it listens.
The password comes from the environment (TVQ_FTP_PASSWORD) so that it never
shows on a command line. The server exits when its standard input closes, so it
never outlives the process that started it.
"""

import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def dropping_data_handler(upload_limit, listing_limit):
    """A data channel that ends the whole session once an upload received
    `upload_limit` bytes or a listing sent `listing_limit` bytes (0: never)."""

    class DroppingDTPHandler(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if upload_limit and self.receive and self.tot_bytes_received >= upload_limit:
                self.cmd_channel.close()

        # The loop calls this name; the base class binds it to its own handle_read.
        handle_read_event = handle_read

        def send(self, data):
            sent = super().send(data)
            if listing_limit and not self.receive and self.tot_bytes_sent >= listing_limit:
                self.cmd_channel.close()
            return sent

    return DroppingDTPHandler


def exit_when_parent_goes():
    sys.stdin.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--drop-upload-after", type=int, default=0)
    parser.add_argument("--drop-listing-after", type=int, default=0)
    parser.add_argument("--stall-sessions", type=int, default=0)
    parser.add_argument("--ignore-quit", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("TVQ_FTP_PASSWORD", ""), args.root,
                        perm="elradfmwMT")

    stalls_left = [args.stall_sessions]

    class Handler(FTPHandler):
        """Greets, then ignores every command of the first --stall-sessions sessions."""

        stalled = False

        def on_connect(self):
            if stalls_left[0] > 0:
                stalls_left[0] -= 1
                self.stalled = True

        def pre_process_command(self, line, cmd, arg):
            if self.stalled or (args.ignore_quit and cmd == "QUIT"):
                return
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    # Wrong passwords are answered at once; tests need not wait.
    Handler.auth_failed_timeout = 0
    if args.drop_upload_after > 0 or args.drop_listing_after > 0:
        Handler.dtp_handler = dropping_data_handler(args.drop_upload_after,
                                                    args.drop_listing_after)

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.address[1], flush=True)
    threading.Thread(target=exit_when_parent_goes, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
