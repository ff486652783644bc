#!/usr/bin/env python3
"""Figures for bench/latency/run.sh. With --run: one run's figures on one line (requests,
connections, the round trips with fewer requests on the wire than the tool keeps in flight,
wasted requests, pictures, peak memory). Otherwise: for each shape and round trip, the medians
of each tool's runs, the lower bound the link sets on its crawl, and Vornak's ratios to each
peer. With --opaque (the runs went over TLS, the forwarder saw no requests) the request-level
figures are "-", and nginx's log gives the protocol and the connections that carried requests.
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
    "wget2-h1": "wget2 --no-http2",
}

BASE_TOOL = "vornak-1"  # the one-at-a-time crawl: wasted requests are counted against its own


def note(tool):
    if tool in NOTES:
        return NOTES[tool]
    if tool.startswith("vornak-"):
        return f"vornak --connections {tool[7:]}"
    if tool.startswith("wget2-"):
        return f"wget2 --max-threads={tool[6:]}"
    return NOTES.get(tool, "")


WGET2_THREADS = 5
WGET2_STREAMS = 30  # wget2's --http2-request-window: the streams it keeps on each connection


def connections(tool, https=False):
    """The most requests a tool has in flight at once: Vornak's requests at once per site (6 by
    default; over HTTP/2 they bound the streams of its one connection), one for wget, wget2's
    threads (over HTTP/2 a connection each with up to 30 streams; wget2-h1 stays on
    HTTP/1.1)."""
    if tool == "vornak":
        return 6
    threads = None
    if tool in ("wget2", "wget2-h1"):
        threads = WGET2_THREADS
    elif tool.startswith("wget2-"):
        threads = int(tool[len("wget2-"):])
    if threads is not None:
        return threads * WGET2_STREAMS if https and tool != "wget2-h1" else threads
    if tool.startswith("vornak-"):
        return int(tool[len("vornak-"):])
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


PROTOCOLS = {"HTTP/2.0": "h2", "HTTP/1.1": "h1", "HTTP/1.0": "h1.0"}


def read_served(path):
    """nginx's log of a run (bench/lib/static-nginx.sh's format): the protocol the requests
    were served over, the connections that carried them, and how many of those began with a
    full TLS handshake (None without TLS). None for a run without the log."""
    if not os.path.exists(path):
        return None
    protocols, conns, full, times = set(), set(), set(), []
    tls = False
    with open(path, errors="replace") as f:
        for line in f:
            words = line.rsplit(None, 5)
            if len(words) < 6:
                continue
            _, conn, protocol, _, reused, logged = words
            times.append(float(logged))
            protocols.add(protocol)
            conns.add(conn)
            reused = reused.strip('"')
            tls = tls or reused in ("r", ".")
            if reused == ".":
                full.add(conn)
    if len(protocols) == 1:
        proto = PROTOCOLS.get(next(iter(protocols)), next(iter(protocols)))
    else:
        proto = "mixed" if protocols else "-"
    span = max(times) - min(times) if times else None
    return {"proto": proto, "served": len(conns), "full": len(full) if tls else None,
            "span": span}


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


def per_round_trip(requests, span, rtt):
    """Requests nginx served per round trip, from its first request to its last (one round
    trip more, so that a burst is not divided by nothing): over TLS, where the forwarder sees
    no requests, about the mean on the wire when an answer takes about one round trip."""
    if span is None or not requests or rtt <= 0:
        return None
    return requests * rtt / 1000 / (span + rtt / 1000)


def read_run(d, tool, base, opaque, rtt):
    """One run's figures; with `opaque` the forwarder saw no requests, and the figures made
    from them are None."""
    if os.path.exists(os.path.join(d, "failed")):
        with open(os.path.join(d, "failed")) as f:
            return {"failed": f.read().strip()}
    wall, _, rss = read_time(os.path.join(d, "time.txt"))
    opened = read_lines(os.path.join(d, "connections"))
    requests = [] if opaque else read_requests(os.path.join(d, "proxy.log"))
    under, mean = wire_share(requests, connections(tool, opaque))
    served = read_served(os.path.join(d, "nginx.log")) or {"proto": "-", "served": None,
                                                           "full": None, "span": None}
    served_requests = int(read_lines(os.path.join(d, "requests"))[0])
    return {
        "per_rt": per_round_trip(served_requests, served["span"], rtt),
        "wall": wall,
        "mb": rss / 1024 if rss is not None else None,
        "proto": served["proto"],
        "served": served["served"],
        "full": served["full"],
        "requests": served_requests,
        "pictures": len(read_lines(os.path.join(d, "pictures.txt"))),
        "opened": int(opened[0]),
        "peak": int(opened[1]),
        "handshakes": float(opened[2]),
        "under": under,
        "mean": mean,
        "wasted": None if opaque else wasted(requests, base),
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
    m = read_run(a.run, a.tool, base_requests(a.base, a.runs), a.opaque, a.rtt)
    if "failed" in m:
        print(f"FAILED: {m['failed']}")
        return
    n = connections(a.tool, a.opaque)
    served = ""
    if a.opaque:
        served = (f" ({m['proto']} on {count(m['served'])} of them, "
                  f"{count(m['full'])} full TLS handshakes, {fmt(m['per_rt'], 1)} requests a "
                  f"round trip)")
    print(f"{m['requests']} requests, {m['opened']} connections{served} (at most {m['peak']} at "
          f"once), {percent(m['under'])} of round trips under {n} on the wire (mean "
          f"{fmt(m['mean'], 1)}), {count(m['wasted'])} wasted, {m['pictures']} pictures, "
          f"{fmt(m['mb'], 1)} MB")


KEYS = ("wall", "requests", "pictures", "opened", "peak", "handshakes", "under", "mean", "wasted",
        "mb", "served", "full", "per_rt")


def most_common(values):
    return max(set(values), key=values.count) if values else "-"


def ratio(a, b):
    return a / b if a is not None and b else None


def shape_levels(work, shape):
    """How many link hops from the start page each page, picture and movie the crawl takes lies
    (the shape's site.txt: pages down to its depth, pictures and movies one hop further); None
    when the shape's site is not at hand."""
    site = os.path.join(work, "..", "sites", shape)
    try:
        with open(os.path.join(site, "depth")) as f:
            depth = int(f.read())
        with open(os.path.join(site, "site.txt")) as f:
            lines = f.read().splitlines()
    except (OSError, ValueError):
        return None
    levels = []
    for line in lines:
        kind, level = line.split()[:2]
        if int(level) <= (depth if kind == "page" else depth + 1):
            levels.append(int(level))
    return sorted(levels) or None


def ideal(levels, requests, n, rtt, handshakes=1):
    """The shortest crawl the link allows with n requests in flight, a tighter lower bound than
    requests x round trip / n: each request costs a round trip and the first connection's
    handshake `handshakes` more (TCP's, and TLS's over https), and nothing can be asked before the page that names it could have come:
    an item L link hops from the start page no sooner than L round trips after the handshake.
    Every item is taken as early as its hops allow, together, which no crawl can do better than
    (for unit requests with such earliest starts, taking them in that order on the first free
    connection is the shortest schedule). Requests beyond the site's items (a relocation's second
    hop) count as one hop after the shallowest picture; with fewer requests than items, the
    deepest are left out."""
    if not levels or not requests:
        return None
    starts = [level + handshakes for level in levels]  # in round trips: the handshake, a hop each
    extra = int(requests) - len(starts)
    if extra > 0:
        starts += [min(level for level in levels if level > 0) + handshakes + 1] * extra
    starts = sorted(starts)[:int(requests)]
    free = [0] * n  # when each of the n slots is free again
    end = 0
    for start in starts:
        slot = min(range(n), key=free.__getitem__)
        free[slot] = max(free[slot], start) + 1
        end = max(end, free[slot])
    return end * rtt / 1000


# The shape whose start page shows a picture on a host that holds its connection for --hold
# seconds and closes it without an answer (bench/latency/silent_host.py): no crawl of it ends
# before that picture's request does, which begins once the start page has come.
SILENT_SHAPE = "dead-offsite"


def table(work, shape, rtt, tools, runs, opaque, hold=0):
    print(f"{shape}, round trip {rtt} ms (each connection's first request waits one more): "
          f"median of {runs} runs")
    served_head = f" {'proto':>5} {'served':>6} {'full':>4} {'per rt':>6}" if opaque else ""
    print(f"{'tool':<9} {'wall s':>7} {'requests':>8} {'pictures':>8}{served_head} {'conns':>6} "
          f"{'peak':>5} {'waits':>6} {'N':>3} {'under N':>7} {'mean':>5} {'wasted':>6} "
          f"{'bound s':>8} {'wall/bound':>10} {'ideal s':>8} {'wall/ideal':>10} {'MB':>6} "
          f"{'Vornak/tool':>11} {'V/t MB':>6}")
    base_dir = os.path.join(work, shape, str(rtt))
    base = None if opaque else base_requests(base_dir, runs)
    levels = shape_levels(work, shape)
    results = {}
    for tool in tools:
        rs = [read_run(os.path.join(base_dir, f"{tool}.{r}"), tool, base, opaque, rtt)
              for r in range(1, runs + 1) if os.path.isdir(os.path.join(base_dir, f"{tool}.{r}"))]
        ok = [r for r in rs if "failed" not in r]
        if not ok:
            why = rs[0]["failed"] if rs else "not run"
            print(f"{tool:<9} FAILED: {why}")
            continue
        m = {k: median([r[k] for r in ok]) for k in KEYS}
        m["proto"] = most_common([r["proto"] for r in ok])
        m["bound"] = m["requests"] * rtt / 1000 / connections(tool, opaque)
        handshakes = 2 if opaque else 1
        m["ideal"] = ideal(levels, m["requests"], connections(tool, opaque), rtt, handshakes)
        if shape == SILENT_SHAPE and hold and m["ideal"] is not None:
            m["ideal"] = max(m["ideal"], (handshakes + 1) * rtt / 1000 + hold)
        m["failed"] = len(rs) - len(ok)
        results[tool] = m
    v = results.get("vornak")
    for tool in tools:
        m = results.get(tool)
        if not m:
            continue
        peer = v and tool != "vornak"
        served = (f" {m['proto']:>5} {count(m['served']):>6} {count(m['full']):>4} "
                  f"{fmt(m['per_rt'], 1):>6}" if opaque else "")
        print(f"{tool:<9} {fmt(m['wall']):>7} {m['requests']:>8.0f} {m['pictures']:>8.0f}{served} "
              f"{m['opened']:>6.0f} {m['peak']:>5.0f} {m['handshakes']:>6.1f} "
              f"{connections(tool, opaque):>3} {percent(m['under']):>7} {fmt(m['mean'], 1):>5} "
              f"{count(m['wasted']):>6} {fmt(m['bound']):>8} "
              f"{fmt(ratio(m['wall'], m['bound'])):>10} {fmt(m['ideal']):>8} "
              f"{fmt(ratio(m['wall'], m['ideal'])):>10} {fmt(m['mb'], 1):>6} "
              f"{fmt(ratio(v['wall'], m['wall']) if peer else None):>11} "
              f"{fmt(ratio(v['mb'], m['mb']) if peer else None):>6}")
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
    ap.add_argument("--hold", type=float, default=0,
                    help="how long dead-offsite's silent host holds a connection, in seconds")
    ap.add_argument("--warning", default="")
    ap.add_argument("--run", help="one run's directory: print its figures on one line")
    ap.add_argument("--rtt", type=int)
    ap.add_argument("--tool")
    ap.add_argument("--base", help="the directory of the shape's runs at this round trip")
    ap.add_argument("--opaque", action="store_true",
                    help="the runs went over TLS: the forwarder's log has no requests")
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
    print("alone costs; ideal: the same with the first handshake and each item's hops from the start")
    print("page counted (nothing is asked before the page naming it could have come), the shortest")
    print("crawl the link allows; MB: peak resident memory; Vornak/tool and V/t MB: the ratios of wall times")
    print("and of peak memory. pictures count movies too.")
    if a.opaque:
        print("Over TLS (HTTP/2 where offered): the forwarder sees no requests, so under N, mean and")
        print("wasted are \"-\"; from nginx's log: proto, the protocol of the requests (h2, h1); served,")
        print("the connections that carried requests; full, those that began with a full TLS handshake;")
        print("per rt: requests served per round trip from the first to the last, about the mean on the")
        print("wire. N over HTTP/2: Vornak's requests at once (its streams), wget2's threads x 30 streams.")
    print()
    for shape in a.shapes.split():
        for rtt in a.rtts.split():
            table(a.work, shape, int(rtt), a.tools.split(), a.runs, a.opaque, a.hold)


if __name__ == "__main__":
    main()
