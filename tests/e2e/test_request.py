"""The upload request as the server receives it: form bytes, headers, protocol, connections."""

import os
import re

import pytest

import harness
from checks import CSRF, TOKEN, check_output, marked, upload, uploaded_line

# Where the API host points, and which backend then records the request.
ROUTES = {
    "h2-nginx": (harness.NGINX_ADDRESS, "backend"),
    "http1.1-nginx": (harness.NGINX_HTTP1_ADDRESS, "backend"),
    "http1.1-raw": (harness.RAW_HTTP1_ADDRESS, "raw_backend"),
}


def route(e2e, name):
    address, backend = ROUTES[name]
    e2e.hosts.point(harness.API_HOST, address)
    return getattr(e2e, backend)


def escaped(name: str) -> str:
    return name.replace("\\", "\\\\").replace('"', '\\"')


def expected_form(boundary: str, csrf: str, file_name: str, content: bytes) -> bytes:
    delimiter = f"--{boundary}\r\n"
    return (f'{delimiter}Content-Disposition: form-data; name="biz"\r\n\r\narticle\r\n'
            f'{delimiter}Content-Disposition: form-data; name="csrf"\r\n\r\n{csrf}\r\n'
            f'{delimiter}Content-Disposition: form-data; name="file_up"; '
            f'filename="{escaped(file_name)}"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n").encode() + content + (
                f"\r\n--{boundary}--\r\n").encode()


FILES = {  # id: (base name, content)
    "binary": ("a.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) + b"\r\n--\r\n\x00"),
    "quoted-unicode-name": ('照片 "1".png', os.urandom(70_000)),
    "empty": ("empty.png", b""),
    "3MiB": ("big.png", os.urandom(3 << 20)),  # large enough for a client to ask for 100-continue
}


@pytest.mark.parametrize("route_name", ROUTES)
@pytest.mark.parametrize("file_id", marked(FILES, {
    "quoted-unicode-name": pytest.mark.posix_only(
        reason="a Windows file name cannot hold a double quote")}))
def test_form_and_headers_reach_the_server(e2e, tmp_path, route_name, file_id):
    backend = route(e2e, route_name)
    name, content = FILES[file_id]
    (tmp_path / "dir").mkdir()
    image = tmp_path / "dir" / name
    image.write_bytes(content)

    run = upload([image])

    check_output(run, uploaded_line(name), 0)
    [request] = backend.requests
    assert (request.method, request.target, request.host) == (
        "POST", harness.UPLOAD_PATH, harness.API_HOST)
    match = re.fullmatch(r"multipart/form-data; boundary=([0-9a-f]{60})",
                         request.header("Content-Type") or "")
    assert match, request.headers
    assert request.body == expected_form(match.group(1), CSRF, name, content)
    assert len(request.body) == 467 + len(CSRF) + len(escaped(name).encode()) + len(content)
    assert request.header("Content-Length") == str(len(request.body))
    assert request.header_values("Cookie") == [f"SESSDATA={TOKEN}"]
    assert request.header("Accept-Encoding") == "gzip"
    assert (request.header("User-Agent") or "").startswith("bfs-upload/"), request.headers
    for absent in ("Accept", "Expect", "Transfer-Encoding", "Referer"):
        assert request.header(absent) is None, request.headers
    assert not request.chunked


def test_http2_is_used_and_one_connection_serves_all_images(e2e, tmp_path):
    images = [tmp_path / "one.png", tmp_path / "two.png", tmp_path / "three.png"]
    for image in images:
        image.write_bytes(b"image " + image.name.encode())

    run = upload(images)

    check_output(run, "".join(uploaded_line(image.name) for image in images), 0)
    requests = e2e.backend.requests
    assert [r.protocol for r in requests] == ["HTTP/2.0"] * 3
    connections = [r.connection for r in requests]
    # Under wine (8.0), select() now and then puts the idle connection's socket in its
    # exception set when the next image starts (about one run in 50), though the server sent
    # nothing but data; libcurl then takes the connection for dead and opens a new one. Windows
    # reports only out-of-band data and failed connects there. The images around it must
    # still share theirs.
    assert len(set(connections)) <= (2 if harness.under_wine() else 1), connections
    boundaries = {r.header("Content-Type") for r in requests}
    assert len(boundaries) == 3, "every image gets its own boundary"


@pytest.mark.parametrize("route_name", ["http1.1-nginx", "http1.1-raw"])
def test_http1_1_when_the_server_offers_only_that(e2e, tmp_path, route_name):
    backend = route(e2e, route_name)
    images = [tmp_path / "first.png", tmp_path / "second.png"]
    for image in images:
        image.write_bytes(b"x" * 1000)

    run = upload(images)

    check_output(run, "".join(uploaded_line(image.name) for image in images), 0)
    requests = backend.requests
    assert [r.protocol for r in requests] == ["HTTP/1.1"] * 2
    assert requests[0].connection == requests[1].connection, "the connection is kept"


def test_http1_1_head_is_written_in_order(e2e, tmp_path):
    """The raw head, as the client wrote it (no proxy in between to reorder it)."""
    backend = route(e2e, "http1.1-raw")
    image = tmp_path / "order.png"
    image.write_bytes(b"order")

    run = upload([image])

    check_output(run, uploaded_line(image.name), 0)
    [request] = backend.requests
    lines = request.head.decode("latin-1").split("\r\n")
    assert lines[0] == f"POST {harness.UPLOAD_PATH} HTTP/1.1"
    assert request.header_names() == [
        "Host", "User-Agent", "Content-Length", "Content-Type", "Cookie", "Accept-Encoding"]
    assert lines[1] == f"Host: {harness.API_HOST}"
    assert lines[5] == f"Cookie: SESSDATA={TOKEN}"
    assert lines[6] == "Accept-Encoding: gzip"
    assert lines[7:] == ["", ""], "the head ends with one empty line"
