#!/usr/bin/env python3
"""scripts/run twice in a temporary copy of the checkout, with its private database: the tour of the
README word for word on the first run; after the restart the same key, an edited config.yaml, the
booking made before; the banner's ports are the ones listening; and the README's by-hand command
(the binary started in the checkout with the database up) reaches the same data.

    first_run_test.py SOURCE_DIR BUILD_DIR
"""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from urllib.error import HTTPError

SOURCE_DIR = BUILD_DIR = ""
BOOKING = "5f0c9d8e-7b6a-4c5d-9e4f-3a2b1c0d9e03"  # the tour's booking
START_TIMEOUT = 120  # the first start runs initdb


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def http_get(url, key):
    request = urllib.request.Request(url, headers={"Authorization": "Bearer " + key})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status, answer.read().decode()
    except HTTPError as e:
        return e.code, e.read().decode()


def tour_script(readme, api):
    """The shell blocks of the README's REST tour, only the API address replaced by the one in use."""
    tour = readme[readme.index("## A five-minute tour"):readme.index("The same through gRPC")]
    script = "\n".join(re.findall(r"```sh\n(.*?)```", tour, re.S))
    assert "API=http://127.0.0.1:8080\n" in script, "the tour sets API to the default address"
    return script.replace("API=http://127.0.0.1:8080\n", "API=%s\n" % api)


class Run:
    """One scripts/run in the copy, its banner on standard error, the key (if any) on standard output."""

    def __init__(self, checkout, env):
        self.stderr_path = os.path.join(checkout, "run.%d.stderr" % time.monotonic_ns())
        self.stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen(["scripts/run"], cwd=checkout, env=env, stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True, start_new_session=True)

    def banner(self):
        with open(self.stderr_path) as f:
            return f.read()

    def wait_started(self):
        wait_for("the service to start", lambda: "Running Interoperability REST API" in self.banner()
                 or self.process.poll() is not None, START_TIMEOUT)
        if self.process.poll() is not None:
            raise AssertionError("scripts/run ended: " + self.banner())

    def address(self, label):
        match = re.search(r"^run: %s +(?:http://)?127\.0\.0\.1:(\d+)" % label, self.banner(), re.M)
        if match is None:
            raise AssertionError("no %s line in the banner: %s" % (label, self.banner()))
        return int(match.group(1))

    def stop(self):
        """Ctrl-C, as a user stops it; returns what it wrote on standard output."""
        os.killpg(self.process.pid, signal.SIGINT)
        out, _ = self.process.communicate(timeout=60)
        self.stderr.close()
        return out


class FirstRunTest(unittest.TestCase):
    def setUp(self):
        self.checkout = tempfile.mkdtemp(prefix="kindrel-first-run.")
        os.chmod(self.checkout, 0o755)  # the database runs as the user postgres when the test is root
        for folder in ("scripts", "db"):
            shutil.copytree(os.path.join(SOURCE_DIR, folder), os.path.join(self.checkout, folder))
        shutil.copy(os.path.join(SOURCE_DIR, "README.md"), self.checkout)
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            self.readme = f.read()
        self.rest_port, self.grpc_port, self.admin_port = free_port(), free_port(), free_port()
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("STORAGE_", "ROUTING_", "SERVICES_"))}
        self.env = {k: v for k, v in self.env.items() if not k.startswith("ADMIN_")}
        self.env.update({"KINDREL_RUN_BUILD_DIR": BUILD_DIR, "SERVICES_GRPC_PORT": str(self.grpc_port),
                         "ADMIN_ADDRESS": "127.0.0.1:%d" % self.admin_port,
                         "SERVICES_KINDREL-API_ADDRESS": "127.0.0.1:%d" % self.rest_port})
        self.run_ = None
        self.addCleanup(self.clean_up)

    def clean_up(self):
        if self.run_ is not None and self.run_.process.poll() is None:
            self.run_.stop()
        subprocess.run([os.path.join(self.checkout, "scripts/dev-postgres"), "stop",
                        os.path.join(self.checkout, ".data/postgres")], capture_output=True)
        shutil.rmtree(self.checkout, ignore_errors=True)

    def start(self):
        self.run_ = Run(self.checkout, self.env)
        self.run_.wait_started()
        return self.run_

    def check_banner_ports(self, run):
        self.assertEqual(run.address("REST API"), self.rest_port, "the banner shows the overridden REST address")
        self.assertEqual(run.address("gRPC"), self.grpc_port, "the banner shows the overridden gRPC port")
        self.assertEqual(run.address("admin"), self.admin_port, "the banner shows the overridden admin address")
        for label in ("REST API", "gRPC", "admin", "PostgreSQL"):
            port = run.address(label)
            wait_for("port %d (%s) to listen" % (port, label), lambda: listening(port), 30)

    def check_steps(self, run, database_step):
        """Each step is said, in order, before the service's own lines."""
        banner = run.banner()
        steps = ["run: checking the Debian packages", "run: using the binaries of", database_step,
                 "run: bringing its tables up to date", "migrate: kindrel is up to date",
                 "run: starting the demo routing server", "run: starting the service", '"message":"Running ']
        at = [banner.find(step) for step in steps]
        self.assertNotIn(-1, at, "every step is said: %s" % banner)
        self.assertEqual(at, sorted(at), "the steps in order: %s" % banner)

    def test_restart_keeps_key_configuration_and_data(self):
        key_file = os.path.join(self.checkout, ".data/demo-api-key")
        config = os.path.join(self.checkout, "config.yaml")
        api = "http://127.0.0.1:%d" % self.rest_port

        # First run: the tour of the README, word for word, shows a booking with a duration.
        run = self.start()
        self.check_banner_ports(run)
        tour = subprocess.run(["bash", "-e", "-c", tour_script(self.readme, api)], cwd=self.checkout,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(tour.returncode, 0, tour.stderr)
        created = json.loads(next(l for l in tour.stdout.splitlines() if l.startswith('{"id":"%s"' % BOOKING)))
        self.assertGreater(created["duration"], 0, "the demo routing server gave the booking a duration")
        quoted = re.search(r'"duration":(\d+) \(seconds, from the demo routing server\)', self.readme)
        self.assertIsNotNone(quoted, "the tour quotes the booking's duration")
        self.assertEqual(created["duration"], int(quoted.group(1)), "the tour quotes the duration the stand-in gives")
        self.assertIn("(demo stand-in", run.banner(), "the banner names the stand-in")
        self.check_steps(run, "run: initialising a new private database")
        first_out = run.stop()
        with open(key_file) as f:
            key = f.read().strip()
        self.assertRegex(key, r"^[A-Za-z0-9]{60}$")
        # The service's own lines follow on standard output when it stops.
        self.assertEqual(first_out.splitlines()[0], key, "the first run prints the key it wrote")
        self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(config).st_mode & 0o777, 0o600, "config.yaml holds the database password")

        with open(config) as f:
            text = f.read()
        self.assertIn("name: kindrel-local\n", text)
        with open(config, "w") as f:
            f.write(text.replace("name: kindrel-local\n", "name: edited-by-hand\n"))

        self.assertIn('"sha256:%s": demo.operator' % hashlib.sha256(key.encode()).hexdigest(), text)
        self.assertNotIn(key, text, "config.yaml keeps only the key's digest")

        # Second run, the REST address overridden in its underscore spelling this time: nothing
        # rewritten, the same key reads the booking made before.
        del self.env["SERVICES_KINDREL-API_ADDRESS"]
        self.env["SERVICES_KINDREL_API_ADDRESS"] = "127.0.0.1:%d" % self.rest_port
        run = self.start()
        self.check_banner_ports(run)
        status, body = http_get("%s/bookings/%s?operator=demo.operator" % (api, BOOKING), key)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["status"], "CONFIRMED")
        self.assertIn('"message":"Running edited-by-hand"', run.banner())
        self.check_steps(run, "run: starting the private database")
        second_out = run.stop()
        self.assertNotIn(key, second_out, "the key is not shown again")
        self.assertIsNone(re.search(r"^[A-Za-z0-9]{60}$", second_out, re.M), "no new key on a restart")
        with open(config) as f:
            self.assertIn("name: edited-by-hand\n", f.read())
        with open(key_file) as f:
            self.assertEqual(f.read().strip(), key)

        # By hand, as the README says: the database up, the binary started in the checkout.
        for text in ("scripts/dev-postgres start .data/postgres", "build/release/kindrel",
                     "scripts/dev-postgres stop .data/postgres"):
            self.assertIn(text, self.readme)
        subprocess.run(["scripts/dev-postgres", "start", ".data/postgres"], cwd=self.checkout, check=True,
                       capture_output=True)
        with open(os.path.join(self.checkout, ".data/postgres/pwfile")) as f:
            password = f.read().strip()
        with open(os.path.join(self.checkout, ".data/postgres/port")) as f:
            pg_port = f.read().strip()
        durability = subprocess.run(
            ["psql", "-h", "127.0.0.1", "-p", pg_port, "-U", "kindrel", "-d", "kindrel", "-tA", "-c",
             "SELECT current_setting('fsync') || current_setting('synchronous_commit') || "
             "current_setting('full_page_writes')"],
            env=dict(self.env, PGPASSWORD=password), capture_output=True, text=True, check=True)
        self.assertEqual(durability.stdout.strip(), "ononon", "the private database is crash-safe")
        by_hand = subprocess.Popen([os.path.join(BUILD_DIR, "kindrel")], cwd=self.checkout, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_for("the binary to listen", lambda: listening(self.rest_port) or by_hand.poll() is not None, 30)
            if by_hand.poll() is not None:
                self.fail("the binary stopped: " + by_hand.stderr.read())
            status, body = http_get("%s/bookings/%s?operator=demo.operator" % (api, BOOKING), key)
            self.assertEqual(status, 200, body)
        finally:
            by_hand.terminate()
            by_hand.communicate(timeout=30)


if __name__ == "__main__":
    SOURCE_DIR, BUILD_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
