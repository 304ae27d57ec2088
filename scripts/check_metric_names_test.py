#!/usr/bin/python3
"""Tests of check_metric_names.py: the shipped deployment files agree with the
exporter's golden scrape, and each kind of drift between them is caught."""

import io
import json
import os
import shutil
import tempfile
import unittest

import check_metric_names

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = {
    "golden": os.path.join(TOP, "cmd", "xb_prometheus", "testdata", "demo_scrape.golden"),
    "tsv": os.path.join(TOP, "deploy", "metric-names.tsv"),
    "series": os.path.join(TOP, "deploy", "testdata", "exporter-series.txt"),
    "dashboard": os.path.join(TOP, "deploy", "grafana", "xb_prometheus.json"),
    "rules": os.path.join(TOP, "deploy", "prometheus", "xb_prometheus.rules.yml"),
}


def run(files):
    out = io.StringIO()
    status = check_metric_names.main([f"--{k}={v}" for k, v in files.items()], out=out)
    return status, out.getvalue()


class ShippedFilesTest(unittest.TestCase):
    def test_shipped_files_agree_with_the_golden_scrape(self):
        status, out = run(FILES)
        self.assertEqual(status, 0, out)
        self.assertIn(" 0 failed", out)


class DriftTest(unittest.TestCase):
    """Each case edits one copy of a shipped file as a change that forgot the
    others would."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="xb-metric-names-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def edited(self, key, old, new):
        with open(FILES[key], encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text, f"the fixture no longer fits {FILES[key]}")
        path = os.path.join(tempfile.mkdtemp(dir=self.tmp), os.path.basename(FILES[key]))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
        return dict(FILES, **{key: path})

    def test_drift_is_caught(self):
        cases = [
            ("a dashboard query of a metric the exporter lacks",
             self.edited("dashboard", "zarvo_qmgr_uptime{", "zarvo_qmgr_up_time{"),
             ["xb_prometheus.json: zarvo_qmgr_up_time: not in the exporter's golden scrape",
              "xb_prometheus.json: zarvo_qmgr_up_time: not listed in"]),
            ("an alert rule on a renamed metric",
             self.edited("rules", "zarvo_cluster_suspend", "zarvo_cluster_suspended"),
             ["xb_prometheus.rules.yml: zarvo_cluster_suspended: not in the exporter's golden"]),
            ("a listed metric the exporter lacks",
             self.edited("tsv", "zarvo_nha_backlog_bytes\t", "zarvo_nha_backlog\t"),
             ["metric-names.tsv: zarvo_nha_backlog: not in the exporter's golden scrape"]),
            ("a label the exporter does not give",
             self.edited("tsv", "zarvo_cluster_status\tqmgr,platform,cluster,qmtype",
                         "zarvo_cluster_status\tqmgr,platform,cluster,qmtype,repository"),
             ["demo_scrape.golden: zarvo_cluster_status: labels"]),
            ("a label the list forgot",
             self.edited("tsv", "zarvo_topic_publisher_count\tqmgr,platform,topic,type",
                         "zarvo_topic_publisher_count\tqmgr,platform,topic"),
             ["demo_scrape.golden: zarvo_topic_publisher_count: labels"]),
            ("a made-up series with a label the exporter lacks",
             self.edited("series", 'zarvo_qmgr_uptime{qmgr="QM1",',
                         'zarvo_qmgr_uptime{qmgr="QM1",zone="a",'),
             ["exporter-series.txt: zarvo_qmgr_uptime: labels"]),
        ]
        for name, files, messages in cases:
            with self.subTest(name):
                status, out = run(files)
                self.assertEqual(status, 1, out)
                for message in messages:
                    self.assertIn(message, out)

    def test_a_listed_metric_without_a_made_up_series_is_caught(self):
        files = dict(FILES, series=os.path.join(self.tmp, "series.txt"))
        with open(FILES["series"], encoding="utf-8") as f:
            kept = [l for l in f if "zarvo_nha_backlog_bytes" not in l]
        with open(files["series"], "w", encoding="utf-8") as f:
            f.writelines(kept)
        status, out = run(files)
        self.assertEqual(status, 1, out)
        self.assertIn("metric-names.tsv: zarvo_nha_backlog_bytes: no made-up series", out)

    def test_names_in_reads_selectors_and_variables(self):
        self.assertEqual(check_metric_names.names_in(
            'sum by (qmgr) (rate(a_total[5m])) / on (qmgr) b{x="y"} or {__name__="c"}'),
            {"a_total", "b", "c"})
        path = os.path.join(self.tmp, "d.json")
        with open(path, "w") as f:
            json.dump({"panels": [], "templating": {"list": [
                {"type": "query", "name": "q",
                 "query": {"query": 'label_values(zarvo_queue_depth{qmgr=~"$qmgr"}, queue)'}}]}},
                f)
        self.assertEqual(check_metric_names.dashboard_names(path), {"zarvo_queue_depth"})


if __name__ == "__main__":
    unittest.main()
