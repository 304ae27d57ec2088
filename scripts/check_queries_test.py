#!/usr/bin/python3
"""Tests of check_queries.py: its reading of PromQL and of dashboard
variables, and whole runs against a real Prometheus server that scrapes the
made-up series of deploy/testdata from a loopback HTTP server."""

import functools
import http.server
import io
import json
import os
import shutil
import tempfile
import threading
import time
import unittest
import urllib.request

import yaml

import check_queries
import demo_stack

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DASHBOARD = os.path.join(TOP, "deploy", "grafana", "xb_prometheus.json")
RULES = os.path.join(TOP, "deploy", "prometheus", "xb_prometheus.rules.yml")
SERIES = os.path.join(TOP, "deploy", "testdata", "exporter-series.txt")


class SelectorsTest(unittest.TestCase):
    def test_selectors(self):
        cases = [
            ("zarvo_qmgr_status", ["zarvo_qmgr_status"]),
            ('up{job="xb_prometheus"} == 0', ['up{job="xb_prometheus"}']),
            ("max by (job, instance, qmgr) (zarvo_qmgr_status) == 0", ["zarvo_qmgr_status"]),
            ("sum(rate(a_total[5m])) without (instance) / on (qmgr) group_left (x) b",
             ["a_total", "b"]),
            ('sum_over_time(m{q=~"a|b", r!="}"}[5m:30s] offset 1h) / 300',
             ['m{q=~"a|b", r!="}"}']),
            ('label_replace(m, "dst", "$1", "src", "(.*)") and bool n', ["m", "n"]),
            ('{__name__=~"zarvo_.*"} > 1e3 unless x @ start()', ['{__name__=~"zarvo_.*"}', "x"]),
            ("a / (b > 0) > 0.8", ["a", "b"]),
            ("time() - 0x1f", []),
        ]
        for expr, want in cases:
            with self.subTest(expr=expr):
                self.assertEqual(check_queries.selectors(expr), want)


class SubstituteTest(unittest.TestCase):
    def test_substitute(self):
        variables = {"qmgr": ["QM1"], "queue": ["APP.A", "APP(B)"]}
        cases = [
            ('x{qmgr=~"$qmgr"}', 'x{qmgr=~"QM1"}'),
            ('x{qmgr=~"${qmgr}",queue=~"$queue"}', r'x{qmgr=~"QM1",queue=~"(APP\\.A|APP\\(B\\))"}'),
            ('x{q=~"[[qmgr]]"}[$__rate_interval]', 'x{q=~"QM1"}[5m]'),
            ('x{q=~"${qmgr:regex}"}', 'x{q=~"QM1"}'),
            ('x{q="$unknown"}', 'x{q="$unknown"}'),
        ]
        for expr, want in cases:
            with self.subTest(expr=expr):
                self.assertEqual(check_queries.substitute(expr, variables), want)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class AgainstPrometheusTest(unittest.TestCase):
    """One Prometheus server for the whole class, on loopback ports of its own,
    with its data in a fresh directory; it scrapes the made-up series every
    second through a file-based discovery of the kind the example uses."""

    @classmethod
    def setUpClass(cls):
        # Class cleanups run also when the set-up fails half way.
        cls.tmp = tempfile.mkdtemp(prefix="xb-check-queries-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        shutil.copy(SERIES, os.path.join(cls.tmp, "series.txt"))
        handler = functools.partial(QuietHandler, directory=cls.tmp)
        cls.web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.web.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.web.server_close)
        cls.addClassCleanup(cls.web.shutdown)
        with open(os.path.join(cls.tmp, "targets.yml"), "w") as f:
            yaml.safe_dump([{"targets": [f"127.0.0.1:{cls.web.server_port}"],
                             "labels": {"qmgr": "QM1"}}], f)
        config = {"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                  "scrape_configs": [{
                      "job_name": "xb_prometheus", "honor_labels": True,
                      "metrics_path": "/series.txt",
                      "file_sd_configs": [{"files": ["targets.yml"]}]}]}
        procs = []
        cls.addClassCleanup(demo_stack.stop_all, procs)
        cls.url = demo_stack.start_prometheus(procs, cls.tmp, config)
        if not cls._wait_ready(procs[-1]):
            raise RuntimeError("Prometheus did not scrape the series: "
                               + demo_stack.tail(os.path.join(cls.tmp, "prometheus0.log")))

    @classmethod
    def _wait_ready(cls, proc):
        """True once the server has scraped the series at least twice."""
        for _ in range(600):
            if proc.poll() is not None:
                return False
            try:
                q = urllib.request.quote("count_over_time(up[1m]) >= 2 and up == 1")
                with urllib.request.urlopen(f"{cls.url}/api/v1/query?query={q}", timeout=5) as r:
                    if json.load(r)["data"]["result"]:
                        return True
            except OSError:
                pass
            time.sleep(0.1)
        return False

    def run_check(self, *args):
        out = io.StringIO()
        status = check_queries.main(["--url", self.url, *args], out=out)
        return status, out.getvalue()

    def write(self, name, content):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            if name.endswith(".json"):
                json.dump(content, f)
            else:
                yaml.safe_dump(content, f)
        return path

    def dashboard_with(self, expr, collapsed=False):
        """The shipped dashboard with one more panel, at the top level or
        inside a collapsed row."""
        with open(DASHBOARD) as f:
            d = json.load(f)
        extra = {"id": 999, "title": "Extra", "type": "timeseries",
                 "targets": [{"refId": "Z", "expr": expr}]}
        if collapsed:
            d["panels"].append({"id": 998, "type": "row", "collapsed": True, "title": "Hidden",
                                "panels": [extra]})
        else:
            d["panels"].append(extra)
        return d

    def test_shipped_dashboard_and_rules_pass(self):
        status, out = self.run_check("--dashboard", DASHBOARD, "--rules", RULES)
        self.assertEqual(status, 0, out)
        with open(DASHBOARD) as f:
            text = f.read()
        with open(RULES) as f:
            rules = sum(len(g["rules"]) for g in yaml.safe_load(f)["groups"])
        # Every query of the file was run: none was skipped on the way.
        queries = text.count('"expr":') + rules + 2  # and the two query variables
        self.assertIn(f"check_queries: {queries} passed, 0 failed", out)
        self.assertIn("ok   variable queue: label_values(zarvo_queue_depth{qmgr=~\"QM1\"}, queue): "
                      "4 values", out)

    def test_failures(self):
        cases = [
            ("parse error", self.dashboard_with("sum(zarvo_qmgr_status"),
             'panel "Extra" [Z]: parse error'),
            ("empty result", self.dashboard_with('zarvo_qmgr_status{qmgr="QM9"}'),
             'panel "Extra" [Z]: no series: zarvo_qmgr_status{qmgr="QM9"}'),
            ("inside a collapsed row", self.dashboard_with("zarvo_no_such_metric", collapsed=True),
             'panel "Extra" [Z]: no series'),
            ("variable without values",
             {"templating": {"list": [{"name": "qmgr", "type": "query",
                                       "query": "label_values(zarvo_no_such_metric, qmgr)"}]},
              "panels": []},
             "variable qmgr: label_values(zarvo_no_such_metric, qmgr): no values"),
        ]
        for name, dashboard, message in cases:
            with self.subTest(name):
                status, out = self.run_check("--dashboard", self.write("d.json", dashboard))
                self.assertEqual(status, 1, out)
                self.assertIn("FAIL", out)
                self.assertIn(message, out)

    def test_alert_rules_need_series_not_alerts(self):
        def rules(expr):
            return self.write("r.yml", {"groups": [{"name": "g", "rules": [
                {"alert": "A", "expr": expr}]}]})
        silent = rules('zarvo_qmgr_status > 1000 or up{job="xb_prometheus"} == 7')
        status, out = self.run_check("--rules", silent)
        self.assertEqual(status, 0, out)
        self.assertIn("ok   " + silent + ": alert A: 0 alerts firing", out)

        for expr, message in [
            ('zarvo_qmgr_status > 1000 or up{job="other"} == 0', 'no series for up{job="other"}'),
            ("zarvo_qmgr_status >", "parse error"),
        ]:
            with self.subTest(expr=expr):
                status, out = self.run_check("--rules", rules(expr))
                self.assertEqual(status, 1, out)
                self.assertIn(message, out)

    def test_recording_rule_needs_series(self):
        path = self.write("r.yml", {"groups": [{"name": "g", "rules": [
            {"record": "qmgr:depth:sum", "expr": "sum by (qmgr) (zarvo_queue_depth)"},
            {"record": "qmgr:none", "expr": "sum by (qmgr) (zarvo_queue_depth{queue=\"NONE\"})"}]}]})
        status, out = self.run_check("--rules", path)
        self.assertEqual(status, 1, out)
        self.assertIn("ok   " + path + ": record qmgr:depth:sum: 1 series", out)
        self.assertIn("FAIL " + path + ": record qmgr:none: no series", out)

    def test_unreachable_server(self):
        out = io.StringIO()
        status = check_queries.main(["--url", f"http://127.0.0.1:{demo_stack.free_port()}",
                                     "--rules", RULES], out=out)
        self.assertEqual(status, 1)
        self.assertIn("cannot reach", out.getvalue())


if __name__ == "__main__":
    unittest.main()
