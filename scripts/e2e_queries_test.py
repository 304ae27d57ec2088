#!/usr/bin/python3
"""End to end: the dashboard's queries and the alert rules against a real
Prometheus server that scrapes the built exporter, itself connected to the
simulated queue manager of the demo scenario with the packaged example
configuration.

    XBQMSIM=... XBQMCTL=... XB_EXPORTER=... e2e_queries_test.py

Every panel query must parse and give at least one series; every alert
rule's expression must parse and each of its selectors must match series;
the server itself loads the rule file and evaluates every rule without an
error.
"""

import io
import json
import os
import tempfile
import unittest
import urllib.request

import yaml

import check_queries
import demo_stack

DASHBOARD = os.path.join(demo_stack.TOP, "deploy", "grafana", "xb_prometheus.json")


def program(variable):
    path = os.environ.get(variable, "")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{variable} names no program: {path!r}")
    return path


class DashboardAndRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = demo_stack.DemoStack(program("XBQMSIM"), program("XBQMCTL"),
                                         program("XB_EXPORTER"))
        # Class cleanups run also when the set-up fails half way.
        cls.addClassCleanup(cls.stack.stop)
        cls.stack.start()
        cls.stack.settle()
        cls.tmp = tempfile.TemporaryDirectory(prefix="xb-e2e-queries-")
        cls.addClassCleanup(cls.tmp.cleanup)

    def run_check(self, *args):
        out = io.StringIO()
        status = check_queries.main(["--url", self.stack.url, *args], out=out)
        return status, out.getvalue()

    def write(self, name, content):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            if name.endswith(".json"):
                json.dump(content, f)
            else:
                yaml.safe_dump(content, f)
        return path

    def test_every_panel_and_rule_has_series(self):
        status, out = self.run_check("--dashboard", DASHBOARD, "--rules", demo_stack.RULES)
        self.assertEqual(status, 0, out)
        with open(DASHBOARD) as f:
            dashboard = json.load(f)
        with open(demo_stack.RULES) as f:
            rules = sum(len(g["rules"]) for g in yaml.safe_load(f)["groups"])
        panels = list(check_queries.walk_panels(dashboard["panels"]))
        queries = sum(1 for p in panels for t in p.get("targets") or [] if "expr" in t)
        variables = sum(1 for v in dashboard["templating"]["list"] if v["type"] == "query")
        # Every query of both files was run; none was skipped on the way.
        self.assertGreater(queries, 20)
        self.assertIn(f"check_queries: {queries + rules + variables} passed, 0 failed", out)

    def test_a_query_of_a_metric_the_exporter_lacks_fails(self):
        with open(DASHBOARD) as f:
            dashboard = json.load(f)
        panel = next(p for p in check_queries.walk_panels(dashboard["panels"])
                     if p.get("targets"))
        # A name one letter off a real one, as a typo in the dashboard would be.
        panel["targets"][0]["expr"] = 'zarvo_queue_depths{qmgr=~"$qmgr"}'
        status, out = self.run_check("--dashboard", self.write("typo.json", dashboard))
        self.assertEqual(status, 1, out)
        self.assertIn('no series: zarvo_queue_depths{qmgr=~"QM1"}', out)

        rules = {"groups": [{"name": "g", "rules": [
            {"alert": "Typo", "expr": "zarvo_channel_stat == 0 or zarvo_qmgr_status == 0"}]}]}
        status, out = self.run_check("--rules", self.write("typo.yml", rules))
        self.assertEqual(status, 1, out)
        self.assertIn("no series for zarvo_channel_stat", out)

    def test_the_server_evaluates_every_rule_without_an_error(self):
        with open(demo_stack.RULES) as f:
            want = {r.get("alert") or r.get("record")
                    for g in yaml.safe_load(f)["groups"] for r in g["rules"]}
        # Rules are evaluated every interval from the start: once the
        # scrapes are in, a further scrape means a further evaluation.
        self.stack.wait_for_scrapes(1)
        with urllib.request.urlopen(self.stack.url + "/api/v1/rules", timeout=10) as r:
            groups = json.load(r)["data"]["groups"]
        seen = {}
        for g in groups:
            for r in g["rules"]:
                seen[r["name"]] = (r["health"], r.get("lastError", ""))
        self.assertEqual(set(seen), want)
        for name, (health, error) in seen.items():
            with self.subTest(rule=name):
                self.assertEqual((health, error), ("ok", ""))

    def test_up_carries_the_job_and_the_queue_manager(self):
        result = self.stack.query('up{job="xb_prometheus"}')
        self.assertEqual(len(result), 1, result)
        self.assertEqual(result[0]["metric"]["qmgr"], "QM1")
        self.assertEqual(result[0]["value"][1], "1")


if __name__ == "__main__":
    unittest.main()
