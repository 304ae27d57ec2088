#!/usr/bin/python3
"""Runs the queries of Grafana dashboards and Prometheus rule files against a
Prometheus server, through its HTTP API.

    check_queries.py --url http://127.0.0.1:9090 \
        --dashboard deploy/grafana/xb_prometheus.json \
        --rules deploy/prometheus/xb_prometheus.rules.yml

Every panel query must parse and return at least one series. Dashboard
variables are resolved first, from their label_values() queries, and each is
replaced by all its values (as Grafana does for "All"); a variable without
values fails. An alerting rule returns series only while it fires, so its
expression must parse and each series selector in it must match at least one
series; a recording rule must return series like a panel query.

One line per query ("ok" or "FAIL" and the reason), then a closing line of
counts; the exit status is 1 when any check failed, 2 for a usage error.
"""

import argparse
import json
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import yaml

# Words of the language that are never metric names; aggregations are among
# them, since their grouping clause may come between the word and "(".
KEYWORDS = {"and", "or", "unless", "bool", "offset", "by", "without", "on", "ignoring",
            "group_left", "group_right", "inf", "nan", "atan2", "start", "end",
            "sum", "min", "max", "avg", "group", "stddev", "stdvar", "count", "count_values",
            "bottomk", "topk", "quantile"}
GROUPING = {"by", "without", "on", "ignoring", "group_left", "group_right"}
IDENT = re.compile(r"[A-Za-z_:][A-Za-z0-9_:]*")

# Grafana's own variables, with values that suit an instant query now.
BUILTINS = {"__rate_interval": "5m", "__interval": "1m", "__range": "1h", "__range_s": "3600",
            "__range_ms": "3600000", "__interval_ms": "60000"}


def _skip_string(expr, i):
    """Index just after the string literal that starts at expr[i]."""
    quote = expr[i]
    i += 1
    while i < len(expr) and expr[i] != quote:
        i += 2 if expr[i] == "\\" and quote != "`" else 1
    return i + 1


def _skip_group(expr, i, opening, closing):
    """Index just after the bracket that closes the one at expr[i]."""
    depth = 0
    while i < len(expr):
        c = expr[i]
        if c in "\"'`":
            i = _skip_string(expr, i)
            continue
        if c == opening:
            depth += 1
        elif c == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def selectors(expr):
    """The series selectors of a PromQL expression, in order, as written:
    a metric name with its matchers ("up{job=\"x\"}"), or matchers alone."""
    found = []
    i = 0
    while i < len(expr):
        c = expr[i]
        if c in "\"'`":
            i = _skip_string(expr, i)
        elif c == "[":
            i = _skip_group(expr, i, "[", "]")  # a range or a subquery step
        elif c == "{":
            end = _skip_group(expr, i, "{", "}")
            found.append(expr[i:end])
            i = end
        elif c.isdigit() or (c == "." and expr[i + 1:i + 2].isdigit()):
            i += 1
            while i < len(expr) and (expr[i].isalnum() or expr[i] in "._"):
                i += 1  # numbers, durations and hexadecimal literals
        elif IDENT.match(expr, i):
            name = IDENT.match(expr, i).group(0)
            j = i + len(name)
            k = j
            while k < len(expr) and expr[k].isspace():
                k += 1
            nxt = expr[k] if k < len(expr) else ""
            if name.lower() in GROUPING and nxt == "(":
                i = _skip_group(expr, k, "(", ")")  # a list of label names
            elif nxt == "(" or name.lower() in KEYWORDS:
                i = j  # a function, an aggregation or an operator
            elif nxt == "{":
                end = _skip_group(expr, k, "{", "}")
                found.append(name + expr[k:end])
                i = end
            else:
                found.append(name)
                i = j
        else:
            i += 1
    return found


def regex_escape(value):
    """A label value as Grafana writes it into a PromQL regular expression."""
    return re.sub(r"([\\^$*+?.()|\[\]{}])", r"\\\\\1", value)


def substitute(expr, variables):
    """Replaces $name, ${name}, ${name:format} and [[name]] by the variable's
    values: one value as it is, several as a regex alternation."""
    def value(name):
        if name in BUILTINS:
            return BUILTINS[name]
        if name not in variables:
            return None
        vals = variables[name]
        if len(vals) == 1:
            return regex_escape(vals[0])
        return "(" + "|".join(regex_escape(v) for v in vals) + ")"

    def repl(m):
        name = m.group(1) or m.group(2) or m.group(3)
        v = value(name)
        return m.group(0) if v is None else v
    return re.sub(r"\$\{(\w+)(?::\w+)?\}|\[\[(\w+)\]\]|\$(\w+)", repl, expr)


class Prometheus:
    def __init__(self, url, timeout=30):
        self.url = url.rstrip("/")
        self.timeout = timeout

    def get(self, path, params):
        """The "data" of an API answer, or raises QueryError with the reason."""
        query = urllib.parse.urlencode(params, doseq=True)
        try:
            with urllib.request.urlopen(f"{self.url}{path}?{query}", timeout=self.timeout) as r:
                body = json.load(r)
        except urllib.error.HTTPError as e:
            try:
                body = json.load(e)
            except ValueError:
                raise QueryError(f"HTTP {e.code}") from None
            kind = "parse error" if body.get("errorType") == "bad_data" else body.get("errorType")
            raise QueryError(f"{kind}: {body.get('error')}") from None
        except (urllib.error.URLError, OSError, ValueError) as e:
            raise QueryError(f"cannot reach {self.url}: {e}") from None
        if body.get("status") != "success":
            raise QueryError(f"{body.get('errorType')}: {body.get('error')}")
        return body["data"]

    def query(self, expr):
        data = self.get("/api/v1/query", {"query": expr, "time": f"{time.time():.3f}"})
        if data["resultType"] in ("vector", "matrix"):
            return data["result"]
        return [data["result"]]  # a scalar or a string is one value

    def label_values(self, selector, label):
        now = time.time()
        params = {"start": f"{now - 3600:.3f}", "end": f"{now:.3f}"}
        if selector:
            params["match[]"] = selector
            series = self.get("/api/v1/series", params)
            return sorted({s[label] for s in series if label in s})
        return sorted(self.get(f"/api/v1/label/{urllib.parse.quote(label)}/values", params))


class QueryError(Exception):
    pass


def walk_panels(panels):
    """Every panel, also those inside rows (collapsed rows hold their own)."""
    for p in panels or []:
        yield p
        yield from walk_panels(p.get("panels"))


def variable_query(var):
    q = var.get("query")
    if isinstance(q, dict):
        q = q.get("query")
    return q or var.get("definition") or ""


LABEL_VALUES = re.compile(r"^\s*label_values\(\s*(?:(.*),\s*)?(\w+)\s*\)\s*$", re.S)


def resolve_variables(prom, dashboard, report):
    """The values of the dashboard's query variables, each checked."""
    variables = {}
    for var in dashboard.get("templating", {}).get("list", []):
        if var.get("type") == "custom":
            variables[var["name"]] = [v.strip() for v in str(var.get("query", "")).split(",")]
            continue
        if var.get("type") != "query":
            continue
        q = substitute(variable_query(var), variables)
        where = f"variable {var['name']}: {q}"
        m = LABEL_VALUES.match(q)
        if not m:
            report(False, where, "only label_values() variables can be checked")
            continue
        try:
            vals = prom.label_values(m.group(1), m.group(2))
        except QueryError as e:
            report(False, where, str(e))
            continue
        report(bool(vals), where, f"{len(vals)} values" if vals else "no values")
        if vals:
            variables[var["name"]] = vals
    return variables


def check_dashboard(prom, path, report):
    with open(path, encoding="utf-8") as f:
        dashboard = json.load(f)
    variables = resolve_variables(prom, dashboard, report)
    for panel in walk_panels(dashboard.get("panels")):
        for target in panel.get("targets") or []:
            if "expr" not in target:
                continue
            expr = substitute(target["expr"], variables)
            where = f"{path}: panel \"{panel.get('title', '')}\" [{target.get('refId', '?')}]"
            try:
                n = len(prom.query(expr))
            except QueryError as e:
                report(False, where, str(e))
                continue
            report(n > 0, where, f"{n} series" if n else f"no series: {expr}")


def check_rules(prom, path, report):
    with open(path, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    for group in doc.get("groups", []):
        for rule in group.get("rules", []):
            name = rule.get("alert") or rule.get("record")
            where = f"{path}: {'alert' if 'alert' in rule else 'record'} {name}"
            expr = rule.get("expr", "")
            try:
                result = prom.query(expr)
            except QueryError as e:
                report(False, where, str(e))
                continue
            if "record" in rule:
                report(bool(result), where, f"{len(result)} series" if result else "no series")
                continue
            empty = []
            try:
                empty = [s for s in selectors(expr) if not prom.query(f"group({s})")]
            except QueryError as e:
                report(False, where, f"selector: {e}")
                continue
            report(not empty, where, "no series for " + ", ".join(empty) if empty
                   else f"{len(result)} alerts firing, every selector has series")


def main(argv=None, out=sys.stdout):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--url", required=True, help="Prometheus base URL")
    ap.add_argument("--dashboard", action="append", default=[], help="Grafana dashboard JSON")
    ap.add_argument("--rules", action="append", default=[], help="Prometheus rule file")
    args = ap.parse_args(argv)
    if not args.dashboard and not args.rules:
        ap.error("give at least one --dashboard or --rules file")

    counts = {True: 0, False: 0}

    def report(ok, where, detail):
        counts[ok] += 1
        print(f"{'ok  ' if ok else 'FAIL'} {where}: {detail}", file=out)

    prom = Prometheus(args.url)
    for path in args.dashboard:
        check_dashboard(prom, path, report)
    for path in args.rules:
        check_rules(prom, path, report)
    print(f"check_queries: {counts[True]} passed, {counts[False]} failed", file=out)
    return 1 if counts[False] or not counts[True] else 0


if __name__ == "__main__":
    sys.exit(main())
