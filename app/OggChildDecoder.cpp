#include "OggChildDecoder.h"

#include "DecodedAudioReader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

// What the child writes to the pipe: the channel count and the rate (two int64), then blocks,
// each an int64 frame count followed by that many floats of each channel in turn, then a count
// of 0 once the stream has ended cleanly.
namespace
{
/** The most frames the child sends at once. */
constexpr size_t blockFrames = 1 << 16;

size_t readFile(void* data, size_t size, size_t count, void* source)
{
    const ssize_t got = ::read(*static_cast<int*>(source), data, size * count);
    return got <= 0 || size == 0 ? 0 : static_cast<size_t>(got) / size;
}

int seekFile(void* source, ogg_int64_t offset, int whence)
{
    return ::lseek(*static_cast<int*>(source), static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

long tellFile(void* source)
{
    return static_cast<long>(::lseek(*static_cast<int*>(source), 0, SEEK_CUR));
}

bool writeAll(int fd, const void* data, size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0)
    {
        const ssize_t written = ::write(fd, p, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        p += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

/** The child may map `OggChildDecoder::memoryLimitBytes` more than the address space it was
    forked with, which under AddressSanitizer already counts terabytes of shadow. */
void limitAddressSpace()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    unsigned long long pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<unsigned long long>(text[i] - '0');
    if (pages == 0)
        return;
    const auto bytes = static_cast<rlim_t>(pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) +
                                           static_cast<unsigned long long>(OggChildDecoder::memoryLimitBytes));
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

/** The child: decodes `path` and streams it to `out`. Exits without running any of the parent's
    destructors or exit handlers. */
[[noreturn]] void decodeInChild(const char* path, int out)
{
    // A crash ends the child quietly: no core file, none of the parent's crash handlers (nor a
    // sanitizer's report).
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int fault : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT})
        std::signal(fault, SIG_DFL);
    limitAddressSpace();

    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    OggVorbis_File vf;
    if (in < 0 || ov_open_callbacks(&in, &vf, nullptr, 0, ov_callbacks{readFile, seekFile, nullptr, tellFile}) != 0)
        ::_exit(1);
    const vorbis_info* first = ov_info(&vf, -1);
    if (first == nullptr)
        ::_exit(1);
    const std::int64_t header[2] = {first->channels, first->rate};
    if (!writeAll(out, header, sizeof(header)))
        ::_exit(1);

    // Blocks go out large: every write to the pipe costs the parent a wake-up.
    std::vector<std::vector<float>> staged(static_cast<size_t>(first->channels));
    for (auto& channel : staged)
        channel.reserve(blockFrames);
    const auto flush = [&]
    {
        const auto count = static_cast<std::int64_t>(staged.front().size());
        if (count == 0)
            return true;
        if (!writeAll(out, &count, sizeof(count)))
            return false;
        for (auto& channel : staged)
        {
            if (!writeAll(out, channel.data(), channel.size() * sizeof(float)))
                return false;
            channel.clear();
        }
        return true;
    };

    // As JUCE's reader does, decoding goes on past a damaged page or packet, though not for ever.
    for (int failures = 0; failures < 64;)
    {
        float** pcm = nullptr;
        int link = 0;
        const int room = static_cast<int>(blockFrames - staged.front().size());
        const long frames = ov_read_float(&vf, &pcm, room, &link);
        if (frames == 0)
            break;
        if (frames < 0)
        {
            ++failures;
            continue;
        }
        failures = 0;
        const vorbis_info* info = ov_info(&vf, link);
        if (info == nullptr || info->channels != first->channels || info->rate != first->rate)
            break;
        for (int c = 0; c < info->channels; ++c)
            staged[static_cast<size_t>(c)].insert(staged[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + frames);
        if (staged.front().size() == blockFrames && !flush())
            ::_exit(1);
    }
    const std::int64_t end = 0;
    ::_exit(flush() && writeAll(out, &end, sizeof(end)) ? 0 : 1);
}

/** Reads exactly `bytes` from `fd`; false at the end of the stream, on an error, or when nothing
    comes for `OggChildDecoder::stallLimitMs`. */
bool readAll(int fd, void* data, size_t bytes)
{
    auto* p = static_cast<char*>(data);
    while (bytes > 0)
    {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, OggChildDecoder::stallLimitMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t got = ::read(fd, p, bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

struct Decoded
{
    double rate = 0.0;
    std::vector<DecodedAudioReader::Channel> channels;
    juce::int64 length = 0;
};

/** The parent's side of the pipe: true once the whole stream has arrived and fits. The channels
    double as they fill; large blocks are remapped, not copied. */
bool receive(int fd, Decoded& decoded)
{
    std::int64_t header[2] = {};
    if (!readAll(fd, header, sizeof(header)) || header[0] < 1 || header[0] > 255 || header[1] < 1)
        return false;
    decoded.rate = static_cast<double>(header[1]);
    decoded.channels.resize(static_cast<size_t>(header[0]));
    juce::int64 capacity = 0;
    for (;;)
    {
        std::int64_t frames = 0;
        if (!readAll(fd, &frames, sizeof(frames)) || frames < 0 ||
            frames > std::numeric_limits<int>::max() - decoded.length)
            return false;
        if (frames == 0)
            return true;
        if (decoded.length + frames > capacity)
        {
            capacity = std::max<juce::int64>({capacity * 2, decoded.length + frames, blockFrames});
            for (auto& channel : decoded.channels)
            {
                auto* grown = static_cast<float*>(std::realloc(channel.get(), static_cast<size_t>(capacity) * sizeof(float)));
                if (grown == nullptr)
                    return false;
                channel.release();
                channel.reset(grown);
            }
        }
        for (auto& channel : decoded.channels)
            if (!readAll(fd, channel.get() + decoded.length, static_cast<size_t>(frames) * sizeof(float)))
                return false;
        decoded.length += frames;
    }
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> OggChildDecoder::decode(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return nullptr;
    ::fcntl(pipeEnds[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        decodeInChild(path.c_str(), pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    if (child < 0)
    {
        ::close(pipeEnds[0]);
        return nullptr;
    }

    Decoded decoded;
    const bool received = receive(pipeEnds[0], decoded);
    if (!received)
        ::kill(child, SIGKILL);
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return nullptr;
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return nullptr;
    return std::make_unique<DecodedAudioReader>("Ogg-Vorbis file", decoded.rate, std::move(decoded.channels),
                                                decoded.length);
}
