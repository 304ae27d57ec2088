#!/usr/bin/python3
"""Checks that the metric names of the deployment files are the exporter's.

    check_metric_names.py --golden cmd/xb_prometheus/testdata/demo_scrape.golden \
        --tsv deploy/metric-names.tsv --series deploy/testdata/exporter-series.txt \
        --dashboard deploy/grafana/xb_prometheus.json \
        --rules deploy/prometheus/xb_prometheus.rules.yml

The golden file is a whole scrape of the exporter over the demo queue
manager, less the series that vary from run to run. Every metric that the
dashboard, the rules, metric-names.tsv and the made-up series name must be
in it, or be one that the golden file leaves out (the process collector's
"process_*" and the collection time), or one that Prometheus adds to each
scrape ("up", "scrape_*"). metric-names.tsv must list every metric that the
dashboard and the rules use, and its labels must be those of the metric's
series in the golden file and in the made-up series: each label without "?"
on every series, no label that the list lacks.

One line per fault, then a closing line of counts; the exit status is 1 when
any check failed.
"""

import argparse
import json
import re
import sys

import yaml

import check_queries

# What the golden file cannot hold: series that vary from run to run, and
# those that Prometheus makes itself for every target.
NOT_IN_GOLDEN = re.compile(r"^(process_\w+|zarvo_qmgr_exporter_collection_time|up|scrape_\w+)$")
BY_PROMETHEUS = re.compile(r"^(up|scrape_\w+)$")
SERIES = re.compile(r"^([A-Za-z_:][A-Za-z0-9_:]*)(?:\{(.*)\})?\s+\S+")
LABEL = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)="(?:[^"\\]|\\.)*"')


def exposition(path):
    """{metric name: [set of label names of each series]} of a text scrape."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            m = SERIES.match(line)
            if not m:
                raise ValueError(f"{path}: not a series line: {line.rstrip()}")
            labels = set(LABEL.findall(m.group(2) or ""))
            out.setdefault(m.group(1), []).append(labels)
    return out


def listed(path):
    """{metric name: (required labels, optional labels)} of metric-names.tsv."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, labels = line.rstrip("\n").split("\t")[:2]
            names = [x for x in labels.split(",") if x]
            out[name] = ({x for x in names if not x.endswith("?")},
                         {x.rstrip("?") for x in names if x.endswith("?")})
    return out


def names_in(expr):
    """The metric names of a PromQL expression's selectors."""
    found = set()
    for s in check_queries.selectors(expr):
        name = s.split("{", 1)[0]
        if name:
            found.add(name)
        else:
            m = re.search(r'__name__\s*=\s*"([^"]+)"', s)
            if m:
                found.add(m.group(1))
    return found


def dashboard_names(path):
    with open(path, encoding="utf-8") as f:
        d = json.load(f)
    exprs = [t["expr"] for p in check_queries.walk_panels(d.get("panels"))
             for t in p.get("targets") or [] if "expr" in t]
    for v in d.get("templating", {}).get("list", []):
        if v.get("type") == "query":
            # label_values(SELECTOR, LABEL): only the selector names a metric.
            m = check_queries.LABEL_VALUES.match(check_queries.variable_query(v))
            exprs.append(m.group(1) or "" if m else check_queries.variable_query(v))
    return set().union(*(names_in(e) for e in exprs)) if exprs else set()


def rules_names(path):
    with open(path, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    exprs = [r["expr"] for g in doc.get("groups", []) for r in g.get("rules", [])]
    return set().union(*(names_in(e) for e in exprs)) if exprs else set()


def check(args, report):
    golden = exposition(args.golden)
    tsv = listed(args.tsv)
    series = exposition(args.series) if args.series else {}
    used = {}
    for path in args.dashboard:
        for name in dashboard_names(path):
            used.setdefault(name, path)
    for path in args.rules:
        for name in rules_names(path):
            used.setdefault(name, path)

    def known(name, where):
        ok = name in golden or bool(NOT_IN_GOLDEN.match(name))
        report(ok, f"{where}: {name}", "served" if ok else "not in the exporter's golden scrape")

    for name, where in sorted(used.items()):
        known(name, where)
        if name not in tsv:
            report(False, f"{where}: {name}", f"not listed in {args.tsv}")
    for name in sorted(tsv):
        known(name, args.tsv)
    for name in sorted(series):
        known(name, args.series)
        if name not in tsv:
            report(False, f"{args.series}: {name}", f"not listed in {args.tsv}")

    # The labels that metric-names.tsv gives each metric, against the series.
    for name, (required, optional) in sorted(tsv.items()):
        for path, scrape in ((args.golden, golden), (args.series, series)):
            for labels in scrape.get(name, []):
                # Prometheus adds "job" and "instance"; the list names them for "up".
                missing = sorted(required - labels - ({"job", "instance"} if name == "up" else set()))
                extra = sorted(labels - required - optional)
                if missing or extra:
                    report(False, f"{path}: {name}",
                           f"labels {sorted(labels)}; the list wants {sorted(required)}"
                           f" and allows {sorted(optional)}")
                    break
    if args.series:
        for name in sorted(tsv):
            if name not in series and not BY_PROMETHEUS.match(name):
                report(False, f"{args.tsv}: {name}", f"no made-up series in {args.series}")


def main(argv=None, out=sys.stdout):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--golden", required=True, help="golden scrape of the exporter")
    ap.add_argument("--tsv", required=True, help="metric-names.tsv")
    ap.add_argument("--series", help="made-up series of every listed metric")
    ap.add_argument("--dashboard", action="append", default=[], help="Grafana dashboard JSON")
    ap.add_argument("--rules", action="append", default=[], help="Prometheus rule file")
    args = ap.parse_args(argv)
    counts = {True: 0, False: 0}

    def report(ok, where, detail):
        counts[ok] += 1
        if not ok:
            print(f"FAIL {where}: {detail}", file=out)

    check(args, report)
    print(f"check_metric_names: {counts[True]} passed, {counts[False]} failed", file=out)
    return 1 if counts[False] or not counts[True] else 0


if __name__ == "__main__":
    sys.exit(main())
