"""A fake of the service's sign-in: the passport host hands out QR codes and answers polls from
a script, setting the session cookies on the confirming one, and the API host answers the check
of the new session (and uploads, as the backend does by default)."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional
from urllib.parse import parse_qs

import harness
from backend import Reply, Request, echo_image_reply, json_reply, redirect

SESSDATA = "e2e-sess%2C1767225600%2Cab12*c1"
BILI_JCT = "e2ebilijct0123456789abcdef012345"
REFRESH_TOKEN = "e2e-refresh-5e1f0c"
LOGIN_SECRETS = (SESSDATA, BILI_JCT, REFRESH_TOKEN)
USER_NAME = "测试用户\x1b[31m"  # a control character is shown as a blank
SHOWN_NAME = "测试用户 [31m"

GENERATE_PATH = "/x/passport-login/web/qrcode/generate"
POLL_PATH = "/x/passport-login/web/qrcode/poll"
NAV_PATH = "/x/web-interface/nav"
# About as long as the service's own (some 100 characters).
SCAN_PREFIX = "https://account.bilibili.com/h5/account-pc/login/scan?qrcode_key="
# The service's own address as it hands it out now, around a key of 32 hex digits: 131
# characters, a code of 41 modules (23 lines with the quiet zone).
REAL_SCAN_PREFIX = ("https://account.bilibili.com/h5/account-h5/auth/scan-web?navhide=1&"
                    "callback=close&qrcode_key=")
REAL_SCAN_SUFFIX = "&from="

def session_cookies(sessdata: str = SESSDATA, bili_jct: str = BILI_JCT) -> list[tuple[str, str]]:
    domain = "; Path=/; Domain=bilibili.com; Expires=Thu, 01 Jan 2037 00:00:00 GMT"
    return [("Set-Cookie", f"DedeUserID=4242{domain}"),
            ("Set-Cookie", f"DedeUserID__ckMd5=0f1e2d3c4b5a6978{domain}"),
            ("Set-Cookie", f"SESSDATA={sessdata}{domain}; HttpOnly; Secure"),
            ("Set-Cookie", f"bili_jct={bili_jct}{domain}"),
            ("Set-Cookie", f"sid=e2esid01{domain}")]


def poll_body(code: int) -> dict:
    data = {"url": "", "refresh_token": "", "timestamp": 0, "code": code, "message": "未扫码"}
    if code == 0:
        data.update(url=f"https://passport.biligame.com/x/passport-login/web/crossDomain?"
                        f"DedeUserID=4242&SESSDATA={SESSDATA}&bili_jct={BILI_JCT}",
                    refresh_token=REFRESH_TOKEN, message="")
    return {"code": 0, "message": "0", "ttl": 1, "data": data}


@dataclass
class LoginService:
    """The passport and API hosts. Each code's polls are answered from `polls` in turn (the
    last one again when they run out); a poll answered 0 sets `cookies`."""

    polls: list = field(default_factory=lambda: [86101, 86090, 0])
    cookies: list = field(default_factory=session_cookies)
    nav: object = field(default_factory=lambda: {
        "code": 0, "message": "0", "ttl": 1,
        "data": {"isLogin": True, "uname": USER_NAME, "mid": 4242}})
    url_length: int = 98
    real_shape: bool = False  # the service's own address shape (REAL_SCAN_PREFIX), not url_length
    poll_reply: Optional[Reply] = None  # instead of the scripted answers
    offer: Optional[dict] = None  # the answer to "generate", instead of a fresh code
    # Each confirmed code sets a pair of its own: SESSDATA and BILI_JCT with "-<code number>".
    distinct_sessions: bool = False
    # A poll that comes over https to the passport host is sent on to this address and the
    # rest of its target (a redirect); the poll is answered there, whatever the host.
    hop: Optional[str] = None
    codes: list = field(default_factory=list)  # the login address of each code handed out
    answered: dict = field(default_factory=dict)

    def url(self, key: str) -> str:
        if self.real_shape:
            return REAL_SCAN_PREFIX + key + REAL_SCAN_SUFFIX
        return (SCAN_PREFIX + key + "&x=" + "0123456789abcdef" * 20)[: self.url_length]

    def key(self, number: int) -> str:
        if self.real_shape:
            return f"{number:04x}e2e0123456789abcdef012345678"  # 32 hex digits
        return f"e2e{number}key0123456789abcdef01234567"

    def __call__(self, request: Request) -> Reply:
        path, _, query = request.target.partition("?")
        if request.host == harness.PASSPORT_HOST and path == GENERATE_PATH:
            if self.offer is not None:
                return json_reply(self.offer)
            key = self.key(len(self.codes) + 1)
            self.codes.append(self.url(key))
            return json_reply({"code": 0, "message": "0", "ttl": 1,
                               "data": {"url": self.codes[-1], "qrcode_key": key}})
        hopped = (self.hop is not None and request.scheme == "https"
                  and request.host == harness.PASSPORT_HOST)
        if path == POLL_PATH and hopped:
            return redirect(302, self.hop + request.target)
        if path == POLL_PATH and (request.host == harness.PASSPORT_HOST or self.hop):
            if self.poll_reply is not None:
                return self.poll_reply
            key = parse_qs(query)["qrcode_key"][0]
            count = self.answered[key] = self.answered.get(key, 0) + 1
            code = self.polls[min(count, len(self.polls)) - 1]
            if isinstance(code, Reply):
                return code
            reply = json_reply(poll_body(code))
            if code == 0:
                reply.headers = list(self.cookies)
                if self.distinct_sessions:
                    number = next(n for n, url in enumerate(self.codes, 1) if key in url)
                    reply.headers = session_cookies(f"{SESSDATA}-{number}",
                                                    f"{BILI_JCT}-{number}")
            return reply
        if request.host == harness.API_HOST and path == NAV_PATH:
            return self.nav if isinstance(self.nav, Reply) else json_reply(self.nav)
        return echo_image_reply(request)
