"""The processes and threads of a contender, read from /proc."""

import os


def process_tree(root):
    """Pids of `root` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending += children.get(pid, [])
    return tree


def _threads(root):
    """(pid, tid) of every thread of a process tree."""
    for pid in process_tree(root):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            yield pid, tid


def context_switches(root):
    """Voluntary plus involuntary context switches so far of every thread of a process tree,
    summed by thread name."""
    by_thread = {}
    for pid, tid in _threads(root):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            count = (int(fields["voluntary_ctxt_switches"])
                     + int(fields["nonvoluntary_ctxt_switches"]))
        except (OSError, KeyError, ValueError):
            continue
        name = fields["Name"].strip()
        by_thread[name] = by_thread.get(name, 0) + count
    return by_thread


def cpu_seconds(root):
    """User plus system CPU seconds so far of every thread of a process tree, summed by thread name."""
    ticks = os.sysconf("SC_CLK_TCK")
    by_thread = {}
    for pid, tid in _threads(root):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        by_thread[name] = by_thread.get(name, 0) + (int(fields[11]) + int(fields[12])) / ticks
    return by_thread


def rates_per_second(start, end):
    """Per-second rate between two (time, by-thread totals) readings, by thread: context switches
    from `context_switches`, or CPU seconds from `cpu_seconds`."""
    seconds = end[0] - start[0]
    return {name: (count - start[1].get(name, 0)) / seconds for name, count in end[1].items()}
