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


def context_switches(root):
    """Voluntary plus involuntary context switches so far of every thread of a process tree,
    summed by thread name."""
    by_thread = {}
    for pid in process_tree(root):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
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


def wakeups_per_second(start, end):
    """Context switches per second between two (time, by-thread counts) readings, by thread."""
    seconds = end[0] - start[0]
    return {name: (count - start[1].get(name, 0)) / seconds for name, count in end[1].items()}
