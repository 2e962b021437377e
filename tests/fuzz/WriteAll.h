#pragma once

#include <string>
#include <unistd.h>

/** Writes all of `text` to `fd`, as far as the descriptor takes it (a pipe whose reader has
    gone takes nothing). */
inline void writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();)
    {
        const auto n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
