"""The Python client's side of metrics_render_bench: the same series as the C++
benchmarks (see seriesLabels in render_bench.cpp), rendered by
prometheus_client's generate_latest.

Usage: render_bench.py SERIES ROUNDS
Prints the exposition's size in bytes, then the seconds of each round.
"""
import sys
import time

from prometheus_client import CollectorRegistry, Gauge, generate_latest

LABELS = ["qmgr", "platform", "queue", "usage", "description", "cluster",
          "channel", "type", "connname", "jobname"]


def series_labels(i):
    return ["QM1", "UNIX", "APP.QUEUE.%06d" % i,
            "XMITQ" if i % 10 == 0 else "NORMAL",
            "Application queue %d" % i, "CLUSTER%d" % (i % 4),
            "CHL.%d" % (i % 100), "SVRCONN",
            "10.0.%d.%d(1414)" % ((i // 256) % 256, i % 256), "job%08x" % i]


def main():
    series, rounds = int(sys.argv[1]), int(sys.argv[2])
    registry = CollectorRegistry()
    gauge = Gauge("zarvo_queue_depth", "Current queue depth", LABELS,
                  registry=registry)
    for i in range(series):
        gauge.labels(*series_labels(i)).set(i * 1.25)
    print(len(generate_latest(registry)))
    for _ in range(rounds):
        start = time.perf_counter()
        generate_latest(registry)
        print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
