#!/usr/bin/python3
"""Browsing a large archive in the real program's window, step by step.

First, as a user meets it: FIRST rounds (default 5) each in a program of its own, started fresh under
WebKitWebDriver with "Look inside first" chosen, whose window has not browsed before:
  first     a second launch `PROGRAM ARCHIVE`, handed to the running instance; from the page
            receiving its browse_request to the first frame that holds the listing's rows, and in
            it: the page until it sends browse_open, the native side until the answer is in the
            page, the page from the answer to the rows.
The rounds alternate between ours and an older build when BEFORE names one. Then, for each program
given (ours first, then the older build), unless RUNS is 0, one session of
the program with "Look inside first" chosen, then RUNS rounds (default 7) of:
  request   a browse request reaching the page (as the native side sends it) until the first rows
            of the listing are drawn (the first animation frame that holds them);
  launch    a second launch `PROGRAM ARCHIVE`, handed to the running instance, until the first rows
            are drawn (the launch's start and the frame are both read on the wall clock);
  reply     browse_open alone through the page's channel: from the call until its answer is in the
            page, and the page's reading of it (its parse).
Beside them, in the same run, the engine's listing of the archive alone (bench/list_bench).
Prints the median, minimum and maximum of each, and the load average before and after.

usage: bench/browse_window.py ARCHIVE LIST_DRIVER PROGRAM [BEFORE_PROGRAM]
Runs itself under xvfb-run (1600x1000) and dbus-run-session when no display is set.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "app", "tests"))
from window_harness import UNPACK_JS  # noqa: E402

# Opens the browse view for a path as the native side's browse_request does, and waits for the
# first frame that shows its rows.
REQUEST = """
const [path, done] = [arguments[0], arguments[arguments.length - 1]];
const start = performance.now();
window.__ravelboxEvents([['browse_request', { path }]]);
const poll = () => {
  if (document.querySelector('.blist .brow')) done(performance.now() - start);
  else requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""

# Keeps the wall-clock time of the first frame that shows rows, for a launch started elsewhere.
ARM = """
window.__firstRows = null;
const poll = () => {
  if (document.querySelector('.blist .brow')) window.__firstRows = Date.now();
  else requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""

# browse_open alone, asked and read as the page's bridge does: a large answer comes as a call of
# __ravelboxReply, already read (nothing left to parse).
REPLY = UNPACK_JS + """
const [path, done] = [arguments[0], arguments[arguments.length - 1]];
const handler = window.webkit.messageHandlers.ravelbox;
const id = 1e9 + Math.floor(Math.random() * 1e6);
const page = window.__ravelboxReply;
let byScript = null;
window.__ravelboxReply = (reply) => {
  if (reply[0] === id) byScript = [performance.now(), reply[1], reply[2]];
  else if (page) page(reply);
};
const start = performance.now();
handler.postMessage({ command: 'browse_open', args: { path, password: null, encoding: 'auto' }, reply: id }).then(async (raw) => {
  let arrived = performance.now();
  let value = typeof raw === 'string' ? JSON.parse(raw) : raw;
  let parsed = performance.now();
  if (value.sent === 'script') {
    while (byScript === null) await new Promise((r) => setTimeout(r, 0));
    let form;
    [arrived, value, form] = byScript;
    value = unpack(value, form);  // a listing in columns, rebuilt as the page's bridge does
    parsed = performance.now();
  }
  window.__ravelboxReply = page;
  done([arrived - start, parsed - arrived, value.ok.entries.length]);
}).catch((e) => done('failed ' + e));
"""

# Marks, on the page's clock, the browse_request's arrival, browse_open's call and answer, and the
# first frame that holds rows, for a launch started elsewhere.
ARM_FIRST = """
const marks = window.__marks = { request: null, ask: null, answer: null, rows: null };
const events = window.__ravelboxEvents;
window.__ravelboxEvents = (batch) => {
  if (marks.request === null && batch.some(([name]) => name === 'browse_request')) marks.request = performance.now();
  return events(batch);
};
const handler = window.webkit.messageHandlers.ravelbox;
const post = handler.postMessage.bind(handler);
handler.postMessage = (message) => {
  const reply = post(message);
  if (message && message.command === 'browse_open' && marks.ask === null) {
    marks.ask = performance.now();
    reply.then(() => { if (marks.answer === null) marks.answer = performance.now(); }, () => undefined);
  }
  return reply;
};
const poll = () => {
  if (document.querySelector('.blist .brow')) marks.rows = performance.now();
  else requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""

BACK = """
const back = document.querySelector('.topbar button');
if (document.querySelector('.blist') && back) back.click();
return document.querySelector('.blist') === null;
"""


def load():
    return os.getloadavg()[0]


def median_line(label, values, unit="s"):
    scale = 1.0 if unit == "s" else 1000.0
    return (f"{label:34} median {statistics.median(values) * scale:7.3f} {unit}   "
            f"min {min(values) * scale:7.3f}   max {max(values) * scale:7.3f}   ({len(values)} runs)")


def listing_alone(driver_path, archive, runs):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([driver_path, archive], check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return times


def first_browse(program, archive, runs):
    """Each round a fresh program and window: the first browse of a second launch, phase by phase."""
    from window_harness import end_session, environment, post, program_gone, run, start_session, wait_for

    results = {"first": [], "ask": [], "native": [], "rows": []}
    for _ in range(runs):
        home = tempfile.mkdtemp(prefix="ravelbox-bench-first-")
        driver = start_session(program, home, script_timeout=60)
        try:
            settings = post(driver, {"command": "app_ready", "args": {}})["ok"]["settings"]
            settings["open_action"] = "browse"
            assert "ok" in post(driver, {"command": "set_settings", "args": {"value": settings}})
            # The page settles as a user's would before a second launch: after its first paint and
            # whatever it does at idle.
            time.sleep(1.0)
            driver.execute_script(ARM_FIRST)
            second = run([program, archive], env=environment(home))
            assert second.returncode == 0, second
            marks = wait_for("the launch never showed rows",
                             lambda: (lambda m: m if m and m["rows"] is not None else None)(
                                 driver.execute_script("return window.__marks")), limit=60, step=0.01)
        finally:
            end_session(driver)
            program_gone(program)
        results["first"].append((marks["rows"] - marks["request"]) / 1000.0)
        if marks["ask"] is not None and marks["answer"] is not None:
            results["ask"].append((marks["ask"] - marks["request"]) / 1000.0)
            results["native"].append((marks["answer"] - marks["ask"]) / 1000.0)
            results["rows"].append((marks["rows"] - marks["answer"]) / 1000.0)
    return results


def measure(program, archive, runs):
    from window_harness import end_session, environment, post, program_gone, run, start_session, wait_for

    home = tempfile.mkdtemp(prefix="ravelbox-bench-browse-")
    driver = start_session(program, home, script_timeout=60)
    results = {"request": [], "launch": [], "reply": [], "parse": []}
    try:
        settings = post(driver, {"command": "app_ready", "args": {}})["ok"]["settings"]
        settings["open_action"] = "browse"
        assert "ok" in post(driver, {"command": "set_settings", "args": {"value": settings}})
        env = environment(home)

        def close_view():
            wait_for("the browse view did not close", lambda: driver.execute_script(BACK))

        for round_ in range(runs + 1):  # the first round warms caches and the page's lazy module
            ms = driver.execute_async_script(REQUEST, archive)
            close_view()

            driver.execute_script(ARM)
            start = time.time()
            second = run([program, archive], env=env)
            assert second.returncode == 0, second
            shown = wait_for("the launch never showed rows", lambda: driver.execute_script("return window.__firstRows"),
                             limit=60, step=0.01)
            launch = shown / 1000.0 - start
            close_view()

            reply = driver.execute_async_script(REPLY, archive)
            assert isinstance(reply, list), reply
            if round_:
                results["request"].append(ms / 1000.0)
                results["launch"].append(launch)
                results["reply"].append(reply[0] / 1000.0)
                results["parse"].append(reply[1] / 1000.0)
    finally:
        end_session(driver)
        program_gone(program)
    return results


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                               sys.executable, "-B", os.path.abspath(__file__), *sys.argv[1:]])
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    archive, list_driver = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    programs = [("ours", os.path.abspath(sys.argv[3]))]
    if len(sys.argv) == 5:
        programs.append(("before", os.path.abspath(sys.argv[4])))
    runs = int(os.environ.get("RUNS", "7"))
    first_runs = int(os.environ.get("FIRST", "5"))

    load_before = load()
    # Round by round, ours then the older build, so that a change in the machine's load falls on both.
    first = {label: {} for label, _ in programs}
    for _ in range(first_runs):
        for label, program in programs:
            for key, values in first_browse(program, archive, 1).items():
                first[label].setdefault(key, []).extend(values)
    measured = {label: measure(program, archive, runs) if runs else None for label, program in programs}
    alone = listing_alone(list_driver, archive, max(runs, 3))
    load_after = load()

    print(f"archive {archive}; load average {load_before:.2f} before, {load_after:.2f} after")
    print(median_line("engine listing alone (list_bench)", alone))
    for label, results in measured.items():
        print(f"-- {label}")
        fresh = first[label]
        print(median_line("first browse (fresh window, launch)", fresh["first"]))
        if fresh["ask"]:
            print(median_line("  page until browse_open is sent", fresh["ask"]))
            print(median_line("  browse_open sent to answered", fresh["native"]))
            print(median_line("  answer to first rows", fresh["rows"]))
        if results is None:
            continue
        print(median_line("browse request to first rows", results["request"]))
        print(median_line("second launch to first rows", results["launch"]))
        print(median_line("browse_open: call to answer", results["reply"]))
        print(median_line("browse_open: reading the answer", results["parse"]))
    if len(measured) == 2:
        ours, before = measured["ours"], measured["before"]
        for key in ("request", "launch"):
            if ours and before:
                print(f"{key}: ours/before {statistics.median(ours[key]) / statistics.median(before[key]):.2f}")
        print(f"first: ours/before "
              f"{statistics.median(first['ours']['first']) / statistics.median(first['before']['first']):.2f}")


main()
