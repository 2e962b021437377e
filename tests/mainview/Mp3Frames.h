#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/** The frame headers of a layer III MP3 held in memory, walked by the lengths they give, so that
    a test can change every frame's header. Bytes that start no frame are stepped over one at a
    time. Header only, shared by the main view tests and the load fuzzer. */
class Mp3Frames
{
public:
    /** Offsets of the frame headers in the `size` bytes at `data`. */
    static std::vector<std::size_t> find(const std::uint8_t* data, std::size_t size)
    {
        static const int bitrates1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        static const int bitrates2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
        static const int rates[] = {44100, 48000, 32000};
        std::vector<std::size_t> frames;
        std::size_t at = 0;
        while (at + 4 <= size)
        {
            const auto h = static_cast<std::uint32_t>(data[at] << 24 | data[at + 1] << 16 |
                                                      data[at + 2] << 8 | data[at + 3]);
            const auto version = (h >> 19) & 3, layer = (h >> 17) & 3, bitrate = (h >> 12) & 15,
                       rate = (h >> 10) & 3;
            if ((h & 0xffe00000u) != 0xffe00000u || version == 1 || layer != 1 || bitrate == 0 ||
                bitrate == 15 || rate == 3)
            {
                ++at;
                continue;
            }
            const bool mpeg1 = version == 3;
            const int hz = rates[rate] >> (version == 0 ? 2 : (mpeg1 ? 0 : 1));
            const int kbps = mpeg1 ? bitrates1[bitrate] : bitrates2[bitrate];
            const auto length =
                static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / hz + ((h >> 9) & 1));
            frames.push_back(at);
            at += std::max<std::size_t>(length, 4);
        }
        return frames;
    }
};
