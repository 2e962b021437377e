#!/usr/bin/python3
"""Long looped playback under changing parameters, for the application tests.

`material` writes the looped sample: two band-limited sawtooth waves that wrap without a click.
Pure tones would not do: the formant warp divides each bin by the spectral envelope at its own
frequency and multiplies it by the envelope at a shifted one, and next to a pure tone that
envelope spans tens of dB, so a click where the loop wraps comes out of a shift of 12 semitones
or more as a burst 10 to 20 dB above full scale. A harmonic series has an envelope everywhere.
`actions` writes an xdotool script that moves one control of the main view every 100 ms: a click
on the pitch, formant or speed slider's track (the sliders jump to the mouse), a drag on the mix
knob, or a click on the "A" or "B" button, at the positions the harness's layout.sh gives it.
`check` measures the tap over the time the script played: no silent gap, no clipped run, and as
many frames as the wall clock allows. Each check prints one line with its measured figure and
exits 1 when a figure is out of bounds.
"""

import argparse
import random
import struct
import sys

import numpy as np

from wavtool import check, runs, write_wav

CONTROLS = ["pitch", "formant", "speed", "mix", "set"]


def cmd_material(a):
    """Left a sawtooth at `low` Hz, right one at 1.5 times that, harmonics up to 6 kHz; a whole
    number of periods of both, so the loop wraps without a click."""
    n = int(round(a.seconds * a.rate))
    t = np.arange(n) / a.rate
    sides = []
    for f0 in (a.low, 1.5 * a.low):
        wave = np.zeros(n)
        for h in range(1, int(6000 // f0) + 1):
            wave += np.sin(2 * np.pi * h * f0 * t) / h
        sides.append(a.amplitude * wave)
    write_wav(a.out, np.stack(sides, axis=1), a.rate)


def positions(items):
    """NAME=X,Y or NAME=Y arguments as a dict of int tuples (a lone Y as an int)."""
    named = {}
    for item in items:
        name, _, value = item.partition("=")
        numbers = tuple(int(v) for v in value.split(","))
        named[name] = numbers if len(numbers) > 1 else numbers[0]
    return named


def cmd_actions(a):
    rng = random.Random(a.seed)
    slider_rows, buttons = positions(a.slider_rows), positions(a.set_buttons)
    lines = []
    for _ in range(int(a.seconds * 10)):
        kind = rng.choice(a.controls)
        if kind in slider_rows:
            x, y = rng.randint(*a.track), slider_rows[kind]
            lines.append(f"mousemove {a.x + x} {a.y + y} click --delay 0 1")
        elif kind == "mix":
            x, y = a.knob
            dy = rng.randint(-120, 120)
            lines.append(f"mousemove {a.x + x} {a.y + y} mousedown 1 mousemove {a.x + x} {a.y + y - dy} mouseup 1")
        else:
            x, y = buttons[rng.choice(sorted(buttons))]
            lines.append(f"mousemove {a.x + x} {a.y + y} click --delay 0 1")
        # Each move itself takes about 2 ms.
        lines.append("sleep 0.098")
    with open(a.out, "w") as f:
        f.write("\n".join(lines) + "\n")


def pcm16(path):
    """The 16-bit frames of a WAV, mapped from the file: the tap of a long run is large. The data
    runs to the end of the file (the tap's header sizes stay 0 while it is written)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pos, channels = 12, None
    while pos + 8 <= len(head):
        tag, size = head[pos:pos + 4], struct.unpack_from("<I", head, pos + 4)[0]
        if tag == b"fmt ":
            fmt_tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", head, pos + 8)
            if fmt_tag != 1 or bits != 16:
                raise ValueError(f"{path}: not 16-bit PCM")
        elif tag == b"data":
            data = np.memmap(path, dtype="<i2", mode="r", offset=pos + 8)
            return data[:len(data) // channels * channels].reshape(-1, channels), rate
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def cmd_check(a):
    x, rate = pcm16(a.file)
    if not check(a.end <= len(x), f"the tap holds {len(x)} frames, up to frame {a.end} wanted"):
        return 1
    x = x[a.start:a.end]
    nonzero = np.flatnonzero(np.any(x != 0, axis=1))
    if not check(len(nonzero) > 0 and nonzero[0] < a.lead * rate,
                 f"sound from {nonzero[0] / rate * 1000 if len(nonzero) else -1:.0f} ms after the first "
                 f"measured frame (bound {a.lead * 1000:.0f} ms)"):
        return 1
    x = x[nonzero[0]:]
    seconds = len(x) / rate

    zero = runs(np.all(x == 0, axis=1))
    longest = max((e - s for s, e in zero), default=0)
    ok = check(longest <= a.gap * rate,
               f"longest run of silent frames {longest} ({longest / rate * 1000:.1f} ms) in {seconds:.1f} s of "
               f"playback (bound {a.gap * 1000:.0f} ms)")

    full = (x >= 32767) | (x <= -32767)
    clipped = [(s, e) for c in range(x.shape[1]) for s, e in runs(full[:, c]) if e - s >= a.clip]
    peak = max(int(x.max()), -int(x.min()))
    ok &= check(not clipped, f"{len(clipped)} run(s) of {a.clip} or more full-scale samples; peak "
                             f"{20 * np.log10(max(peak, 1) / 32768):.1f} dBFS")

    # The quietest tenth of a second, against a near-silence that exact zeros would not show;
    # a minute at a time, as a long run's tap is large.
    tenth = rate // 10
    quietest = np.inf
    for lo in range(0, len(x) // tenth * tenth, 600 * tenth):
        chunk = x[lo:min(lo + 600 * tenth, len(x) // tenth * tenth)].astype(np.float32) / 32768
        power = np.mean((chunk * chunk).reshape(-1, tenth * x.shape[1]), axis=1)
        quietest = min(quietest, float(np.min(power)))
    quietest = 10 * np.log10(max(quietest, 1e-20))
    ok &= check(quietest >= a.floor, f"quietest 100 ms {quietest:.1f} dBFS RMS (bound {a.floor:.0f} dBFS)")

    # JACK's dummy backend keeps time by sleeping, which lags the wall clock by a few hundredths
    # of a percent; a cycle in which it found its client in the application unfinished (a
    # machine too busy to run it in time) costs the tap up to one period more.
    frames = a.end - a.start
    drift = frames / rate - a.wall
    bound = a.slack + a.tolerance * a.wall + a.xruns * a.period / rate
    ok &= check(abs(drift) <= bound,
                f"{frames} frames ({frames / rate:.2f} s) for {a.wall:.2f} s of wall time: {drift * 1000:+.0f} ms "
                f"(bound {a.slack * 1000:.0f} ms + {a.tolerance * 100:.1f} % + a period for each of "
                f"{a.xruns} JACK xruns: {bound * 1000:.0f} ms)")
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    ma = sub.add_parser("material", help="write the looped sample")
    ma.add_argument("out")
    ma.add_argument("--seconds", type=float, default=4.0)
    ma.add_argument("--low", type=float, default=100.0, help="the left wave's frequency, Hz")
    ma.add_argument("--amplitude", type=float, default=0.05, help="of each harmonic series' fundamental")
    ma.add_argument("--rate", type=int, default=48000)
    ma.set_defaults(run=cmd_material)

    ac = sub.add_parser("actions", help="write the xdotool script of control moves")
    ac.add_argument("out")
    ac.add_argument("--seconds", type=float, required=True)
    ac.add_argument("--x", type=int, required=True, help="screen x of the main view's content origin")
    ac.add_argument("--y", type=int, required=True, help="screen y of the main view's content origin")
    ac.add_argument("--track", type=int, nargs=2, required=True, metavar=("LEFT", "RIGHT"),
                    help="x range of the clicks on a slider's track, in the content")
    ac.add_argument("--slider-rows", nargs="+", required=True, metavar="NAME=Y",
                    help="y of the clicks on each slider (pitch, formant, speed), in the content")
    ac.add_argument("--knob", type=int, nargs=2, required=True, metavar=("X", "Y"),
                    help="the mix knob's centre, in the content")
    ac.add_argument("--set-buttons", nargs="+", required=True, metavar="NAME=X,Y",
                    help="the A and B buttons' centres, in the content")
    ac.add_argument("--seed", type=int, default=1)
    ac.add_argument("--controls", nargs="+", default=CONTROLS, choices=CONTROLS, help="the controls to move")
    ac.set_defaults(run=cmd_actions)

    ch = sub.add_parser("check", help="check the tap of the run")
    ch.add_argument("file")
    ch.add_argument("--from", dest="start", type=int, required=True, help="tap frames when the moves began")
    ch.add_argument("--to", dest="end", type=int, required=True, help="tap frames when they ended")
    ch.add_argument("--wall", type=float, required=True, help="seconds of wall time between the two")
    ch.add_argument("--lead", type=float, default=0.5, help="longest wait for sound at the start, s")
    ch.add_argument("--gap", type=float, default=0.005, help="longest silent run, s")
    ch.add_argument("--clip", type=int, default=3, help="full-scale samples in a row that count as clipping")
    ch.add_argument("--floor", type=float, default=-60.0, help="lowest level of any 100 ms, dBFS RMS")
    ch.add_argument("--slack", type=float, default=0.1, help="length against wall time: fixed allowance, s")
    ch.add_argument("--tolerance", type=float, default=0.002, help="length against wall time: relative")
    ch.add_argument("--xruns", type=int, default=0, help="cycles JACK reported its client late")
    ch.add_argument("--period", type=int, default=512, help="JACK's period, frames")
    ch.set_defaults(run=cmd_check)

    a = p.parse_args()
    sys.exit(a.run(a) or 0)


if __name__ == "__main__":
    main()
