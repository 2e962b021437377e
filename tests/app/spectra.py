#!/usr/bin/python3
"""Measures what the parameters do to the sound in the tap: tone-burst timing and order, how
alike successive magnitude spectra stay (freeze), and where the spectral envelope and the
fundamental of speech lie (formant shift). Also writes the tone-burst material. Each check prints
one line per measured figure with its bound and exits 1 when a figure is out of bounds.
"""

import argparse
import sys

import numpy as np

from wavtool import Wav, check, frequency, runs, write_wav

RAMP = 0.005  # seconds of raised-cosine fade at each end of a burst, so that it does not click


def mono(path, start, end):
    w = Wav(path)
    return w.samples[start:end, 0], w.rate


# --- material --------------------------------------------------------------------------------

def cmd_bursts(a):
    """Tone bursts of the given frequencies, each followed by a gap of silence."""
    n = int(round(a.burst * a.rate))
    gap = np.zeros(int(round(a.gap * a.rate)))
    r = int(round(RAMP * a.rate))
    fade = 0.5 - 0.5 * np.cos(np.pi * np.arange(r) / r)
    parts = []
    for f in a.freqs:
        b = a.amplitude * np.sin(2 * np.pi * f * np.arange(n) / a.rate)
        b[:r] *= fade
        b[n - r:] *= fade[::-1]
        parts += [b, gap]
    write_wav(a.out, np.concatenate(parts)[:, None], a.rate)


# --- tone bursts -----------------------------------------------------------------------------

def envelope(x, rate, seconds=0.005):
    k = max(1, int(seconds * rate))
    return np.sqrt(np.convolve(x * x, np.ones(k) / k, mode="same"))


def bursts(x, rate):
    """[start, end) of each burst: where the envelope stands above half the bursts' level (-6 dB),
    dips shorter than 20 ms bridged, blips shorter than 20 ms dropped."""
    env = envelope(x, rate)
    if env.max() == 0:
        return []
    level = np.median(env[env > 0.25 * env.max()])
    merged = []
    for s, e in runs(env > 0.5 * level):
        if merged and s - merged[-1][1] < 0.02 * rate:
            merged[-1][1] = e
        else:
            merged.append([s, e])
    return [(s, e) for s, e in merged if e - s >= 0.02 * rate]


def cmd_timing(a):
    """The burst sequence played once at `speed` percent: the bursts in order (reversed when the
    speed is negative), each `burst` / speed long and `gap` / speed apart."""
    x, rate = mono(a.file, a.start, None)
    found = bursts(x, rate)
    want = list(a.freqs)[::-1] if a.speed < 0 else list(a.freqs)
    stretch = 100 / abs(a.speed)
    if not check(len(found) == len(want), f"{len(found)} bursts, want {len(want)}"):
        return 1
    ok = True
    heard = []
    for s, e in found:
        m = (e - s) // 5
        heard.append(frequency(x[s + m:e - m, None], rate))
    order = all(abs(f / w - 1) <= 0.01 for f, w in zip(heard, want))
    ok &= check(order, "burst frequencies in order " + ", ".join(f"{f:.1f}" for f in heard)
                + " Hz, want " + ", ".join(f"{w:g}" for w in want) + " (bound 1 %)")
    lengths = [(e - s) / rate for s, e in found]
    gaps = [(found[i + 1][0] - found[i][1]) / rate for i in range(len(found) - 1)]
    for name, got, nominal in (("burst", lengths, a.burst), ("gap", gaps, a.gap)):
        worst = max(abs(g - nominal * stretch) for g in got)
        ok &= check(worst <= a.tolerance,
                    f"{name}s " + ", ".join(f"{g * 1000:.0f}" for g in got) + f" ms, want "
                    f"{nominal * stretch * 1000:.0f} ms (worst {worst * 1000:+.0f} ms; bound "
                    f"{a.tolerance * 1000:.0f} ms)")
    # Onset to onset, the smearing of each edge by the engine's window cancels out.
    period = (found[-1][0] - found[0][0]) / (len(found) - 1) / rate
    ratio = period / (a.burst + a.gap)
    ok &= check(abs(ratio / stretch - 1) <= 0.01,
                f"onset to onset {period * 1000:.1f} ms: {ratio:.4f} times the file's, want {stretch:.4f} "
                "(bound 1 %)")
    return 0 if ok else 1


# --- freeze ----------------------------------------------------------------------------------

SPECTRUM_SIZE = 8192
SPECTRUM_LOW, SPECTRUM_HIGH = 100.0, 8000.0


def spectrum_freqs(rate):
    freqs = np.fft.rfftfreq(SPECTRUM_SIZE, 1 / rate)
    return freqs[(freqs >= SPECTRUM_LOW) & (freqs <= SPECTRUM_HIGH)]


def spectra(x, rate, hop_seconds=0.25):
    """Magnitude spectra of Hann-windowed frames every `hop_seconds`, from SPECTRUM_LOW to
    SPECTRUM_HIGH Hz."""
    hop = int(hop_seconds * rate)
    window = np.hanning(SPECTRUM_SIZE)
    freqs = np.fft.rfftfreq(SPECTRUM_SIZE, 1 / rate)
    band = (freqs >= SPECTRUM_LOW) & (freqs <= SPECTRUM_HIGH)
    return np.array([np.abs(np.fft.rfft(x[i:i + SPECTRUM_SIZE] * window))[band]
                     for i in range(0, len(x) - SPECTRUM_SIZE + 1, hop)])


def alike(p, q):
    """Cosine similarity of two magnitude spectra: 1 for the same shape, near 0 for disjoint ones."""
    return float(np.dot(p, q) / max(np.linalg.norm(p) * np.linalg.norm(q), 1e-30))


def cmd_freeze(a):
    """Before the freeze the spectrum moves on; while frozen every spectrum is like the first;
    after the release it moves on again, from where it stood: the sweep's peak comes back
    less than `resume` times the frozen one."""
    w = Wav(a.file)
    x = w.samples[:, 0]
    ok = True
    for name, (s, e) in (("before the freeze", a.before), ("after the release", a.after)):
        sp = spectra(x[s:e], w.rate)
        c = alike(sp[0], sp[-1])
        ok &= check(len(sp) >= 2 and c <= a.moving,
                    f"{name}: spectra {(len(sp) - 1) * 0.25:.2f} s apart alike {c:.3f} (bound at most {a.moving})")
    s, e = a.frozen
    sp = spectra(x[s:e], w.rate)
    c = min(alike(sp[0], p) for p in sp[1:]) if len(sp) >= 2 else 0.0
    level = 20 * np.log10(max(np.sqrt(np.mean(x[s:e] ** 2)), 1e-12))
    ok &= check(len(sp) >= 4 and c >= a.held,
                f"frozen: {len(sp)} spectra over {(e - s) / w.rate:.2f} s, each alike the first by at least {c:.3f} "
                f"(bound {a.held})")
    ok &= check(level >= -30, f"frozen: level {level:.1f} dBFS RMS (bound -30 dB at least)")
    freqs = spectrum_freqs(w.rate)
    held = freqs[np.argmax(sp[0])]
    resumed = freqs[np.argmax(spectra(x[a.after[0]:a.after[1]], w.rate)[0])]
    ratio = resumed / held
    ok &= check(1 <= ratio < a.resume, f"the sweep resumes at {resumed:.0f} Hz, {ratio:.3f} times the frozen "
                                       f"{held:.0f} Hz (bound 1 .. {a.resume})")
    return 0 if ok else 1


# --- formant shift ---------------------------------------------------------------------------

def frames(x, size, hop):
    return np.array([x[i:i + size] for i in range(0, len(x) - size + 1, hop)])


def voiced(fr):
    """Frames within 20 dB of the loudest."""
    energy = np.sqrt(np.mean(fr ** 2, axis=1))
    return fr[energy >= 0.1 * energy.max()]


def fundamental(x, rate, low=60.0, high=400.0):
    """Median fundamental of the voiced 40 ms frames, from the peak of each frame's normalised
    autocorrelation between `low` and `high` Hz, refined by a parabola through the peak."""
    size = int(0.04 * rate)
    found = []
    for f in voiced(frames(x, size, size // 2)):
        f = f - f.mean()
        n = 1 << int(np.ceil(np.log2(2 * size)))
        spectrum = np.fft.rfft(f, n)
        ac = np.fft.irfft(spectrum * np.conj(spectrum), n)[:size]
        if ac[0] <= 0:
            continue
        ac = ac / ac[0] / (1 - np.arange(size) / size)
        lo, hi = int(rate / high), int(rate / low)
        k = lo + int(np.argmax(ac[lo:hi]))
        if ac[k] < 0.5 or k + 1 >= size:
            continue
        d = ac[k - 1] - 2 * ac[k] + ac[k + 1]
        found.append(rate / (k + (0.5 * (ac[k - 1] - ac[k + 1]) / d if d != 0 else 0)))
    return float(np.median(found)) if found else 0.0


def envelope_db(x, rate, low=150.0, high=6000.0, points=400):
    """The long-term spectral envelope of the voiced frames in dB on a log-frequency grid: the
    average power spectrum, its log smoothed by keeping the first 30 cepstral coefficients."""
    size = 2048
    fr = voiced(frames(x, size, size // 4)) * np.hanning(size)
    power = np.mean(np.abs(np.fft.rfft(fr, axis=1)) ** 2, axis=0)
    cep = np.fft.irfft(np.log(power + 1e-20))
    cep[30:len(cep) - 29] = 0
    smooth = 10 / np.log(10) * np.fft.rfft(cep).real
    grid = np.geomspace(low, high, points)
    return np.interp(grid, np.fft.rfftfreq(size, 1 / rate), smooth), np.log2(high / low) / (points - 1)


def envelope_shift(ref, shifted, step, largest=1.0):
    """Semitones by which `shifted` lies above `ref`: the lag of their best correlation, up to
    `largest` octaves either way."""
    lags = range(-int(largest / step), int(largest / step) + 1)

    def corr(lag):
        p, q = (ref[:len(ref) - lag], shifted[lag:]) if lag >= 0 else (ref[-lag:], shifted[:lag])
        p, q = p - p.mean(), q - q.mean()
        return np.dot(p, q) / np.sqrt(np.dot(p, p) * np.dot(q, q))

    return 12 * step * max(lags, key=corr)


def cmd_formant(a):
    """The same stretch of speech heard without and with a formant shift of `semitones`: the
    spectral envelope moves by that much, the fundamental stays."""
    w = Wav(a.file)
    ref = w.samples[a.reference[0]:a.reference[1], 0]
    sh = w.samples[a.shifted[0]:a.shifted[1], 0]
    f0, f1 = fundamental(ref, w.rate), fundamental(sh, w.rate)
    ok = check(f0 > 0 and abs(f1 / f0 - 1) <= a.pitch_tolerance,
               f"fundamental {f0:.1f} Hz unshifted, {f1:.1f} Hz shifted: {100 * (f1 / max(f0, 1e-9) - 1):+.2f} % "
               f"(bound {100 * a.pitch_tolerance:.0f} %)")
    e0, step = envelope_db(ref, w.rate)
    e1, _ = envelope_db(sh, w.rate)
    moved = envelope_shift(e0, e1, step)
    ok &= check(abs(moved - a.semitones) <= a.envelope_tolerance,
                f"spectral envelope moved {moved:+.2f} semitones (ratio {2 ** (moved / 12):.3f}), want "
                f"{a.semitones:+g} (ratio {2 ** (a.semitones / 12):.3f}; bound {a.envelope_tolerance} semitones)")
    return 0 if ok else 1


def frame_range(text):
    s, e = text.split(":")
    return int(s), int(e)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    b = sub.add_parser("bursts", help="write a mono 16-bit tone-burst sequence")
    b.add_argument("out")
    b.add_argument("freqs", type=float, nargs="+")
    b.add_argument("--burst", type=float, default=0.25, help="seconds of each burst")
    b.add_argument("--gap", type=float, default=0.25, help="seconds of silence after each burst")
    b.add_argument("--rate", type=int, default=48000)
    b.add_argument("--amplitude", type=float, default=0.5)
    b.set_defaults(run=cmd_bursts)

    t = sub.add_parser("timing", help="check a burst sequence played once")
    t.add_argument("file")
    t.add_argument("freqs", type=float, nargs="+", help="the bursts' frequencies in the file's order")
    t.add_argument("--from", dest="start", type=int, default=0, help="first frame to look at")
    t.add_argument("--speed", type=float, required=True, help="percent, negative in reverse")
    t.add_argument("--burst", type=float, default=0.25)
    t.add_argument("--gap", type=float, default=0.25)
    t.add_argument("--tolerance", type=float, default=0.03, help="seconds, for lengths and gaps")
    t.set_defaults(run=cmd_timing)

    f = sub.add_parser("freeze", help="check spectra before, during and after a freeze")
    f.add_argument("file")
    f.add_argument("--before", type=frame_range, required=True, help="FROM:TO frames, playing")
    f.add_argument("--frozen", type=frame_range, required=True, help="FROM:TO frames, frozen")
    f.add_argument("--after", type=frame_range, required=True, help="FROM:TO frames, released")
    f.add_argument("--held", type=float, default=0.95, help="least likeness while frozen")
    f.add_argument("--moving", type=float, default=0.5, help="most likeness while playing")
    f.add_argument("--resume", type=float, required=True,
                   help="bound on the ratio of the sweep's peak after the release to the frozen one")
    f.set_defaults(run=cmd_freeze)

    fo = sub.add_parser("formant", help="compare speech heard without and with a formant shift")
    fo.add_argument("file")
    fo.add_argument("--reference", type=frame_range, required=True, help="FROM:TO frames, unshifted")
    fo.add_argument("--shifted", type=frame_range, required=True, help="FROM:TO frames, shifted")
    fo.add_argument("--semitones", type=float, required=True)
    fo.add_argument("--envelope-tolerance", type=float, default=1.5, help="semitones")
    fo.add_argument("--pitch-tolerance", type=float, default=0.03, help="fraction")
    fo.set_defaults(run=cmd_formant)

    a = p.parse_args()
    sys.exit(a.run(a) or 0)


if __name__ == "__main__":
    main()
