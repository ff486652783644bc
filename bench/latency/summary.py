#!/usr/bin/env python3
"""Tables for bench/latency/run.sh: for each round trip, the medians of each tool's runs, the
lower bound the link sets on its crawl, and Vornak's ratio to each peer."""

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


def read_run(d):
    if os.path.exists(os.path.join(d, "failed")):
        with open(os.path.join(d, "failed")) as f:
            return {"failed": f.read().strip()}
    wall, _, _ = read_time(os.path.join(d, "time.txt"))
    opened = read_lines(os.path.join(d, "connections"))
    return {
        "wall": wall,
        "requests": int(read_lines(os.path.join(d, "requests"))[0]),
        "pictures": len(read_lines(os.path.join(d, "pictures.txt"))),
        "opened": int(opened[0]),
        "peak": int(opened[1]),
        "handshakes": float(opened[2]),
    }


def median(values):
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def table(work, rtt, tools, runs):
    print(f"Round trip {rtt} ms (each connection's first request waits one more): median of {runs} runs")
    print(f"{'tool':<9} {'what':<24} {'wall s':>7} {'requests':>8} {'pictures':>8} {'conns':>6} "
          f"{'peak':>5} {'waits':>6} {'in flight':>9} {'bound s':>8} {'wall/bound':>10} {'Vornak/tool':>11}")
    results = {}
    for tool in tools:
        rs = [read_run(os.path.join(work, str(rtt), f"{tool}.{r}")) for r in range(1, runs + 1)
              if os.path.isdir(os.path.join(work, str(rtt), f"{tool}.{r}"))]
        ok = [r for r in rs if "failed" not in r]
        if not ok:
            why = rs[0]["failed"] if rs else "not run"
            print(f"{tool:<9} {note(tool):<24} FAILED: {why}")
            continue
        m = {k: median([r[k] for r in ok]) for k in ("wall", "requests", "pictures", "opened", "peak", "handshakes")}
        m["bound"] = m["requests"] * rtt / 1000 / connections(tool)
        m["failed"] = len(rs) - len(ok)
        results[tool] = m
    v = results.get("vornak")
    for tool in tools:
        m = results.get(tool)
        if not m:
            continue
        ratio = v["wall"] / m["wall"] if v and tool != "vornak" else None
        print(f"{tool:<9} {note(tool):<24} {fmt(m['wall']):>7} {m['requests']:>8.0f} {m['pictures']:>8.0f} "
              f"{m['opened']:>6.0f} {m['peak']:>5.0f} {m['handshakes']:>6.1f} {connections(tool):>9} {fmt(m['bound']):>8} "
              f"{fmt(m['wall'] / m['bound'] if m['bound'] else None):>10} {fmt(ratio):>11}")
        if m["failed"]:
            print(f"{'':<9} ({m['failed']} of its runs failed and are left out)")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True, help="the directory of the runs (RTT/TOOL.N)")
    ap.add_argument("--rtts", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--site", default="")
    ap.add_argument("--warning", default="")
    a = ap.parse_args()
    if a.warning:
        print(f"WARNING: {a.warning}")
    print(a.site.strip())
    print("conns: connections the tool opened; peak: the most open at once (a closed one lingers")
    print("half a round trip); waits: round trips that requests spent waiting for a handshake (none")
    print("on a connection opened a round trip ahead); in flight: the requests the tool has out at")
    print("once; bound: requests x round trip / in flight, what the link alone costs; Vornak/tool:")
    print("the ratio of wall times.")
    print()
    for rtt in a.rtts.split():
        table(a.work, int(rtt), a.tools.split(), a.runs)


if __name__ == "__main__":
    main()
