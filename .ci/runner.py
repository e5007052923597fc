#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""CI's runner: the fixtures (.ci/fixtures/*.bash) and the files of checks
(.ci/checks/*.bash) as one graph, run side by side.

    runner.py [--keep DIR] [--jobs N] [PATTERN...]   run them (all, or the checks
                                                      PATTERN names, with what they need)
    runner.py --list                                  the checks, and what each needs

Each file declares, when run with "describe", the fixtures it needs, its
network (its own, or the machine's), its weight (cores) and its
checks; with "run", it runs them (.ci/lib/check.bash). Each runs in a PID
and a mount namespace of its own, and a network namespace of its own unless
it asks for the machine's, so that whatever it started or mounted ends with
it however it ends. A fixture is made once per run (or kept from the run
before, with --keep) into a folder of its own, with an env file that the
files that need it source. A PATTERN is a check's name, a file's name or a
shell pattern of either. Each check's output is printed whole when it ends;
the summary gives each check's start, time and result, and the last line
says how many passed and failed. SIGINT or SIGTERM ends every file at once
and the run with 130 or 143.
"""
import argparse
import fcntl
import fnmatch
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CI = os.path.join(TOP, ".ci")


# A file that runs alone, with nothing beside it.
ALONE = 1 << 20
# The cores this run may use (taskset's, a container's), not the machine's.
CORES = len(os.sched_getaffinity(0)) or 2


class Unit:
    """A file of .ci/fixtures or .ci/checks, as it describes itself."""

    def __init__(self, kind, path):
        self.kind, self.path = kind, path
        self.name = os.path.basename(path)[: -len(".bash")]
        self.needs, self.checks, self.after = [], [], {}
        self.net, self.weight = "private", 1
        out = subprocess.run(["bash", path, "describe"], cwd=TOP, capture_output=True, text=True,
                             env=dict(os.environ, CI_WORK="/nonexistent"))
        if out.returncode != 0:
            sys.exit(f"runner: {path} describe: {out.stderr.strip()}")
        for line in out.stdout.splitlines():
            word, *rest = line.split("\t")
            if word == "needs":
                self.needs += rest
            elif word == "net":
                self.net = rest[0]
            elif word == "weight":
                self.weight = {"cores": CORES, "all": ALONE}.get(rest[0]) or int(rest[0])
            elif word == "check":
                self.checks.append(rest[0])
                self.after[rest[0]] = rest[1:]
        if kind == "fixture" and not self.checks:
            sys.exit(f"runner: the fixture {path} declares no check")


def units():
    found = {}
    for kind, folder in (("fixture", "fixtures"), ("checks", "checks")):
        for entry in sorted(os.listdir(os.path.join(CI, folder))):
            if entry.endswith(".bash"):
                unit = Unit(kind, os.path.join(CI, folder, entry))
                if unit.name in found:
                    sys.exit(f"runner: two files are named {unit.name}")
                found[unit.name] = unit
    for unit in found.values():
        for need in unit.needs:
            if need not in found or found[need].kind != "fixture":
                sys.exit(f"runner: {unit.path} needs {need}, which is no fixture")
    return found


def closure(all_units, names):
    """The units NAMES, and the fixtures they need, each before those that need it."""
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        for need in all_units[name].needs:
            visit(need)
        order.append(name)

    for name in names:
        visit(name)
    return order


def selected(all_units, patterns):
    """Which checks of which units the patterns name: {unit: set of checks}."""
    chosen = {}
    for unit in all_units.values():
        for check in unit.checks:
            if not patterns or any(fnmatch.fnmatchcase(check, p) or fnmatch.fnmatchcase(unit.name, p) for p in patterns):
                chosen.setdefault(unit.name, set()).add(check)
    unmatched = [p for p in patterns if not any(
        fnmatch.fnmatchcase(c, p) or fnmatch.fnmatchcase(u.name, p) for u in all_units.values() for c in u.checks)]
    if unmatched:
        sys.exit("runner: no check is named " + ", ".join(repr(p) for p in unmatched) + " (see .ci/run --list)")
    return chosen


def memory_gib():
    with open("/proc/meminfo", encoding="ascii") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) // (1024 * 1024)
    return 4


class Job:
    def __init__(self, unit, proc, results, log):
        self.unit, self.proc, self.results, self.log = unit, proc, results, log
        self.offset = 0
        self.running = None  # (check, started, limit, log)
        self.ended = {}      # check -> (status, started, seconds)
        self.timed_out = None


class Runner:
    def __init__(self, args):
        self.args = args
        self.all = units()
        self.t0 = time.time()
        self.rows = []  # (start offset, seconds, result, check, why)
        self.failed_ends = []  # (check, the last lines of its log)
        self.removals = []  # the rm of each ended file's folder
        self.stop = None
        if args.installed is not None:
            # .ci/run installed what was missing before this began.
            self.rows.append((-args.installed, args.installed, "PASS", "install_missing", ""))

    def list(self):
        for unit in self.all.values():
            needs = " ".join(unit.needs) or "nothing"
            print(f"{unit.kind} {unit.name} (.ci/{'fixtures' if unit.kind == 'fixture' else 'checks'}/{unit.name}.bash;"
                  f" needs {needs}; network {unit.net}; weight {'alone' if unit.weight == ALONE else unit.weight})")
            for check in unit.checks:
                print(f"    {check}")
        return 0

    def run(self):
        chosen = selected(self.all, self.args.patterns)
        order = closure(self.all, list(chosen))
        if self.args.keep:
            top = os.path.abspath(self.args.keep)
            os.makedirs(top, exist_ok=True)
        else:
            top = tempfile.mkdtemp(prefix="to10-ci.")
        os.chmod(top, 0o755)  # apt's own user reads the repositories served from it
        self.top = top
        self.run_id = os.path.basename(top.rstrip("/"))
        for d in ("fixtures", "work", "logs"):
            os.makedirs(os.path.join(top, d), exist_ok=True)
        # Above 2: with standard input closed it would be 0, which each
        # file's /dev/null replaces.
        opened = os.open("/proc/self/ns/net", os.O_RDONLY)
        host_net = fcntl.fcntl(opened, fcntl.F_DUPFD, 10)
        os.close(opened)
        cores = CORES
        self.capacity = max(2, 2 * cores)
        self.memory = max(2, memory_gib() - 4)
        print(f"runner: {len(order)} files, {sum(len(chosen.get(u, ())) or 1 for u in order)} checks,"
              f" on {cores} cores ({self.capacity} slots) and {memory_gib()} GiB; in {top}", flush=True)
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            signal.signal(sig, lambda *_, s=status: setattr(self, "stop", s))
        pending, running, outcome = list(order), {}, {}
        try:
            while (pending or running) and self.stop is None:
                for name in list(pending):
                    unit = self.all[name]
                    failed = [n for n in unit.needs if outcome.get(n) is False]
                    if failed:
                        pending.remove(name)
                        outcome[name] = False
                        for check in self.wanted(unit, chosen):
                            self.row(time.time(), 0, "FAIL", check, f"not run: the fixture {', '.join(failed)} failed")
                        continue
                    if any(outcome.get(n) is not True for n in unit.needs):
                        continue
                    if unit.kind == "fixture" and os.path.exists(os.path.join(top, "fixtures", name, ".done")):
                        pending.remove(name)
                        outcome[name] = True
                        self.row(time.time(), 0, "KEPT", unit.checks[0], "")
                        continue
                    if not self.fits(unit, running):
                        continue
                    pending.remove(name)
                    running[name] = self.start(unit, chosen, host_net)
                for name, job in list(running.items()):
                    self.poll(job)
                    if job.proc.poll() is not None:
                        self.poll(job)
                        del running[name]
                        outcome[name] = self.finish(job, chosen)
                time.sleep(0.2)
        finally:
            for job in running.values():
                self.kill(job)
            for job in running.values():
                job.proc.wait()
                self.poll(job)
                self.finish(job, chosen, why=f"stopped by {'SIGINT' if self.stop == 130 else 'SIGTERM'}" if self.stop else None)
            self.cleanup()
        if self.stop is None:
            self.leftovers()
        return self.summary()

    def wanted(self, unit, chosen):
        return unit.checks if unit.kind == "fixture" else sorted(chosen.get(unit.name, ()), key=unit.checks.index)

    def fits(self, unit, running):
        if not running:
            return True
        used = sum(job.unit.weight for job in running.values())
        return unit.weight != ALONE and used + unit.weight <= self.capacity and len(running) < self.memory

    def start(self, unit, chosen, host_net):
        work = os.path.join(self.top, "work", unit.name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        os.chmod(work, 0o755)
        logs = os.path.join(self.top, "logs", unit.name)
        shutil.rmtree(logs, ignore_errors=True)
        os.makedirs(logs)
        results = os.path.join(logs, "results")
        select = os.path.join(logs, "select")
        with open(select, "w", encoding="utf-8") as f:
            f.write("".join(c + "\n" for c in self.wanted(unit, chosen)))
        env = dict(os.environ, CI_WORK=work, CI_FIXTURES=os.path.join(self.top, "fixtures"), CI_RESULTS=results,
                   CI_LOGS=logs, CI_SELECT=select, CI_HOST_NET=str(host_net), CI_RUN_ID=self.run_id, CI_UNIT=unit.name)
        if unit.kind == "fixture":
            out = os.path.join(self.top, "fixtures", unit.name)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            os.chmod(out, 0o755)
            env["CI_OUT"] = out
        command = ["unshare", "--pid", "--fork", "--kill-child", "--mount", "--propagation", "private", "--mount-proc"]
        if unit.net == "private":
            command.append("--net")
        command += ["--", "bash", unit.path, "run"]
        log = os.path.join(logs, "file.log")
        with open(log, "w", encoding="utf-8") as out_file:
            proc = subprocess.Popen(command, cwd=TOP, env=env, stdin=subprocess.DEVNULL, stdout=out_file,
                                    stderr=subprocess.STDOUT, pass_fds=(host_net,), start_new_session=True)
        return Job(unit, proc, results, log)

    def poll(self, job):
        try:
            with open(job.results, encoding="utf-8") as f:
                f.seek(job.offset)
                data = f.read()
        except FileNotFoundError:
            data = ""
        lines = data.split("\n")
        job.offset += len(data) - len(lines[-1])
        for line in lines[:-1]:
            kind, check, *rest = line.split("\t")
            if kind == "start":
                job.running = (check, float(rest[0]), int(rest[1]), rest[2])
            elif kind == "end" and job.running and job.running[0] == check:
                started, status = job.running[1], int(rest[1])
                seconds = float(rest[0]) - started
                job.ended[check] = status
                self.row(started, seconds, "PASS" if status == 0 else "FAIL", check, "", job.running[3])
                job.running = None
        if job.running and job.timed_out is None and job.proc.poll() is None:
            check, started, limit, _ = job.running
            if time.time() - started > limit:
                job.timed_out = f"timed out after {limit} s"
                self.kill(job)

    def kill(self, job):
        # unshare --kill-child: its namespace's first process, and with it
        # every other, goes with it.
        try:
            os.killpg(job.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def finish(self, job, chosen, why=None):
        status = job.proc.returncode
        if job.running:
            check, started, _, log = job.running
            self.row(started, time.time() - started, "FAIL", check, why or job.timed_out or f"its file ended with status {status}", log)
            job.ended[check] = 1
            job.running = None
        ok = status == 0 and not job.timed_out and not why
        for check in self.wanted(job.unit, chosen):
            if check not in job.ended:
                self.row(time.time(), 0, "FAIL", check, why or job.timed_out or f"not run: its file ended with status {status}")
                ok = False
            elif job.ended[check] != 0:
                ok = False
        if not ok or status != 0:
            self.show(f"--- {job.unit.name}: the file's own output (status {status})", job.log)
        if job.unit.kind == "fixture" and ok:
            open(os.path.join(self.top, "fixtures", job.unit.name, ".done"), "w").close()
        if not self.args.keep:
            # Its folder goes now, while the others run, not all at the end:
            # nothing of it is read again (a fixture's own is in fixtures/),
            # and its mounts ended with its namespace.
            self.removals.append(subprocess.Popen(
                ["rm", "-rf", "--one-file-system", "--", os.path.join(self.top, "work", job.unit.name)]))
        return ok

    def show(self, title, path):
        print(f"\n{title}", flush=True)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                sys.stdout.write(f.read())
        except FileNotFoundError:
            pass
        sys.stdout.flush()

    def row(self, started, seconds, result, check, why, log=None):
        self.rows.append((started - self.t0, seconds, result, check, why))
        if result == "FAIL" and log:
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    self.failed_ends.append((check, f.readlines()[-30:]))
            except FileNotFoundError:
                pass
        if result == "KEPT":
            print(f"\n=== {check}: kept from the run before", flush=True)
            return
        title = f"=== {check} ({result}, {seconds:.0f} s{': ' + why if why else ''})"
        if log:
            self.show(title, log)
        else:
            print(f"\n{title}", flush=True)

    def cleanup(self):
        # Each container's cgroup is gone with it; the folders podman and
        # docker made for this run's are empty, and go.
        for root, dirs, _ in os.walk("/sys/fs/cgroup", topdown=False):
            for d in dirs:
                if d.startswith(f"to10-ci-{self.run_id}"):
                    for sub, _, _ in sorted(os.walk(os.path.join(root, d)), key=lambda w: -len(w[0])):
                        try:
                            os.rmdir(sub)
                        except OSError:
                            pass
        for proc in self.removals:
            proc.wait()
        if not self.args.keep:
            # Each file's folder at once: its clients' roots are many files.
            folders = [os.path.join(self.top, d, e) for d in ("work", "fixtures", "logs")
                       for e in os.listdir(os.path.join(self.top, d))]
            procs = [subprocess.Popen(["rm", "-rf", "--one-file-system", "--", f]) for f in folders]
            for proc in procs:
                proc.wait()
            shutil.rmtree(self.top, ignore_errors=True)

    def leftovers(self):
        """What the release tools make in TMPDIR, and a publication in REPO,
        goes with them however they end, killed ones too."""
        left = []
        for folder in ("/tmp", "/var/tmp", "/dev/shm"):
            for entry in sorted(os.listdir(folder)):
                path = os.path.join(folder, entry)
                # (another run of CI has a folder of its own, to10-ci.*)
                if entry.startswith("to10-") and not entry.startswith("to10-ci.") and os.lstat(path).st_mtime >= self.t0:
                    left.append(path)
        why = "left: " + " ".join(left) if left else ""
        self.row(time.time(), 0, "FAIL" if left else "PASS", "nothing of CI's outside its folder", why)

    def summary(self):
        passed = sum(1 for r in self.rows if r[2] == "PASS")
        failed = sum(1 for r in self.rows if r[2] == "FAIL")
        print(f"\n=== Summary ({time.time() - self.t0:.0f} s)")
        print(f"{'start':>7} {'time':>6}  result  check")
        for start, seconds, result, check, why in sorted(self.rows, key=lambda r: r[0]):
            print(f"{start:6.0f}s {seconds:5.0f}s  {result:6}  {check}{'  (' + why + ')' if why else ''}")
        if self.stop:
            print(f"stopped by {'SIGINT' if self.stop == 130 else 'SIGTERM'}")
        # Where only the end of the output is kept (a CI service's page),
        # what the failed checks said is still there.
        for check, lines in self.failed_ends[:5]:
            print(f"\n--- {check}: the end of its output")
            sys.stdout.writelines(lines)
        print(f"{passed} passed, {failed} failed", flush=True)
        if self.stop:
            return self.stop
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(prog=".ci/run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--list", action="store_true", help="list the checks and what each needs")
    parser.add_argument("--keep", metavar="DIR", help="run in DIR and keep its fixtures for the next run")
    parser.add_argument("--installed", type=float, metavar="SECONDS", help=argparse.SUPPRESS)
    parser.add_argument("patterns", nargs="*", metavar="PATTERN", help="a check's or a file's name, or a shell pattern")
    args = parser.parse_args()
    runner = Runner(args)
    return runner.list() if args.list else runner.run()


if __name__ == "__main__":
    sys.exit(main())
