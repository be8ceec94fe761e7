#!/usr/bin/env python3
"""Events under load: bookings with status changes while the webhook receiver is down, then up.

    load/events_outbox.py BINARY [--bookings 1000] [--down 60] [--clients 16] [--receiver asyncio|threaded]
        [--rounds 5]
    LOAD_SERVICE_CPUS=0-3 LOAD_DB_CPUS=4-7 taskset -c 8-11 load/events_outbox.py build/release/kindrel

Starts a private PostgreSQL (scripts/dev-postgres), the service built at BINARY with two operators
(A publishes the passengers and makes every change, B publishes the drivers and has a webhook), and
a receiver of its own on loopback. Three runs, printed as they end:

  outage    BOOKINGS bookings created then confirmed (two events each for B) while the receiver
            is not listening for DOWN seconds from the start; then it listens, and every event
            must arrive (each ID once at least, none missing), at a drain rate of at least the
            booking rate.
  latency   with the receiver up, bookings one at a time: from each 201 answer to its event's
            arrival, p50 and p99.
  creation  booking creation throughput with events on (the shipped layout, B's webhook on) and
            with events off (a second service on a schema without the events tables), same
            clients, same run, in alternating rounds (--rounds).

Exits 1 when an event is lost or the drain is slower than the bookings came.
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY_A = "$2a$10$Load.Key.Of.Operator.A.Sixty.Characters.Long.0123456789abcdef"
KEY_B = "$2a$10$Load.Key.Of.Operator.B.Sixty.Characters.Long.0123456789abcdef"
OP_A, OP_B = "a.load.example", "b.load.example"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Received:
    def __init__(self):
        self.lock = threading.Lock()
        self.first = {}  # event ID -> (arrival, booking ID)
        self.by_booking = {}  # booking ID -> first arrival of one of its events
        self.count = 0
        self.changed = threading.Condition(self.lock)


def record(received, body):
    now = time.monotonic()
    event = json.loads(body)
    with received.lock:
        received.count += 1
        received.first.setdefault(event["id"], (now, event.get("bookingId", "")))
        received.by_booking.setdefault(event.get("bookingId", ""), now)
        received.changed.notify_all()


class AsyncReceiver:
    """HTTP/1.1 with keep-alive on one asyncio loop: answers 204 to every POST, far faster than the
    standard library's server, so that the receiver is not what limits the delivery."""

    def __init__(self, port, received):
        import asyncio

        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        async def serve(reader, writer):
            try:
                while True:
                    head = await reader.readuntil(b"\r\n\r\n")
                    length = 0
                    for line in head.split(b"\r\n")[1:]:
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            length = int(value.strip())
                    body = await reader.readexactly(length)
                    record(received, body)
                    writer.write(b"HTTP/1.1 204 No Content\r\n\r\n")
                    await writer.drain()
            except (asyncio.IncompleteReadError, ConnectionError):
                pass
            finally:
                writer.close()

        async def start():
            self.server = await asyncio.start_server(serve, "127.0.0.1", port, reuse_address=True, backlog=512)
            ready.set()

        def run():
            self.loop.run_until_complete(start())
            self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait()

    def shutdown(self):
        # Stops listening; the loop's thread ends with the process.
        self.loop.call_soon_threadsafe(self.server.close)


def receiver(port, received, kind):
    if kind == "asyncio":
        return AsyncReceiver(port, received)

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            record(received, self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    ThreadingHTTPServer.allow_reuse_address = True
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Client:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def call(self, method, target, key, body=None):
        headers = {"Authorization": "Bearer " + key, "Content-Type": "application/json"}
        self.conn.request(method, target, body=json.dumps(body) if body is not None else None, headers=headers)
        answer = self.conn.getresponse()
        data = answer.read()
        return answer.status, data


def booking(bid, passenger, driver):
    return {"id": bid, "passengerId": passenger, "driverId": driver, "status": "WAITING_CONFIRMATION",
            "operator": OP_A, "departure_address_lat": 45.75, "departure_address_long": 4.85,
            "destination_address_lat": 45.76, "destination_address_long": 4.83,
            "departure_address": "Part-Dieu", "destination_address": "Bellecour", "pickup_date": 1704101400}


def start_service(binary, workdir, pg, schema, rest_port, receiver_port):
    config = f"""name: events-load
services:
  grpc:
    enable: false
  kindrel-api:
    enable: true
    address: 127.0.0.1:{rest_port}
    rate_per_second: 0  # the throughput is measured, not the rate limit
    authorized_operators:
      "{KEY_A}": {OP_A}
      "{KEY_B}": {OP_B}
      "webhook:{OP_B}": http://127.0.0.1:{receiver_port}/hook
      "webhook-secret:{OP_B}": load secret
events:
  allow_private_webhooks: true
routing:
  type: valhalla
  valhalla:
    base_url: http://127.0.0.1:9/
storage:
  db:
    type: psql
    psql:
      host: {pg['PGHOST']}
      port: "{pg['PGPORT']}"
      user: {pg['PGUSER']}
      password: "{pg['PASSWORD']}"
      dbname: {pg['PGDATABASE']}
      sslmode: disable
      schema: {schema}
      max_connections: 32
      tables:
        drivers: drivers
        passengers: passengers
        bookings: bookings
"""
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, "config.yaml"), "w") as f:
        f.write(config)
    log = open(os.path.join(workdir, "stderr"), "w")
    cpus = os.environ.get("LOAD_SERVICE_CPUS")
    command = ([ "taskset", "-c", cpus] if cpus else []) + [binary]
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.DEVNULL, stderr=log)
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", rest_port), timeout=0.2).close()
            return process
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the service did not start: " + open(os.path.join(workdir, "stderr")).read())


def run_parallel(clients, port, work):
    """Runs work(client, i) for i in range(len), split over `clients` threads; gives the seconds taken."""
    items = list(range(len(work.items)))
    chunks = [items[k::clients] for k in range(clients)]
    errors = []

    def go(chunk):
        c = Client(port)
        for i in chunk:
            try:
                work(c, i)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
                c = Client(port)

    threads = [threading.Thread(target=go, args=(ch,)) for ch in chunks]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit(f"{len(errors)} requests failed, first: {errors[0]}")
    return time.monotonic() - start


class Work:
    def __init__(self, items, fn):
        self.items, self.fn = items, fn

    def __call__(self, client, i):
        self.fn(client, self.items[i])


def publish_users(port):
    c = Client(port)
    passenger, driver = str(uuid.uuid4()), str(uuid.uuid4())
    status, body = c.call("POST", "/passenger", KEY_A, {"user": {"id": passenger, "operator": OP_A, "alias": "p"}})
    assert status == 201, body
    status, body = c.call("POST", "/driver_regular_availabilities", KEY_B, {
        "address": "x", "latitude": 45.19, "longitude": 5.72, "radius": 10, "availabilities": [],
        "user": {"id": driver, "operator": OP_B, "alias": "d"}, "car": {"model": "Zoe", "brand": "Renault"}})
    assert status == 201, body
    return passenger, driver


def create_and_confirm(port, clients, n, passenger, driver, confirm=True):
    ids = [str(uuid.uuid4()) for _ in range(n)]

    def one(c, bid):
        status, body = c.call("POST", "/bookings", KEY_A, booking(bid, passenger, driver))
        if status != 201:
            raise RuntimeError(f"POST /bookings {status} {body[:200]}")
        if confirm:
            status, body = c.call("PATCH", f"/bookings/{bid}?operator={OP_A}&status=CANCELLED", KEY_A)  # the passenger's side may cancel
            if status != 200:
                raise RuntimeError(f"PATCH {status} {body[:200]}")

    return ids, run_parallel(clients, port, Work(ids, one))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--bookings", type=int, default=1000)
    parser.add_argument("--down", type=float, default=60)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--latency-bookings", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=5, help="creation rounds with events on, and as many off")
    parser.add_argument("--receiver", choices=["asyncio", "threaded"], default="asyncio",
                        help="asyncio: keep-alive, one loop; threaded: the standard library's server, a thread "
                             "and a connection per request")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    tmp = tempfile.mkdtemp(prefix="kindrel-events-load.")
    os.chmod(tmp, 0o755)
    pgdir = os.path.join(tmp, "pg")
    env = dict(os.environ, KINDREL_PG_PASSWORD="load pass")
    db_cpus = os.environ.get("LOAD_DB_CPUS")
    out = subprocess.run((["taskset", "-c", db_cpus] if db_cpus else []) +
                         [os.path.join(HERE, "scripts/dev-postgres"), "start", "--fast", pgdir], env=env,
                         check=True, capture_output=True, text=True).stdout
    pg = dict(line.split("=", 1) for line in out.split() if "=" in line)
    pg["PASSWORD"] = "load pass"
    service = None
    failed = False
    try:
        # A second schema without the events tables, for the run with events off.
        psql_env = dict(os.environ, PGPASSWORD="load pass", PGHOST=pg["PGHOST"], PGPORT=pg["PGPORT"],
                        PGUSER=pg["PGUSER"], PGDATABASE=pg["PGDATABASE"])
        schema_sql = open(os.path.join(HERE, "db/schema.sql")).read().replace("kindrel.", "plain.").replace(
            "SCHEMA IF NOT EXISTS kindrel", "SCHEMA IF NOT EXISTS plain")
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-c", schema_sql, "-c",
                        "DROP TABLE plain.events, plain.event_counters"], env=psql_env, check=True,
                       capture_output=True)

        receiver_port = free_port()
        received = Received()
        rest_port = free_port()
        service = start_service(binary, os.path.join(tmp, "on"), pg, "kindrel", rest_port, receiver_port)
        passenger, driver = publish_users(rest_port)

        # The outage: the receiver listens only DOWN seconds after the bookings start.
        began = time.monotonic()
        ids, took = create_and_confirm(rest_port, args.clients, args.bookings, passenger, driver)
        expected = 2 * args.bookings
        print(f"outage: {args.bookings} bookings created and confirmed in {took:.1f} s "
              f"({args.bookings / took:.0f} bookings/s, {expected / took:.0f} events/s written) "
              f"with the receiver down", flush=True)
        time.sleep(max(0.0, args.down - (time.monotonic() - began)))
        up_at = time.monotonic()
        server = receiver(receiver_port, received, args.receiver)
        with received.lock:
            received.changed.wait_for(lambda: len(received.first) >= expected, timeout=600)
            got = len(received.first)
            drained = time.monotonic() - up_at
            duplicates = received.count - got
            arrivals = sorted(t for t, _ in received.first.values())
        if os.environ.get("LOAD_SHOW_ARRIVALS"):
            per_second = {}
            for t in arrivals:
                per_second[int(t - up_at)] = per_second.get(int(t - up_at), 0) + 1
            print("arrivals per second after the receiver came up:", sorted(per_second.items()), flush=True)
        lost = expected - got
        # The backlog's drain: from the first event that arrived after the outage to the last one
        # (before the first arrival, the senders wait for their next attempt, at most the back-off).
        span = arrivals[-1] - arrivals[0] if len(arrivals) > 1 else 0.0
        rate = (got - 1) / span if span > 0 else float("inf")
        print(f"outage: receiver up after {up_at - began:.1f} s; {got}/{expected} events delivered, the last "
              f"{drained:.1f} s after it came up (first after {arrivals[0] - up_at:.1f} s); drained at {rate:.0f} "
              f"events/s = {rate / 2:.0f} bookings/s (the bookings came at {args.bookings / took:.0f}/s); "
              f"{lost} lost, {duplicates} delivered more than once", flush=True)
        if lost > 0 or rate / 2 < args.bookings / took:
            failed = True
            print("outage: FAILED (events lost or drained slower than they were written)", flush=True)

        # Latency with the receiver up: one booking at a time.
        c = Client(rest_port)
        latencies = []
        for _ in range(args.latency_bookings):
            bid = str(uuid.uuid4())
            status, body = c.call("POST", "/bookings", KEY_A, booking(bid, passenger, driver))
            answered = time.monotonic()
            assert status == 201, body
            with received.lock:
                if not received.changed.wait_for(lambda: bid in received.by_booking, timeout=30):
                    raise SystemExit(f"latency: the event of booking {bid} did not arrive")
                arrival = received.by_booking[bid]
            latencies.append(arrival - answered)
        print(f"latency: {len(latencies)} bookings, from the 201 answer to the event's arrival: "
              f"p50 {percentile(latencies, 50) * 1000:.0f} ms, p99 {percentile(latencies, 99) * 1000:.0f} ms, "
              f"max {max(latencies) * 1000:.0f} ms", flush=True)

        # Creation throughput, events on (this service, delivering to the receiver as it goes) and
        # off (a second service, on the plain schema), in alternating rounds (on off off on on off
        # ...) so that a change in the machine's other load falls on both alike.
        off_port = free_port()
        off_service = start_service(binary, os.path.join(tmp, "off"), pg, "plain", off_port, receiver_port)
        try:
            p2, d2 = publish_users(off_port)
            took = {"on": 0.0, "off": 0.0}
            rounds = []
            for r in range(args.rounds):
                for kind in (("on", "off") if r % 2 == 0 else ("off", "on")):
                    if kind == "on":
                        _, t = create_and_confirm(rest_port, args.clients, args.bookings, passenger, driver, confirm=False)
                    else:
                        _, t = create_and_confirm(off_port, args.clients, args.bookings, p2, d2, confirm=False)
                    took[kind] += t
                    rounds.append(f"{kind} {args.bookings / t:.0f}")
        finally:
            off_service.send_signal(signal.SIGTERM)
            off_service.wait(timeout=60)
        on_rate, off_rate = args.rounds * args.bookings / took["on"], args.rounds * args.bookings / took["off"]
        print(f"creation: events on {on_rate:.0f} bookings/s, events off {off_rate:.0f} bookings/s, "
              f"ratio {on_rate / off_rate:.2f} ({args.clients} clients, {args.rounds} rounds of {args.bookings} "
              f"bookings each: {', '.join(rounds)})", flush=True)
        server.shutdown()
    finally:
        if service is not None and service.poll() is None:
            service.send_signal(signal.SIGTERM)
            try:
                service.wait(timeout=60)
            except subprocess.TimeoutExpired:
                service.kill()
        subprocess.run([os.path.join(HERE, "scripts/dev-postgres"), "stop", pgdir], capture_output=True)
        if not os.environ.get("LOAD_KEEP"):
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            print("kept " + tmp)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
