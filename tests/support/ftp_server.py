"""A throwaway FTP server for tests and benchmarks.

Serves --root on 127.0.0.1 at a free port and prints "PORT <n>" once it listens.
It can misbehave as slow or broken servers do: confirm transfers late, answer
QUIT late, refuse logins after a delay, answer a command with a given code, never
make a data connection, never read what an upload sends, or close a session that
sent nothing for a while, with or without a 421 first. --command-log keeps
the commands of every session (never the password) for a test to check.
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


def stalling_data_handler(after=0):
    """A data channel that takes an upload's connection and stops reading from it
    once it has received `after` bytes (0: at once)."""

    class StallingDTPHandler(DTPHandler):
        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            if not after:
                self.modify_ioloop_events(0)

        def handle_read(self):
            super().handle_read()
            if after and self.tot_bytes_received >= after and not self._closed:
                self.modify_ioloop_events(0)

        handle_read_event = handle_read

    return StallingDTPHandler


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
    parser.add_argument("--late-226", type=float, default=0,
                        help="seconds by which the 226 that confirms an upload is delayed")
    parser.add_argument("--late-quit", type=float, default=0,
                        help="seconds by which the reply to QUIT is delayed")
    parser.add_argument("--failed-login-delay", type=float, default=0)
    parser.add_argument("--code", action="append", default=[],
                        help="CMD=NNN: answer CMD with NNN instead of running it")
    parser.add_argument("--no-data-connection", action="store_true",
                        help="accept PORT/EPRT but never connect")
    parser.add_argument("--stall-uploads", action="store_true",
                        help="open the data connection of an upload but never read it")
    parser.add_argument("--stall-upload-after", type=int, default=0,
                        help="stop reading an upload once it has sent this many bytes")
    parser.add_argument("--idle-limit", type=float, default=0,
                        help="seconds without a command after which a session is closed")
    parser.add_argument("--idle-close", choices=["421", "silently", "at-next-command"],
                        default="421",
                        help="how an idle session ends: a 421 and a close, a close alone, or "
                        "a 421 answering the next command, and a close")
    parser.add_argument("--command-log")
    args = parser.parse_args()
    injected = dict(item.split("=", 1) for item in args.code)

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("TVQ_FTP_PASSWORD", ""), args.root,
                        perm="elradfmwMT")

    stalls_left = [args.stall_sessions]
    sessions = [0]

    # Opened once: descriptors that come and go under the server's loop confuse it.
    command_log = open(args.command_log, "a", encoding="utf-8", errors="replace",
                       buffering=1) if args.command_log else None

    def log_command(session, cmd, arg):
        if command_log is None:
            return
        shown = arg if cmd in ("USER", "STOR", "APPE", "LIST", "MKD", "DELE", "RMD", "CWD",
                               "RNFR", "RNTO") else ""
        command_log.write("%d %s %s\n" % (session, cmd, shown))

    class Handler(FTPHandler):
        """Greets, then ignores every command of the first --stall-sessions sessions."""

        stalled = False
        timed_out = False
        session = 0
        last_command = None

        def on_connect(self):
            sessions[0] += 1
            self.session = sessions[0]
            if stalls_left[0] > 0:
                stalls_left[0] -= 1
                self.stalled = True

        def on_disconnect(self):
            # Logged, so that a test can wait for a client to let go.
            log_command(self.session, "DISCONNECT", "")

        def pre_process_command(self, line, cmd, arg):
            log_command(self.session, cmd, arg)
            self.last_command = cmd
            if self.stalled:
                return
            if self.timed_out:
                self.respond("421 Timeout.")
                self.close_when_done()
                return
            if cmd in injected:
                self.respond("%s Injected reply." % injected[cmd])
                return
            super().pre_process_command(line, cmd, arg)

        def ftp_QUIT(self, line):
            if args.ignore_quit:
                return
            if args.late_quit:
                self.ioloop.call_later(args.late_quit, self.late, super().ftp_QUIT, line)
                return
            super().ftp_QUIT(line)

        def late(self, action, *arguments):
            if not self._closed:
                action(*arguments)

        def respond(self, resp, logfun=logging.debug):
            if args.late_226 and resp.startswith("226") and self.last_command == "STOR":
                self.ioloop.call_later(args.late_226, self.late, super().respond, resp, logfun)
                return
            super().respond(resp, logfun)

        def handle_timeout(self):
            # Logged, so that a test can wait for the close instead of sleeping.
            log_command(self.session, "IDLE-CLOSE", "")
            if args.idle_close == "silently":
                self.close()
            elif args.idle_close == "at-next-command":
                self.timed_out = True
            else:
                super().handle_timeout()

        def _on_dtp_connection(self):
            # The data handler owns the connected socket now. Left in place, the
            # connector closes that socket's number again when the session ends,
            # by then maybe another session's, which then hangs.
            self._dtp_connector = None
            super()._on_dtp_connection()

        def ftp_PORT(self, line):
            if args.no_data_connection:
                self.respond("200 Active data connection established.")
                return
            super().ftp_PORT(line)

        def ftp_EPRT(self, line):
            if args.no_data_connection:
                self.respond("200 Active data connection established.")
                return
            super().ftp_EPRT(line)

    Handler.authorizer = authorizer
    if args.idle_limit:
        Handler.timeout = args.idle_limit
    # Wrong passwords are answered at once unless a test asks for the delay.
    Handler.auth_failed_timeout = args.failed_login_delay
    if args.drop_upload_after > 0 or args.drop_listing_after > 0:
        Handler.dtp_handler = dropping_data_handler(args.drop_upload_after,
                                                    args.drop_listing_after)
    if args.stall_uploads:
        Handler.dtp_handler = stalling_data_handler()
    if args.stall_upload_after:
        Handler.dtp_handler = stalling_data_handler(args.stall_upload_after)

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.address[1], flush=True)
    threading.Thread(target=exit_when_parent_goes, daemon=True).start()
    # The loop's own wait for its next timer can turn into a wait without end
    # (an idle timer reset by a command leaves a stale deadline), so with an
    # idle limit it looks at its timers every 50 ms.
    server.serve_forever(timeout=0.05 if args.idle_limit else None)


if __name__ == "__main__":
    main()
