#!/usr/bin/python3
"""Makes test material and measures WAV files for the application tests.

Reads 16-bit, 24-bit, 32-bit and float PCM WAVs, plain or extensible, including the tap that
ALSA's file plugin writes while the application runs (its header sizes stay 0 until it closes:
the data then runs to the end of the file). Each check prints one line with its measured figure
and exits 1 when the figure is out of bounds.
"""

import argparse
import struct
import sys

import numpy as np

SILENT_RUN = 64  # exact-zero frames in a row that count as silence, not as a zero crossing


class Wav:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.file_size = len(data)
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            raise ValueError(f"{path}: not a RIFF WAVE file")
        self.riff_size = struct.unpack_from("<I", data, 4)[0]
        pos = 12
        fmt = None
        self.data_offset = None
        self.data_size = None
        while pos + 8 <= len(data):
            tag = data[pos:pos + 4]
            size = struct.unpack_from("<I", data, pos + 4)[0]
            if tag == b"fmt ":
                fmt = data[pos + 8:pos + 8 + size]
            elif tag == b"data":
                self.data_offset = pos + 8
                self.data_size = size
                break
            pos += 8 + size + (size & 1)
        if fmt is None or self.data_offset is None:
            raise ValueError(f"{path}: no fmt or data chunk")
        tag, self.channels, self.rate, _, _, self.bits = struct.unpack_from("<HHIIHH", fmt)
        if tag == 0xFFFE:
            tag = struct.unpack_from("<H", fmt, 24)[0]
        self.is_float = tag == 3
        width = self.bits // 8
        available = len(data) - self.data_offset
        claimed = self.data_size if self.data_size else available
        usable = min(claimed, available) // (width * self.channels) * width * self.channels
        raw = data[self.data_offset:self.data_offset + usable]
        if self.is_float:
            samples = np.frombuffer(raw, dtype="<f4" if width == 4 else "<f8").astype(np.float64)
        elif width == 3:
            b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
            samples = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8) / 8388608.0
        else:
            dtype = {1: np.uint8, 2: "<i2", 4: "<i4"}[width]
            samples = np.frombuffer(raw, dtype=dtype).astype(np.float64)
            samples = (samples - 128) / 128 if width == 1 else samples / float(2 ** (self.bits - 1))
        self.samples = samples.reshape(-1, self.channels)

    @property
    def frames(self):
        return len(self.samples)

    def header_matches_size(self):
        """True when the RIFF and data sizes account for every byte of the file."""
        return (self.data_size is not None and self.data_offset + self.data_size == self.file_size
                and self.riff_size + 8 == self.file_size)


def runs(mask):
    """[start, end) pairs of the True runs in a boolean array."""
    edges = np.diff(np.concatenate(([0], mask.astype(np.int8), [0])))
    return list(zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)))


def sounding_runs(x):
    """[start, end) pairs of the parts that are not silent (silence: SILENT_RUN zero frames)."""
    zero = np.all(x == 0, axis=1)
    silent = np.zeros(len(x), dtype=bool)
    for a, b in runs(zero):
        if b - a >= SILENT_RUN:
            silent[a:b] = True
    return runs(~silent)


def frequency(x, rate):
    """Frequency of a steady tone by rising zero crossings, interpolated between samples."""
    s = x[:, 0]
    i = np.flatnonzero((s[:-1] < 0) & (s[1:] >= 0))
    if len(i) < 3:
        return 0.0
    t = i + (-s[i]) / (s[i + 1] - s[i])
    return (len(t) - 1) / (t[-1] - t[0]) * rate


def rms_db(x):
    return 20 * np.log10(max(np.sqrt(np.mean(x * x)), 1e-12))


def steady(x, rate, margin=0.05):
    """The middle of a segment, without its onset and its tail."""
    m = int(margin * rate)
    return x[m:len(x) - m] if len(x) > 4 * m else x


def check(ok, message):
    print(("ok: " if ok else "FAIL: ") + message)
    return ok


# --- material --------------------------------------------------------------------------------

def write_wav(path, samples, rate):
    pcm = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
    channels = samples.shape[1]
    body = pcm.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16))
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def cmd_tone(a):
    """A sine whose frequency steps through FREQ:SECONDS segments, phase continuous."""
    freqs = []
    for segment in a.segments:
        f, seconds = segment.split(":")
        freqs.append(np.full(int(round(float(seconds) * a.rate)), float(f)))
    phase = 2 * np.pi * np.cumsum(np.concatenate(freqs)) / a.rate
    tone = a.amplitude * np.sin(phase)
    write_wav(a.out, np.repeat(tone[:, None], a.channels, axis=1), a.rate)


def cmd_chirp(a):
    """Left: an exponential sweep up; right: the same sweep down. No stretch of it repeats, so
    copies of it can be aligned to the frame."""
    n = int(round(a.seconds * a.rate))
    t = np.arange(n) / a.rate
    k = np.log(a.high / a.low) / a.seconds
    up = a.amplitude * np.sin(2 * np.pi * a.low * (np.exp(k * t) - 1) / k)
    down = a.amplitude * np.sin(2 * np.pi * a.high * (1 - np.exp(-k * t)) / k)
    write_wav(a.out, np.stack([up, down], axis=1), a.rate)


# --- checks ----------------------------------------------------------------------------------

def check_format(w, name, rate, channels):
    ok = check(w.bits == 16 and not w.is_float and w.rate == rate and w.channels == channels,
               f"{name}: {w.bits}-bit{' float' if w.is_float else ''}, {w.rate} Hz, {w.channels} channel(s), "
               f"{w.frames} frames (want 16-bit, {rate} Hz, {channels})")
    return ok & check(w.header_matches_size(),
                      f"{name}: header claims {w.data_size} data bytes after {w.data_offset}, file holds "
                      f"{w.file_size - w.data_offset}")


def cmd_saved(a):
    """A saved region: once, plus the engines' tails, in the file's format; its frequency is
    `first` through most of it and `last` at its end."""
    w = Wav(a.file)
    ok = check_format(w, a.file, a.rate, a.channels)
    tail = w.frames - a.region_frames
    ok &= check(0 <= tail <= a.tail_seconds * w.rate,
                f"{w.frames} frames: the region's {a.region_frames} once plus {tail} frames of tail "
                f"({tail / w.rate * 1000:.0f} ms; bound 0 .. {a.tail_seconds * 1000:.0f} ms)")
    end = a.region_frames
    body = w.samples[w.rate // 2:end - 2 * w.rate]
    f1 = frequency(body, w.rate)
    ok &= check(abs(f1 / a.first - 1) <= 0.005, f"{f1:.3f} Hz through the region (want {a.first})")
    f2 = frequency(w.samples[end - 4 * w.rate // 5:end - w.rate // 5], w.rate)
    ok &= check(abs(f2 / a.last - 1) <= 0.005, f"{f2:.3f} Hz at its end (want {a.last})")
    level = rms_db(body)
    want = 20 * np.log10(a.amplitude / np.sqrt(2))
    ok &= check(abs(level - want) <= 0.5, f"level {level:.2f} dBFS RMS, want {want:.2f} +- 0.5 dB")
    return 0 if ok else 1


def cmd_stream(a):
    """The stream file holds what the tap heard while it streamed: the same frames, from the block
    in which playback started to the end of the tail."""
    w = Wav(a.file)
    tap = Wav(a.tap)
    ok = check_format(w, a.file, a.rate, a.channels)
    r = sounding_runs(tap.samples)
    if not check(len(r) >= 1 and w.frames > 0, f"{len(r)} sounding run(s) in the tap, {w.frames} streamed frames"):
        return 1
    s, e = r[-1]
    # Where the stream's first frame lies in the tap: the peak of their cross-correlation.
    lo = max(0, s - w.rate)
    hay = tap.samples[lo:e + w.rate, 0]
    needle = w.samples[:, 0]
    n = 1 << int(np.ceil(np.log2(len(hay) + len(needle))))
    corr = np.fft.irfft(np.fft.rfft(hay, n) * np.conj(np.fft.rfft(needle, n)), n)[:len(hay)]
    offset = lo + int(np.argmax(corr))
    heard = tap.samples[offset:offset + w.frames, :w.channels]
    if not check(len(heard) == w.frames, f"the tap holds the stream's {w.frames} frames from {offset}"):
        return 1
    diff = np.max(np.abs(heard - w.samples)) * 32768
    ok &= check(diff <= 2, f"stream and tap differ by at most {diff:.0f} LSB over {w.frames} frames "
                           f"({w.frames / w.rate:.3f} s; bound 2 LSB)")
    # It starts with the block in which playback started; it ends with the block in which the
    # player found its engines dry, the one after the tail's last sound at the latest.
    lead = s - offset
    trail = offset + w.frames - e
    ok &= check(0 <= lead < a.block and 0 <= trail < 2 * a.block,
                f"the stream starts {lead} frames before the sound and ends {trail} after it "
                f"(bounds: less than one block of {a.block} before, two after)")
    return 0 if ok else 1


def cmd_format(a):
    """16-bit PCM at the given rate and channels, with a header that matches the file's size."""
    w = Wav(a.file)
    ok = check_format(w, a.file, a.rate, a.channels)
    if a.max_frames is not None:
        ok &= check(0 < w.frames < a.max_frames, f"{a.file}: {w.frames} frames, fewer than {a.max_frames}")
    if a.frames is not None:
        ok &= check(w.frames == a.frames, f"{a.file}: {w.frames} frames (want {a.frames})")
    return 0 if ok else 1


def cmd_cut(a):
    """A file a full disk cut short: a header that counts exactly the whole frames the disk held,
    and in them the tone at its level, sounding up to the last frame."""
    w = Wav(a.file)
    ok = check_format(w, a.file, a.rate, a.channels)
    ok &= check(w.frames == a.frames, f"{a.file}: {w.frames} frames (want {a.frames}, the whole frames on disk)")
    r = sounding_runs(w.samples)
    if not check(len(r) == 1 and r[0][1] == w.frames,
                 f"sounding runs {[(int(s), int(e)) for s, e in r]}: one, up to the last frame"):
        return 1
    x = steady(w.samples[r[0][0]:], w.rate)
    f = frequency(x, w.rate)
    ok &= check(abs(f / a.freq - 1) <= 0.005, f"{f:.3f} Hz over {len(x)} frames (want {a.freq}, bound 0.5 %)")
    level = rms_db(x)
    want = 20 * np.log10(a.amplitude / np.sqrt(2))
    ok &= check(abs(level - want) <= 0.5, f"level {level:.2f} dBFS RMS, want {want:.2f} +- 0.5 dB")
    return 0 if ok else 1


def cmd_play(a):
    """Open and play: the tone until the pause, a silent gap as long as the time between the two
    presses of P, the tone again, and after the stop key the engine's tail, then silence."""
    w = Wav(a.file)
    w.samples = w.samples[a.start:]
    r = sounding_runs(w.samples)
    block = a.block
    ok = check(w.rate == 48000, f"tap rate {w.rate} Hz")
    if not check(len(r) == 2, f"{len(r)} sounding run(s) in the tap {[(int(s), int(e)) for s, e in r]}, "
                              "want 2 (play, resume after the pause)"):
        return 1
    (s1, e1), (s2, e2) = r
    first = w.samples[s1:e1]
    f = frequency(steady(first, w.rate), w.rate)
    ok &= check(abs(f / a.freq - 1) <= 0.005, f"frequency {f:.3f} Hz, {100 * (f / a.freq - 1):+.3f} % "
                                              f"from {a.freq} Hz (bound 0.5 %)")
    level = rms_db(steady(first, w.rate))
    want = 20 * np.log10(a.amplitude / np.sqrt(2))
    ok &= check(abs(level - want) <= 0.5, f"level {level:.2f} dBFS RMS, want {want:.2f} +- 0.5 dB")
    both = np.max(np.abs(first[:, 0] - first[:, -1]))
    ok &= check(both <= 1 / 32768, f"largest left/right difference {both * 32768:.0f} LSB")

    # The pause cuts the tone (no fade) and the resume brings it back after as long a gap as
    # the presses were apart: each within two device blocks, plus the key delivery's jitter.
    edge = np.max(np.abs(w.samples[e1 - 64:e1]))
    ok &= check(edge >= 0.9 * a.amplitude, f"the tone runs at full level up to the pause (peak {edge:.3f} "
                                           "in its last 64 frames)")
    gap = s2 - e1
    diff = gap - a.pause_seconds * w.rate
    bound = 2 * block + a.jitter * w.rate
    ok &= check(abs(diff) <= bound,
                f"pause gap {gap} frames for {a.pause_seconds} s between the presses: {diff:+.0f} frames "
                f"({diff / block:+.2f} blocks of {block}; bound 2 blocks + {a.jitter * 1000:.0f} ms)")
    second = w.samples[s2:e2]
    f2 = frequency(steady(second, w.rate), w.rate)
    ok &= check(abs(f2 / a.freq - 1) <= 0.005, f"after resuming {f2:.3f} Hz")

    # The stop lets the engine's tail play out, then silence for good.
    tail = len(second) - a.resume_seconds * w.rate
    ok &= check(-bound <= tail <= a.drain_seconds * w.rate,
                f"sound ended {tail:+.0f} frames ({tail / w.rate * 1000:+.0f} ms) after the stop key "
                f"(bound -{bound:.0f} frames .. {a.drain_seconds} s)")
    silence = (w.frames - e2) / w.rate
    ok &= check(silence >= 0.25, f"{silence:.2f} s of silence after the tail")
    return 0 if ok else 1


def cmd_played(a):
    """The last sound in the tap: a file of `seconds` played once, then its tail."""
    w = Wav(a.file)
    r = sounding_runs(w.samples)
    if not check(len(r) >= 1, f"{len(r)} sounding run(s) in the tap"):
        return 1
    s, e = r[-1]
    x = w.samples[s:e]
    length = len(x) / w.rate
    ok = check(a.seconds - 0.01 <= length <= a.seconds + a.tail,
               f"{length:.3f} s of sound for {a.seconds} s of file (bound -10 ms .. +{a.tail * 1000:.0f} ms)")
    f = frequency(steady(x, w.rate), w.rate)
    ok &= check(abs(f / a.freq - 1) <= 0.005, f"{f:.3f} Hz, {100 * (f / a.freq - 1):+.3f} % from {a.freq} Hz "
                                              "(bound 0.5 %)")
    level = rms_db(steady(x, w.rate))
    want = 20 * np.log10(a.amplitude / np.sqrt(2))
    ok &= check(abs(level - want) <= 1, f"level {level:.2f} dBFS RMS, want {want:.2f} +- 1 dB")
    return 0 if ok else 1


def cmd_frequency(a):
    w = Wav(a.file)
    x = w.samples[a.start:a.end]
    f = frequency(x, w.rate)
    if a.want is None:
        print(f"{f:.3f} Hz over {len(x)} frames")
        return 0
    return 0 if check(abs(f / a.want - 1) <= a.tolerance,
                      f"{f:.3f} Hz over {len(x)} frames, {100 * (f / a.want - 1):+.3f} % from {a.want} Hz "
                      f"(bound {100 * a.tolerance:.1f} %)") else 1


def cmd_silent(a):
    w = Wav(a.file)
    x = w.samples[a.start:a.end]
    peak = float(np.max(np.abs(x))) if len(x) else 0.0
    return 0 if check(len(x) == a.end - a.start and peak == 0.0,
                      f"frames {a.start}..{a.end}: {len(x)} frames, peak {peak:.5f} (want exact silence)") else 1


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    t = sub.add_parser("tone", help="write a 16-bit sine tone, FREQ:SECONDS per segment")
    t.add_argument("out")
    t.add_argument("segments", nargs="+")
    t.add_argument("--rate", type=int, default=48000)
    t.add_argument("--channels", type=int, default=1)
    t.add_argument("--amplitude", type=float, default=0.5)
    t.set_defaults(run=cmd_tone)

    c = sub.add_parser("chirp", help="write a 16-bit stereo sweep, up on the left, down on the right")
    c.add_argument("out")
    c.add_argument("--seconds", type=float, default=4.0)
    c.add_argument("--low", type=float, default=200.0)
    c.add_argument("--high", type=float, default=4000.0)
    c.add_argument("--rate", type=int, default=48000)
    c.add_argument("--amplitude", type=float, default=0.5)
    c.set_defaults(run=cmd_chirp)

    f = sub.add_parser("format", help="check format and header")
    f.add_argument("file")
    f.add_argument("--rate", type=int, default=48000)
    f.add_argument("--channels", type=int, default=1)
    f.add_argument("--max-frames", type=int)
    f.add_argument("--frames", type=int, help="exactly this many frames")
    f.set_defaults(run=cmd_format)

    cu = sub.add_parser("cut", help="check a tone file that a full disk cut short")
    cu.add_argument("file")
    cu.add_argument("--frames", type=int, required=True)
    cu.add_argument("--rate", type=int, default=48000)
    cu.add_argument("--channels", type=int, default=1)
    cu.add_argument("--freq", type=float, default=440.0)
    cu.add_argument("--amplitude", type=float, default=0.5)
    cu.set_defaults(run=cmd_cut)

    sv = sub.add_parser("saved", help="check a saved region")
    sv.add_argument("file")
    sv.add_argument("--rate", type=int, default=48000)
    sv.add_argument("--channels", type=int, default=1)
    sv.add_argument("--region-frames", type=int, required=True)
    sv.add_argument("--tail-seconds", type=float, default=0.5)
    sv.add_argument("--first", type=float, required=True)
    sv.add_argument("--last", type=float, required=True)
    sv.add_argument("--amplitude", type=float, default=0.5)
    sv.set_defaults(run=cmd_saved)

    st = sub.add_parser("stream", help="compare a stream file with the tap")
    st.add_argument("file")
    st.add_argument("tap")
    st.add_argument("--rate", type=int, default=48000)
    st.add_argument("--channels", type=int, default=2)
    st.add_argument("--block", type=int, default=512)
    st.set_defaults(run=cmd_stream)

    pl = sub.add_parser("play", help="check the open-and-play tap")
    pl.add_argument("file")
    pl.add_argument("--from", dest="start", type=int, default=0, help="first frame to look at")
    pl.add_argument("--freq", type=float, default=440.0)
    pl.add_argument("--amplitude", type=float, default=0.5)
    pl.add_argument("--block", type=int, default=512)
    pl.add_argument("--jitter", type=float, default=0.01, help="key delivery jitter allowed, s")
    pl.add_argument("--pause-seconds", type=float, required=True)
    pl.add_argument("--resume-seconds", type=float, required=True)
    pl.add_argument("--drain-seconds", type=float, default=0.5)
    pl.set_defaults(run=cmd_play)

    pd = sub.add_parser("played", help="check the tap's last sound: a tone file played once")
    pd.add_argument("file")
    pd.add_argument("--seconds", type=float, required=True)
    pd.add_argument("--tail", type=float, default=0.1, help="longest tail after the file's end, s")
    pd.add_argument("--freq", type=float, default=440.0)
    pd.add_argument("--amplitude", type=float, default=0.5)
    pd.set_defaults(run=cmd_played)

    fr = sub.add_parser("frequency", help="frequency between two frames")
    fr.add_argument("file")
    fr.add_argument("--from", dest="start", type=int, required=True)
    fr.add_argument("--to", dest="end", type=int, required=True)
    fr.add_argument("--want", type=float)
    fr.add_argument("--tolerance", type=float, default=0.005)
    fr.set_defaults(run=cmd_frequency)

    si = sub.add_parser("silent", help="check exact silence between two frames")
    si.add_argument("file")
    si.add_argument("--from", dest="start", type=int, required=True)
    si.add_argument("--to", dest="end", type=int, required=True)
    si.set_defaults(run=cmd_silent)

    a = p.parse_args()
    sys.exit(a.run(a) or 0)


if __name__ == "__main__":
    main()
