#!/usr/bin/env python3
"""The workstation side by side with Chromium, showing the same pages under the same display.

Both are served by one stand-in server (velmora-standin), whose own figures count for
neither. Chromium runs in two setups: the title bar page and the three portals as app
windows ("chromium"), and the three portals alone ("chromium-portals"), what a shop would
run instead of the workstation. Each run starts one program with a fresh profile, which
it first starts once and ends (a warm start, as on a counter machine each morning; --cold
leaves that out), and takes:
  - from exec to the title bar page's first paint, and to each portal's load event end
    (the pages' own wall-clock figures: the workstation logs them through WEFT_LOAD_LOG,
    Chromium answers them over its debugging pipe);
  - for the workstation, from exec to its window on screen and to the band's pixels on
    screen (band_watch reads the screen);
  - the total PSS of the program's whole process tree once everything has loaded and
    settled;
  - the CPU the whole tree uses over the idle interval (the title bar's clipboard check
    runs in the workstation throughout);
  - for the workstation, the CPU of the tree while its window is minimised.
Runs alternate between the programs; the report gives each figure's median and the ratio
of the workstation's to Chromium's in each run.

Run it on a virtual display with a window manager (scripts/bench.sh compare does).
  compare.py BUILD_DIR SOURCE_DIR [--runs N] [--idle SECONDS] [--app NAME=PATH ...] [--cold]
             [--chromium both|titlebar|portals|none] [--no-chromium] [--json FILE]
"""
import argparse
import base64
import fcntl
import hashlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proctree  # noqa: E402

PORTALS = {'delivery_view': 'https://delivery.velmora.test/',
           'admin_view': 'https://admin.velmora.test/',
           'pay_view': 'https://pay.velmora.test/'}
SETTLE = 10  # seconds after the last load before memory and CPU are taken


def spki_hash(pem_file):
    """The base64 SHA-256 of the certificate's public key, as Chromium's SPKI list takes it."""
    pub = subprocess.run(['openssl', 'x509', '-pubkey', '-noout', '-in', pem_file],
                         check=True, capture_output=True).stdout
    der = subprocess.run(['openssl', 'pkey', '-pubin', '-outform', 'der'], input=pub,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def wait_for(cond, timeout, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


def kill_tree(roots):
    for p in reversed(proctree.tree(roots, proctree.snapshot())):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def end_tree(proc, grace, others=()):
    """Asks a program to end, gives it `grace` seconds, then ends what is left of its tree."""
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    kill_tree([proc.pid] + list(others))


def idle_figures(roots, idle, result, minimise=None):
    """Memory once settled, CPU over the idle interval, and optionally CPU while minimised."""
    time.sleep(SETTLE)
    result['pss'], result['uss'], rows = proctree.memory_with_private(roots)
    result['procs'] = len(rows)
    result['pss_by_name'] = {}
    for _, name, mib, _ in rows:
        result['pss_by_name'][name] = result['pss_by_name'].get(name, 0) + mib
    result['cpu'] = proctree.cpu_percent(roots, idle)
    if minimise:
        minimise()
        time.sleep(3)
        result['cpu_minimised'] = proctree.cpu_percent(roots, min(idle, 30))


class Workstation:
    TITLE = 'Velmora Ecosystem Workstation'

    def __init__(self, name, path, standin_proxy, cert, band_watch, warm):
        self.name, self.path, self.proxy, self.cert = name, path, standin_proxy, cert
        self.band_watch, self.warm = band_watch, warm

    def run(self, idle):
        work = tempfile.mkdtemp(prefix='velmora-compare-')
        log = os.path.join(work, 'loads.log')
        env = dict(os.environ, WEFT_LOAD_LOG=log, VELMORA_STANDIN_PROXY=self.proxy, VELMORA_STANDIN_CERT=self.cert,
                   XDG_DATA_HOME=os.path.join(work, 'data'), XDG_CACHE_HOME=os.path.join(work, 'cache'),
                   XDG_CONFIG_HOME=os.path.join(work, 'config'))
        result = {'program': self.name}

        def lines():
            try:
                with open(log) as f:
                    rows = [l.split() for l in f if l.strip()]
            except OSError:
                return None
            got = {r[0]: (float(r[1]), float(r[2])) for r in rows if len(r) == 3}
            return got if all(k in got for k in ['main', *PORTALS]) else None

        if self.warm:
            # Yesterday's run: the profile and the caches exist, as they do on a counter
            # machine each morning.
            proc = subprocess.Popen([self.path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lines, 90)
            time.sleep(3)
            end_tree(proc, 10)
            os.remove(log)
            wait_for(lambda: not windows(['--name', self.TITLE]), 10)
        watch = subprocess.Popen([self.band_watch, self.TITLE, '15'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True) if self.band_watch else None
        time.sleep(0.2)  # the watcher is looking before the program starts
        t0 = time.time() * 1000
        proc = subprocess.Popen([self.path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        got = wait_for(lines, 90)
        if got:
            result['band'] = got['main'][1] - t0 if got['main'][1] else got['main'][0] - t0
            for k in PORTALS:
                result[k] = got[k][0] - t0
        if watch:
            out = dict(l.split() for l in watch.communicate()[0].splitlines() if len(l.split()) == 2)
            if 'band' in out:
                result['window_screen'] = float(out['mapped']) - t0
                result['band_screen'] = float(out['band']) - t0

        def minimise():
            for w in windows(['--pid', str(proc.pid)]):
                subprocess.run(['xdotool', 'windowminimize', w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        idle_figures([proc.pid], idle, result, minimise)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        kill_tree([proc.pid])
        shutil.rmtree(work, ignore_errors=True)
        return result


class Chromium:
    """Chromium (Debian's package) with the three portals as app windows of one browser, the
    way a user would set them up, and the title bar page in a window of its own when
    `shell_url` is given; talked to over --remote-debugging-pipe (fd 3 in, fd 4 out,
    messages ending in NUL)."""

    def __init__(self, name, shell_url, standin_proxy, cert, warm):
        self.name, self.shell_url, self.warm = name, shell_url, warm
        self.flags = ['--no-first-run', '--no-default-browser-check', '--password-store=basic',
                      '--window-size=1440,900', f'--proxy-server={standin_proxy}',
                      f'--ignore-certificate-errors-spki-list={spki_hash(cert)}']
        # Chromium refuses to start its sandbox as root.
        if os.geteuid() == 0:
            self.flags.append('--no-sandbox')

    def _send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            msg['sessionId'] = session
        os.write(self.to_browser, json.dumps(msg).encode() + b'\0')
        while True:
            reply = self._read()
            if reply.get('id') == self.next_id:
                return reply.get('result', {})

    def _read(self):
        while b'\0' not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise EOFError('the browser closed its debugging pipe')
            self.buffer += chunk
        msg, _, self.buffer = self.buffer.partition(b'\0')
        return json.loads(msg)

    def run(self, idle):
        work = tempfile.mkdtemp(prefix='chromium-compare-')
        profile = os.path.join(work, 'profile')
        cmd_in, self.to_browser = os.pipe()
        self.from_browser, cmd_out = os.pipe()
        self.next_id, self.buffer = 0, b''
        result = {'program': self.name}
        base = ['chromium', f'--user-data-dir={profile}', *self.flags]
        first, *others = ([self.shell_url] if self.shell_url else []) + list(PORTALS.values())
        if self.warm:
            # Yesterday's run, as for the workstation: the portals loaded once, then closed.
            warm = subprocess.Popen(base + [f'--app={first}'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(3)
            for url in others:
                subprocess.Popen(base + [f'--app={url}'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait()
            time.sleep(12)
            end_tree(warm, 15, [p for p in proctree.snapshot() if profile in cmdline(p)])
        t0 = time.time() * 1000
        def child_fds():
            # The browser reads its commands on fd 3 and writes on fd 4.
            high_in, high_out = fcntl.fcntl(cmd_in, fcntl.F_DUPFD, 10), fcntl.fcntl(cmd_out, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        proc = subprocess.Popen(base + ['--remote-debugging-pipe', f'--app={first}'], pass_fds=(3, 4),
                                preexec_fn=child_fds, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(cmd_in)
        os.close(cmd_out)
        # Once the browser answers, the profile's singleton is up: the other windows join it.
        self._send('Browser.getVersion')
        for url in others:
            subprocess.Popen(base + [f'--app={url}'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait()
        sessions = {}
        figures = {}
        expression = ("document.readyState === 'complete' && performance.timing.loadEventEnd > 0 ? "
                      "[performance.timing.loadEventEnd, ((p) => p ? performance.timeOrigin + p.startTime : 0)"
                      "(performance.getEntriesByName('first-contentful-paint')[0])].join(' ') : ''")

        def poll():
            for t in self._send('Target.getTargets')['targetInfos']:
                if t['type'] != 'page':
                    continue
                key = 'main' if t['url'].startswith('file:') else next(
                    (k for k, u in PORTALS.items() if t['url'].startswith(u)), None)
                if not key or key in figures:
                    continue
                if key not in sessions:
                    sessions[key] = self._send('Target.attachToTarget', {'targetId': t['targetId'], 'flatten': True})['sessionId']
                value = self._send('Runtime.evaluate', {'expression': expression, 'returnByValue': True},
                                   sessions[key]).get('result', {}).get('value')
                if value:
                    load, paint = (float(x) for x in value.split())
                    # The paint entry may lag the load event a little: take it once it is there.
                    if key != 'main' or paint:
                        figures[key] = (load, paint)
            return len(figures) == len(PORTALS) + (1 if self.shell_url else 0)

        if wait_for(poll, 90, 0.1):
            if self.shell_url:
                result['band'] = figures['main'][1] - t0
            for k in PORTALS:
                result[k] = figures[k][0] - t0
        for s in sessions.values():
            self._send('Target.detachFromTarget', {'sessionId': s})
        # Laid out as the workstation shows them: the title bar window across the top, the
        # portal windows stacked below it, the first portal in front. Chromium stops drawing
        # a window that others cover entirely, so the title bar page must stay in sight.
        # Alone, the portal windows lie where the workstation's window would.
        shell_title = page_title(os.path.join(os.path.dirname(self.shell_url[len('file://'):]), 'index.html')) \
            if self.shell_url else None
        portal_windows = []
        for w in windows(['--class', 'chromium']):
            name = subprocess.run(['xdotool', 'getwindowname', w], capture_output=True, text=True).stdout.strip()
            if name == shell_title:
                place(w, 0, 0, 1440, 48)
            else:
                portal_windows.append((name, w))
        top, height = (100, 852) if self.shell_url else (0, 900)
        for _, w in sorted(portal_windows, reverse=True):
            place(w, 0, top, 1440, height)
        roots = [proc.pid] + [p for p in proctree.snapshot() if profile in cmdline(p)]
        idle_figures(roots, idle, result)
        try:
            self._send('Browser.close')
        except (EOFError, OSError):
            pass
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        kill_tree(roots)
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(work, ignore_errors=True)
        return result


def windows(search):
    return subprocess.run(['xdotool', 'search', '--onlyvisible', *search], capture_output=True, text=True).stdout.split()


def place(window, x, y, width, height):
    for cmd in (['windowsize', window, str(width), str(height)], ['windowmove', window, str(x), str(y)],
                ['windowactivate', window]):
        subprocess.run(['xdotool', *cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def page_title(path):
    with open(path) as f:
        text = f.read()
    return text.split('<title>', 1)[1].split('</title>', 1)[0].strip()


def cmdline(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            return f.read().decode(errors='replace')
    except OSError:
        return ''


FIGURES = [('window_screen', 'exec to the window on screen', 'ms'), ('band_screen', 'exec to the band on screen', 'ms'),
           ('band', 'exec to title bar painted', 'ms'), ('delivery_view', 'exec to Delivery Hub loaded', 'ms'),
           ('admin_view', 'exec to Store Admin loaded', 'ms'), ('pay_view', 'exec to Quick Pay loaded', 'ms'),
           ('pss', 'total PSS of the process tree', 'MiB'),
           ('uss', 'private memory (USS) of the process tree', 'MiB'), ('procs', 'processes', ''),
           ('cpu', 'idle CPU of the tree', '% of a core'), ('cpu_minimised', 'idle CPU, window minimised', '% of a core')]


def report(results, programs):
    print('\n| figure | ' + ' | '.join(f'{p} (median of {len(results[p])})' for p in programs) + ' |')
    print('|---|' + '---|' * len(programs))
    for key, label, unit in FIGURES:
        cells = []
        for p in programs:
            vals = [r[key] for r in results[p] if key in r]
            if not vals:
                cells.append('–')
                continue
            fmt = '{:.0f}' if key in ('procs',) or unit == 'ms' or unit == 'MiB' else '{:.2f}'
            cells.append(fmt.format(statistics.median(vals)) + (f' {unit}' if unit else '') +
                         f" ({', '.join(fmt.format(v) for v in vals)})")
        print(f'| {label} | ' + ' | '.join(cells) + ' |')
    for browser in (p for p in programs if p.startswith('chromium')):
        print(f'\nRatios, workstation / {browser}, run by run:')
        for p in programs:
            if p.startswith('chromium'):
                continue
            for key in ('pss', 'uss', 'cpu', 'delivery_view', 'admin_view', 'pay_view', 'band'):
                pairs = [(a[key], b[key]) for a, b in zip(results[p], results[browser]) if key in a and key in b and b[key]]
                print(f'  {p} {key:14s} ' + '  '.join(f'{a / b:6.3f}' for a, b in pairs))
    print('\nPSS by process name (first run):')
    for p in programs:
        if results[p]:
            rows = sorted(results[p][0].get('pss_by_name', {}).items(), key=lambda kv: -kv[1])
            print(f'  {p}: ' + ', '.join(f'{n} {m:.0f}' for n, m in rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('source')
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('--idle', type=float, default=60)
    ap.add_argument('--app', action='append', default=[], help='NAME=PATH of a workstation build to compare')
    ap.add_argument('--chromium', choices=['both', 'titlebar', 'portals', 'none'], default='both',
                    help='Chromium with the title bar page and the portals, with the portals alone, both or neither')
    ap.add_argument('--no-chromium', action='store_true', help='the same as --chromium none')
    ap.add_argument('--cold', action='store_true', help='each run starts on a profile never used')
    ap.add_argument('--json', help='write every run\'s figures here')
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='standin-')
    cert = os.path.join(work, 'standin.pem')
    standin = subprocess.Popen([os.path.join(a.build, 'portals', 'velmora-standin'), cert], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    port = int(standin.stdout.readline())
    proxy = f'http://127.0.0.1:{port}'
    watch = os.path.join(a.build, 'bench', 'band_watch')
    watch = watch if os.access(watch, os.X_OK) else None
    apps = [Workstation(*entry.split('=', 1), proxy, cert, watch, not a.cold) for entry in a.app] or \
        [Workstation('velmora', os.path.join(a.build, 'velmora-demo'), proxy, cert, watch, not a.cold)]
    programs = [w.name for w in apps]
    runners = list(apps)
    setups = 'none' if a.no_chromium else a.chromium
    shell_url = 'file://' + os.path.join(os.path.abspath(a.source), 'shell', 'index.html')
    if setups in ('both', 'titlebar'):
        runners.append(Chromium('chromium', shell_url, proxy, cert, not a.cold))
    if setups in ('both', 'portals'):
        runners.append(Chromium('chromium-portals', None, proxy, cert, not a.cold))
    programs += [r.name for r in runners[len(apps):]]
    results = {p: [] for p in programs}
    print(f"machine: {os.cpu_count()} cores, {open('/proc/cpuinfo').read().split('model name')[1].split(':')[1].splitlines()[0].strip()}, "
          f"load average at start {open('/proc/loadavg').read().split()[0]}", flush=True)
    try:
        for i in range(a.runs):
            for r in runners:
                res = r.run(a.idle)
                res['load'] = float(open('/proc/loadavg').read().split()[0])
                results[res['program']].append(res)
                print(f"run {i + 1} {res['program']}: " + ', '.join(
                    f'{k} {v:.1f}' for k, v in res.items() if isinstance(v, float)), flush=True)
    finally:
        standin.terminate()
        standin.wait()
        shutil.rmtree(work, ignore_errors=True)
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(results, f, indent=1)
    report(results, programs)


if __name__ == '__main__':
    main()
