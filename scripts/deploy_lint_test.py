#!/usr/bin/python3
"""Tests of deploy_lint.py: the shipped pieces pass, and each kind of fault,
made in a copy of them, is reported."""

import copy
import json
import os
import unittest

import yaml

import deploy_lint

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load(*p):
    with open(os.path.join(TOP, "deploy", *p), encoding="utf-8") as f:
        text = f.read()
    return json.loads(text) if p[-1].endswith(".json") else text


class LintCase(unittest.TestCase):
    def assertReported(self, message, problems):
        """One of the problems says message."""
        self.assertTrue(any(message in p for p in problems), problems)


def panel(d, title):
    return next(p for p in deploy_lint.walk_panels(d["panels"]) if p.get("title") == title)


class ShippedTest(unittest.TestCase):
    def test_shipped_pieces_have_no_problems(self):
        self.assertEqual(deploy_lint.lint_tree(TOP), [])


class DashboardTest(LintCase):
    def setUp(self):
        self.dashboard = load("grafana", "xb_prometheus.json")

    def test_faults(self):
        def hard_coded_source(d):
            panel(d, "CPU")["datasource"] = {"type": "prometheus", "uid": "P1809F7CD0C75ACF3"}

        def unfiltered(d):
            panel(d, "Get rate")["targets"][0]["expr"] = "zarvo_queue_depth"

        def overlap(d):
            panel(d, "Memory")["gridPos"]["x"] = 4

        def too_wide(d):
            panel(d, "Recovery log")["gridPos"]["w"] = 12

        def same_id(d):
            panel(d, "Memory")["id"] = panel(d, "CPU")["id"]

        def same_ref(d):
            panel(d, "CPU")["targets"][1]["refId"] = "A"

        def no_datasource_variable(d):
            d["templating"]["list"] = [v for v in d["templating"]["list"]
                                       if v["name"] != "datasource"]

        def qmgr_from_elsewhere(d):
            next(v for v in d["templating"]["list"] if v["name"] == "qmgr")["query"] = {
                "query": "label_values(zarvo_qmgr_status, instance)"}

        def old_schema(d):
            d["schemaVersion"] = 27

        def fixed_id(d):
            d["id"] = 12

        def hidden_in_row(d):
            d["panels"].append({"id": 500, "type": "row", "title": "More", "collapsed": True,
                                "gridPos": {"x": 0, "y": 200, "w": 24, "h": 1},
                                "panels": [{"id": 501, "title": "Hidden", "type": "stat",
                                            "datasource": deploy_lint.DATASOURCE,
                                            "targets": [{"refId": "A", "expr": "up"}]}]})

        def no_query(d):
            panel(d, "CPU")["targets"] = []

        cases = [
            (hard_coded_source, 'panel "CPU": data source is'),
            (unfiltered, 'panel "Get rate" [A]: zarvo_queue_depth is not limited to qmgr=~"$qmgr"'),
            (overlap, 'panels "CPU" and "Memory" overlap'),
            (too_wide, 'panel "Recovery log": gridPos'),
            (same_id, 'panels "CPU" and "Memory" share the id'),
            (same_ref, 'panel "CPU": refIds'),
            (no_datasource_variable, 'no variable "datasource"'),
            (qmgr_from_elsewhere, 'no variable "qmgr"'),
            (old_schema, "schemaVersion 27 is older than 39"),
            (fixed_id, "id must be null"),
            (hidden_in_row, 'panel "Hidden" [A]: up is not limited to qmgr=~"$qmgr"'),
            (no_query, 'panel "CPU": every panel needs queries'),
        ]
        for fault, message in cases:
            with self.subTest(fault.__name__):
                d = copy.deepcopy(self.dashboard)
                fault(d)
                self.assertReported(message, deploy_lint.lint_dashboard(d))


class RulesTest(LintCase):
    def setUp(self):
        self.rules = yaml.safe_load(load("prometheus", "xb_prometheus.rules.yml"))
        self.tests = yaml.safe_load(load("prometheus", "xb_prometheus.rules_test.yml"))

    def rule(self, rules, name):
        return next(r for r in deploy_lint.alert_rules(rules) if r["alert"] == name)

    def test_faults(self):
        def no_wait(r, t):
            del self.rule(r, "ZarvoChannelNotRunning")["for"]

        def odd_severity(r, t):
            self.rule(r, "ZarvoChannelNotRunning")["labels"]["severity"] = "page"

        def no_description(r, t):
            del self.rule(r, "ZarvoQueueDepthHigh")["annotations"]["description"]

        def never_silent(r, t):
            for test in t["tests"]:
                test["alert_rule_test"] = [a for a in test["alert_rule_test"]
                                           if a["alertname"] != "ZarvoQueueDepthHigh"
                                           or a["exp_alerts"]]

        def never_fires(r, t):
            for test in t["tests"]:
                test["alert_rule_test"] = [a for a in test["alert_rule_test"]
                                           if a["alertname"] != "ZarvoOldestMessageTooOld"
                                           or not a["exp_alerts"]]

        cases = [
            (no_wait, "alert ZarvoChannelNotRunning: no wait"),
            (odd_severity, "alert ZarvoChannelNotRunning: severity"),
            (no_description, "alert ZarvoQueueDepthHigh: no description annotation"),
            (never_silent, "alert ZarvoQueueDepthHigh: no unit test where it stays silent"),
            (never_fires, "alert ZarvoOldestMessageTooOld: no unit test where it fires"),
        ]
        for fault, message in cases:
            with self.subTest(fault.__name__):
                r, t = copy.deepcopy(self.rules), copy.deepcopy(self.tests)
                fault(r, t)
                self.assertReported(message, deploy_lint.lint_rules(r, t))


class MetricListTest(LintCase):
    LIST = ("# metric\tlabels\tsource\n"
            "zarvo_a\tqmgr,platform,hostname?\tstatus, queue manager: \"a\"\n"
            "zarvo_b\tqmgr,queue\tpublished STATQ/GENERAL \"B\"\n"
            "up\tjob,instance\tPrometheus\n")
    SERIES = ('# HELP zarvo_a A\n# TYPE zarvo_a gauge\n'
              'zarvo_a{qmgr="QM1",platform="UNIX",hostname="h"} 1\n'
              'zarvo_a{qmgr="QM1",platform="UNIX"} 2\n'
              'zarvo_b{qmgr="QM1",queue="Q,{x}"} 3\n')

    def problems(self, exprs, listed=LIST, series=SERIES):
        return deploy_lint.lint_metric_list(
            [(f"q{i}", e) for i, e in enumerate(exprs)],
            deploy_lint.read_metric_list(listed), deploy_lint.read_series(series))

    def test_consistent(self):
        self.assertEqual(self.problems(['zarvo_a > 1 or on (qmgr) up{job="x"}',
                                        'sum by (qmgr) ({__name__="zarvo_b"})']), [])

    def test_faults(self):
        cases = [
            ("used, not listed", ["zarvo_a + zarvo_b + zarvo_c + up"], self.LIST, self.SERIES,
             "q0: zarvo_c is not in the list of metric names"),
            ("listed, not used", ["zarvo_a + up"], self.LIST, self.SERIES,
             "zarvo_b is listed but no query uses it"),
            ("no series", ["zarvo_a + zarvo_b + up"], self.LIST,
             self.SERIES.replace("zarvo_b", "zarvo_z"), "zarvo_b has no made-up series"),
            ("label missing", ["zarvo_a + zarvo_b + up"], self.LIST,
             self.SERIES.replace(',platform="UNIX"}', "}"),
             "zarvo_a: made-up series with labels ['qmgr']"),
            ("label too many", ["zarvo_a + zarvo_b + up"], self.LIST,
             self.SERIES.replace('queue="Q,{x}"', 'queue="Q",usage="NORMAL"'),
             "zarvo_b: made-up series with labels ['qmgr', 'queue', 'usage']"),
            ("no metric name", ['zarvo_a + zarvo_b + up + {qmgr="QM1"}'], self.LIST, self.SERIES,
             'q0: selector {qmgr="QM1"} names no metric'),
        ]
        for name, exprs, listed, series, message in cases:
            with self.subTest(name):
                self.assertReported(message, self.problems(exprs, listed, series))


class TargetsTest(LintCase):
    def test_shipped_fleet(self):
        groups = yaml.safe_load(load("prometheus", "xb_prometheus.d", "fleet.yml"))
        self.assertEqual(deploy_lint.lint_targets(groups), [])
        self.assertGreater(len(groups), 1)

    def test_faults(self):
        good = {"targets": ["qm1.example.com:9157"], "labels": {"qmgr": "QM1"}}
        cases = [
            ("scheme", [dict(good, targets=["http://qm1:9157"])], "target http://qm1:9157 is not host:port"),
            ("no port", [dict(good, targets=["qm1"])], "target qm1 is not host:port"),
            ("port out of range", [dict(good, targets=["qm1:70000"])], "target qm1:70000 is not host:port"),
            ("no qmgr", [dict(good, labels={"env": "prod"})], "no qmgr label"),
            ("reserved label", [dict(good, labels={"qmgr": "QM1", "__param_x": "1"})],
             "__param_x is not a label name of its own"),
            ("twice", [good, dict(good, labels={"qmgr": "QM2"})], "target qm1.example.com:9157 is listed twice"),
            ("no targets", [{"labels": {"qmgr": "QM1"}}], "no list of targets"),
            ("not a list", {"targets": []}, "not a list of target groups"),
        ]
        for name, groups, message in cases:
            with self.subTest(name):
                self.assertReported(message, deploy_lint.lint_targets(groups))


if __name__ == "__main__":
    unittest.main()
