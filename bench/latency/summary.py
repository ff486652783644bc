#!/usr/bin/env python3
"""Figures for bench/latency/run.sh. With --run: one run's figures on one line (requests,
connections, the round trips with fewer requests on the wire than the tool keeps in flight,
wasted requests, pictures). Otherwise: for each shape and round trip, the medians of each
tool's runs, the lower bound the link sets on its crawl, and Vornak's ratio to each peer.
run.sh --help defines the figures."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crawl"))
from summary import read_time  # noqa: E402  (bench/crawl/summary.py: Measure.cpp's figures)

NOTES = {
    "vornak": "vornak crawl",
    "wget": "wget, no keep-alive",
    "wget-ka": "wget, keep-alive",
    "wget2": "wget2, defaults",
}

BASE_TOOL = "vornak-1"  # the one-at-a-time crawl: wasted requests are counted against its own


def note(tool):
    if tool.startswith("vornak-"):
        return f"vornak --connections {tool[7:]}"
    if tool.startswith("wget2-"):
        return f"wget2 --max-threads={tool[6:]}"
    return NOTES.get(tool, "")


def connections(tool):
    """The requests a tool has in flight at once: Vornak's requests at once per site (6 by
    default), one for wget, wget2's threads."""
    if tool == "vornak":
        return 6
    if tool == "wget2":
        return 5
    for prefix in ("vornak-", "wget2-"):
        if tool.startswith(prefix):
            return int(tool[len(prefix):])
    return 1


def read_lines(path):
    with open(path) as f:
        return f.read().split()


def read_requests(path):
    """The forwarder's request lines: (start ms, end ms, status, method, target)."""
    requests = []
    with open(path, errors="replace") as f:
        for line in f:
            words = line.split()
            if len(words) >= 8 and words[0] == "request":
                requests.append((float(words[2]), float(words[3]), int(words[4]), words[6],
                                 " ".join(words[7:])))
    return requests


def wire_share(requests, in_flight):
    """The share of the time from the first request to the last answer with fewer than
    `in_flight` requests on the wire, from the exact intervals; and the mean on the wire."""
    if not requests:
        return None, None
    events = sorted([(r[0], 1) for r in requests] + [(r[1], -1) for r in requests],
                    key=lambda e: (e[0], -e[1]))  # a start before an end at the same instant
    first, last = events[0][0], events[-1][0]
    if last <= first:
        return None, None
    under = 0.0
    on_wire = 0
    at = first
    for t, step in events:
        if on_wire < in_flight:
            under += t - at
        at = t
        on_wire += step
    busy = sum(r[1] - r[0] for r in requests)
    return under / (last - first), busy / (last - first)


def base_requests(base_dir, runs):
    """The distinct requests of the first good run of the one-at-a-time crawl, or None."""
    for r in range(1, runs + 1):
        d = os.path.join(base_dir, f"{BASE_TOOL}.{r}")
        log = os.path.join(d, "proxy.log")
        if os.path.exists(log) and not os.path.exists(os.path.join(d, "failed")):
            return {(m, t) for _, _, _, m, t in read_requests(log)}
    return None


def wasted(requests, base):
    """Requests beyond the distinct ones the one-at-a-time crawl makes, repeats included."""
    if base is None:
        return None
    shared = {(m, t) for _, _, _, m, t in requests} & base
    return len(requests) - len(shared)


def read_run(d, tool, base):
    if os.path.exists(os.path.join(d, "failed")):
        with open(os.path.join(d, "failed")) as f:
            return {"failed": f.read().strip()}
    wall, _, _ = read_time(os.path.join(d, "time.txt"))
    opened = read_lines(os.path.join(d, "connections"))
    requests = read_requests(os.path.join(d, "proxy.log"))
    under, mean = wire_share(requests, connections(tool))
    return {
        "wall": wall,
        "requests": int(read_lines(os.path.join(d, "requests"))[0]),
        "pictures": len(read_lines(os.path.join(d, "pictures.txt"))),
        "opened": int(opened[0]),
        "peak": int(opened[1]),
        "handshakes": float(opened[2]),
        "under": under,
        "mean": mean,
        "wasted": wasted(requests, base),
    }


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def percent(value):
    return "-" if value is None else f"{100 * value:.0f}%"


def count(value):
    return "-" if value is None else f"{value:.0f}"


def one_run(a):
    """The line run.sh prints beside a run's wall time."""
    m = read_run(a.run, a.tool, base_requests(a.base, a.runs))
    if "failed" in m:
        print(f"FAILED: {m['failed']}")
        return
    n = connections(a.tool)
    print(f"{m['requests']} requests, {m['opened']} connections (at most {m['peak']} at once), "
          f"{percent(m['under'])} of round trips under {n} on the wire (mean {fmt(m['mean'], 1)}), "
          f"{count(m['wasted'])} wasted, {m['pictures']} pictures")


KEYS = ("wall", "requests", "pictures", "opened", "peak", "handshakes", "under", "mean", "wasted")


def table(work, shape, rtt, tools, runs):
    print(f"{shape}, round trip {rtt} ms (each connection's first request waits one more): "
          f"median of {runs} runs")
    print(f"{'tool':<9} {'wall s':>7} {'requests':>8} {'pictures':>8} {'conns':>6} {'peak':>5} "
          f"{'waits':>6} {'N':>3} {'under N':>7} {'mean':>5} {'wasted':>6} {'bound s':>8} "
          f"{'wall/bound':>10} {'Vornak/tool':>11}")
    base_dir = os.path.join(work, shape, str(rtt))
    base = base_requests(base_dir, runs)
    results = {}
    for tool in tools:
        rs = [read_run(os.path.join(base_dir, f"{tool}.{r}"), tool, base) for r in range(1, runs + 1)
              if os.path.isdir(os.path.join(base_dir, f"{tool}.{r}"))]
        ok = [r for r in rs if "failed" not in r]
        if not ok:
            why = rs[0]["failed"] if rs else "not run"
            print(f"{tool:<9} FAILED: {why}")
            continue
        m = {k: median([r[k] for r in ok]) for k in KEYS}
        m["bound"] = m["requests"] * rtt / 1000 / connections(tool)
        m["failed"] = len(rs) - len(ok)
        results[tool] = m
    v = results.get("vornak")
    for tool in tools:
        m = results.get(tool)
        if not m:
            continue
        ratio = v["wall"] / m["wall"] if v and tool != "vornak" else None
        print(f"{tool:<9} {fmt(m['wall']):>7} {m['requests']:>8.0f} {m['pictures']:>8.0f} "
              f"{m['opened']:>6.0f} {m['peak']:>5.0f} {m['handshakes']:>6.1f} "
              f"{connections(tool):>3} {percent(m['under']):>7} {fmt(m['mean'], 1):>5} "
              f"{count(m['wasted']):>6} {fmt(m['bound']):>8} "
              f"{fmt(m['wall'] / m['bound'] if m['bound'] else None):>10} {fmt(ratio):>11}")
        if m["failed"]:
            print(f"{'':<9} ({m['failed']} of its runs failed and are left out)")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", help="the directory of the runs (SHAPE/RTT/TOOL.N)")
    ap.add_argument("--shapes", default="tree")
    ap.add_argument("--rtts")
    ap.add_argument("--tools")
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--site", default="")
    ap.add_argument("--warning", default="")
    ap.add_argument("--run", help="one run's directory: print its figures on one line")
    ap.add_argument("--rtt", type=int)
    ap.add_argument("--tool")
    ap.add_argument("--base", help="the directory of the shape's runs at this round trip")
    a = ap.parse_args()
    if a.run:
        one_run(a)
        return
    if a.warning:
        print(f"WARNING: {a.warning}")
    print(a.site.strip())
    print("Tools: " + ", ".join(f"{t} ({note(t)})" for t in a.tools.split()))
    print("conns: connections the tool opened; peak: the most open at once (a closed one lingers")
    print("half a round trip); waits: round trips that requests spent waiting for a handshake (none")
    print("on a connection opened a round trip ahead); N: the requests the tool keeps in flight;")
    print("under N: the share of round trips with fewer than N requests on the wire; mean: the")
    print(f"requests on the wire on average; wasted: requests beyond the distinct ones {BASE_TOOL}")
    print("makes, repeats included (run.sh --help); bound: requests x round trip / N, what the link")
    print("alone costs; Vornak/tool: the ratio of wall times. pictures count movies too.")
    print()
    for shape in a.shapes.split():
        for rtt in a.rtts.split():
            table(a.work, shape, int(rtt), a.tools.split(), a.runs)


if __name__ == "__main__":
    main()
