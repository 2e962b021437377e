#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/** The pages of an Ogg stream held in memory, so that a mutation can change a page and keep its
    checksum valid: a decoder then takes the damaged page for a sound one. Header only, shared by
    the main view tests and the load fuzzer. */
class OggPages
{
public:
    struct Page
    {
        std::size_t start;     // offset of "OggS"
        std::size_t bodyStart; // offset of the page's first body byte
        std::size_t end;       // one past the page's last byte
    };

    /** The whole pages from the start of `bytes`, up to the first that is not one. */
    static std::vector<Page> find(const std::vector<std::uint8_t>& bytes)
    {
        std::vector<Page> pages;
        std::size_t at = 0;
        while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0)
        {
            const std::size_t segments = bytes[at + 26];
            const std::size_t bodyStart = at + 27 + segments;
            if (bodyStart > bytes.size())
                break;
            std::size_t bodySize = 0;
            for (std::size_t s = 0; s < segments; ++s)
                bodySize += bytes[at + 27 + s];
            if (bodyStart + bodySize > bytes.size())
                break;
            pages.push_back({at, bodyStart, bodyStart + bodySize});
            at = bodyStart + bodySize;
        }
        return pages;
    }

    /** Recomputes the checksum of the page at `page`. */
    static void setChecksum(std::vector<std::uint8_t>& bytes, const Page& page)
    {
        std::memset(bytes.data() + page.start + 22, 0, 4);
        const auto sum = crc(bytes.data() + page.start, page.end - page.start);
        for (int i = 0; i < 4; ++i)
            bytes[page.start + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
    }

private:
    static std::uint32_t crc(const std::uint8_t* data, std::size_t size)
    {
        static const auto table = []
        {
            std::array<std::uint32_t, 256> t{};
            for (std::uint32_t i = 0; i < 256; ++i)
            {
                std::uint32_t r = i << 24;
                for (int b = 0; b < 8; ++b)
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
                t[i] = r;
            }
            return t;
        }();
        std::uint32_t r = 0;
        for (std::size_t i = 0; i < size; ++i)
            r = (r << 8) ^ table[((r >> 24) ^ data[i]) & 0xff];
        return r;
    }
};
