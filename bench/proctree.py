"""Process-tree figures read from /proc: the processes below a root, their proportional
set size (PSS: shared pages divided among the processes that map them), their private
memory (USS: pages no other process maps) and the CPU time they use over an interval.
Shared by the comparison and the soak.

PSS depends on the whole machine: a library page shared with processes outside the tree
(another program's web engine, a test run beside the benchmark) counts for less, so the
same tree reads higher on a quiet machine. USS does not: it is what ending the tree
would give back."""
import os
import time

CLK = os.sysconf('SC_CLK_TCK')


def snapshot():
    """Every process: pid -> (parent pid, user + system CPU ticks, command name)."""
    out = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/stat') as f:
                s = f.read()
        except OSError:
            continue
        r = s.rfind(')')
        fields = s[r + 2:].split()
        out[int(d)] = (int(fields[1]), int(fields[11]) + int(fields[12]), s[s.find('(') + 1:r])
    return out


def tree(roots, snap):
    """The roots and every descendant of theirs, in breadth-first order."""
    found = [r for r in roots if r in snap]
    i = 0
    while i < len(found):
        found += [p for p, v in snap.items() if v[0] == found[i] and p not in found]
        i += 1
    return found


def rollup_kib(pid):
    """A process's PSS and USS in KiB (zeros once it has ended)."""
    pss = uss = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    pss = int(line.split()[1])
                elif line.startswith(('Private_Clean:', 'Private_Dirty:')):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def pss_kib(pid):
    return rollup_kib(pid)[0]


def memory(roots, exclude=()):
    """Total PSS in MiB of the trees below roots, and per process (pid, name, MiB)."""
    pss, _, rows = memory_with_private(roots, exclude)
    return pss, [(p, name, mib) for p, name, mib, _ in rows]


def memory_with_private(roots, exclude=()):
    """Total PSS and USS in MiB of the trees below roots, and per process
    (pid, name, PSS MiB, USS MiB)."""
    snap = snapshot()
    rows = []
    for p in tree(roots, snap):
        if p not in exclude:
            pss, uss = rollup_kib(p)
            rows.append((p, snap[p][2], pss / 1024, uss / 1024))
    return sum(r[2] for r in rows), sum(r[3] for r in rows), rows


def cpu_percent(roots, seconds, exclude=()):
    """CPU used by the trees below roots over the next `seconds`, in percent of one core.
    Processes that start during the interval count from their start."""
    before = snapshot()
    time.sleep(seconds)
    after = snapshot()
    ticks = 0
    for p in tree(roots, after):
        if p in exclude:
            continue
        start = before[p][1] if p in before and before[p][0] == after[p][0] else 0
        ticks += after[p][1] - start
    return 100.0 * ticks / CLK / seconds
