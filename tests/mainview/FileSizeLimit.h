#pragma once

#include <csignal>
#include <sys/resource.h>

/** While it lives, every file this process writes is capped at a size, and SIGXFSZ is ignored:
    a write past the cap fails with EFBIG, as on a full disk, instead of killing the process.
    CI runs as root, so permission bits cannot make a write fail. Restores the limit and the
    signal's handling when it goes. Only one at a time; other threads must not write files
    meanwhile. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};
