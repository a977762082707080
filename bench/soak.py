#!/usr/bin/env python3
"""An hour of use: the workstation against the stand-in portals, with text on the clipboard
(the title bar checks it every 3 s), a click on the next portal's tab every 5 s and a click
on the reload button every minute. The PSS of every process of the tree is sampled every
10 s into a CSV file; at the end each web process is ended in turn to learn which view it
served (the application reloads that view, and the load log names it), and a plot (PNG,
gnuplot) and a summary of the growth of each process are written.

Run it on a virtual display with a window manager (scripts/bench.sh soak does).
  soak.py BUILD_DIR [--minutes 60] [--out PREFIX] [--switch-every 5] [--reload-every 60]
writes PREFIX.csv, PREFIX.png, PREFIX.txt
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proctree  # noqa: E402

ORDER_TEXT = 'Order: 2 saree, deliver to Mirpur 10, Dhaka, call 01712-345678'


def window_geometry(pid):
    ids = subprocess.run(['xdotool', 'search', '--pid', str(pid), '--onlyvisible'], capture_output=True,
                         text=True).stdout.split()
    if not ids:
        return None
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', ids[-1]], capture_output=True, text=True).stdout
    g = dict(line.split('=', 1) for line in out.split() if '=' in line)
    return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])


def click(x, y):
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '1'], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def name_web_processes(root, load_log):
    """Which view each web process served: after the measurements, each one is ended in
    turn; the application reloads the view that lost its process, and the load log names it.
    Returns pid -> 'WebKitWebProces (view)'."""
    found = {}
    _, rows = proctree.memory([root])
    for pid, name, _ in rows:
        if not name.startswith('WebKitWebProc'):
            continue
        with open(load_log) as f:
            before = len(f.readlines())
        try:
            os.kill(pid, 9)
        except OSError:
            continue
        for _ in range(300):
            time.sleep(0.1)
            with open(load_log) as f:
                lines = f.readlines()
            if len(lines) > before:
                found[pid] = f'{name} ({lines[before].split()[0]})'
                break
    return found


def slope_per_hour(points):
    """Least-squares slope of (seconds, MiB) points, in MiB per hour."""
    if len(points) < 2:
        return 0.0
    mt = statistics.mean(t for t, _ in points)
    mv = statistics.mean(v for _, v in points)
    den = sum((t - mt) ** 2 for t, _ in points)
    return 3600 * sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--minutes', type=float, default=60)
    ap.add_argument('--out', default='soak')
    ap.add_argument('--switch-every', type=float, default=5, help='seconds between tab clicks')
    ap.add_argument('--reload-every', type=float, default=60, help='seconds between reload clicks')
    ap.add_argument('--app', help='the workstation program (default BUILD/velmora-demo)')
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='velmora-soak-')
    env = dict(os.environ, WEFT_LOAD_LOG=os.path.join(work, 'loads.log'),
               XDG_DATA_HOME=os.path.join(work, 'data'), XDG_CACHE_HOME=os.path.join(work, 'cache'))
    clip = subprocess.Popen(['xclip', '-selection', 'clipboard', '-loops', '0'], stdin=subprocess.PIPE)
    clip.communicate(ORDER_TEXT.encode())
    app = subprocess.Popen([a.app or os.path.join(a.build, 'velmora-demo')], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    geometry = None
    for _ in range(300):
        geometry = window_geometry(app.pid)
        if geometry:
            break
        time.sleep(0.1)
    if not geometry:
        sys.exit('the window did not appear')
    # Every page has loaded (the title bar and three portals), then things settle.
    for _ in range(1200):
        try:
            with open(env['WEFT_LOAD_LOG']) as f:
                if sum(1 for _ in f) >= 4:
                    break
        except OSError:
            pass
        time.sleep(0.1)
    time.sleep(10)
    x, y, width, _ = window_geometry(app.pid)
    # The tab group is centred in the band; the reload button is the third from the right.
    tabs = [(x + width // 2 - 165, y + 24), (x + width // 2 + 9, y + 24), (x + width // 2 + 167, y + 24)]
    reload_button = (x + width - 106, y + 24)

    start = time.time()
    end = start + a.minutes * 60
    samples = []  # (seconds, pid, name, MiB)
    names = {}
    next_switch = next_reload = next_sample = start
    switches = reloads = 0
    with open(a.out + '.csv', 'w') as csv:
        csv.write('seconds,pid,name,pss_mib\n')
        while time.time() < end and app.poll() is None:
            now = time.time()
            if now >= next_sample:
                _, rows = proctree.memory([app.pid])
                for pid, name, mib in rows:
                    samples.append((now - start, pid, name, mib))
                    names[pid] = name
                    csv.write(f'{now - start:.0f},{pid},{name},{mib:.1f}\n')
                csv.flush()
                next_sample += 10
            if now >= next_switch:
                switches += 1
                click(*tabs[switches % 3])
                next_switch += a.switch_every
            if now >= next_reload:
                reloads += 1
                click(*reload_button)
                next_reload += a.reload_every
            time.sleep(max(0.05, min(next_sample, next_switch, next_reload) - time.time()))
    crashed = app.poll() is not None
    with open(os.path.join(work, 'loads.log')) as f:
        loads = sum(1 for _ in f)
    if not crashed:
        names.update(name_web_processes(app.pid, env['WEFT_LOAD_LOG']))
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
    clip.terminate()

    # Totals per sample time, and each process's slope over the run without its first
    # ten minutes (start-up caches fill there).
    totals = {}
    for t, _, _, mib in samples:
        totals[t] = totals.get(t, 0) + mib
    warm = 600 if a.minutes >= 20 else 0
    lines = [f'soak of {a.minutes:.0f} min: {switches} tab clicks, {reloads} reload clicks, {loads} page loads logged'
             + (', the application ended early' if crashed else '')]
    by_pid = {}
    for t, pid, _, mib in samples:
        by_pid.setdefault(pid, []).append((t, mib))
    for pid, pts in sorted(by_pid.items()):
        w = [p for p in pts if p[0] >= warm] or pts
        lines.append(f'  {names[pid]:28s} pid {pid:7d}: {pts[0][1]:7.1f} MiB at first, {pts[-1][1]:7.1f} at last, '
                     f'min {min(v for _, v in w):7.1f} max {max(v for _, v in w):7.1f}, '
                     f'slope after warm-up {slope_per_hour(w):+7.1f} MiB/h')
    tw = [(t, v) for t, v in sorted(totals.items()) if t >= warm] or sorted(totals.items())
    lines.append(f'  total: {min(totals.values()):.1f} to {max(totals.values()):.1f} MiB, after warm-up '
                 f'{statistics.mean(v for _, v in tw[:6]):.1f} MiB (first minute) and '
                 f'{statistics.mean(v for _, v in tw[-6:]):.1f} MiB (last minute), slope {slope_per_hour(tw):+.1f} MiB/h')
    with open(a.out + '.txt', 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('\n'.join(lines))

    # The plot: one line per process and the total, in minutes.
    data = os.path.join(work, 'plot')
    os.makedirs(data)
    plots = []
    with open(os.path.join(data, 'total'), 'w') as f:
        for t, v in sorted(totals.items()):
            f.write(f'{t / 60:.2f} {v:.1f}\n')
    plots.append(f"'{data}/total' with lines lw 2 title 'total'")
    for pid, pts in sorted(by_pid.items()):
        if max(v for _, v in pts) < 5:
            continue  # the sandbox's helpers (bwrap, the bus proxy): under a mebibyte each
        with open(os.path.join(data, str(pid)), 'w') as f:
            for t, v in pts:
                f.write(f'{t / 60:.2f} {v:.1f}\n')
        plots.append(f"'{data}/{pid}' with lines title '{names[pid]} {pid}'")
    script = (f"set terminal pngcairo size 1200,700 font 'sans,10'; set output '{a.out}.png';"
              f"set title 'PSS of every process over the soak ({switches} switches, {reloads} reloads)';"
              "set xlabel 'minutes'; set ylabel 'PSS, MiB'; set key outside right noenhanced; set grid;"
              f"plot {', '.join(plots)}")
    subprocess.run(['gnuplot', '-e', script], check=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
