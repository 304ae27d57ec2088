#!/usr/bin/python3
"""Checks the deployment pieces under deploy/ for what their own tools do not
check: the Grafana dashboard's structure (no Grafana runs here), the alert
rules' labels, annotations and unit-test coverage, the list of metric names
against the queries and the made-up series, and the file-based discovery
targets.

    deploy_lint.py [TOP]      TOP is the source tree (default: this one)

Prints each problem and ends with status 1 when there is one.
"""

import json
import os
import re
import sys

import yaml

from check_queries import LABEL_VALUES, selectors, variable_query, walk_panels

DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}
SEVERITIES = {"critical", "warning", "info"}
LABEL_NAME = re.compile(r"^[a-zA-Z_][a-zA-Z0-9_]*$")
SERIES_LINE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+\S+$")
MATCHER = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)\s*(=~|!~|!=|=)\s*"((?:[^"\\]|\\.)*)"')
TARGET = re.compile(r"^(\[[0-9a-fA-F:]+\]|[A-Za-z0-9.-]+):([0-9]{1,5})$")


def dashboard_queries(dashboard):
    """(where, expr) of every panel query and query variable."""
    for var in dashboard.get("templating", {}).get("list", []):
        if var.get("type") == "query":
            m = LABEL_VALUES.match(variable_query(var))
            if m and m.group(1):
                yield f"variable {var.get('name')}", m.group(1)
    for p in walk_panels(dashboard.get("panels")):
        for t in p.get("targets") or []:
            if "expr" in t:
                yield f"panel \"{p.get('title')}\" [{t.get('refId')}]", t["expr"]


def check_datasources(dashboard):
    problems = []
    for p in walk_panels(dashboard.get("panels")):
        if p.get("type") == "row":
            continue
        where = f"panel \"{p.get('title')}\""
        if p.get("datasource") != DATASOURCE:
            problems.append(f"{where}: data source is {p.get('datasource')}, not {DATASOURCE}")
        for t in p.get("targets") or []:
            if "datasource" in t and t["datasource"] != DATASOURCE:
                problems.append(f"{where} [{t.get('refId')}]: data source is {t['datasource']}")
    for var in dashboard.get("templating", {}).get("list", []):
        if "datasource" in var and var["datasource"] != DATASOURCE:
            problems.append(f"variable {var.get('name')}: data source is {var['datasource']}")
    return problems


def check_variables(dashboard):
    problems = []
    by_name = {v.get("name"): v for v in dashboard.get("templating", {}).get("list", [])}
    ds = by_name.get("datasource")
    if not ds or ds.get("type") != "datasource" or ds.get("query") != "prometheus":
        problems.append('no variable "datasource" of type datasource for Prometheus')
    qmgr = by_name.get("qmgr")
    m = LABEL_VALUES.match(variable_query(qmgr)) if qmgr and qmgr.get("type") == "query" else None
    if not m or m.group(2) != "qmgr":
        problems.append('no variable "qmgr" taken from label_values(..., qmgr)')
    return problems


def check_layout(dashboard):
    """Unique ids, panels within the 24 columns, no two panels overlapping
    (the panels of a collapsed row are laid out when it opens, so apart)."""
    problems = []
    ids = {}
    for p in walk_panels(dashboard.get("panels")):
        if p.get("id") in ids:
            problems.append(f"panels \"{ids[p.get('id')]}\" and \"{p.get('title')}\" "
                            f"share the id {p.get('id')}")
        ids[p.get("id")] = p.get("title")
    placed = []
    for p in dashboard.get("panels", []):
        g = p.get("gridPos") or {}
        x, y, w, h = (g.get(k, -1) for k in ("x", "y", "w", "h"))
        if x < 0 or y < 0 or w < 1 or h < 1 or x + w > 24:
            problems.append(f"panel \"{p.get('title')}\": gridPos {g} is outside the 24 columns")
            continue
        for title, (ox, oy, ow, oh) in placed:
            if x < ox + ow and ox < x + w and y < oy + oh and oy < y + h:
                problems.append(f"panels \"{title}\" and \"{p.get('title')}\" overlap")
        placed.append((p.get("title"), (x, y, w, h)))
    return problems


def check_panels(dashboard):
    problems = []
    for p in walk_panels(dashboard.get("panels")):
        if p.get("type") == "row":
            continue
        where = f"panel \"{p.get('title')}\""
        if not p.get("title"):
            problems.append(f"panel {p.get('id')}: no title")
        targets = p.get("targets") or []
        refs = [t.get("refId") for t in targets]
        if not targets or any("expr" not in t for t in targets):
            problems.append(f"{where}: every panel needs queries, each with an expression")
        if len(set(refs)) != len(refs):
            problems.append(f"{where}: refIds {refs} repeat")
    for where, expr in dashboard_queries(dashboard):
        if where == "variable qmgr":
            continue  # it lists the queue managers to choose from
        for sel in selectors(expr):
            if ("qmgr", "=~", "$qmgr") not in MATCHER.findall(sel):
                problems.append(f"{where}: {sel} is not limited to qmgr=~\"$qmgr\"")
    return problems


def lint_dashboard(dashboard):
    problems = []
    if not isinstance(dashboard.get("schemaVersion"), int) or dashboard["schemaVersion"] < 39:
        problems.append(f"schemaVersion {dashboard.get('schemaVersion')} is older than 39")
    for key in ("uid", "title"):
        if not dashboard.get(key):
            problems.append(f"no {key}")
    if dashboard.get("id") is not None:
        problems.append("id must be null, so that an import makes a dashboard of its own")
    for check in (check_variables, check_datasources, check_layout, check_panels):
        problems += check(dashboard)
    return problems


def alert_rules(rules):
    return [r for g in rules.get("groups", []) for r in g.get("rules", []) if "alert" in r]


def lint_rules(rules, tests):
    problems = []
    fires, silent = set(), set()
    for t in tests.get("tests", []):
        for a in t.get("alert_rule_test", []):
            (fires if a.get("exp_alerts") else silent).add(a.get("alertname"))
    for r in alert_rules(rules):
        name = r["alert"]
        if not r.get("for"):
            problems.append(f"alert {name}: no wait (for)")
        if r.get("labels", {}).get("severity") not in SEVERITIES:
            problems.append(f"alert {name}: severity is not one of {sorted(SEVERITIES)}")
        for key in ("summary", "description"):
            if not r.get("annotations", {}).get(key):
                problems.append(f"alert {name}: no {key} annotation")
        if name not in fires:
            problems.append(f"alert {name}: no unit test where it fires")
        if name not in silent:
            problems.append(f"alert {name}: no unit test where it stays silent")
    return problems


def read_metric_list(text):
    """{name: (required labels, optional labels)} of the list of metric names."""
    listed = {}
    for line in text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, labels, _source = line.split("\t", 2)
        names = labels.split(",")
        listed[name] = ({n for n in names if not n.endswith("?")},
                        {n[:-1] for n in names if n.endswith("?")})
    return listed


def read_series(text):
    """{metric: [label name sets]} of a text in the exposition format."""
    series = {}
    for line in text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        m = SERIES_LINE.match(line)
        if not m:
            raise ValueError(f"not a series: {line}")
        labels = {n for n, _op, _v in MATCHER.findall(m.group(2) or "")}
        series.setdefault(m.group(1), []).append(labels)
    return series


def metric_name(selector):
    m = re.match(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)", selector)
    if m:
        return m.group(1)
    names = [v for n, op, v in MATCHER.findall(selector) if n == "__name__" and op == "="]
    return names[0] if names else None


def lint_metric_list(exprs, listed, series):
    """The metrics used by the expressions, the list and the made-up series
    must name the same metrics, with the labels the list gives."""
    problems = []
    used = {}
    for where, expr in exprs:
        for sel in selectors(expr):
            name = metric_name(sel)
            if name is None:
                problems.append(f"{where}: selector {sel} names no metric")
            else:
                used.setdefault(name, where)
    for name in sorted(set(used) - set(listed)):
        problems.append(f"{used[name]}: {name} is not in the list of metric names")
    for name in sorted(set(listed) - set(used)):
        problems.append(f"{name} is listed but no query uses it")
    for name, (required, optional) in sorted(listed.items()):
        if name == "up":
            continue  # Prometheus makes it for every target
        if name not in series:
            problems.append(f"{name} has no made-up series")
        for labels in series.get(name, []):
            if not required <= labels <= required | optional:
                problems.append(f"{name}: made-up series with labels {sorted(labels)}, "
                                f"the list gives {sorted(required)} and {sorted(optional)}")
    for name in sorted(set(series) - set(listed)):
        problems.append(f"made-up series of {name}, which is not in the list")
    return problems


def lint_targets(groups):
    """The target groups of a file-based discovery file, as Prometheus reads
    them, each naming its queue manager."""
    problems = []
    seen = set()
    if not isinstance(groups, list):
        return ["not a list of target groups"]
    for i, g in enumerate(groups):
        where = f"group {i + 1}"
        if not isinstance(g, dict) or not isinstance(g.get("targets"), list) or not g["targets"]:
            problems.append(f"{where}: no list of targets")
            continue
        labels = g.get("labels") or {}
        for name in labels:
            if not LABEL_NAME.match(str(name)) or str(name).startswith("__"):
                problems.append(f"{where}: {name} is not a label name of its own")
        if not labels.get("qmgr"):
            problems.append(f"{where}: no qmgr label naming the queue manager")
        for t in g["targets"]:
            m = TARGET.match(str(t))
            if not m or not 0 < int(m.group(2)) < 65536:
                problems.append(f"{where}: target {t} is not host:port")
            elif t in seen:
                problems.append(f"{where}: target {t} is listed twice")
            seen.add(t)
    return problems


def lint_tree(top):
    """Every problem of the deployment pieces of the source tree top."""
    def path(*p):
        return os.path.join(top, "deploy", *p)

    def read(*p):
        with open(path(*p), encoding="utf-8") as f:
            return f.read()
    problems = []
    dashboard = json.loads(read("grafana", "xb_prometheus.json"))
    rules = yaml.safe_load(read("prometheus", "xb_prometheus.rules.yml"))
    tests = yaml.safe_load(read("prometheus", "xb_prometheus.rules_test.yml"))
    problems += [f"dashboard: {p}" for p in lint_dashboard(dashboard)]
    problems += [f"rules: {p}" for p in lint_rules(rules, tests)]
    exprs = list(dashboard_queries(dashboard))
    exprs += [(f"alert {r['alert']}", r["expr"]) for r in alert_rules(rules)]
    problems += [f"metric names: {p}" for p in lint_metric_list(
        exprs, read_metric_list(read("metric-names.tsv")),
        read_series(read("testdata", "exporter-series.txt")))]
    for name in sorted(os.listdir(path("prometheus", "xb_prometheus.d"))):
        problems += [f"{name}: {p}" for p in lint_targets(
            yaml.safe_load(read("prometheus", "xb_prometheus.d", name)))]
    return problems


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = lint_tree(top)
    for p in problems:
        print(p)
    print(f"deploy_lint: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
