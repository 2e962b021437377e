#!/usr/bin/python3
"""Checks of saved files and of the tap's format for the save and settings scenarios.

Each check prints one line per measured figure with its bound and exits 1 when a figure is out
of bounds.
"""

import argparse
import sys

import numpy as np

from wavtool import Wav, check, check_format, rms_db


def cmd_compare(a):
    """The application's saved file against the in-process render of the same file with the
    same settings: same format and length, the same samples to `lsb`."""
    saved = Wav(a.saved)
    rendered = Wav(a.rendered)
    ok = check_format(saved, a.saved, a.rate, a.channels)
    ok &= check_format(rendered, a.rendered, a.rate, a.channels)
    seconds = saved.frames / saved.rate
    ok &= check(abs(seconds - a.seconds) <= a.tail,
                f"{saved.frames} frames, {seconds:.3f} s for {a.seconds:.3f} s of region at the speed "
                f"(bound +- {a.tail * 1000:.0f} ms of tails)")
    ok &= check(saved.frames == rendered.frames,
                f"{saved.frames} frames saved, {rendered.frames} rendered in-process")
    if saved.frames != rendered.frames or saved.frames == 0:
        return 1
    level = rms_db(saved.samples)
    ok &= check(level > -30, f"saved level {level:.2f} dBFS RMS (bound above -30)")
    difference = saved.samples - rendered.samples
    lsb = np.max(np.abs(difference)) * 32768
    noise = np.sum(difference ** 2)
    snr = "exact" if noise == 0 else f"SNR {10 * np.log10(np.sum(saved.samples ** 2) / noise):.1f} dB"
    ok &= check(lsb <= a.lsb, f"saved and rendered differ by at most {lsb:.0f} LSB over {saved.frames} frames, "
                              f"{snr} (bound {a.lsb} LSB)")
    return 0 if ok else 1


def cmd_rate(a):
    """The rate in a WAV's header (the tap's: the rate the application's device runs at)."""
    w = Wav(a.file)
    return 0 if check(w.rate == a.want, f"{a.file}: {w.rate} Hz in its header (want {a.want})") else 1


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    c = sub.add_parser("compare", help="compare a saved file with its in-process render")
    c.add_argument("saved")
    c.add_argument("rendered")
    c.add_argument("--rate", type=int, default=48000)
    c.add_argument("--channels", type=int, default=2)
    c.add_argument("--seconds", type=float, required=True, help="the region's length at the speed, s")
    c.add_argument("--tail", type=float, default=0.5, help="longest difference from --seconds, s")
    c.add_argument("--lsb", type=int, default=0, help="largest sample difference allowed, LSB")
    c.set_defaults(run=cmd_compare)

    r = sub.add_parser("rate", help="check the rate in a WAV's header")
    r.add_argument("file")
    r.add_argument("--want", type=int, required=True)
    r.set_defaults(run=cmd_rate)

    a = p.parse_args()
    sys.exit(a.run(a) or 0)


if __name__ == "__main__":
    main()
