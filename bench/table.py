#!/usr/bin/env python3
"""Prints the benchmarks' figures as one Markdown table, a column for each measured tree.

Usage: table.py OUTPUT_FOLDER BEFORE_LABEL LOAD_AT_START LOAD_AT_END CPUS
OUTPUT_FOLDER holds now/ (and before/ when BEFORE_LABEL is not empty) with the output of each
benchmark: bridge.txt, startup.txt, idle.txt, update.txt; and jit-on/ and jit-off/ with page.txt,
bridge.txt and (in jit-on/) startup.txt, where the card ran with the JIT and without it beside.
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
    """{row name: (microseconds, ratio)} from the bridge benchmarks' `  NAME  VALUE us   xRATIO` lines."""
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


def against(name, baseline):
    """A bridge row beside another row of the same run, which is its floor: both means and their ratio."""
    def cell(text):
        rows = bridge_rows(text)
        row, base = bridge_row(rows, name), bridge_row(rows, baseline)
        return f"{row[0]:.1f} / {base[0]:.1f} µs, ×{row[0] / base[0]:.2f}" if row and base else MISSING
    return cell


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
    """{"quillet"|"bare webview"|"peer"|"ratio"|"ratio to peer": [median paint, fastest paint, PSS, RSS]}
    from startup_bench."""
    rows = {}
    for name in ("quillet", "bare webview", "peer", "ratio", "ratio to peer"):
        found = re.search(rf"^{name}\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)", text, re.M)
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


def peer_memory(text):
    rows = startup_rows(text)
    if "ratio to peer" not in rows:
        return MISSING
    return (f"{rows['quillet'][2]:.1f} vs {rows['peer'][2]:.1f} MiB, ×{rows['ratio to peer'][2]:.2f}; first paint "
            f"{rows['quillet'][0]:.0f} vs {rows['peer'][0]:.0f} ms, ×{rows['ratio to peer'][0]:.2f}")


def update_ratio(prefix, cpu):
    """An update_bench row as the ratio quillet / tool, of CPU time or of wall time."""
    def cell(text):
        for line in text.splitlines():
            found = re.match(r"^(.+?)\s+quillet\s+([0-9.]+) s \(cpu\s+([0-9.]+)\)\s+.+?\s+([0-9.]+) s \(cpu\s+([0-9.]+)\)", line)
            if found and found.group(1).strip().startswith(prefix):
                ours, theirs = (float(found.group(3)), float(found.group(5))) if cpu else \
                    (float(found.group(2)), float(found.group(4)))
                return f"{ours:.2f} / {theirs:.2f} s, ×{ours / theirs:.2f}"
        return MISSING
    return cell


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


# The table: each figure against its floor, measured in the same run.
FLOOR_ROWS = [
    ("bridge call chained in the page / the transport alone", "bridge",
     against("bridge call chained in the page (plugin:app|version)", "transport round trip chained in the page"),
     "≤ ×1.15"),
    ("`set_tray_icon` 64×64 chained / the transport alone with a text that size", "bridge",
     against("set_tray_icon 64x64 chained in the page", "the same with a set_tray_icon-sized text"), "≤ ×1.5"),
    ("service command in memory / two thread wake-ups (condition-variable ping-pong)", "bridge",
     against("service command round trip", "floor: condition-variable ping-pong"), "≤ ×1.0"),
    ("whole-tree PSS 3 s after first paint / a bare WebKitGTK window with the engine's defaults", "startup", memory,
     "≤ ×0.85"),
    ("the same, against the page in a Chromium app window (`chromium --app=file://…`, fresh profile)", "startup",
     peer_memory, "≤ ×0.6"),
    ("first paint / the same bare window", "startup", first_paint, "≤ ×0.80"),
    ("update download, 100 MiB over loopback HTTPS, CPU time / curl's (`-o` a file in memory)", "update",
     update_ratio("download 100 MiB over loopback HTTPS", cpu=True), "≤ ×1.3"),
    ("the same, curl discarding the body (`-o /dev/null`)", "update",
     update_ratio("the same, baseline discarding the body", cpu=True), "—"),
    ("update download and verify / curl then `minisign -V`, wall time", "update",
     update_ratio("download and verify", cpu=False), "≤ ×1.0 (≤ ×0.8 with hashing overlapped)"),
    ("the same, CPU time", "update", update_ratio("download and verify", cpu=True), "—"),
    ("host wake-ups per second, idle card", "idle", wakeups, "0"),
]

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
    ("`set_tray_icon`'s parts: the page's (text, no transport) / chained `evaluate_javascript`", "bridge",
     chained("set_tray_icon's page part alone"), "—"),
    ("`set_tray_icon`'s parts: the host reading it and applying it, in memory / JSON parse + write", "bridge",
     against("set_tray_icon 64x64: decode and apply", "JSON parse + write of a 64x64 set_tray_icon"), "—"),
    ("`set_tray_icon`'s parts: the tray's update (PNG, file, D-Bus) / chained `evaluate_javascript`", "bridge",
     chained("set_tray_icon's tray update alone"), "—"),
]


def page_rows(text):
    """{name: microseconds} from page_bench's `  NAME  VALUE us` lines."""
    return {name: float(value) for name, value in re.findall(r"^\s+(.+?)\s+([0-9.]+) us$", text, re.M)}


def jit_table(folder):
    """The JIT's trade: the page's script time and the bridge rows with the JIT and without it, and
    the card's memory and first paint with and without it, side by side from one run."""
    on, off = (os.path.join(folder, name) for name in ("jit-on", "jit-off"))
    if not os.path.isdir(on):
        return
    print()
    print("| JIT trade (`JSC_useJIT`) | on | off | off / on |")
    print("|---|---|---|---|")
    page_on, page_off = page_rows(read(on, "page.txt")), page_rows(read(off, "page.txt"))
    for name, value in page_on.items():
        other = page_off.get(name)
        cells = f"{value:.0f} µs | {other:.0f} µs | ×{other / value:.2f}" if other else f"{value:.0f} µs | {MISSING} | "
        print(f"| page script: {name} | {cells} |")
    bridge_on, bridge_off = bridge_rows(read(on, "bridge.txt")), bridge_rows(read(off, "bridge.txt"))
    for prefix in ("transport round trip chained in the page", "bridge call chained in the page (plugin:app|version)",
                   "set_tray_icon 64x64 chained in the page"):
        row_on, row_off = bridge_row(bridge_on, prefix), bridge_row(bridge_off, prefix)
        if row_on and row_off:
            print(f"| {prefix.replace('|', chr(92) + '|')} | {row_on[0]:.0f} µs | {row_off[0]:.0f} µs | ×{row_off[0] / row_on[0]:.2f} |")
    startup = startup_rows(read(on, "startup.txt"))
    if len(startup) >= 3:
        on_row, off_row, ratio = startup["quillet"], startup["bare webview"], startup["ratio"]
        print(f"| whole-tree PSS 3 s after first paint | {on_row[2]:.1f} MiB | {off_row[2]:.1f} MiB | ×{1 / ratio[2]:.2f} |")
        print(f"| whole-tree RSS | {on_row[3]:.1f} MiB | {off_row[3]:.1f} MiB | ×{1 / ratio[3]:.2f} |")
        print(f"| first paint, median | {on_row[0]:.0f} ms | {off_row[0]:.0f} ms | ×{1 / ratio[0]:.2f} |")


def main():
    folder, before_label, load_start, load_end, cpus = sys.argv[1:6]
    columns = ([("before", f"before: {before_label}")] if before_label else []) + [("now", "now")]
    texts = {column: {name: read(os.path.join(folder, column), name + ".txt")
                      for name in ("bridge", "startup", "idle", "update")} for column, _ in columns}

    def table(rows):
        print("| What | " + " | ".join(label for _, label in columns) + " | Goal |")
        print("|---|" + "---|" * len(columns) + "---|")
        for what, bench, cell, goal in rows:
            print(f"| {what} | " + " | ".join(cell(texts[column][bench]) for column, _ in columns) + f" | {goal} |")

    table(FLOOR_ROWS)
    print()
    print("Further figures, as earlier runs measured them:")
    print()
    table(ROWS)
    update = {column: dict(update_rows(texts[column]["update"])) for column, _ in columns}
    for name in dict(update_rows(texts["now"]["update"])):
        cells = " | ".join(update[column].get(name, MISSING) for column, _ in columns)
        print(f"| update: {name}, quillet / the tool | {cells} | none set (×1 = the tool) |")
    jit_table(folder)
    print()
    print(f"Load average (1, 5, 15 min) at the start: {load_start}; at the end: {load_end}; {cpus} CPUs.")


if __name__ == "__main__":
    main()
