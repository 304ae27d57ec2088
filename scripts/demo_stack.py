#!/usr/bin/python3
"""The demo monitoring set-up on this machine: the simulated queue manager QM1
of a scenario (xbqmsim), the exporter against it, and a Prometheus server
that scrapes the exporter with the job of deploy/prometheus/prometheus.yml
and loads its alert rules.

The queue manager publishes its statistics every second, more often than
Prometheus scrapes (every 2 s unless told otherwise), as a production set-up
has it: each scrape then holds the published series, which a scrape serves
once, of the interval since the previous one.

Everything listens on loopback ports that the system or a probe chose, keeps
its files in a fresh temporary directory, and is stopped by process id.

    demo_stack.py --build build/release --scrape-interval 2s --url-file F

serves until SIGTERM or SIGINT and writes the Prometheus address to F once
the exporter has been scraped twice. The end-to-end test of the dashboard
and the rules (e2e_queries_test.py) uses the same class, DemoStack.
"""

import argparse
import ctypes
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
import urllib.parse
import urllib.request

import yaml

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(TOP, "xbm", "scenarios", "demo.yaml")
CONFIG = os.path.join(TOP, "deploy", "config", "xb_prometheus.yaml")
RULES = os.path.join(TOP, "deploy", "prometheus", "xb_prometheus.rules.yml")
PROMETHEUS = os.environ.get("XB_PROMETHEUS", "/usr/bin/prometheus")
JOB = "xb_prometheus"
QMGR = "QM1"

# How long each process may take to come up; none needs nearly as long.
START_BOUND = 60


_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _end_with_parent():
    """In the child: SIGTERM when the process that started it dies, so that
    nothing outlives a test that was killed."""
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class StackError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tail(path, size=3000):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-size:]
    except OSError:
        return ""


def wait_for(what, check, proc, log, bound=START_BOUND):
    """Polls check() until it gives a true value, which it returns; fails when
    the process ends first or after `bound` seconds."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        if proc.poll() is not None:
            raise StackError(f"{what}: the process ended with status {proc.returncode}:\n"
                             + tail(log))
        time.sleep(0.1)
    raise StackError(f"{what}: not within {bound} s:\n" + tail(log))


def spawn(procs, directory, name, args, env=None):
    """Starts a program in `directory` with its output in NAME.log there;
    appends it to `procs`."""
    with open(os.path.join(directory, name + ".log"), "w") as log:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                env=env, cwd=directory, preexec_fn=_end_with_parent)
    procs.append(proc)
    return proc


def start_prometheus(procs, directory, config):
    """Starts a Prometheus server with the configuration `config` (a dict) and
    its data in `directory`, on a free loopback port; appends it to `procs`.
    Returns its base URL once it is ready."""
    path = os.path.join(directory, "prometheus.yml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f)
    # Its port must be named in advance: another try when it was taken
    # between the probe and the start.
    for attempt in range(5):
        port = free_port()
        name = f"prometheus{attempt}"
        proc = spawn(procs, directory, name, [
            PROMETHEUS, f"--config.file={path}", f"--storage.tsdb.path={directory}/data{attempt}",
            f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"])
        url = f"http://127.0.0.1:{port}"
        try:
            wait_for("Prometheus", lambda: _ready(url), proc,
                     os.path.join(directory, name + ".log"))
            return url
        except StackError as e:
            if proc.poll() is None or "address already in use" not in str(e):
                raise
    raise StackError("Prometheus found no free port")


def _ready(url):
    try:
        with urllib.request.urlopen(url + "/-/ready", timeout=5) as r:
            return r.status == 200
    except OSError:
        return False


def stop_all(procs):
    """Stops the processes, the last started first, by process id; their exit
    statuses in that order."""
    statuses = []
    for proc in reversed(procs):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        statuses.append(proc.returncode)
    procs.clear()
    return statuses


class DemoStack:
    """Starts and stops the three processes. Use it as a context manager, or
    call stop() also when start() fails half way."""

    def __init__(self, xbqmsim, xbqmctl, exporter, scenario=SCENARIO, config=CONFIG,
                 rules=RULES, scrape_interval="2s", statistics_interval="1s",
                 exporter_args=()):
        self.xbqmsim = xbqmsim
        self.xbqmctl = xbqmctl
        self.exporter = exporter
        self.scenario = scenario
        self.config = config
        self.rules = rules
        self.scrape_interval = scrape_interval
        self.statistics_interval = statistics_interval
        self.exporter_args = list(exporter_args)
        self.dir = tempfile.mkdtemp(prefix="xb-demo-stack-")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        self.procs = []  # started, in order
        self.exporter_port = 0
        self.url = ""

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def log(self, name):
        return os.path.join(self.dir, name + ".log")

    def _spawn(self, name, args, env=None):
        return spawn(self.procs, self.dir, name, args, env)

    def start(self):
        self._start_qmgr()
        self._start_exporter()
        self._start_prometheus()

    def _scenario(self):
        """The scenario file, with the statistics interval of this set-up."""
        with open(self.scenario, encoding="utf-8") as f:
            doc = yaml.safe_load(f)
        doc.setdefault("statistics", {})["interval"] = self.statistics_interval
        path = os.path.join(self.dir, "scenario.yaml")
        with open(path, "w", encoding="utf-8") as f:
            yaml.safe_dump(doc, f, sort_keys=False)
        return path

    def _start_qmgr(self):
        ready = os.path.join(self.dir, "ready")
        proc = self._spawn("xbqmsim", [self.xbqmsim, "--runtime-dir", self.run_dir,
                                       "--ready-file", ready, "--port", "0",
                                       "--config", self._scenario(), QMGR])

        def port():
            text = tail(ready)
            return text.endswith("\n") and int(text)
        wait_for("the simulated queue manager", port, proc, self.log("xbqmsim"))

    def _start_exporter(self):
        env = dict(os.environ, XBM_RUNTIME_DIR=self.run_dir)
        proc = self._spawn("exporter", [self.exporter, "-f", self.config,
                                        "-zarvo.httpListenHost=127.0.0.1",
                                        "-zarvo.httpListenPort=0", "-log.level=info",
                                        *self.exporter_args], env=env)
        mark = re.compile(r"HTTP server - the system chose port (\d+)")

        def port():
            m = mark.search(tail(self.log("exporter"), 1 << 20))
            return m and int(m.group(1))
        self.exporter_port = wait_for("the exporter", port, proc, self.log("exporter"))

    def prometheus_config(self):
        """The job of deploy/prometheus/prometheus.yml, aimed at this exporter,
        with a short interval."""
        return {
            "global": {"scrape_interval": self.scrape_interval,
                       "evaluation_interval": self.scrape_interval},
            "rule_files": [self.rules] if self.rules else [],
            "scrape_configs": [{
                "job_name": JOB, "honor_labels": True,
                "scrape_interval": self.scrape_interval, "scrape_timeout": self.scrape_interval,
                "static_configs": [{"targets": [f"127.0.0.1:{self.exporter_port}"],
                                    "labels": {"qmgr": QMGR}}]}]}

    def _start_prometheus(self):
        self.url = start_prometheus(self.procs, self.dir, self.prometheus_config())

    def query(self, expr):
        """The result of an instant query (a list of series)."""
        q = urllib.parse.urlencode({"query": expr})
        with urllib.request.urlopen(f"{self.url}/api/v1/query?{q}", timeout=10) as r:
            return json.load(r)["data"]["result"]

    def scrapes(self):
        """How many scrapes of the exporter succeeded so far."""
        result = self.query(f'sum_over_time(up{{job="{JOB}"}}[1h])')
        return int(float(result[0]["value"][1])) if result else 0

    def wait_for_scrapes(self, n, bound=START_BOUND):
        """Waits until `n` more scrapes have succeeded."""
        want = self.scrapes() + n
        wait_for(f"{n} scrapes", lambda: self.scrapes() >= want, self.procs[-1],
                 self.log("exporter"), bound)

    def ctl(self, *args):
        """Runs a control verb of the queue manager; its output."""
        out = subprocess.run([self.xbqmctl, "--runtime-dir", self.run_dir, QMGR, *args],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=30)
        if out.returncode != 0:
            raise StackError(f"xbqmctl {' '.join(args)}: {out.returncode} {out.stdout}{out.stderr}")
        return out.stdout

    def settle(self):
        """Waits until the exporter has been scraped twice since it connected
        and since a statistics interval was published, so that every kind of
        series it serves is in Prometheus."""
        self.wait_for_scrapes(1)
        self.ctl("publish-stats")
        self.wait_for_scrapes(2)

    def stop(self):
        """Stops what was started, the last first, by process id; removes the
        directory. The exit statuses, by process."""
        statuses = stop_all(self.procs)
        shutil.rmtree(self.dir, ignore_errors=True)
        return statuses


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="build directory of the programs")
    ap.add_argument("--scrape-interval", default="2s")
    ap.add_argument("--url-file", help="where to write the Prometheus address once ready")
    args = ap.parse_args(argv)
    b = os.path.abspath(args.build)
    stack = DemoStack(f"{b}/xbm/qmgr/xbqmsim", f"{b}/xbm/qmgr/xbqmctl",
                      f"{b}/cmd/xb_prometheus/xb_prometheus",
                      scrape_interval=args.scrape_interval)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    with stack:
        stack.settle()
        print(f"demo_stack: Prometheus at {stack.url}, the exporter at "
              f"http://127.0.0.1:{stack.exporter_port}/metrics", file=sys.stderr)
        if args.url_file:
            with open(args.url_file + ".part", "w") as f:
                f.write(stack.url + "\n")
            os.replace(args.url_file + ".part", args.url_file)
        while not stopping and all(p.poll() is None for p in stack.procs):
            time.sleep(0.2)
        ended = [p.args[0] for p in stack.procs if p.poll() is not None]
    if ended:
        print(f"demo_stack: {', '.join(ended)} ended by itself", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
