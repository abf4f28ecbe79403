# SPDX-License-Identifier: GPL-3.0-or-later
"""Processes of a test desktop: waiting for a condition, the services a desktop starts (each
ended by its PID with whatever it spawned), and the program under test as a process."""

import os
import signal
import socket
import subprocess
import time


class WaitTimeout(AssertionError):
    """A condition that did not come within its time: a test failure, not an error."""


def wait_for(condition, timeout, what, interval=0.05):
    """Polls condition until it returns something truthy; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise WaitTimeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def accepting(socket_path):
    """Whether a Unix socket takes connections (its server is up)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(socket_path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def descendants(pid):
    """PIDs started by pid and by its children (e.g. services a bus activated), deepest first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found = []

    def walk(p):
        for c in children.get(p, []):
            walk(c)
            found.append(c)

    walk(pid)
    return found


def command_name(pid):
    """The process's command name (comm), None when it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def terminate_pid(pid, grace=3.0):
    """Ends a process that is not our child (no wait() possible): TERM, then KILL."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if _state(pid) in (None, "Z"):
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _state(pid):
    """The process state letter from /proc, None when it is gone. A zombie still answers kill -0."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def with_environment(mark):
    """The live processes (not this one) whose environment holds mark, an entry such as
    b"HOME=/tmp/x\\0"."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read() and _state(int(entry)) not in (None, "Z"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_by_environment(mark, grace=3.0):
    """Ends the live processes (not this one) whose environment holds mark (see with_environment);
    they are given grace seconds to leave by themselves first."""
    deadline = time.monotonic() + grace
    while True:
        left = with_environment(mark)
        if not left:
            return
        if time.monotonic() > deadline:
            for pid in left:
                terminate_pid(pid)
            return
        time.sleep(0.1)


class Service:
    """One process the desktop started; stop() ends it, and whatever it spawned, by PID."""

    def __init__(self, name, popen):
        self.name = name
        self.popen = popen
        self.pid = popen.pid

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        """SIGKILL, as a crash looks to the service's clients."""
        self.popen.kill()
        self.popen.wait()

    def stop(self, grace=3.0):
        if self.popen.stdout:
            self.popen.stdout.close()
        if self.popen.poll() is None:
            for pid in descendants(self.pid):
                terminate_pid(pid, grace)
            self.popen.terminate()
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


class Services:
    """The desktop's part that starts named services into its folder, each logging to NAME.log.

    Wants self.root_dir, self.services (a dict) and self.env()."""

    def spawn(self, name, args, **kw):
        log = open(os.path.join(self.root_dir, name + ".log"), "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stderr", log)
        popen = subprocess.Popen(args, env=self.env(), stdin=subprocess.DEVNULL, cwd=self.root_dir, **kw)
        log.close()
        service = Service(name, popen)
        self.services[name] = service
        return service

    def check_alive(self, name):
        """Fails with the end of the service's log if it has ended."""
        service = self.services[name]
        if not service.running():
            with open(os.path.join(self.root_dir, name + ".log"), "rb") as f:
                tail = f.read()[-2000:].decode(errors="replace")
            raise AssertionError(f"{name} ended with {service.popen.returncode}: {tail}")

    def stop_services(self, *names):
        """Stops the named services that run, in the order given."""
        for name in names:
            service = self.services.pop(name, None)
            if service:
                service.stop()


class Process:
    """The program's process part: its exit, its log and what it holds."""

    def __init__(self, desktop, popen, log_path, cwd=None):
        self.desktop = desktop
        self.popen = popen
        self.pid = popen.pid
        self.log_path = log_path
        self.cwd = cwd

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def exit_code(self):
        """The exit code once the process has ended (and been reaped), else None."""
        return self.popen.poll()

    def wait_exit(self, timeout=30):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"the program did not end within {timeout} s") from None

    def resources(self):
        """What the process holds now: resident memory (KiB), open file descriptors, threads."""
        with open(f"/proc/{self.pid}/status") as f:
            status = dict(line.split(":", 1) for line in f)
        return {"rss_kib": int(status["VmRSS"].split()[0]), "fds": len(os.listdir(f"/proc/{self.pid}/fd")),
                "threads": int(status["Threads"])}

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
