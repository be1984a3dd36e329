#!/usr/bin/env python3
"""A stand-in for the directory service, for the tests and the demo.

It answers the seven calls that Tervalo makes, checks every one of them as
strictly as the real service (date, body digest, content type, key descriptor
and HMAC-SHA1 signature) and offers an unsigned control interface under
/_control/ with which tests look at the requests, change the state and make
the service misbehave. It listens on 127.0.0.1 only.

Usage:
  directory_service.py --seed FILE [--port N] [--port-file PATH]
                       [--cert FILE --key FILE] [--quiet] [--demo-answers]

Control interface (JSON in and out):
  GET  /_control/requests          every /v1 request, oldest first: method, path
                                   and query as sent, headers, body, accepted
                                   (passed the checks, and the call's own ones
                                   unless an override answered), reason (why
                                   not), status (null while an override hangs),
                                   override (the id of the one that answered),
                                   received (when it arrived, seconds since
                                   the epoch)
  POST /_control/requests/clear
  GET  /_control/state             desks (with password_hash and signing_secret),
                                   devices, sessions (with secret)
  POST /_control/sessions/UUID     any of status, finished (bool), finished_ts
                                   (raw value), response_message, facility_url
  POST /_control/clients/UUID      {"connected": bool}
  POST /_control/overrides         {method?, path (regex, whole raw path), status,
                                   body, content_type, hang, delay_ms,
                                   trickle_ms, work, times (-1: forever)}
                                   work: the call is carried out as usual
                                   first, and its own status and body are
                                   the answer unless given; delay_ms: the
                                   answer comes that late; trickle_ms: the
                                   headers at once, then one byte of the
                                   body every trickle_ms
  POST /_control/overrides/clear
  POST /_control/reset             back to the seed of --seed
  POST /_control/seed              a whole seed replaces the state
Reset and seed also drop the request log and the overrides.

With --demo-answers, a device of the seed that carries "demo_answer":
{"status", "after_seconds", "response_message", "finish_after_seconds"}
answers a session started with it: after_seconds after the start the session
takes that status and message, and with finish_after_seconds it ends that long
after the start. Without the flag (the tests) a session stays "PENDING" until
the control interface changes it.

--quiet leaves out the lines of accepted requests and control calls; refused
requests and failures are always logged.
"""

import argparse
import base64
import copy
import datetime
import email.utils
import hashlib
import hmac
import json
import os
import re
import secrets
import select
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote

DATE_TOLERANCE_SECONDS = 300
HANG_SECONDS = 120

WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
DATE_PATTERN = re.compile(
    r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} "
    r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT")
AUTHORIZATION_PATTERN = re.compile(r"Bearer ([A-Za-z0-9+/]+={0,2})\.([0-9a-f]{40})")
ISO_DATE_PATTERN = re.compile(r"\d{4}-\d{2}-\d{2}")


def keyed_sha256_hex(key, text):
    return hmac.new(key.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc)


def iso_time(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def key_descriptor(key_id):
    return '{"uuid":"%s","algorithm":"HmacSHA1"}' % key_id


class Rejected(Exception):
    """A request that fails a check; answered with its status and reason."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


# --------------------------------------------------------------------------
# State


class Directory:
    """The desks, devices and sessions, the request log and the overrides.

    Every access goes through one lock: the server answers each connection
    on its own thread.
    """

    def __init__(self, seed, demo_answers=False):
        self.lock = threading.Lock()
        self.play_answers = demo_answers
        self.start_seed = copy.deepcopy(seed)
        self.port = 0
        self.requests = []
        self.overrides = []
        self.next_override_id = 1
        self.load(seed)

    def load(self, seed):
        service = seed.get("service", {})
        self.service = {name: str(service.get(name, ""))
                        for name in ("api_key_id", "api_secret", "desk_secret_key", "password_hash_key")}
        self.desks = [self.make_desk(d) for d in seed.get("desks", [])]
        self.devices = [self.make_device(d) for d in seed.get("devices", [])]
        self.demo_answers = {}
        if self.play_answers:
            for entry in seed.get("devices", []):
                if isinstance(entry.get("demo_answer"), dict):
                    self.demo_answers[entry.get("client", {}).get("uuid", "")] = entry["demo_answer"]
        self.sessions = [self.make_session(s) for s in seed.get("sessions", [])]
        self.requests = []
        self.overrides = []

    def make_desk(self, entry):
        tags = dict(entry.get("tags", {}))
        if "password_hash" not in tags:
            tags["password_hash"] = keyed_sha256_hex(self.service["password_hash_key"],
                                                     entry.get("password", ""))
        return {
            "uuid": entry.get("uuid") or str(uuid.uuid4()),
            "key": entry.get("key", ""),
            "name": entry.get("name", ""),
            "tags": tags,
        }

    @staticmethod
    def make_device(entry):
        client = entry.get("client", {})
        return {
            "client": {
                "uuid": client.get("uuid", ""),
                "connected": bool(client.get("connected", False)),
                "connections": [{"uuid": c.get("uuid", "")} for c in client.get("connections", [])],
            },
            "tags": dict(entry.get("tags", {})),
            "paired_with": list(entry.get("paired_with", [])),
            "support_requests": [{"desk": r.get("desk", ""), "message": r.get("message", "")}
                                 for r in entry.get("support_requests", [])],
        }

    def make_session(self, entry):
        session_uuid = entry.get("uuid") or str(uuid.uuid4())
        device = self.device_of_connection(entry.get("connection_uuid", ""))
        client_uuid = entry.get("client_uuid") or (device["client"]["uuid"] if device else "")
        return {
            "uuid": session_uuid,
            "secret": entry.get("secret") or secrets.token_hex(16),
            "status": entry.get("status", "PENDING"),
            "support_desk_uuid": entry.get("support_desk_uuid", ""),
            "connection_uuid": entry.get("connection_uuid", ""),
            "client_uuid": client_uuid,
            "facility": entry.get("facility", "vnc.control"),
            "message": entry.get("message", ""),
            "created_ts": entry.get("created_ts") or iso_time(now_utc()),
            "finished_ts": entry.get("finished_ts"),
            "response_message": entry.get("response_message", ""),
            "facility_data": {"url": entry.get("facility_data", {}).get("url")
                              or self.facility_url(session_uuid)},
            "demo_answer": self.demo_answers.get(client_uuid),
            "demo_step": 0,
            "started": time.monotonic(),
        }

    def play_demo_answers(self):
        """Lets the devices with a demo answer answer their sessions as time passes."""
        now = time.monotonic()
        for session in self.sessions:
            answer = session["demo_answer"]
            if not isinstance(answer, dict):
                continue
            age = now - session["started"]
            if session["demo_step"] == 0 and age >= float(answer.get("after_seconds", 3)):
                session["status"] = str(answer.get("status", "ACCEPTED"))
                session["response_message"] = str(answer.get("response_message", ""))
                session["demo_step"] = 1
            finish_after = answer.get("finish_after_seconds")
            if session["demo_step"] == 1 and finish_after is not None and age >= float(finish_after):
                session["finished_ts"] = iso_time(now_utc())
                session["demo_step"] = 2

    def facility_url(self, session_uuid):
        return "wss://127.0.0.1:%d/vnc/%s" % (self.port, session_uuid)

    # Look-ups

    def desk_by_uuid(self, desk_uuid):
        return next((d for d in self.desks if d["uuid"] == desk_uuid), None)

    def desk_by_key(self, key):
        return next((d for d in self.desks if d["key"] == key), None)

    def device_of_client(self, client_uuid):
        return next((d for d in self.devices if d["client"]["uuid"] == client_uuid), None)

    def device_of_connection(self, connection_uuid):
        for device in self.devices:
            if any(c["uuid"] == connection_uuid for c in device["client"]["connections"]):
                return device
        return None

    def session_by_uuid(self, session_uuid):
        return next((s for s in self.sessions if s["uuid"] == session_uuid), None)

    def desk_signing_secret(self, desk):
        return keyed_sha256_hex(self.service["desk_secret_key"], desk["key"])

    # What the calls return

    @staticmethod
    def pairing_record(device):
        return {"client": copy.deepcopy(device["client"]), "tags": dict(device["tags"])}

    def live_client(self, session):
        device = self.device_of_client(session["client_uuid"])
        connected = bool(device and device["client"]["connected"])
        return {"uuid": session["client_uuid"], "connected": connected}

    def session_record(self, session):
        return {
            "uuid": session["uuid"],
            "status": session["status"],
            "client": self.live_client(session),
            "support_desk_uuid": session["support_desk_uuid"],
            "connection_uuid": session["connection_uuid"],
            "facility": session["facility"],
            "message": session["message"],
            "created_ts": session["created_ts"],
            "finished_ts": session["finished_ts"],
            "response_message": session["response_message"],
            "facility_data": dict(session["facility_data"]),
        }

    def snapshot(self):
        desks = []
        for desk in self.desks:
            record = copy.deepcopy(desk)
            record["signing_secret"] = self.desk_signing_secret(desk)
            desks.append(record)
        sessions = []
        for session in self.sessions:
            record = self.session_record(session)
            record["secret"] = session["secret"]
            record["client_uuid"] = session["client_uuid"]
            sessions.append(record)
        return {
            "service": dict(self.service),
            "port": self.port,
            "desks": desks,
            "devices": copy.deepcopy(self.devices),
            "sessions": sessions,
        }

    # Overrides

    def take_override(self, method, raw_path):
        for override in self.overrides:
            if override["method"] and override["method"] != method:
                continue
            if not re.fullmatch(override["path"], raw_path):
                continue
            if override["times"] > 0:
                override["times"] -= 1
                if override["times"] == 0:
                    self.overrides.remove(override)
            return dict(override)
        return None


# --------------------------------------------------------------------------
# Request checks


def check_date(headers):
    date = headers.get("Date")
    if date is None:
        raise Rejected(401, "Date header missing")
    if not DATE_PATTERN.fullmatch(date):
        raise Rejected(401, "Date header is not an RFC 1123 date: %r" % date)
    try:
        moment = email.utils.parsedate_to_datetime(date)
    except (TypeError, ValueError):
        raise Rejected(401, "Date header is not a valid date: %r" % date)
    if WEEKDAYS[moment.weekday()] != date[:3]:
        raise Rejected(401, "Date header names the wrong day of the week: %r" % date)
    skew = abs((now_utc() - moment).total_seconds())
    if skew > DATE_TOLERANCE_SECONDS:
        raise Rejected(401, "Date header is %d s away from now" % skew)
    return date


def check_body_digest(headers, body):
    digest = headers.get("Content-MD5")
    if not body:
        if digest is not None:
            raise Rejected(401, "Content-MD5 header on a request without a body")
        return None
    if digest is None:
        raise Rejected(401, "Content-MD5 header missing")
    expected = base64.b64encode(hashlib.md5(body).digest()).decode("ascii")
    if digest != expected:
        raise Rejected(401, "Content-MD5 does not match the body")
    return digest


def check_content_type(headers):
    content_type = headers.get("Content-Type")
    if content_type != "application/json":
        raise Rejected(401, "Content-Type is %r, not application/json" % content_type)


def check_authorization(headers, key_id):
    """Returns the descriptor and the signature of a well-formed token for key_id."""
    authorization = headers.get("Authorization")
    if authorization is None:
        raise Rejected(401, "Authorization header missing")
    match = AUTHORIZATION_PATTERN.fullmatch(authorization)
    if not match:
        raise Rejected(401, "Authorization is not 'Bearer <descriptor>.<40 hex digits>'")
    encoded, signature = match.groups()
    try:
        descriptor = base64.b64decode(encoded, validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        raise Rejected(401, "key descriptor is not base64 of UTF-8 text")
    if base64.b64encode(descriptor.encode("utf-8")).decode("ascii") != encoded:
        raise Rejected(401, "key descriptor is not in canonical base64")
    if descriptor != key_descriptor(key_id):
        raise Rejected(401, "key descriptor %s is not the one of key %s" % (descriptor, key_id))
    return descriptor, signature


def check_signed_request(request, key_id, secret):
    """All checks of a signed call; raises Rejected on the first that fails."""
    headers = request["headers_lookup"]
    date = check_date(headers)
    digest = check_body_digest(headers, request["body_bytes"])
    check_content_type(headers)
    descriptor, signature = check_authorization(headers, key_id)
    lines = [descriptor, request["method"], request["path"], request["query"], "Date: " + date]
    if digest is not None:
        lines.append("Content-MD5: " + digest)
    to_sign = "".join(line + "\n" for line in lines) + "\n"
    expected = hmac.new(secret.encode("utf-8"), to_sign.encode("utf-8"), hashlib.sha1).hexdigest()
    if not hmac.compare_digest(expected, signature):
        raise Rejected(401, "signature does not match")


# --------------------------------------------------------------------------
# The seven calls. Each names the credentials it is signed with and has a
# handler that takes the directory, the request and the path's captured
# groups and returns (status, JSON object) once the checks have passed.


def service_credentials(directory, request):
    return directory.service["api_key_id"], directory.service["api_secret"]


def desk_credentials(directory, request):
    desk_uuid = request["groups"][0]
    desk = directory.desk_by_uuid(desk_uuid)
    if desk is None:
        raise Rejected(401, "no desk %s to check the signature with" % desk_uuid)
    return desk_uuid, directory.desk_signing_secret(desk)


def json_body(request):
    try:
        body = json.loads(request["body_bytes"].decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Rejected(400, "body is not JSON")
    if not isinstance(body, dict):
        raise Rejected(400, "body is not a JSON object")
    return body


def desk_lookup(directory, request, key):
    desk = directory.desk_by_key(key)
    if desk is None:
        return 404, {"error": "no support desk with key %s" % key}
    return 200, copy.deepcopy(desk)


def password_change(directory, request, desk_uuid):
    body = json_body(request)
    tags = body.get("tags", {})
    if not isinstance(tags, dict):
        raise Rejected(400, "tags is not a JSON object")
    desk = directory.desk_by_uuid(desk_uuid)
    if desk is None:
        return 404, {"error": "no support desk %s" % desk_uuid}
    desk["tags"].update(tags)
    return 200, copy.deepcopy(desk)


def support_requests(directory, request, desk_uuid):
    values = []
    for device in directory.devices:
        for support_request in device["support_requests"]:
            if support_request["desk"] == desk_uuid:
                values.append({"message": support_request["message"],
                               "pairing": directory.pairing_record(device)})
    return 200, {"values": values}


def pairings(directory, request, desk_uuid):
    values = [directory.pairing_record(d) for d in directory.devices if desk_uuid in d["paired_with"]]
    return 200, {"values": values}


def finished_before(session, day_start):
    """Only a readable time counts as finished; any other value is kept listed."""
    finished = session["finished_ts"]
    if not isinstance(finished, str):
        return False
    try:
        moment = datetime.datetime.fromisoformat(finished.replace("Z", "+00:00"))
    except ValueError:
        return False
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment < day_start


def desk_sessions(directory, request, desk_uuid):
    date_from = parse_qs(request["query"], keep_blank_values=True).get("date_from", [])
    if len(date_from) != 1 or not ISO_DATE_PATTERN.fullmatch(date_from[0]):
        raise Rejected(400, "date_from missing or not YYYY-MM-DD")
    try:
        day = datetime.date.fromisoformat(date_from[0])
    except ValueError:
        raise Rejected(400, "date_from is not a date")
    day_start = datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
    values = [directory.session_record(s) for s in directory.sessions
              if s["support_desk_uuid"] == desk_uuid and not finished_before(s, day_start)]
    return 200, {"values": values}


def session_start(directory, request):
    body = json_body(request)
    connection_uuid = body.get("connection_uuid")
    desk_uuid = body.get("support_desk_uuid")
    device = directory.device_of_connection(connection_uuid) if isinstance(connection_uuid, str) else None
    if device is None:
        raise Rejected(400, "unknown connection %s" % connection_uuid)
    if not isinstance(desk_uuid, str) or directory.desk_by_uuid(desk_uuid) is None:
        raise Rejected(400, "unknown support desk %s" % desk_uuid)
    session = directory.make_session({
        "connection_uuid": connection_uuid,
        "client_uuid": device["client"]["uuid"],
        "support_desk_uuid": desk_uuid,
        "facility": body.get("facility", ""),
        "message": body.get("message", ""),
    })
    directory.sessions.append(session)
    return 200, {"uuid": session["uuid"], "secret": session["secret"]}


def session_state(directory, request, session_uuid):
    session = directory.session_by_uuid(session_uuid)
    if session is None:
        return 404, {"error": "no support session %s" % session_uuid}
    record = directory.session_record(session)
    return 200, {name: record[name] for name in
                 ("uuid", "status", "client", "finished_ts", "response_message", "facility_data")}


SEGMENT = r"([^/]+)"
CALLS = [
    ("GET", re.compile(r"/v1/support_desks/key/" + SEGMENT), service_credentials, desk_lookup),
    ("PUT", re.compile(r"/v1/support_desks/" + SEGMENT), service_credentials, password_change),
    ("GET", re.compile(r"/v1/support_desks/" + SEGMENT + r"/support_requests"), desk_credentials,
     support_requests),
    ("GET", re.compile(r"/v1/support_desks/" + SEGMENT + r"/pairings"), desk_credentials, pairings),
    ("GET", re.compile(r"/v1/support_desks/" + SEGMENT + r"/support_sessions"), desk_credentials,
     desk_sessions),
    ("POST", re.compile(r"/v1/support_sessions"), service_credentials, session_start),
    ("GET", re.compile(r"/v1/support_sessions/" + SEGMENT), service_credentials, session_state),
]


def find_call(request):
    """The credentials and the handler of the request's call, its path groups filled in."""
    for method, pattern, credentials, handler in CALLS:
        match = pattern.fullmatch(request["path"])
        if method == request["method"] and match:
            # Path parameters arrive percent-encoded; the signature covers them as sent.
            request["groups"] = tuple(unquote(g) for g in match.groups())
            return credentials, handler
    raise Rejected(404, "no such call: %s %s" % (request["method"], request["path"]))


def check_call(directory, request):
    credentials, handler = find_call(request)
    check_signed_request(request, *credentials(directory, request))
    return handler


def answer_call(directory, request):
    handler = check_call(directory, request)
    return handler(directory, request, *request["groups"])


# --------------------------------------------------------------------------
# Control interface


def control_requests(directory, body):
    return 200, {"requests": [dict(r) for r in directory.requests]}


def control_clear_requests(directory, body):
    directory.requests = []
    return 200, {}


def control_state(directory, body):
    return 200, directory.snapshot()


def control_session(directory, body, session_uuid):
    session = directory.session_by_uuid(session_uuid)
    if session is None:
        return 404, {"error": "no support session %s" % session_uuid}
    for name in ("status", "response_message"):
        if name in body:
            session[name] = body[name]
    if "finished" in body:
        session["finished_ts"] = iso_time(now_utc()) if body["finished"] else None
    if "finished_ts" in body:
        session["finished_ts"] = body["finished_ts"]
    if "facility_url" in body:
        session["facility_data"]["url"] = body["facility_url"]
    return 200, directory.session_record(session)


def control_client(directory, body, client_uuid):
    device = directory.device_of_client(client_uuid)
    if device is None:
        return 404, {"error": "no client %s" % client_uuid}
    device["client"]["connected"] = bool(body.get("connected", False))
    return 200, copy.deepcopy(device)


def control_add_override(directory, body):
    if not isinstance(body.get("path"), str):
        return 400, {"error": "an override needs a path pattern"}
    try:
        re.compile(body["path"])
    except re.error as error:
        return 400, {"error": "path is not a regular expression: %s" % error}
    override = {
        "id": directory.next_override_id,
        "method": body.get("method"),
        "path": body["path"],
        "status": int(body["status"]) if "status" in body else None,
        "body": str(body["body"]) if "body" in body else None,
        "work": bool(body.get("work", False)),
        "trickle_ms": int(body.get("trickle_ms", 0)),
        "content_type": body.get("content_type", "application/json"),
        "hang": bool(body.get("hang", False)),
        "delay_ms": int(body.get("delay_ms", 0)),
        "times": int(body.get("times", 1)),
    }
    directory.next_override_id += 1
    directory.overrides.append(override)
    return 200, {"id": override["id"]}


def control_clear_overrides(directory, body):
    directory.overrides = []
    return 200, {}


def control_reset(directory, body):
    directory.load(copy.deepcopy(directory.start_seed))
    return 200, {}


def control_seed(directory, body):
    directory.load(body)
    return 200, {}


CONTROLS = [
    ("GET", re.compile(r"/_control/requests"), control_requests),
    ("POST", re.compile(r"/_control/requests/clear"), control_clear_requests),
    ("GET", re.compile(r"/_control/state"), control_state),
    ("POST", re.compile(r"/_control/sessions/" + SEGMENT), control_session),
    ("POST", re.compile(r"/_control/clients/" + SEGMENT), control_client),
    ("POST", re.compile(r"/_control/overrides"), control_add_override),
    ("POST", re.compile(r"/_control/overrides/clear"), control_clear_overrides),
    ("POST", re.compile(r"/_control/reset"), control_reset),
    ("POST", re.compile(r"/_control/seed"), control_seed),
]


def answer_control(directory, method, path, body_bytes):
    for control_method, pattern, control in CONTROLS:
        match = pattern.fullmatch(path)
        if control_method == method and match:
            try:
                body = json.loads(body_bytes.decode("utf-8")) if body_bytes else {}
            except (UnicodeDecodeError, ValueError):
                return 400, {"error": "body is not JSON"}
            if not isinstance(body, dict):
                return 400, {"error": "body is not a JSON object"}
            return control(directory, body, *[unquote(g) for g in match.groups()])
    return 404, {"error": "no such control: %s %s" % (method, path)}


# --------------------------------------------------------------------------
# HTTP


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An idle kept-alive connection is dropped after this many seconds.
    timeout = HANG_SECONDS + 30
    server_version = "TervaloDirectoryStandIn/1.0"

    def setup(self):
        super().setup()
        # The TLS handshake runs here, on the connection's own thread, so a
        # slow or failing client never holds up the others.
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as error:
                self.server.log("TLS handshake with %s failed: %s" % (self.client_address[0], error))
                self.close_connection = True
                raise

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass

    def do_GET(self):
        self.dispatch()

    do_PUT = do_POST = do_DELETE = do_PATCH = do_HEAD = do_GET

    def log_request(self, code="-", size="-"):
        pass

    def log_message(self, format, *args):
        self.server.log(format % args)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def dispatch(self):
        try:
            self.dispatch_checked()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True
        except Exception as error:  # a fault of ours must not look like a refused request
            self.server.log("FAULT %s %s: %r" % (self.command, self.path, error))
            self.close_connection = True
            self.send_json(500, {"error": "stand-in fault: %r" % error})

    def dispatch_checked(self):
        body = self.read_body()
        raw_path, _, query = self.path.partition("?")
        directory = self.server.directory
        if raw_path.startswith("/_control/"):
            with directory.lock:
                directory.play_demo_answers()
                status, reply = answer_control(directory, self.command, raw_path, body)
            self.server.log("control %s %s %d" % (self.command, raw_path, status), quiet=True)
            self.send_json(status, reply)
        elif raw_path == "/v1" or raw_path.startswith("/v1/"):
            self.answer_v1(raw_path, query, body)
        else:
            self.server.log("REJECTED %s %s: not a path of this service" % (self.command, raw_path))
            self.send_json(404, {"error": "not found"})

    def answer_v1(self, raw_path, query, body):
        directory = self.server.directory
        request = {
            "method": self.command,
            "path": raw_path,
            "query": query,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
            "accepted": False,
            "reason": "",
            "status": None,
            "received": now_utc().timestamp(),
        }
        # The checks see the headers by name in any letter case; the log keeps them as sent.
        working = dict(request, headers_lookup=self.headers, body_bytes=body)
        with directory.lock:
            directory.play_demo_answers()
            directory.requests.append(request)
            override = directory.take_override(self.command, raw_path)
            try:
                if override is None or override["work"]:
                    status, reply = answer_call(directory, working)
                else:
                    # The override answers instead; the checks still run, so
                    # that the log tells whether the request itself was good.
                    check_call(directory, working)
                request["accepted"] = True
            except Rejected as rejection:
                status, reply = rejection.status, {"error": rejection.reason}
                request["reason"] = rejection.reason
            if override is not None:
                # What the call itself would have answered, where the override does not say.
                if override["status"] is None:
                    override["status"] = status if override["work"] and request["accepted"] else 200
                if override["body"] is None:
                    override["body"] = (json.dumps(reply) if override["work"] and request["accepted"] else "")
            if override is None:
                request["status"] = status
            else:
                request["override"] = override["id"]
                request["status"] = None if override["hang"] else override["status"]

        if override is not None:
            self.answer_override(raw_path, override, request)
            return
        if request["accepted"]:
            self.server.log("%s %s %d" % (self.command, raw_path, status), quiet=True)
        else:
            self.server.log("REJECTED %s %s: %s" % (self.command, raw_path, request["reason"]))
        self.send_json(status, reply)

    def answer_override(self, raw_path, override, request):
        self.server.log("%s %s answered by override %d%s" % (
            self.command, raw_path, override["id"], " (hang)" if override["hang"] else ""), quiet=True)
        if override["hang"]:
            self.hang()
            return
        if override["delay_ms"] > 0:
            self.server.stopping.wait(override["delay_ms"] / 1000.0)
        payload = override["body"].encode("utf-8")
        if override["trickle_ms"] > 0:
            self.trickle(override["status"], payload, override["content_type"], override["trickle_ms"])
            return
        self.send_raw(override["status"], payload, override["content_type"])

    def trickle(self, status, payload, content_type, interval_ms):
        """The status and headers at once, then the body a byte at a time."""
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.flush()
        deadline = now_utc() + datetime.timedelta(seconds=HANG_SECONDS)
        for index in range(len(payload)):
            if self.server.stopping.wait(interval_ms / 1000.0) or now_utc() > deadline:
                return
            try:
                self.wfile.write(payload[index:index + 1])
                self.wfile.flush()
            except (OSError, ssl.SSLError):
                return

    def hang(self):
        """Holds the connection without answering until the client leaves."""
        self.close_connection = True
        deadline = now_utc() + datetime.timedelta(seconds=HANG_SECONDS)
        while now_utc() < deadline and not self.server.stopping.is_set():
            try:
                readable, _, _ = select.select([self.connection], [], [], 0.5)
                if readable and not self.connection.recv(1024):
                    return
            except (OSError, ValueError, ssl.SSLError):
                return

    def send_json(self, status, reply):
        self.send_raw(status, json.dumps(reply).encode("utf-8"), "application/json")

    def send_raw(self, status, payload, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)


class DirectoryServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, directory, tls_context, quiet):
        self.directory = directory
        self.tls_context = tls_context
        self.quiet = quiet
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        connection, address = super().get_request()
        if self.tls_context is not None:
            connection = self.tls_context.wrap_socket(connection, server_side=True,
                                                      do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout)):
            super().handle_error(request, client_address)

    def log(self, line, quiet=False):
        if quiet and self.quiet:
            return
        with self.log_lock:
            sys.stderr.write("directory-stand-in: %s\n" % line)
            sys.stderr.flush()


# --------------------------------------------------------------------------
# Start-up


def write_port_file(path, port):
    """Written whole or not at all, so a reader never sees half a number."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".port-")
    with os.fdopen(handle, "w") as f:
        f.write("%d\n" % port)
    os.replace(temporary, path)


def tls_context_for(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def parse_arguments():
    parser = argparse.ArgumentParser(description="Stand-in directory service on 127.0.0.1.")
    parser.add_argument("--seed", required=True, help="JSON seed with the credentials, desks and devices")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--port-file", help="file to write the port to once listening")
    parser.add_argument("--cert", help="server certificate (PEM); HTTPS when given with --key")
    parser.add_argument("--key", help="server private key (PEM)")
    parser.add_argument("--quiet", action="store_true",
                        help="log only rejected requests and failures, not every answer")
    parser.add_argument("--demo-answers", action="store_true",
                        help="let the seed's devices answer sessions as their demo_answer says")
    arguments = parser.parse_args()
    if bool(arguments.cert) != bool(arguments.key):
        parser.error("--cert and --key go together")
    return arguments


def main():
    arguments = parse_arguments()
    with open(arguments.seed, encoding="utf-8") as f:
        seed = json.load(f)
    tls_context = tls_context_for(arguments.cert, arguments.key) if arguments.cert else None

    directory = Directory(seed, arguments.demo_answers)
    server = DirectoryServer(arguments.port, directory, tls_context, arguments.quiet)
    with directory.lock:
        directory.port = server.server_address[1]
        # Seeded sessions get their facility address from the port.
        directory.load(copy.deepcopy(directory.start_seed))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    serving.start()
    scheme = "https" if tls_context else "http"
    if arguments.port_file:
        write_port_file(arguments.port_file, directory.port)
    server.log("listening on %s://127.0.0.1:%d" % (scheme, directory.port))

    while not stop.wait(0.5):
        pass

    server.stopping.set()
    server.shutdown()
    server.server_close()
    server.log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
