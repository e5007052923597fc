#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The verdict on clients' rounds while a mirror was copied, from the
servers' logs:

    rounds.py --agents FILE --etags FILE --mirror LOG --origin LOG --trees OLD NEW ROUNDS...

Each ROUNDS file is one client's: "NAME ROUND START END UPDATE DOWNLOAD" a
line (times in seconds, the two steps' exit statuses), its steps' output in
ROUNDS.N.update and ROUNDS.N.download. --agents gives each client's user
agent ("NAME<TAB>AGENT"), --etags the ETag of each file whose content
changes in the old state and the new ("PATH ETAG old|new"), --trees the
folders of the two states. A log line is "TIME STATUS METHOD PATH ETAG
"AGENT"", as CI's nginx writes it.

A round's reads of those files, in time order, tell which state it saw.
Seeing old then new is a round that the switch fell into: the client read
one file of a pair before it and the other after, which no order of copying
can prevent; that one round may fail, or go on from the origin. Anything
else is a fault: a failed step or a request to the origin in any other
round, an answer from the mirror but 200 or 304 for a file that either
state holds (zypper asks for files that neither has), a file of neither
state, new then old, two such rounds, or a client that did not see both
states. Prints what each client saw and, where it reads two such files
(apt without by-hash: InRelease, then Packages; dnf and zypper: repomd.xml
and its signature), the time between them, which a switch can fall into;
exits 1 on a fault.
"""

import argparse
import os
import statistics
import sys


def read_log(path, server):
    requests = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            head, _, agent = line.partition(' "')
            time, status, method, uri, etag = head.split()
            requests.append({"time": float(time), "status": int(status), "method": method, "uri": uri,
                             "etag": etag.replace("\\x22", '"'), "agent": agent.rstrip().rstrip('"'),
                             "server": server})
    return requests


def is_of(sent, agent):
    """A request is the client's when its user agent is AGENT, or starts with it and a space."""
    return sent == agent or sent.startswith(agent + " ")


def first_error(path):
    """The step's first error line: apt's E:, dnf's Error:, else any that says error."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f]
    except OSError:
        return "(no output)"
    for test in (lambda l: l.startswith(("E: ", "Error: ")), lambda l: "error" in l.lower() or l.startswith("Err:")):
        for line in lines:
            if test(line):
                return line[:160]
    return "(no message)"


def held(trees, uri):
    return any(os.path.exists(os.path.join(tree, uri.lstrip("/"))) for tree in trees)


def client_verdict(name, agent, rounds_path, requests, etags, trees, faults):
    rounds = []
    with open(rounds_path, encoding="utf-8") as f:
        for line in f:
            _, n, start, end, update, download = line.split()
            rounds.append((int(n), float(start), float(end), int(update), int(download)))
    seen = {"old": 0, "new": 0, "both": 0}
    gaps = []
    split = []
    for n, start, end, update, download in rounds:
        mine = sorted((r for r in requests if is_of(r["agent"], agent) and start <= r["time"] <= end),
                      key=lambda r: r["time"])
        reads = [r for r in mine if r["uri"] in etags]
        states = []
        for r in reads:
            state = etags[r["uri"]].get(r["etag"])
            if r["server"] == "mirror" and state is None and r["status"] in (200, 304):
                faults.append(f"{name}, round {n}: the mirror served {r['uri']} of neither state ({r['etag']})")
            states.append(state)
        for r in mine:
            if r["server"] == "mirror" and r["status"] not in (200, 304) and held(trees, r["uri"]):
                faults.append(f"{name}, round {n}: the mirror answered {r['status']} for {r['uri']}")
        fetched = [r for r in reads if r["method"] == "GET"]
        pair = [r for r in fetched if r["uri"] != fetched[0]["uri"]] if fetched else []
        if pair:
            gaps.append(pair[0]["time"] - fetched[0]["time"])
        known = [s for s in states if s]
        if "new" in known and "old" in known[known.index("new"):]:
            faults.append(f"{name}, round {n}: read the new state, then the old")
        straddled = "old" in known and "new" in known
        if straddled:
            seen["both"] += 1
            steps = ", then ".join(
                f"{r['uri'].rsplit('/', 1)[-1]} ({s}, {r['server']}, +{r['time'] - reads[0]['time']:.3f} s)"
                for r, s in zip(reads, states))
            outcome = "both steps worked"
            if update or download:
                outcome = "failed: " + first_error(f"{rounds_path}.{n}.{'update' if update else 'download'}")
            split.append(f"{name}, round {n}: the switch fell between its reads: {steps}; {outcome}")
        elif known:
            seen[known[0]] += 1
        if not straddled:
            if update or download:
                step = "update" if update else "download"
                faults.append(f"{name}, round {n}: its {step} failed: {first_error(f'{rounds_path}.{n}.{step}')}")
            for r in mine:
                if r["server"] == "origin":
                    faults.append(f"{name}, round {n}: asked the origin for {r['uri']}")
    if len(split) > 1:
        faults.append(f"{name}: {len(split)} rounds saw the switch, which happened once")
    if not (seen["old"] or seen["both"]) or not (seen["new"] or seen["both"]):
        faults.append(f"{name}: did not see both states ({seen})")
    failed = sum(1 for r in rounds if r[3] or r[4])
    gap = "one index file read"
    if gaps:
        gap = f"its two index files read {statistics.median(gaps):.3f} s apart ({min(gaps):.3f}-{max(gaps):.3f})"
    print(f"{name}: {len(rounds)} rounds, {seen['old']} of the old state, {seen['new']} of the new, "
          f"{seen['both']} of both; {failed} failed; {gap}")
    for line in split:
        print("  " + line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agents", required=True)
    parser.add_argument("--etags", required=True)
    parser.add_argument("--mirror", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--trees", nargs=2, required=True)
    parser.add_argument("rounds", nargs="+")
    args = parser.parse_args()
    agents = {}
    with open(args.agents, encoding="utf-8") as f:
        for line in f:
            name, agent = line.rstrip("\n").split("\t")
            agents[name] = agent
    etags = {}
    with open(args.etags, encoding="utf-8") as f:
        for line in f:
            uri, etag, state = line.split()
            etags.setdefault(uri, {})[etag] = state
    requests = read_log(args.mirror, "mirror") + read_log(args.origin, "origin")
    faults = []
    for path in args.rounds:
        name = path.rsplit("/", 1)[-1]
        client_verdict(name, agents[name], path, requests, etags, args.trees, faults)
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
