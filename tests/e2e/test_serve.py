"""`bfs-upload serve`, the local image server that editors call, and `bfs-upload upload`: the
request shapes of each client as it sends them, the answers in the protocol's JSON, the same
uploads as the command line's, and whom the server refuses (Host, Origin, secret)."""

from __future__ import annotations

import json
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

import harness
from backend import IMAGE_HOST_PREFIX, Reply, image_reply, json_reply
from checks import CSRF, SECRETS, TOKEN, check_credentials_sent, check_output, make_images
from serve_fixture import PORT, ServeProcess, multipart, write_credentials

NODE = "/usr/bin/node"  # Debian's nodejs, which run.sh installs
PNG = b"\x89PNG\r\n\x1a\n" + bytes(64)
REFUSAL = '{"code":0,"message":"请先登录","ttl":1}'
REFUSAL_LINE = "token过期了，请及时更新命令行中的token"

pytestmark = pytest.mark.posix_only(reason="the server under wine has cases of its own")


def address(name: str) -> str:
    return IMAGE_HOST_PREFIX.replace("http:", "https:", 1) + name


def images(directory: Path, names) -> list[Path]:
    return make_images(directory, names, content=PNG)


def check_log(server: ServeProcess) -> None:
    """One line per request, each with its time in milliseconds, and no secret anywhere."""
    log = server.log()
    for secret in (*SECRETS, "e2e-server-secret-91c3"):
        assert secret not in log, log
    for line in server.request_lines():
        assert line.endswith(" ms)"), line


# --- the clients' request shapes ---


def test_curl_posts_a_list_and_the_connection_stays_open_across_requests(e2e, tmp_path):
    first, second, third = images(tmp_path, ["a.png", "猫 b.png", "c.png"])
    with ServeProcess(tmp_path) as server:
        heartbeat = subprocess.run(["curl", "-sS", "-X", "POST", server.url("/heartbeat")],
                                   capture_output=True, check=True)
        # curl's -d sends application/x-www-form-urlencoded: read as JSON all the same.
        replies = [subprocess.run(["curl", "-sS", "-d", json.dumps({"list": [str(p) for p in ps]}),
                                  server.url("/upload?extra=1")],
                                  capture_output=True, check=True)
                   for ps in ([first, second], [third])]
    assert json.loads(heartbeat.stdout) == {"success": True, "result": "alive"}
    assert [json.loads(r.stdout) for r in replies] == [
        {"success": True, "result": [address("a.png"), address("猫 b.png")]},
        {"success": True, "result": [address("c.png")]}]
    check_credentials_sent(e2e, ["a.png", "猫 b.png", "c.png"])
    # One transport for the server's life: the second request went over the first's connection.
    assert len({r.connection for r in e2e.backend.requests}) == 1
    assert server.status == 0
    # One line per request: no query in it (a key may be there), the outcome, the time.
    assert [line.split(" ", 2)[2].rsplit(" (", 1)[0] for line in server.request_lines()] == [
        "POST /heartbeat 200: alive", "POST /upload 200: 2 of 2 images uploaded",
        "POST /upload 200: 1 of 1 image uploaded"]
    check_log(server)


NODE_CLIENTS = r"""
// The requests of the Node.js clients, as they send them: fetch (undici), and an axios-like
// JSON post over node:http, as the VS Code extension sends {"list": [...]}.
const http = require("node:http");
const [url, mode, body] = process.argv.slice(2);
function axiosLike() {
  return new Promise((resolve, reject) => {
    const request = http.request(url, {
      method: "POST",
      headers: {"Accept": "application/json, text/plain, */*",
                "Content-Type": "application/json", "User-Agent": "axios/1.6.8",
                "Content-Length": Buffer.byteLength(body)},
    }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (piece) => { text += piece; });
      response.on("end", () => resolve({status: response.statusCode, text}));
    });
    request.on("error", reject);
    request.end(body);
  });
}
async function viaFetch() {
  const response = await fetch(url, {method: "POST", body,
                                     headers: {"Content-Type": "application/json"}});
  return {status: response.status, text: await response.text()};
}
(mode === "fetch" ? viaFetch() : axiosLike()).then(
  (reply) => { process.stdout.write(JSON.stringify(reply)); },
  (error) => { console.error(String(error)); process.exit(1); });
"""


def run_node(script: Path, url: str, mode: str, body: str) -> dict:
    completed = subprocess.run([NODE, str(script), url, mode, body], capture_output=True,
                               text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def captured_head(script: Path, mode: str) -> list[str]:
    """The header names that the Node client sends, as a plain socket receives them."""
    heads = []

    with socket.create_server(("127.0.0.1", 0)) as listener:
        def answer():
            connection, _ = listener.accept()
            with connection:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += connection.recv(65536)
                heads.append(data.split(b"\r\n\r\n")[0].decode("latin-1"))
                reply = b'{"success":true,"result":"alive"}'
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   b"Connection: close\r\nContent-Length: %d\r\n\r\n%s"
                                   % (len(reply), reply))
        thread = threading.Thread(target=answer)
        thread.start()
        port = listener.getsockname()[1]
        run_node(script, f"http://127.0.0.1:{port}/upload", mode, '{"list":[]}')
        thread.join(timeout=60)
    return [line.split(":")[0].lower() for line in heads[0].split("\r\n")[1:]]


@pytest.mark.parametrize("mode", ["fetch", "axios-like"])
def test_node_clients(e2e, tmp_path, mode):
    script = tmp_path / "client.js"
    script.write_text(NODE_CLIENTS)
    # What they send: no Origin header (a request from Node, not from a web page).
    names = captured_head(script, mode)
    assert "origin" not in names and "host" in names, names

    first, second = images(tmp_path, ["one.png", "two.png"])
    with ServeProcess(tmp_path) as server:
        reply = run_node(script, server.url(), mode,
                         json.dumps({"list": [str(first), str(second)]}))
    assert reply["status"] == 200
    assert json.loads(reply["text"]) == {"success": True,
                                         "result": [address("one.png"), address("two.png")]}
    check_credentials_sent(e2e, ["one.png", "two.png"])
    check_log(server)


# Obsidian's remote mode names its parts "list" (file names <ms timestamp><ext>), PicGo-Core
# accepts "files", the VS Code extension's remote mode sends "file", one part per file.
FORM_FIELDS = {"list": ["1702890000123.png", "1702890000456.jpg"],
               "files": ["a.png", "b c.png"],
               "file": ["pasted.png"]}


@pytest.mark.parametrize("field", FORM_FIELDS)
def test_multipart_form_under_any_field_name(e2e, tmp_path, field):
    names = FORM_FIELDS[field]
    contents = [PNG + name.encode() * 1000 for name in names]
    # A plain field before the files, and a path as a file name: the base name is taken.
    body, content_type = multipart(
        [(field, ("C:\\Users\\me\\" if i == 0 else "") + name, content)
         for i, (name, content) in enumerate(zip(names, contents))], fields=[("note", "x")])
    with ServeProcess(tmp_path) as server:
        reply = server.post(body=body, headers=[("Content-Type", content_type)])
    assert reply.status == 200, reply.body
    assert reply.json == {"success": True, "result": [address(n) for n in names]}
    check_credentials_sent(e2e, names)
    # The bytes, each whole, as the service receives them.
    for request, content in zip(e2e.backend.requests, contents):
        assert b"\r\n\r\n" + content + b"\r\n--" in request.body
    check_log(server)


def test_curl_form(e2e, tmp_path):
    (image,) = images(tmp_path, ["shot.png"])
    with ServeProcess(tmp_path) as server:
        completed = subprocess.run(["curl", "-sS", "-F", f"files=@{image};type=image/png",
                                    server.url()], capture_output=True, check=True)
    assert json.loads(completed.stdout) == {"success": True, "result": [address("shot.png")]}
    check_credentials_sent(e2e, ["shot.png"])


@pytest.mark.parametrize("body", [b"", b"{}", b'{"list":[]}', b' \r\n'])
def test_no_image_named_means_the_clipboard(e2e, tmp_path, body):
    with ServeProcess(tmp_path) as server:
        reply = server.post(body=body)
    # No desktop in the test namespace: the clipboard's own message, nothing uploaded.
    assert reply.status == 200
    assert reply.json["success"] is False and reply.json["result"] == []
    assert reply.json["message"]
    assert e2e.backend.requests == []
    assert "the clipboard's image not uploaded" in server.request_lines()[-1]


# --- a failure, as the command line has it ---


def test_a_failing_image_stops_the_upload_with_the_command_lines_line(e2e, tmp_path):
    first, third = images(tmp_path, ["first.png", "third.png"])
    missing = tmp_path / "missing.png"
    cli = harness.run_program([f"token={TOKEN}", f"csrf={CSRF}", str(first), str(missing)])
    e2e.backend.reset()
    with ServeProcess(tmp_path) as server:
        reply = server.post(json_body={"list": [str(first), str(missing), str(third)]})
        e2e.backend.script(image_reply(IMAGE_HOST_PREFIX + "first.png"), json_reply(REFUSAL))
        refused = server.post(json_body={"list": [str(first), str(third), str(first)]})
    lines = check_output(cli, None, 1)
    assert reply.status == 200
    assert reply.json == {"success": False, "message": lines[1], "result": [address("first.png")]}
    assert lines[1].startswith("打开文件失败:  open ")
    # A refusal by the service stops the request too: the client pairs results with its images.
    assert refused.json == {"success": False, "message": REFUSAL_LINE,
                            "result": [address("first.png")]}
    assert [r.upload_file_name() for r in e2e.backend.requests] == [
        "first.png", "first.png", "third.png"]
    assert "1 of 3 images uploaded; 打开文件失败:" in server.request_lines()[0]
    check_log(server)


def test_paths_that_are_no_image_files_are_refused_unread(e2e, tmp_path):
    fifo = tmp_path / "fifo.png"
    subprocess.run(["mkfifo", str(fifo)], check=True)
    (key,) = make_images(tmp_path, ["id_rsa.png"], content=b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    link = tmp_path / "shadow.png"
    link.symlink_to("/etc/shadow")
    cases = {
        str(fifo): "a FIFO, not a regular file",
        "/dev/zero": "a device, not a regular file",
        str(tmp_path): "a directory, not a regular file",
        "/proc/self/environ": "a file of the kernel's (/proc, /sys), not a stored one",
        str(key): "not an image",
        str(link): "not an image",
        "https://example.com/a.png": "is a web address",
        "HTTP://example.com/a.png": "is a web address",
        "relative/a.png": "is not an absolute path",
    }
    with ServeProcess(tmp_path) as server:
        replies = {path: server.post(json_body={"list": [path]}) for path in cases}
    for path, reason in cases.items():
        assert replies[path].json["success"] is False, path
        assert reason in replies[path].json["message"], (path, replies[path].json)
        assert replies[path].json["result"] == []
    assert e2e.backend.requests == []


# --- credentials, read again for each request ---


def test_credentials_missing_then_a_new_login_between_two_requests(e2e, tmp_path):
    (image,) = images(tmp_path, ["a.png"])
    server = ServeProcess(tmp_path, use_login_folder=True)
    with server.start(write=False):
        missing = server.post(json_body={"list": [str(image)]})
        write_credentials(server.credentials, token="e2e-first-login", csrf="e2e-first-csrf")
        first = server.post(json_body={"list": [str(image)]})
        write_credentials(server.credentials, token="e2e-second-login", csrf="e2e-second-csrf")
        second = server.post(json_body={"list": [str(image)]})
    assert missing.status == 200
    assert missing.json["success"] is False and missing.json["result"] == []
    message = missing.json["message"]
    assert message.startswith("读取token文件失败:  open ") and "bfs-upload login" in message
    assert first.json == second.json == {"success": True, "result": [address("a.png")]}
    assert [r.header("Cookie") for r in e2e.backend.requests] == [
        "SESSDATA=e2e-first-login", "SESSDATA=e2e-second-login"]
    assert b'name="csrf"\r\n\r\ne2e-second-csrf\r\n' in e2e.backend.requests[1].body
    # Said once at start, too.
    assert "bfs-upload login" in server.log().splitlines()[0]


# --- whom it answers ---

HOSTS = {
    "127.0.0.1:36677": True, "localhost:36677": True, "LocalHost:36677": True,
    "[::1]:36677": True,
    "evil.example:36677": False, "127.0.0.1": False, "127.0.0.1:80": False,
    "localhost.:36677": False, "127.0.0.1.nip.io:36677": False,
}


def test_host_header(e2e, tmp_path):
    (image,) = images(tmp_path, ["a.png"])
    with ServeProcess(tmp_path) as server:
        replies = {host: server.post(json_body={"list": [str(image)]}, host=host)
                   for host in HOSTS}
        # Without one, HTTP/1.1 is refused by libmicrohttpd before the request reaches us.
        no_host = server.post(json_body={"list": [str(image)]}, host="")
    assert no_host.status == 400
    for host, allowed in HOSTS.items():
        reply = replies[host]
        assert reply.status == (200 if allowed else 403), (host, reply.body)
        assert reply.json["success"] is allowed, host
        if not allowed:
            assert reply.json["result"] == [] and "Host" in reply.json["message"]
    assert len(e2e.backend.requests) == sum(HOSTS.values())
    refused = [line for line in server.request_lines() if " 403: " in line]
    assert any('"evil.example:36677" is not this server' in line for line in refused)
    check_log(server)


ORIGINS = {
    "app://obsidian.md": 200,
    "http://localhost:3000": 200,  # allowed by --allow-origin below
    "https://evil.example": 403,
    "null": 403,
    "app://obsidian.md.evil.example": 403,
    "http://127.0.0.1:36677": 403,  # not even the server's own address
    "http://localhost:3000/": 200,
}


def test_origin_allowlist(e2e, tmp_path):
    (image,) = images(tmp_path, ["a.png"])
    with ServeProcess(tmp_path, args=["--allow-origin", "HTTP://LOCALHOST:3000"]) as server:
        replies = {origin: server.post(json_body={"list": [str(image)]},
                                       headers=[("Origin", origin)]) for origin in ORIGINS}
        preflights = {origin: server.request(
            "OPTIONS", "/upload", headers=[("Origin", origin),
                                           ("Access-Control-Request-Method", "POST"),
                                           ("Access-Control-Request-Headers", "content-type")])
            for origin in ("app://obsidian.md", "https://evil.example", "null")}
    for origin, status in ORIGINS.items():
        reply = replies[origin]
        assert reply.status == status, (origin, reply.body)
        if status == 200:
            assert reply.header("Access-Control-Allow-Origin") == origin
        else:
            assert reply.header("Access-Control-Allow-Origin") is None
            assert reply.json["success"] is False
    assert len(e2e.backend.requests) == list(ORIGINS.values()).count(200)
    allowed = preflights["app://obsidian.md"]
    assert allowed.status == 204
    assert allowed.header("Access-Control-Allow-Origin") == "app://obsidian.md"
    assert "Content-Type" in allowed.header("Access-Control-Allow-Headers")
    for origin in ("https://evil.example", "null"):
        assert preflights[origin].status == 403
        assert preflights[origin].header("Access-Control-Allow-Origin") is None
    # The refusal's line names the origin, so that a user whose editor sends one can allow it.
    log = "\n".join(server.request_lines())
    assert ('origin "https://evil.example" are not allowed (bfs-upload serve --allow-origin '
            'https://evil.example allows them)') in log
    assert 'origin "null" are not allowed' in log
    assert "*" not in "".join(str(r.headers) for r in replies.values())
    check_log(server)


SECRET = "e2e-server-secret-91c3"


@pytest.mark.parametrize("source", ["environment", "file"])
def test_secret(e2e, tmp_path, source):
    (image,) = images(tmp_path, ["a.png"])
    secret_file = tmp_path / "secret"
    secret_file.write_text(SECRET + "\n")
    secret_file.chmod(0o600)
    server = (ServeProcess(tmp_path, env={"BFS_UPLOAD_SECRET": SECRET}) if source == "environment"
              else ServeProcess(tmp_path, args=["--secret-file", str(secret_file)]))
    body = {"list": [str(image)]}
    presented = {
        "bearer": ("/upload", [("Authorization", f"Bearer {SECRET}")]),
        "picgo-header": ("/upload", [("X-PicGo-Secret", SECRET)]),
        "key": (f"/upload?key={SECRET}", []),
        "secret": (f"/upload?a=1&secret={SECRET}", []),
    }
    wrong = {
        "none": ("/upload", []),
        "wrong": ("/upload", [("Authorization", f"Bearer {SECRET}x")]),
        "prefix": ("/upload", [("X-PicGo-Secret", SECRET[:-1])]),
        "basic": ("/upload", [("Authorization", f"Basic {SECRET}")]),
        "empty-key": ("/upload?key=", []),
    }
    with server:
        accepted = {name: server.post(path, json_body=body, headers=headers)
                    for name, (path, headers) in presented.items()}
        refused = {name: server.post(path, json_body=body, headers=headers)
                   for name, (path, headers) in wrong.items()}
        heartbeat = server.post("/heartbeat")
    for name, reply in accepted.items():
        assert reply.json == {"success": True, "result": [address("a.png")]}, name
    for name, reply in refused.items():
        assert reply.status == 401, name
        assert reply.json["success"] is False and "secret" in reply.json["message"], name
    assert heartbeat.json == {"success": True, "result": "alive"}
    assert len(e2e.backend.requests) == len(presented)
    check_log(server)


@pytest.mark.parametrize("host", ["0.0.0.0", "::"])
def test_an_address_beyond_loopback_needs_a_secret(e2e, tmp_path, host):
    server = ServeProcess(tmp_path, args=["--host", host])
    write_credentials(server.credentials)
    completed = subprocess.run(server.command(), env=server.environment(), capture_output=True,
                               timeout=30)
    assert completed.returncode == 2
    assert f"serve: {host} is not a loopback address" in completed.stderr.decode()
    with ServeProcess(tmp_path, args=["--host", host, "--port", "36678"],
                      env={"BFS_UPLOAD_SECRET": SECRET}, bound_host=host,
                      host="127.0.0.1" if host == "0.0.0.0" else "::1", port=36678) as secured:
        assert secured.post("/heartbeat").json == {"success": True, "result": "alive"}


def test_ipv6_loopback(e2e, tmp_path):
    (image,) = images(tmp_path, ["a.png"])
    with ServeProcess(tmp_path, args=["--host", "::1", "--port", "36679"], host="::1",
                      port=36679) as server:
        reply = server.post(json_body={"list": [str(image)]})
        other = server.post(json_body={"list": [str(image)]}, host="127.0.0.1:36679")
    assert reply.json == other.json == {"success": True, "result": [address("a.png")]}


def test_routes_and_methods(e2e, tmp_path):
    with ServeProcess(tmp_path) as server:
        replies = {
            "get-upload": server.request("GET", "/upload"),
            "get-heartbeat": server.request("GET", "/heartbeat"),
            "other-path": server.post("/upload/x"),
            "root": server.request("GET", "/"),
            "options-without-origin": server.request("OPTIONS", "/upload"),
        }
    assert {name: r.status for name, r in replies.items()} == {
        "get-upload": 405, "get-heartbeat": 405, "other-path": 404, "root": 404,
        "options-without-origin": 405}
    for reply in replies.values():
        assert reply.header("Content-Type") == "application/json; charset=utf-8"
        assert reply.json["success"] is False
    assert e2e.backend.requests == []


def test_requests_wait_their_turn_and_one_too_many_gets_503(e2e, tmp_path):
    held, *waiting = images(tmp_path, [f"image-{i}.png" for i in range(10)])
    # The first upload holds the worker until the test lets go of it.
    e2e.backend.script(image_reply(IMAGE_HOST_PREFIX + "held.png", delay=60.0))
    replies: dict[str, object] = {}
    done = threading.Condition()

    def post(path: Path):
        reply = server.post(json_body={"list": [str(path)]})
        with done:
            replies[path.name] = reply
            done.notify_all()

    with ServeProcess(tmp_path) as server:
        first = threading.Thread(target=post, args=(held,))
        first.start()
        deadline = time.monotonic() + 30
        while not e2e.backend.requests:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        # Nine more while it is held: eight wait, one is turned away at once.
        threads = [threading.Thread(target=post, args=(path,)) for path in waiting]
        for thread in threads:
            thread.start()
        with done:
            assert done.wait_for(lambda: any(r.status == 503 for r in replies.values()), 30)
        e2e.backend.release_held()
        for thread in [first, *threads]:
            thread.join(timeout=60)
    busy = [name for name, reply in replies.items() if reply.status == 503]
    assert len(busy) == 1
    assert replies[busy[0]].json == {
        "success": False, "result": [],
        "message": "the server is busy: too many requests wait already; try again later"}
    assert replies[held.name].json["success"] is False  # let go of without a reply
    answered = {name: reply.json for name, reply in replies.items()
                if name not in busy and name != held.name}
    assert answered == {name: {"success": True, "result": [address(name)]} for name in answered}
    assert len(answered) == 8
    assert sorted(r.upload_file_name() for r in e2e.backend.requests[1:]) == sorted(answered)


# --- start and stop ---


def test_port_in_use(e2e, tmp_path):
    with ServeProcess(tmp_path) as first:
        second = ServeProcess(tmp_path / "second")
        write_credentials(second.credentials)
        taken_by_a_server = subprocess.run(second.command(), env=second.environment(),
                                           capture_output=True, timeout=30)
    with socket.create_server(("127.0.0.1", PORT)):
        taken_by_another = subprocess.run(second.command(), env=second.environment(),
                                          capture_output=True, timeout=30)
    assert taken_by_a_server.returncode == taken_by_another.returncode == 1
    assert taken_by_a_server.stderr.decode() == (
        "serve: 127.0.0.1:36677 is taken by another image server (PicGo, PicList or "
        "bfs-upload serve answers there): stop it, or start this one with another --port\n")
    assert taken_by_another.stderr.decode() == (
        "serve: 127.0.0.1:36677 is taken by another program: stop it, or start this one with "
        "another --port\n")
    assert first.status == 0


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_stop_finishes_the_upload_in_flight_and_answers_it(e2e, tmp_path, sig):
    first, second = images(tmp_path, ["first.png", "second.png"])
    e2e.backend.script(image_reply(IMAGE_HOST_PREFIX + "first.png", delay=1.0))
    server = ServeProcess(tmp_path).start()
    replies = {}
    request = threading.Thread(target=lambda: replies.setdefault(
        "reply", server.post(json_body={"list": [str(first), str(second)]})))
    request.start()
    try:
        deadline = time.monotonic() + 30
        while not e2e.backend.requests:  # the first image is with the service now
            assert time.monotonic() < deadline
            time.sleep(0.01)
        status = server.stop(sig)
    finally:
        request.join(timeout=60)
    assert status == 0
    assert replies["reply"].json == {
        "success": False, "result": [address("first.png")],
        "message": "the server was stopped before the rest of the images were uploaded"}
    assert [r.upload_file_name() for r in e2e.backend.requests] == ["first.png"]
    assert server.log().splitlines()[-1].endswith(" stopped")


# --- bfs-upload upload ---


def test_upload_command_prints_what_the_credential_files_print(e2e, tmp_path):
    folder = write_credentials(tmp_path / "config" / "bfs-upload")
    first, second = images(tmp_path, ["a.png", "b.png"])
    missing = tmp_path / "missing.png"
    env = {"XDG_CONFIG_HOME": str(tmp_path / "config")}
    paths = [str(first), str(missing), str(second)]
    classic = harness.run_program([f"token=@{folder / 'sessdata'}", f"csrf=@{folder / 'bili_jct'}",
                                   *paths], env)
    command = harness.run_program(["upload", *paths], env)
    assert (command.status, command.stdout, command.stderr) == (
        classic.status, classic.stdout, classic.stderr)
    lines = check_output(command, None, 1)
    assert lines[0] == address("a.png") and lines[1].startswith("打开文件失败:  open ")
    check_credentials_sent(e2e, ["a.png", "a.png"])

    # No image: the clipboard's, and in the test namespace there is no desktop to hold one.
    e2e.backend.reset()
    clipboard = harness.run_program(["upload"], env)
    assert clipboard.status == 1 and len(check_output(clipboard, None, 1)) == 1
    assert e2e.backend.requests == []

    (folder / "bili_jct").unlink()
    without = harness.run_program(["upload", str(first)], env)
    assert without.status == 2
    assert without.out.startswith(f"读取csrf文件失败:  open {folder / 'bili_jct'}: ")
    assert "bfs-upload login" in without.err
