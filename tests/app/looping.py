#!/usr/bin/python3
"""Measures loop and seek playback in the tap of the application tests.

The material is a sequence of segments, each a tone of its own frequency, so the frequency heard
tells where in the file playback is. The tap is cut into short windows whose energy at each
segment frequency names the segment playing; where the energies of two neighbouring segments
cross is the moment one gives way to the other, found to a few frames. Each check prints one
line per measured figure and exits 1 when a figure is out of bounds.
"""

import argparse
import sys

import numpy as np

from wavtool import Wav, check, sounding_runs

WINDOW = 1024  # frames per analysis window: 47 Hz resolution at 48 kHz, 21 ms
HOP = 64
CLEAR = 10.0  # the segment named by a window has this many times the energy of any other


def crossing(energy, centres, a, b, lo, hi):
    """Where segment b's energy overtakes a's between windows lo and hi, interpolated."""
    d = np.log(energy[lo:hi + 1, a]) - np.log(energy[lo:hi + 1, b])
    k = np.flatnonzero((d[:-1] > 0) & (d[1:] <= 0))
    if len(k) == 0:
        return (centres[lo] + centres[hi]) / 2
    k = k[0]
    frac = d[k] / (d[k] - d[k + 1])
    return centres[lo + k] + frac * (centres[lo + k + 1] - centres[lo + k])


def track(x, rate, freqs, offset=0):
    """The segments playing through a stretch of the tap that starts at frame `offset`: a list of
    (segment, start, end) in tap frames, a run's ends being the crossings with its neighbours."""
    mono = x[:, 0]
    count = (len(mono) - WINDOW) // HOP + 1
    if count < 2:
        return []
    frames = np.lib.stride_tricks.sliding_window_view(mono, WINDOW)[::HOP][:count]
    t = np.arange(WINDOW) / rate
    basis = np.hanning(WINDOW)[:, None] * np.exp(-2j * np.pi * t[:, None] * np.asarray(freqs)[None, :])
    energy = np.abs(frames @ basis) ** 2 + 1e-20
    centres = offset + np.arange(count) * HOP + WINDOW / 2
    best = np.argmax(energy, axis=1)
    ordered = np.sort(energy, axis=1)
    clear = ordered[:, -1] >= CLEAR * ordered[:, -2]

    # Groups of windows that clearly name the same segment; the unclear windows between two
    # groups hold the crossing.
    groups = []
    for i in np.flatnonzero(clear):
        s = int(best[i])
        if groups and groups[-1][0] == s and i - groups[-1][2] <= WINDOW // HOP:
            groups[-1][2] = i
        else:
            groups.append([s, i, i])
    # Flickers shorter than half a window are not a segment of their own.
    merged = []
    for g in (g for g in groups if g[2] - g[1] >= WINDOW // HOP // 2):
        if merged and merged[-1][0] == g[0]:
            merged[-1][2] = g[2]
        else:
            merged.append(g)

    runs = []
    start = centres[merged[0][1]] if merged else 0
    for k, (s, _, last) in enumerate(merged):
        if k + 1 < len(merged):
            end = crossing(energy, centres, s, merged[k + 1][0], last, merged[k + 1][1])
        else:
            end = centres[last]
        runs.append((s, float(start), float(end)))
        start = end
    return runs


def describe(runs, rate, freqs):
    return " ".join(f"{freqs[s]:.0f}Hz:{(e - b) / rate * 1000:.0f}ms" for s, b, e in runs)


def segments(a):
    """(segment, frames) for each segment that the region [start, end) of the file covers, in
    order."""
    seg = int(round(a.segment_seconds * a.rate))
    out = []
    for k in range(len(a.freqs)):
        lo, hi = max(k * seg, a.region_start), min((k + 1) * seg, a.region_end)
        if hi > lo:
            out.append((k, hi - lo))
    return out


def cmd_loop(a):
    """Looped playback of the region: the region's segments in order, each for its share of the
    region, over and over; every segment change recurs one region length later."""
    w = Wav(a.file)
    x = w.samples[a.start:a.end]
    runs = track(x, w.rate, a.freqs, a.start)
    region = segments(a)
    order = [k for k, _ in region]
    length = a.region_end - a.region_start
    print(f"  segments heard: {describe(runs, w.rate, a.freqs)}")
    ok = check(len(runs) >= 2 * len(order) + 2,
               f"{len(runs)} segment runs in {len(x) / w.rate:.2f} s of looped playback "
               f"(want at least two whole loops of {len(order)} segments)")
    if not ok:
        return 1
    successor = {k: order[(j + 1) % len(order)] for j, k in enumerate(order)}
    wrong = [i for i in range(1, len(runs)) if successor.get(runs[i - 1][0]) != runs[i][0]]
    ok &= check(not wrong and runs[0][0] in order,
                f"every segment follows its predecessor in the region "
                f"{[a.freqs[k] for k in order]} Hz, wrapping from the last to the first"
                + (f" (out of order at runs {wrong})" if wrong else ""))

    # Whole runs inside the stretch: each as long as its part of the region.
    want = dict(region)
    worst = max(abs((e - b) - want[s]) for s, b, e in runs[1:-1] if s in want)
    ok &= check(worst <= a.block, f"each segment lasts its share of the region to within {worst:.0f} frames "
                                  f"(bound one block, {a.block})")

    # One region length between a segment change and the next time it happens.
    changes = {}
    for (s, _, end), (s2, _, _) in zip(runs[:-1], runs[1:]):
        changes.setdefault((s, s2), []).append(end)
    periods = np.concatenate([np.diff(v) for v in changes.values() if len(v) > 1])
    error = np.max(np.abs(periods - length))
    ok &= check(len(periods) >= len(order) and error <= a.block,
                f"{len(periods)} loop periods {np.min(periods):.0f} .. {np.max(periods):.0f} frames for a "
                f"region of {length} frames ({length / w.rate:.3f} s): off by at most {error:.0f} frames "
                f"(bound one block, {a.block})")
    return 0 if ok else 1


def cmd_seek(a):
    """A seek at tap frame `click`: another segment plays at the click, the first change after
    it goes to the target segment, which plays out its rest from the clicked point and gives way
    to the segment that follows it."""
    w = Wav(a.file)
    lo = max(0, a.click - w.rate)
    x = w.samples[lo:a.click + 2 * w.rate]
    runs = track(x, w.rate, a.freqs, lo)
    before = [r for r in runs if r[1] < a.click]
    after = [r for r in runs if r[1] >= a.click]
    if not check(before and len(after) >= 2, f"segments around the click: {describe(runs, w.rate, a.freqs)}"):
        return 1
    heard = before[-1][0]
    target = a.freqs.index(a.target)
    if not check(heard != target, f"{a.freqs[heard]:.0f} Hz playing at the click, {a.target:.0f} Hz wanted after it"):
        return 1
    # Until the seek is heard, playback may have gone on into the next segment.
    k = next((i for i, r in enumerate(after) if r[0] == target), len(after))
    passing = [r[0] for r in after[:k]]
    if not check(k + 1 < len(after) and passing in ([], [heard + 1]),
                 f"after the click: {describe(after, w.rate, a.freqs)} (want {a.target:.0f} Hz, at most "
                 f"after the rest of the segment playing)"):
        return 1
    s, b, e = after[k]
    delay = (b - a.click) / w.rate
    ok = check(delay <= a.delay, f"{a.target:.0f} Hz {delay * 1000:.0f} ms after the click (bound "
                                 f"{a.delay * 1000:.0f} ms)")
    rest = (e - b) / w.rate
    following = a.freqs[after[k + 1][0]]
    ok &= check(abs(rest - a.rest) <= a.block / w.rate and following == a.next,
                f"it plays for {rest * 1000:.0f} ms, then {following:.0f} Hz (want the segment's rest from the "
                f"clicked point, {a.rest * 1000:.0f} ms within one block, then {a.next:.0f} Hz)")
    return 0 if ok else 1


def cmd_once(a):
    """Without looping the region plays once, its segments in order, then its tail and silence."""
    w = Wav(a.file)
    x = w.samples[a.start:]
    sound = sounding_runs(x)
    if not check(len(sound) >= 1, f"{len(sound)} sounding run(s) after frame {a.start}"):
        return 1
    s, e = sound[-1]
    runs = track(x[s:e], w.rate, a.freqs)
    print(f"  segments heard: {describe(runs, w.rate, a.freqs)}")
    region = segments(a)
    ok = check([r[0] for r in runs] == [k for k, _ in region],
               f"{len(runs)} segments, once, in the region's order (want {[a.freqs[k] for k, _ in region]} Hz)")
    length = a.region_end - a.region_start
    extra = (e - s) - length
    ok &= check(-a.block <= extra <= a.tail * w.rate,
                f"{e - s} frames of sound for a region of {length}: {extra:+d} ({extra / w.rate * 1000:+.0f} ms; "
                f"bound -1 block .. +{a.tail * 1000:.0f} ms)")
    silence = (len(x) - e) / w.rate
    ok &= check(silence >= 0.25, f"{silence:.2f} s of silence after it")
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    def material(q):
        q.add_argument("file")
        q.add_argument("--freqs", type=float, nargs="+", required=True, help="the segments' frequencies")
        q.add_argument("--block", type=int, default=512)

    def region(q):
        q.add_argument("--segment-seconds", type=float, required=True)
        q.add_argument("--region-start", type=int, required=True, help="first frame of the region in the file")
        q.add_argument("--region-end", type=int, required=True, help="end of the region (exclusive)")
        q.add_argument("--rate", type=int, default=48000)

    lp = sub.add_parser("loop", help="check looped playback of a region")
    material(lp)
    region(lp)
    lp.add_argument("--from", dest="start", type=int, required=True)
    lp.add_argument("--to", dest="end", type=int, required=True)
    lp.set_defaults(run=cmd_loop)

    sk = sub.add_parser("seek", help="check a seek at a tap frame")
    material(sk)
    sk.add_argument("--click", type=int, required=True, help="tap frames when the click was made")
    sk.add_argument("--target", type=float, required=True, help="frequency of the clicked segment")
    sk.add_argument("--rest", type=float, required=True, help="seconds of that segment after the clicked point")
    sk.add_argument("--next", type=float, required=True, help="frequency of the segment after it")
    sk.add_argument("--delay", type=float, default=0.3, help="longest delay from click to sound, s")
    sk.set_defaults(run=cmd_seek)

    on = sub.add_parser("once", help="check the region played once without looping")
    material(on)
    region(on)
    on.add_argument("--from", dest="start", type=int, default=0)
    on.add_argument("--tail", type=float, default=0.15, help="longest tail after the region, s")
    on.set_defaults(run=cmd_once)

    a = p.parse_args()
    sys.exit(a.run(a) or 0)


if __name__ == "__main__":
    main()
