#!/usr/bin/python3
"""Writes files whose headers lie, for the crafted_files scenario: each is at most about 100
kilobytes and must be refused with the error box or load cleanly.

  aiff-no-bits.aiff  an AIFF whose COMM says 0 bits per sample and that has no SSND chunk
  huge-cue.wav       a one-second 16-bit tone with a cue chunk whose size and count are 0x7fffffff
  float-16bit.wav    16-bit samples under the IEEE float format tag
  tiny-4gb.wav       a 44-byte stereo WAV whose data chunk claims 0x40000000 bytes (93 minutes)
"""

import math
import os
import struct
import sys


def tone16(frames, rate):
    return b"".join(struct.pack("<h", round(16383 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(frames))


def wav(tag, channels, rate, bits, data, claimed=None, chunks=b""):
    block = channels * bits // 8
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, tag, channels, rate, rate * block, block, bits)
    size = len(data) if claimed is None else claimed
    body = b"WAVE" + fmt + chunks + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", min(len(body) - len(data) + size, 0xFFFFFFFF)) + body


def aiff_without_audio():
    # 44,100 Hz as an 80-bit extended float.
    rate = struct.pack(">HQ", 16383 + 15, 44100 << 48)
    comm = b"COMM" + struct.pack(">IhIh", 18, 1, 44100, 0) + rate
    return b"FORM" + struct.pack(">I", 4 + len(comm)) + b"AIFF" + comm


def main():
    folder = sys.argv[1]
    cue = b"cue " + struct.pack("<II", 0x7FFFFFFF, 0x7FFFFFFF) + struct.pack("<6I", 1, 0, 0x61746164, 0, 0, 0)
    files = {
        "aiff-no-bits.aiff": aiff_without_audio(),
        "huge-cue.wav": wav(1, 1, 48000, 16, tone16(48000, 48000), chunks=cue),
        "float-16bit.wav": wav(3, 1, 48000, 16, tone16(48000, 48000)),
        "tiny-4gb.wav": wav(1, 2, 48000, 16, b"", claimed=0x40000000),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
