"""A scripted HTTP/2 server over TLS (Python's h2), for what nginx will not do on demand:
answer before it has read the request and never read the rest, reset a stream after a complete
reply, allow no more streams, close an idle connection. A test starts it for itself; as a
context manager it stops whatever it started.

Each request takes the next scripted `H2Reply`, or once they are used up the default: the
service's answer for the uploaded file (an address made from its name), after the whole body
has been read.
"""

from __future__ import annotations

import contextlib
import json
import socket
import ssl
import threading
from collections import deque
from dataclasses import dataclass
from typing import Optional

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

from backend import IMAGE_HOST_PREFIX, upload_file_name
from listener import Listener, close_quietly

IO_TIMEOUT = 30.0  # no read or write waits longer
MAX_BODY = 64 << 20  # the most of a request body that is kept


@dataclass
class H2Reply:
    status: int = 200
    body: bytes | str = b""
    content_length: bool = True  # the length announced in the head
    early: bool = False  # sent as soon as the request head is in; the body is never read and
    # its flow-control window never opened
    reset_after: bool = False  # then RST_STREAM(NO_ERROR), in a TLS record of its own
    no_more_streams: bool = False  # then SETTINGS MAX_CONCURRENT_STREAMS 0, with the reply
    close_notify: bool = False  # then the connection is closed: TLS close_notify, then FIN


def image_h2_reply(file_name: str, **options) -> H2Reply:
    """The service's answer for a stored image, as the e2e backend gives it."""
    body = json.dumps({"code": 0, "message": "0",
                       "data": {"image_url": IMAGE_HOST_PREFIX + file_name}})
    return H2Reply(body=body, **options)


@dataclass
class H2Request:
    connection: int  # counted from 1 in the order the connections came
    stream_id: int
    headers: list[tuple[str, str]]
    body: bytes  # as far as it was read

    def upload_file_name(self) -> Optional[str]:
        return upload_file_name(self.body)


@dataclass
class _Stream:
    request: H2Request
    reply: Optional[H2Reply]  # the scripted one, None for the default


class H2Server(Listener):
    """Serves HTTP/2 (ALPN "h2" alone) on `address` with the certificate `cert`, `key`. With
    `max_streams`, its first SETTINGS allow that many concurrent streams (0: none; a request
    sent before the client has seen them is still served, as they are not in force yet)."""

    def __init__(self, address: tuple[str, int], cert: str, key: str,
                 max_streams: Optional[int] = None):
        super().__init__(address)
        self._max_streams = max_streams
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert, key)
        self._context.set_alpn_protocols(["h2"])
        self._replies: deque[H2Reply] = deque()
        self._requests: list[H2Request] = []
        self._errors: list[str] = []
        self._connections = 0
        self.closed_idle = threading.Event()  # set once a `close_notify` reply closed one

    def script(self, *replies: H2Reply) -> None:
        with self._lock:
            self._replies.extend(replies)

    @property
    def requests(self) -> list[H2Request]:
        with self._lock:
            return list(self._requests)

    @property
    def connections(self) -> int:
        with self._lock:
            return self._connections

    @property
    def errors(self) -> list[str]:
        """Failed handshakes, and frames of the client's that broke the protocol (such as a
        stream beyond the limit)."""
        with self._lock:
            return list(self._errors)

    def serve(self, sock: socket.socket, peer: tuple[str, int]) -> None:
        with self._lock:
            self._connections += 1
            number = self._connections
        sock.settimeout(IO_TIMEOUT)
        try:
            tls = self.track(self._context.wrap_socket(sock, server_side=True))
        except (OSError, ssl.SSLError) as error:
            self._note(f"#{number} handshake: {error!r}")
            return
        try:
            self._serve_h2(tls, number)
        except h2.exceptions.ProtocolError as error:  # the client broke the protocol
            self._note(f"#{number}: {error!r}")
        except OSError:
            pass  # the client went away, which it may do at any time
        finally:
            close_quietly(tls)

    def _serve_h2(self, tls: ssl.SSLSocket, number: int) -> None:
        conn = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        conn.initiate_connection()
        if self._max_streams is not None:
            # The first SETTINGS carry the limit; it is in force once the client acknowledges
            # them (a request sent before is served).
            conn.clear_outbound_data_buffer()
            settings = hyperframe.frame.SettingsFrame(0)
            settings.settings = dict(conn.local_settings)
            settings.settings[h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS] = self._max_streams
            conn.local_settings[h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS] = self._max_streams
            tls.sendall(settings.serialize())
        tls.sendall(conn.data_to_send())
        streams: dict[int, _Stream] = {}
        while not self._stopping.is_set():
            data = tls.recv(65536)
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    with self._lock:
                        reply = self._replies.popleft() if self._replies else None
                    request = H2Request(number, event.stream_id, list(event.headers), b"")
                    streams[event.stream_id] = _Stream(request, reply)
                    with self._lock:
                        self._requests.append(request)
                    if reply is not None and reply.early:
                        if self._answer(conn, tls, event.stream_id, reply):
                            return
                elif isinstance(event, h2.events.DataReceived):
                    stream = streams.get(event.stream_id)
                    if stream is None or (stream.reply is not None and stream.reply.early):
                        continue  # never read: its window stays shut
                    conn.acknowledge_received_data(event.flow_controlled_length,
                                                   event.stream_id)
                    if len(stream.request.body) < MAX_BODY:
                        stream.request.body += event.data
                elif isinstance(event, h2.events.StreamEnded):
                    stream = streams.get(event.stream_id)
                    if stream is not None and not (stream.reply and stream.reply.early):
                        reply = stream.reply or image_h2_reply(
                            stream.request.upload_file_name() or "no-file")
                        if self._answer(conn, tls, event.stream_id, reply):
                            return
            tls.sendall(conn.data_to_send())

    def _answer(self, conn: h2.connection.H2Connection, tls: ssl.SSLSocket, stream_id: int,
                reply: H2Reply) -> bool:
        """Sends the reply; True when the connection is closed after it."""
        body = reply.body.encode() if isinstance(reply.body, str) else reply.body
        headers = [(":status", str(reply.status)),
                   ("content-type", "application/json; charset=utf-8")]
        if reply.content_length:
            headers.append(("content-length", str(len(body))))
        conn.send_headers(stream_id, headers)
        size = conn.max_outbound_frame_size
        for start in range(0, len(body), size):
            conn.send_data(stream_id, body[start:start + size])
        conn.end_stream(stream_id)
        if reply.no_more_streams:
            conn.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 0})
        if reply.reset_after:
            tls.sendall(conn.data_to_send())  # the reply's record, then the reset's
            conn.reset_stream(stream_id, h2.errors.ErrorCodes.NO_ERROR)
        tls.sendall(conn.data_to_send())
        if not reply.close_notify:
            return False
        tls.settimeout(0.0)  # one shutdown call sends the alert; the peer's is not waited for
        with contextlib.suppress(OSError, ValueError):
            tls.unwrap()
        close_quietly(tls)
        self.closed_idle.set()
        return True

    def _note(self, error: str) -> None:
        with self._lock:
            self._errors.append(error)
