#!/usr/bin/env python3
"""Prints one group of bench/run.sh: the median and min-max time of each
command, its peak memory, and the ratios asked for, each against its aim.

  speed_report.py TITLE TIMES PEAKS SUMMARY RATIOS LABEL... [--processes FILE]
                  [--ratio RATIO]...
  speed_report.py --variants RATIOS NAME...

TIMES holds the launcher's lines "COMMAND ROUND NANOSECONDS", COMMAND being
the index of a LABEL; PEAKS one line "INDEX KIB" a memory run (GNU time's
%M); SUMMARY is a file the aims' verdicts are appended to, RATIOS one every
ratio is appended to (tab-separated: title, kind, A, B, ratio, A's and B's
figures; for memory the medians of the runs' peaks; a time ratio also as
kind "mean", of the mean times).  A RATIO reads "KIND:A:B[:LIMIT]": KIND
"time" divides the median of A by that of B, "memory" the peak of A by that
of B; with a LIMIT the line says whether the ratio is at most the limit.
--processes FILE holds lines "INDEX COUNT", the iscsiadm processes of one
run of the command, printed as a column of their own.

With --variants, prints from RATIOS a table of the builds NAME (bench/run.sh
--variant NAME=DIR) against the build: for each group and tool, the ratio of
the medians and of the means (variant / build) and both median peaks in
MiB.
"""
import statistics
import sys


def read_times(path, count):
    times = [[] for _ in range(count)]
    with open(path) as lines:
        for line in lines:
            index, _, nanoseconds = line.split()
            times[int(index)].append(int(nanoseconds) / 1e6)
    return times


def read_peaks(path, count):
    peaks = [[] for _ in range(count)]
    with open(path) as lines:
        for line in lines:
            index, kib = line.split()
            peaks[int(index)].append(int(kib))
    return peaks


def read_processes(path, count):
    processes = [None] * count
    with open(path) as lines:
        for line in lines:
            index, number = line.split()
            processes[int(index)] = int(number)
    return processes


def variants_table(ratios_path, names):
    rows = []
    with open(ratios_path) as lines:
        for line in lines:
            rows.append(line.rstrip("\n").split("\t"))
    # The columns: each group's tools that a variant was measured against.
    columns = []
    for title, kind, first, second, _, _, _ in rows:
        if kind == "time" and first == "%s (%s)" % (second, names[0]):
            columns.append((title, second))
    found = {(title, kind, first, second): (ratio, a, b)
             for title, kind, first, second, ratio, a, b in rows}

    def heading(title, tool):
        return title if tool == "targetlogin" else tool

    width = max(len(name) for name in names + ["piece off"])
    cells = [heading(title, tool) for title, tool in columns]
    for kind, what in (("time", "median time"), ("mean", "mean time")):
        print("== each piece off: %s off / on ==" % what)
        print("  %-*s  %s" % (width, "piece off", "  ".join("%11s" % cell for cell in cells)))
        for name in names:
            values = []
            for title, tool in columns:
                entry = found.get((title, kind, "%s (%s)" % (tool, name), tool))
                values.append("%11s" % ("%.3f" % float(entry[0]) if entry else "-"))
            print("  %-*s  %s" % (width, name, "  ".join(values)))
        print()
    print("== each piece off: peak memory MiB (median of the runs), off / on ==")
    print("  %-*s  %s" % (width, "piece off", "  ".join("%11s" % cell for cell in cells)))
    for name in names:
        values = []
        for title, tool in columns:
            entry = found.get((title, "memory", "%s (%s)" % (tool, name), tool))
            text = "%.2f/%.2f" % (float(entry[1]) / 1024, float(entry[2]) / 1024) if entry else "-"
            values.append("%11s" % text)
        print("  %-*s  %s" % (width, name, "  ".join(values)))
    print()


def main(argv):
    if argv[1] == "--variants":
        variants_table(argv[2], argv[3:])
        return
    title, times_path, peaks_path, summary_path, ratios_path = argv[1:6]
    labels, ratios, processes_path = [], [], None
    rest = iter(argv[6:])
    for word in rest:
        if word == "--ratio":
            ratios.append(next(rest))
        elif word == "--processes":
            processes_path = next(rest)
        else:
            labels.append(word)
    times = read_times(times_path, len(labels))
    peak_runs = read_peaks(peaks_path, len(labels))
    peaks = [max(runs) for runs in peak_runs]
    # A run's peak varies by a few hundred KiB from run to run (how much of
    # the executable the kernel maps around each fault): the variants' table
    # compares the medians of the runs.
    median_peaks = [statistics.median(runs) for runs in peak_runs]
    medians = [statistics.median(t) for t in times]
    processes = read_processes(processes_path, len(labels)) if processes_path else None
    means = [statistics.mean(t) for t in times]

    width = max(len(label) for label in labels + ["command"])
    print("== %s ==" % title)
    print("  %-*s  %10s  %17s  %9s  %5s%s" % (width, "command", "median ms", "min-max ms", "peak MiB",
                                            "runs", "  iscsiadm" if processes else ""))
    for index, (label, samples, median, peak) in enumerate(zip(labels, times, medians, peaks)):
        spread = "%.2f-%.2f" % (min(samples), max(samples))
        column = ""
        if processes:
            column = "  %8s" % ("?" if processes[index] is None else processes[index])
        print("  %-*s  %10.2f  %17s  %9.2f  %5d%s"
              % (width, label, median, spread, peak / 1024, len(samples), column))
    with open(summary_path, "a") as summary, open(ratios_path, "a") as kept:
        for wanted in ratios:
            parts = wanted.split(":")
            kind, first, second = parts[0], labels.index(parts[1]), labels.index(parts[2])
            values = medians if kind == "time" else peaks
            ratio = values[first] / values[second]
            kept_values = {"time": medians, "memory": median_peaks}[kind]
            kept.write("\t".join([title, kind, labels[first], labels[second],
                                  "%.4f" % (kept_values[first] / kept_values[second]),
                                  "%g" % kept_values[first], "%g" % kept_values[second]]) + "\n")
            if kind == "time":
                # A cost paid every few runs (a checkpoint of the store) is
                # in the mean, not in the median.
                kept.write("\t".join([title, "mean", labels[first], labels[second],
                                      "%.4f" % (means[first] / means[second]),
                                      "%g" % means[first], "%g" % means[second]]) + "\n")
            line = "%s %s / %s: %.2f" % ("median time" if kind == "time" else "peak memory",
                                         labels[first], labels[second], ratio)
            if len(parts) > 3:
                limit = float(parts[3])
                verdict = "met" if ratio <= limit else "NOT met"
                line += "  (aim <= %s: %s)" % (parts[3], verdict)
                summary.write("%-12s %s\n" % (title, line))
            print("  " + line)
    print()


if __name__ == "__main__":
    main(sys.argv)
