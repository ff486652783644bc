#!/usr/bin/env python3
"""Tables for bench/crawl/run.sh: the medians of each tool's runs, Vornak's ratios to each peer,
the targets, and the pictures Vornak and wget disagree on."""

import argparse
import os
import re
import statistics

PEER_NOTES = {
    "wget": "wget -r, no keep-alive",
    "wget-ka": "wget -r, keep-alive",
    "wget2": "wget2 -r, 1 thread",
    "httrack": "httrack, 1 connection",
    "vornak": "vornak crawl",
    "vornak-probe": "vornak --max-size 999999",
    "vornak-thorough": "vornak crawl --thorough",
    "vornak-recorded": "vornak crawl --skip-known",
    "vornak-unrecorded": "vornak crawl, no collection",
}


def comparable(name):
    """A picture's name as Vornak would save it: wget saves "beach party.jpg" under its
    decoded name, Vornak asks for beach%20party.jpg and keeps only letters, digits, "_" and
    "." of it. Compared in that form, the same picture has the same name."""
    return re.sub(r"[^A-Za-z0-9_.]", "", name.replace(" ", "%20"))


def read_time(path):
    """Wall seconds, user+system seconds, peak resident kB from the lines of /usr/bin/time -v
    that Measure.cpp writes."""
    wall = cpu = rss = None
    user = system = 0.0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("Elapsed (wall clock) time"):
                parts = [float(p) for p in line.rsplit(" ", 1)[1].split(":")]
                wall = 0.0
                for p in parts:
                    wall = wall * 60 + p
            elif line.startswith("User time (seconds):"):
                user = float(line.split(":")[1])
            elif line.startswith("System time (seconds):"):
                system = float(line.split(":")[1])
            elif line.startswith("Maximum resident set size (kbytes):"):
                rss = int(line.split(":")[1])
    cpu = user + system
    return wall, cpu, rss


def read_run(run_dir):
    if os.path.exists(os.path.join(run_dir, "failed")):
        with open(os.path.join(run_dir, "failed")) as f:
            return {"failed": f.read().strip()}
    wall, cpu, rss = read_time(os.path.join(run_dir, "time.txt"))
    with open(os.path.join(run_dir, "requests")) as f:
        requests = int(f.read().strip() or 0)
    with open(os.path.join(run_dir, "pictures.txt")) as f:
        pictures = [line.rstrip("\n") for line in f if line.strip()]
    with open(os.path.join(run_dir, "rc")) as f:
        rc = int(f.read().strip())
    return {"wall": wall, "cpu": cpu, "rss": rss, "requests": requests, "pictures": pictures, "rc": rc}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def per_ms(seconds, requests):
    """Milliseconds a request."""
    return seconds * 1000 / requests if seconds is not None and requests else None


def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, int) or float(value).is_integer() and digits == 0:
        return str(int(value))
    return f"{value:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True, help="the directory of the runs (TOOL.N)")
    ap.add_argument("--tools", required=True)
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--depth", required=True)
    ap.add_argument("--peer-depth", required=True)
    ap.add_argument("--site", default="")
    a = ap.parse_args()
    tools = a.tools.split()

    results = {}
    for tool in tools:
        by_round = {}
        for r in range(1, a.runs + 1):
            d = os.path.join(a.work, f"{tool}.{r}")
            if os.path.isdir(d):
                by_round[r] = read_run(d)
        runs = list(by_round.values())
        ok = [r for r in runs if "failed" not in r]
        results[tool] = {
            "runs": runs,
            "ok": ok,
            "rounds": {r: run for r, run in by_round.items() if "failed" not in run},
            "wall": median([r["wall"] for r in ok]),
            "cpu": median([r["cpu"] for r in ok]),
            "rss": median([r["rss"] for r in ok]),
            "requests": median([r["requests"] for r in ok]),
            "pictures": median([len(r["pictures"]) for r in ok]),
        }

    print(a.site.strip())
    print(f"Vornak at --depth {a.depth}; peers at recursion depth {a.peer_depth}; median of up to {a.runs} runs "
          "(the runs column says how many).")
    print()
    print(f"{'tool':<12} {'what':<24} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'requests':>9} {'pictures':>9} "
          f"{'wall ms/req':>12} {'cpu ms/req':>11} {'runs':>5}")
    for tool in tools:
        r = results[tool]
        if not r["ok"]:
            print(f"{tool:<12} {PEER_NOTES.get(tool, ''):<24} FAILED: {r['runs'][0].get('failed', '')}")
            continue
        rss = r["rss"] / 1024 if r["rss"] is not None else None
        print(f"{tool:<12} {PEER_NOTES.get(tool, ''):<24} {fmt(r['wall']):>8} {fmt(r['cpu']):>8} {fmt(rss, 1):>8} "
              f"{fmt(r['requests'], 0):>9} {fmt(r['pictures'], 0):>9} {fmt(per_ms(r['wall'], r['requests']), 3):>12} "
              f"{fmt(per_ms(r['cpu'], r['requests']), 3):>11} {len(r['ok']):>5}")
        bad = [x for x in r["runs"] if "failed" in x or x.get("rc") not in (0, 8)]
        if bad:
            print(f"{'':<12} (runs with an unexpected exit status: {len(bad)})")
    print()

    v = results.get("vornak")
    if v is None or not v["ok"]:
        why = v["runs"][0].get("failed", "") if v else "not among the tools"
        print(f"Vornak did not complete a run ({why}); no ratios.")
        return

    def ratio(x, y):
        return x / y if x is not None and y not in (None, 0) else None

    def per_request(r, key):
        return r[key] / r["requests"] if r[key] is not None and r["requests"] else None

    def paired(p, key):
        """The median over rounds of Vornak's figure a request over the peer's in the same
        round: the two ran one after the other, so a change in the host's load between rounds
        (this is a shared virtual machine) weighs on both sides of each ratio alike."""
        ratios = []
        for r, vr in v["rounds"].items():
            pr = p["rounds"].get(r)
            if pr and vr[key] is not None and pr[key] and vr["requests"] and pr["requests"]:
                ratios.append((vr[key] / vr["requests"]) / (pr[key] / pr["requests"]))
        return median(ratios)

    print("Per request: a tool's time divided by its number of requests, so that tools that make a")
    print("few more or fewer requests compare fairly (with --same-work all of them read the same")
    print("pages and pictures). \"of medians\": the ratio of the medians above; \"paired\": the median")
    print("of the ratios of runs made one after the other (the targets use these).")
    print(f"{'Vornak / peer':<14} {'wall/req':>9} {'cpu/req':>8} {'wall/req':>9} {'cpu/req':>8} {'memory':>7} "
          f"{'requests':>9} {'pictures':>9}")
    print(f"{'':<14} {'of medians':>18} {'paired':>18}")
    for tool in tools:
        if tool == "vornak" or not results[tool]["ok"]:
            continue
        p = results[tool]
        print(f"{tool:<14} {fmt(ratio(per_request(v, 'wall'), per_request(p, 'wall'))):>9} "
              f"{fmt(ratio(per_request(v, 'cpu'), per_request(p, 'cpu'))):>8} "
              f"{fmt(paired(p, 'wall')):>9} {fmt(paired(p, 'cpu')):>8} "
              f"{fmt(ratio(v['rss'], p['rss'])):>7} {fmt(ratio(v['requests'], p['requests'])):>9} "
              f"{fmt(ratio(v['pictures'], p['pictures'])):>9}")
    print()

    w = results.get("wget")
    if w and w["ok"]:
        checks = [
            ("wall time a request at most 0.7x wget's", paired(w, "wall"), 0.7),
            ("CPU time a request at most 0.8x wget's", paired(w, "cpu"), 0.8),
            ("peak memory at most 1.5x wget's", ratio(v["rss"], w["rss"]), 1.5),
        ]
        w2 = results.get("wget2")
        if w2 and w2["ok"]:
            checks.append(("wall time a request below wget2's", paired(w2, "wall"), 1.0))
        print("Targets (paired ratios; memory: of the medians):")
        for name, value, bound in checks:
            verdict = "met" if value is not None and value <= bound else "MISSED"
            print(f"  {name:<44} ratio {fmt(value)} (bound {bound}): {verdict}")
        print()

        for variant in ("vornak", "vornak-thorough"):
            vv = results.get(variant)
            if vv and vv["ok"]:
                compare_pictures(variant, vv, w, a.work)


def compare_pictures(variant, v, w, work):
    vset = set(comparable(n) for n in v["ok"][0]["pictures"])
    wset = set(comparable(n) for n in w["ok"][0]["pictures"])
    only_v = sorted(vset - wset)
    only_w = sorted(wset - vset)
    print(f"Pictures, {variant} beside wget (first complete run of each): {len(vset & wset)} "
          f"saved by both, {len(only_v)} only by {variant}, {len(only_w)} only by wget.")
    for label, names in ((f"only {variant}", only_v), ("only wget", only_w)):
        if names:
            shown = names[:40]
            more = f" ... and {len(names) - 40} more (all in {variant}-picture-differences.txt)" if len(names) > 40 else ""
            print(f"  {label}: " + ", ".join(shown) + more)
    dup = len(v["ok"][0]["pictures"]) - len(vset)
    if dup:
        print(f"  ({dup} names saved more than once by {variant})")
    print()
    diff_path = os.path.join(work, f"{variant}-picture-differences.txt")
    with open(diff_path, "w") as f:
        for n in only_v:
            f.write(f"{variant}-only {n}\n")
        for n in only_w:
            f.write(f"wget-only {n}\n")


if __name__ == "__main__":
    main()
