#!/usr/bin/python3
"""Where the time of browse_open goes, phase by phase, in the real program's window.

RUNS rounds (default 7) of browse_open through the page's channel, asked and read as the page's
bridge does, after a first call in the fresh window, which is shown on its own. The program, run
with RAVELBOX_TRACE_PHASES, prints its own marks (received, listed, written, answer ready, on the
main thread, script sent, script value made, handed to the page) on the wall clock that the page
reads too; beside the page's marks (call, resolved, parsed) they give each step from one mark to
the next. A large answer reaches the page as a script call, already read: its "resolved" is that
call, and "parsed" the rebuilding of a listing sent in columns, as the page's bridge does it.

Then FIRST rounds (default 3) of the first browse as a user meets it, each in a program of its own
whose window has not browsed before: a second launch with the archive while "Look inside first" is
chosen, from the page receiving browse_request to the first frame that holds rows, step by step:
the page asking (browse_open), the native marks (the listing begun as browse_request went out,
"listing ahead" to "listed ahead", then the answer's way out), the page running the answer's script
("read": the call of its reply function), rebuilding the columns ("rebuilt"), the call's answer,
and the rows drawn.

usage: bench/browse_phases.py ARCHIVE PROGRAM
Runs itself under xvfb-run (1600x1000) and dbus-run-session when no display is set.
"""
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "app", "tests"))
from window_harness import UNPACK_JS  # noqa: E402

CALL = UNPACK_JS + """
const [path, done] = [arguments[0], arguments[arguments.length - 1]];
const now = () => performance.timeOrigin + performance.now();
// As the page's bridge asks: a large answer comes as a call of __ravelboxReply, already read (then
// "resolved" is that call and nothing is left to parse).
const id = 1e9 + Math.floor(Math.random() * 1e6);
const page = window.__ravelboxReply;
let byScript = null;
window.__ravelboxReply = (reply) => {
  if (reply[0] === id) byScript = [now(), reply[1], reply[2]];
  else if (page) page(reply);
};
const call = now();
window.webkit.messageHandlers.ravelbox.postMessage(
  { command: 'browse_open', args: { path, password: null, encoding: 'auto' }, reply: id }).then(async (raw) => {
  let resolved = now();
  let value = typeof raw === 'string' ? JSON.parse(raw) : raw;
  let parsed = now();
  if (value.sent === 'script') {
    while (byScript === null) await new Promise((r) => setTimeout(r, 0));
    let form;
    [resolved, value, form] = byScript;
    value = unpack(value, form);  // a listing in columns, rebuilt as the page's bridge does
    parsed = now();
  }
  window.__ravelboxReply = page;
  done([call, resolved, parsed, value.ok ? value.ok.entries.length : JSON.stringify(value.err)]);
}).catch((e) => done([0, 0, 0, 'failed ' + e]));
"""

NATIVE = ["received", "listed", "written", "answer ready", "on the main thread", "script sent",
          "script value made", "handed to the page"]
AHEAD = ["listing ahead", "listed ahead"]

# Marks, on the wall clock, the browse_request's arrival, browse_open's call, the answer's script
# run (the call of the reply function) and the columns rebuilt, the call's answer, and the first
# frame that holds rows, for a launch started elsewhere.
ARM_FIRST = """
const now = () => performance.timeOrigin + performance.now();
const marks = window.__marks = { request: null, ask: null, read: null, rebuilt: null, answer: null, rows: null };
const events = window.__ravelboxEvents;
window.__ravelboxEvents = (batch) => {
  if (marks.request === null && batch.some(([name]) => name === 'browse_request')) marks.request = now();
  return events(batch);
};
const reply = window.__ravelboxReply;
window.__ravelboxReply = (value) => {
  if (marks.read === null) marks.read = now();
  reply(value);
  if (marks.rebuilt === null) marks.rebuilt = now();
};
const handler = window.webkit.messageHandlers.ravelbox;
const post = handler.postMessage.bind(handler);
handler.postMessage = (message) => {
  const answer = post(message);
  if (message && message.command === 'browse_open' && marks.ask === null) {
    marks.ask = now();
    answer.then(() => { if (marks.answer === null) marks.answer = now(); }, () => undefined);
  }
  return answer;
};
const poll = () => {
  if (document.querySelector('.blist .brow')) marks.rows = now();
  else requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""


def native_marks(text):
    marks = []
    for line in text.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[0] == "phase":
            marks.append((float(parts[1]), parts[3]))
    return marks


def first_browse_steps(archive, program, rounds, log):
    """Each round a fresh program: the first browse of a second launch, step by step."""
    from window_harness import end_session, environment, post, program_gone, run, start_session, wait_for

    steps = {}
    for _ in range(rounds):
        home = tempfile.mkdtemp(prefix="ravelbox-bench-first-")
        log.seek(0)
        log.truncate()
        driver = start_session(program, home, script_timeout=60)
        try:
            settings = post(driver, {"command": "app_ready", "args": {}})["ok"]["settings"]
            settings["open_action"] = "browse"
            assert "ok" in post(driver, {"command": "set_settings", "args": {"value": settings}})
            time.sleep(1.0)  # settled, as a user's window would be before a second launch
            driver.execute_script(ARM_FIRST)
            assert run([program, archive], env=environment(home)).returncode == 0
            marks = wait_for("the launch never showed rows", lambda: (lambda m: m if m and m["rows"] is not None else None)(
                driver.execute_script("return window.__marks")), limit=60, step=0.01)
        finally:
            end_session(driver)
            program_gone(program)
        log.flush()
        log.seek(0)
        seen = {}
        for at, what in native_marks(log.read()):
            # The first of each from just before the request on: the listing ahead begins as the
            # request goes out, a moment before the page has it.
            if at >= marks["request"] - 50 and what not in seen:
                seen[what] = at
        order = [("request", marks["request"]), ("ask", marks["ask"])]
        order += [(name, seen[name]) for name in AHEAD + NATIVE if name in seen]
        order += [(name, marks[name]) for name in ("read", "rebuilt", "answer", "rows") if marks[name] is not None]
        order.sort(key=lambda mark: mark[1])
        for (a, ta), (b, tb) in zip(order, order[1:]):
            steps.setdefault(f"{a} -> {b}", []).append(tb - ta)
        steps.setdefault("request -> rows (all)", []).append(marks["rows"] - marks["request"])
    return steps


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                               sys.executable, "-B", os.path.abspath(__file__), *sys.argv[1:]])
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    archive, program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(os.environ.get("RUNS", "7"))
    first_rounds = int(os.environ.get("FIRST", "3"))
    from window_harness import end_session, program_gone, start_session

    load_before = os.getloadavg()[0]
    home = tempfile.mkdtemp(prefix="ravelbox-bench-phases-")
    os.environ["RAVELBOX_TRACE_PHASES"] = "1"
    # The program writes its marks to the standard error it inherits: a file for the length of
    # the session.
    log = tempfile.TemporaryFile(mode="w+")
    saved = os.dup(2)
    os.dup2(log.fileno(), 2)
    rounds = []
    first = {}
    try:
        driver = start_session(program, home, script_timeout=60)
        try:
            for _ in range(runs + 1):
                rounds.append(driver.execute_async_script(CALL, archive))
        finally:
            end_session(driver)
            program_gone(program)
        log.flush()
        log.seek(0)
        marks = native_marks(log.read())
        if first_rounds:
            first = first_browse_steps(archive, program, first_rounds, log)
    finally:
        os.dup2(saved, 2)
        os.close(saved)

    steps = {}
    fresh = {}
    for round_, (call, resolved, parsed, count) in enumerate(rounds):
        if not isinstance(count, int):
            sys.exit(f"browse_open failed: {count}")
        seen = {}
        for at, what in marks:
            if call <= at <= resolved and what in NATIVE:
                seen[what] = at  # the last of each within the call: the large answer's
        order = [("call", call)] + [(name, seen[name]) for name in NATIVE if name in seen] + [
            ("resolved", resolved), ("parsed", parsed)]
        into = steps if round_ else fresh  # the first call of a fresh window on its own
        for (a, ta), (b, tb) in zip(order, order[1:]):
            into.setdefault(f"{a} -> {b}", []).append(tb - ta)
        into.setdefault("call -> parsed (all)", []).append(parsed - call)

    print(f"archive {archive} ({rounds[-1][3]} entries); load average {load_before:.2f} before, "
          f"{os.getloadavg()[0]:.2f} after; {runs} rounds")
    print(f"  {'':44} {'first call':>10}   then: median, min, max")
    for step, values in steps.items():
        print(f"  {step:44} {fresh[step][0] if step in fresh else float('nan'):7.1f} ms   median "
              f"{statistics.median(values):7.1f} ms   min {min(values):7.1f}   max {max(values):7.1f}")
    if first:
        print(f"first browse of a second launch, fresh window; {first_rounds} rounds")
        for step, values in first.items():
            print(f"  {step:44} median {statistics.median(values):7.1f} ms   min {min(values):7.1f}   max {max(values):7.1f}")


main()
