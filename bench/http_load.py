#!/usr/bin/env python3
"""Whole-process load figures of the resident app's HTTP side, in one run.

Starts `ovrin-pallix app` on a scene of its own (a temporary state folder),
takes a run grant as the person gives it, and then measures:

  (a) the app's resident memory taken by 100 authorised "/call" connections
      that announce a body of 8 MiB and send 3 bytes of it (goal: < 20 MB);

and with wrk:

  (b) "/call" desktop_apps against "/ping", 64 clients, on new connections
      (one request each) and on kept-alive connections: rates, the ratio to
      the "/ping" rate of the same kind, and failed requests; and the CPU
      time each request took in the app and in wrk, with the ratio those
      predict where nothing else runs (the rates of a machine shared with
      other work follow the scheduler as much as the work);
  (c) a soak of 16 clients calling a mix of tools: the app's peak resident
      memory during the soak and its resident memory 3 seconds after it.

Usage: bench/http_load.py [BUILD_DIR] [--seconds N] [--soak N] [--short]
(PALLIX_BENCH_SHORT=1 is --short). Prints figures; asserts nothing about
speed, but ends with status 1 when a request failed.
"""
import argparse
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SCENE = {
    "apps": [{
        "name": "Jotter", "bundle": "org.pallix.bench.jotter", "pid": 4101,
        "windows": [{"number": 1, "title": "Jotter", "frame": [100, 100, 400, 300],
                     "drawn": [{"text": "Groceries", "frame": [120, 150, 120, 20]}]}],
    }],
    "active": 4101,
    "person": {"banner": "allow", "after": 0.7},
}

SOAK_CALLS = [
    {"tool": "desktop_apps"},
    {"tool": "desktop_tree", "args": {"app": "Jotter"}},
    {"tool": "desktop_find", "args": {"app": "Jotter", "name": "Groceries"}},
    {"tool": "desktop_menu", "args": {"app": "Jotter"}},
    {"tool": "desktop_screenshot", "args": {"app": "Jotter"}},
    {"tool": "desktop_read", "args": {"app": "Jotter", "region": [0, 0, 400, 300]}},
]

LUA = r"""
local threads = {}
local bodies = %(bodies)s
function setup(thread) table.insert(threads, thread) end
function init(args) failed = 0; n = 0 end
request = function()
  n = n + 1
  return wrk.format(%(method)s, %(path)s, nil, bodies[(n %% #bodies) + 1])
end
response = function(status, headers, body)
  if status ~= 200 or (%(check)s and string.sub(body, 1, 10) ~= '{"ok":true') then
    failed = failed + 1
  end
end
done = function(summary, latency, requests)
  local f = 0
  for _, t in ipairs(threads) do f = f + t:get("failed") end
  io.write(string.format("FAILED %%d\n", f))
end
"""


def lua_text(text):
    return "[==[" + text + "]==]"


def wrk(url, seconds, clients, headers, method="GET", path="/ping", bodies=("",), check=False):
    script = LUA % {
        "bodies": "{" + ", ".join(lua_text(b) for b in bodies) + "}",
        "method": lua_text(method), "path": lua_text(path),
        "check": "true" if check else "false",
    }
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(script)
    try:
        cmd = ["wrk", "-t", str(min(clients, 4)), "-c", str(clients), "-d", "%ds" % seconds, "--timeout", "60s",
               "--latency", "-s", f.name]
        for k, v in headers.items():
            cmd += ["-H", "%s: %s" % (k, v)]
        out = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=seconds + 60).stdout
    finally:
        os.unlink(f.name)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    failed = int(re.search(r"FAILED (\d+)", out).group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    errors = sum(int(x) for x in m.groups()) if m else 0
    total = int(re.search(r"(\d+) requests in", out).group(1))
    return {"rate": rate, "failed": failed, "errors": errors, "total": total}


def app_cpu(pid):
    """The process's user and system time so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wrk_cpu():
    """The user and system time of the ended wrk runs, in seconds."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def costed(pid, run):
    """run() with the microseconds of app and wrk CPU time per request added."""
    app, client = app_cpu(pid), wrk_cpu()
    figures = run()
    n = max(figures["total"], 1)
    figures["app_us"] = (app_cpu(pid) - app) * 1e6 / n
    figures["wrk_us"] = (wrk_cpu() - client) * 1e6 / n
    return figures


def rss_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def announced_bodies(pid, port, token, n=100, announced=8 << 20, sent=b'{"t'):
    """The growth of the app's VmRSS in kB once it has read n connections
    that announce `announced` bytes of a "/call" body and send `sent`."""
    head = ("POST /call HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (token, announced))
    before = rss_kb(pid, "VmRSS")
    held = []
    try:
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(head.encode() + sent)
            held.append(s)
        # Read by now as a rule; the memory is taken once it has stopped growing.
        seen, deadline = -1, time.monotonic() + 5
        while time.monotonic() < deadline:
            time.sleep(0.25)
            now = rss_kb(pid, "VmRSS")
            if now == seen:
                break
            seen = now
        return rss_kb(pid, "VmRSS") - before
    finally:
        for s in held:
            s.close()


def post(port, path, body, headers):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body.encode(),
                                 headers=headers, method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--soak", type=int, default=60)
    ap.add_argument("--short", action="store_true", help="one second each: a smoke run")
    opts = ap.parse_args()
    if opts.short or os.environ.get("PALLIX_BENCH_SHORT") == "1":
        opts.seconds, opts.soak = 1, 2
    if not shutil.which("wrk"):
        sys.exit("wrk is needed (scripts/setup installs it)")
    program = os.path.join(opts.build, "bin", "ovrin-pallix")

    root = tempfile.mkdtemp(prefix="pallix-load-")
    scene = os.path.join(root, "scene.json")
    with open(scene, "w") as f:
        json.dump(SCENE, f)
    env = dict(os.environ, OVRIN_PALLIX_STATE=os.path.join(root, "state"),
               OVRIN_PALLIX_SCENE=scene, HOME=root)
    env.pop("OVRIN_PALLIX_GRANT", None)
    app = subprocess.Popen([program, "app"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        info_path = os.path.join(root, "state", "pallix.json")
        for _ in range(1000):
            if os.path.exists(info_path):
                try:
                    info = json.load(open(info_path))
                    if info.get("pid") == app.pid:
                        break
                except ValueError:
                    pass
            time.sleep(0.01)
        else:
            sys.exit("the resident app did not start")
        port = info["port"]
        auth = {"Authorization": "Bearer " + info["token"]}
        grant = post(port, "/grant", json.dumps({"name": "load", "seconds": 3600}), auth)
        call_headers = dict(auth, **{"X-Pallix-Grant": grant["result"]["grant"],
                                     "Content-Type": "application/json"})
        url = "http://127.0.0.1:%d" % port
        apps = json.dumps({"tool": "desktop_apps"})
        fresh = {"Connection": "close"}

        grown = announced_bodies(app.pid, port, info["token"])
        print("(a) 100 authorised connections announcing 8 MiB, 3 bytes sent: resident memory"
              " %+.1f MB (goal: < 20 MB)" % (grown / 1024))

        failures = 0
        print("(b) 64 clients, %d s each, rates against /ping of the same kind:" % opts.seconds)
        for kind, extra in (("new connections", fresh), ("kept-alive connections", {})):
            ping = costed(app.pid, lambda: wrk(url, opts.seconds, 64, extra))
            call = costed(app.pid, lambda: wrk(url, opts.seconds, 64, dict(call_headers, **extra),
                                               "POST", "/call", (apps,), check=True))
            failures += call["failed"] + ping["failed"]
            print("  %-22s /ping %8.0f/s  /call desktop_apps %8.0f/s = %.2fx;"
                  " failed %d of %d (socket errors %d)" %
                  (kind, ping["rate"], call["rate"], call["rate"] / ping["rate"],
                   call["failed"] + ping["failed"], call["total"] + ping["total"],
                   call["errors"] + ping["errors"]))
            print("  %-22s CPU per request (app + wrk): /ping %.1f + %.1f us, /call %.1f + %.1f us"
                  " = %.2fx" % ("", ping["app_us"], ping["wrk_us"], call["app_us"], call["wrk_us"],
                                (ping["app_us"] + ping["wrk_us"]) / max(call["app_us"] + call["wrk_us"], 1e-9)))

        rss_before = rss_kb(app.pid, "VmRSS")
        soak = wrk(url, opts.soak, 16, call_headers, "POST", "/call",
                   [json.dumps(c) for c in SOAK_CALLS], check=True)
        time.sleep(3)
        after = rss_kb(app.pid, "VmRSS")
        peak = rss_kb(app.pid, "VmHWM")
        threads = len(os.listdir("/proc/%d/task" % app.pid))
        print("(c) soak of 16 clients, %d tools in turn, %d s: %.0f calls/s, failed %d of %d" %
              (len(SOAK_CALLS), opts.soak, soak["rate"], soak["failed"], soak["total"]))
        print("    resident memory: %.0f MB before, peak %.0f MB, %.0f MB 3 s after"
              " (goal: peak <= 350 MB, after <= 150 MB); %d threads after" %
              (rss_before / 1024, peak / 1024, after / 1024, threads))
        failures += soak["failed"]
        if failures:
            sys.exit("%d requests failed" % failures)
    finally:
        app.kill()
        app.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
