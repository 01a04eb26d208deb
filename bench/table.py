#!/usr/bin/env python3
"""Prints the benchmarks' figures as one Markdown table, a column for each measured tree.

Usage: table.py OUTPUT_FOLDER BEFORE_LABEL LOAD_AT_START LOAD_AT_END CPUS
OUTPUT_FOLDER holds now/ (and before/ when BEFORE_LABEL is not empty) with the output of each
benchmark: bridge.txt, startup.txt, idle.txt, update.txt.
"""
import os
import re
import sys

MISSING = "n/a"


def read(folder, name):
    try:
        with open(os.path.join(folder, name)) as text:
            return text.read()
    except OSError:
        return ""


def bridge_rows(text):
    """{row name: (microseconds, ratio)} from bridge_bench's `  NAME  VALUE us   xRATIO` lines."""
    rows = {}
    for name, value, ratio in re.findall(r"^\s+(.+?)\s+([0-9.]+) us\s+x([0-9.]+)$", text, re.M):
        rows[name] = (float(value), float(ratio))
    return rows


def bridge_row(rows, prefix):
    return next((value for name, value in rows.items() if name.startswith(prefix)), None)


def bridge_call(text):
    rows = bridge_rows(text)
    call, baseline = bridge_row(rows, "bridge call from the page"), bridge_row(rows, "bare evaluate_javascript")
    if not call or not baseline:
        return MISSING
    return f"{call[0]:.0f} vs {baseline[0]:.0f} µs, ×{call[1]:.2f}"


def chained(name, baseline="evaluate_javascript round trip chained by the host"):
    """A row of the chained round trips: its mean and its ratio to chained evaluate_javascript."""
    def cell(text):
        rows = bridge_rows(text)
        row, base = bridge_row(rows, name), bridge_row(rows, baseline)
        return f"{row[0]:.0f} vs {base[0]:.0f} µs, ×{row[1]:.2f}" if row and base else MISSING
    return cell


def tray_icon(text):
    row = bridge_row(bridge_rows(text), "set_tray_icon 64x64 from the page")
    return f"{row[0] / 1000:.2f} ms" if row else MISSING


def service_call(text):
    row = bridge_row(bridge_rows(text), "service command round trip")
    return f"{row[0]:.0f} µs, ×{row[1]:.1f}" if row else MISSING


def startup_rows(text):
    """{"quillet"|"bare webview"|"ratio": [median paint, fastest paint, PSS]} from startup_bench."""
    rows = {}
    for name in ("quillet", "bare webview", "ratio"):
        found = re.search(rf"^{name}\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)", text, re.M)
        if found:
            rows[name] = [float(number) for number in found.groups()]
    return rows


def memory(text):
    rows = startup_rows(text)
    if len(rows) < 3:
        return MISSING
    return f"{rows['quillet'][2]:.1f} vs {rows['bare webview'][2]:.1f} MiB, ×{rows['ratio'][2]:.2f}"


def first_paint(text):
    rows = startup_rows(text)
    if len(rows) < 3:
        return MISSING
    return (f"{rows['quillet'][0]:.0f} vs {rows['bare webview'][0]:.0f} ms, ×{rows['ratio'][0]:.2f} "
            f"(fastest ×{rows['ratio'][1]:.2f})")


def wakeups(text):
    found = {name: float(rate) for name, rate in re.findall(r"^(quillet|bare webview)\s+([0-9.]+) per second", text, re.M)}
    if "quillet" not in found:
        return MISSING
    floor = f" (bare window {found['bare webview']:.2f})" if "bare webview" in found else ""
    return f"{found['quillet']:.2f}/s{floor}"


def update_rows(text):
    """[(name, cell)] from update_bench's `NAME quillet … ratio R (cpu C)` lines."""
    rows = []
    for line in text.splitlines():
        found = re.match(r"^(.+?)\s+quillet\s.*ratio ([0-9.]+) \(cpu ([0-9.]+)\)$", line)
        if found:
            rows.append((found.group(1).strip(), f"×{float(found.group(2)):.2f} (cpu ×{float(found.group(3)):.2f})"))
    return rows


ROWS = [
    ("bridge call from the page vs a bare `evaluate_javascript` round trip", "bridge", bridge_call, "≤ ×1.2"),
    ("`set_tray_icon` 64×64 from the page", "bridge", tray_icon, "≤ 1.0 ms"),
    ("chained in the page: bridge call `plugin:app\\|version` vs chained `evaluate_javascript` round trips", "bridge",
     chained("bridge call chained in the page (plugin:app|version)"), "≤ ×1.2"),
    ("chained in the page: bridge call `plugin:window\\|outer_size`", "bridge",
     chained("bridge call chained in the page (window|outer_size)"), "≤ ×1.2"),
    ("chained in the page: the transport alone (`postMessage` and its reply, no bridge)", "bridge",
     chained("transport round trip chained in the page"), "the floor"),
    ("chained in the page: `set_tray_icon` 64×64", "bridge", chained("set_tray_icon 64x64 chained in the page"),
     "≤ 1.0 ms"),
    ("chained in the page: the transport alone with a text the size of that call", "bridge",
     chained("the same with a set_tray_icon-sized text"), "the floor"),
    ("service command round trip in memory (worker, post back) vs JSON parse + write", "bridge", service_call,
     "≤ ×10"),
    ("whole-tree PSS 3 s after first paint vs a bare WebKitGTK window (engine defaults)", "startup", memory,
     "≤ ×0.80"),
    ("first paint vs the same bare window", "startup", first_paint, "≤ ×0.90"),
    ("host process wake-ups per second, idle card", "idle", wakeups, "0"),
]


def main():
    folder, before_label, load_start, load_end, cpus = sys.argv[1:6]
    columns = ([("before", f"before: {before_label}")] if before_label else []) + [("now", "now")]
    texts = {column: {name: read(os.path.join(folder, column), name + ".txt")
                      for name in ("bridge", "startup", "idle", "update")} for column, _ in columns}
    print("| What | " + " | ".join(label for _, label in columns) + " | Goal |")
    print("|---|" + "---|" * len(columns) + "---|")
    for what, bench, cell, goal in ROWS:
        print(f"| {what} | " + " | ".join(cell(texts[column][bench]) for column, _ in columns) + f" | {goal} |")
    update = {column: dict(update_rows(texts[column]["update"])) for column, _ in columns}
    for name in dict(update_rows(texts["now"]["update"])):
        cells = " | ".join(update[column].get(name, MISSING) for column, _ in columns)
        print(f"| update: {name}, quillet / the tool | {cells} | none set (×1 = the tool) |")
    print()
    print(f"Load average (1, 5, 15 min) at the start: {load_start}; at the end: {load_end}; {cpus} CPUs.")


if __name__ == "__main__":
    main()
