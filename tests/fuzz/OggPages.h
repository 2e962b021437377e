#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** The pages of an Ogg stream held in memory, so that a mutation can change a page and keep its
    checksum valid: a decoder then takes the damaged page for a sound one. */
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
    static std::vector<Page> find(const std::vector<std::uint8_t>& bytes);

    /** Recomputes the checksum of the page at `page`. */
    static void setChecksum(std::vector<std::uint8_t>& bytes, const Page& page);
};
