"""Memory a process really costs: proportional set size (shared pages divided among their users),
private pages, and the same per mapping, so each shared library's share can be named."""

import collections

FIELDS = ("Rss", "Pss", "Private_Clean", "Private_Dirty")


def _kib(line):
    parts = line.split()
    return parts[0].rstrip(":"), int(parts[1])


def rollup(pid):
    """{"rss", "pss", "private"} in KiB from /proc/<pid>/smaps_rollup; zeros once the pid is gone."""
    values = dict.fromkeys(FIELDS, 0)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.endswith("kB\n"):
                    key, value = _kib(line)
                    if key in values:
                        values[key] = value
    except OSError:
        pass
    return {"rss": values["Rss"], "pss": values["Pss"],
            "private": values["Private_Clean"] + values["Private_Dirty"]}


def by_mapping(pid):
    """[(name, rss, pss, private)] in KiB from /proc/<pid>/smaps, one row per file or kind of
    anonymous memory, largest proportional share first."""
    totals = collections.defaultdict(lambda: dict.fromkeys(FIELDS, 0))
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(maxsplit=5)
                if "-" in head[0] and not head[0].endswith(":"):  # a mapping's first line
                    name = head[5].strip() if len(head) > 5 else "[anonymous]"
                elif line.endswith("kB\n"):
                    key, value = _kib(line)
                    if key in FIELDS:
                        totals[name][key] += value
    except OSError:
        return []
    rows = [(n, t["Rss"], t["Pss"], t["Private_Clean"] + t["Private_Dirty"]) for n, t in totals.items()]
    return sorted(rows, key=lambda row: -row[2])
