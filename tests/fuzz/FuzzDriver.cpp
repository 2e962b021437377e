/*
 * Runs a fuzzing campaign over audio file loading by forking a pool of workers that re-run this
 * executable with --worker. Each worker gets one file path at a time on its stdin and answers with
 * one line on descriptor 3. Jobs are the seeds as they are, then mutants taken from the seeds in
 * turn, or else the files named for replay. `run` polls every results pipe: a result line goes to
 * `finish`, a closed pipe to `died`, and too much memory growth or too long a wait to `stop`,
 * which kills the worker. A worker whose pid is -1 is started again on the next round while jobs
 * remain, and `report` writes faults.txt and summary.txt.
 */
#include "FuzzDriver.h"

#include "FuzzMutator.h"
#include "FuzzSeeds.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, copied for the workers with ASAN_OPTIONS and TMPDIR replaced.
extern char** environ;

namespace
{
/** The fault classes, in the order the report lists them. */
const char* const faultClasses[] = {"crash", "hang", "memory", "unwritten", "nonfinite", "beyond"};

/** Files of the three audio classes kept per format: the rest are counted only. */
constexpr int outputFilesKept = 20;
/** Hangs whose threads' stacks are taken (gdb takes seconds for each). */
constexpr int stacksTaken = 5;
// How long a worker without a job may go without sending "ready" before `run` throws; the message
// there repeats 120 s as text.
constexpr double startupSeconds = 120.0;

// Only differences of this value are used, as elapsed seconds.
double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// The second field of statm is resident pages, converted to KB; e.g. 1000 pages of 4096 bytes give
// 4000 KB. An unreadable file leaves both at 0, so 0 is returned.
long residentKilobytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/** What ASan says when an allocation cannot be had or the process holds too much. */
bool outOfMemory(const juce::String& log)
{
    // Decides whether `died` files a dead worker under memory rather than crash.
    return log.contains("out of memory") || log.contains("allocation-size-too-big") ||
           log.contains("rss-limit-exceeded") || log.contains("malloc-limit");
}

} // namespace

// One file to load: its place in the run, its format (seed name or "replay"), its operations
// (mutation list, "seed", or the replayed file's name), its extension without the dot, and its
// bytes.
struct FuzzDriver::Job
{
    juce::int64 index;
    juce::String format;
    juce::String operations;
    juce::String extension;
    std::vector<std::uint8_t> bytes;
    const FuzzSeed* seed = nullptr; // set for a seed loaded as it is
    bool namedMp3 = false;          // a mutant of another format given the extension .mp3
};

// One child process; pid -1 means none is running. commands writes to the child's stdin, results
// reads its descriptor 3, and received holds a partial line until its newline arrives.
// failedStarts counts deaths before "ready" while idle.
struct FuzzDriver::Worker
{
    int number = 0;
    pid_t pid = -1;
    int commands = -1;
    int results = -1;
    std::string received;
    bool ready = false;
    double since = 0.0; // start of the process, or of its current file
    long baselineKilobytes = 0;
    std::unique_ptr<Job> job;
    juce::File log;
    int failedStarts = 0;
};

// Tally for one format; faults is keyed by fault class.
struct FuzzDriver::Counts
{
    long files = 0, loaded = 0, refused = 0;
    long namedMp3 = 0, namedMp3Loaded = 0;
    std::map<juce::String, long> faults;
};

FuzzDriver::FuzzDriver(Options o) : options(std::move(o))
{
    // Holds per-worker input files and logs, the workers' tmp folder and gdb output; it is deleted
    // when a run starts and when it reports.
    work = options.out.getChildFile("work");
}

FuzzDriver::~FuzzDriver() = default;

// With 10 seeds, index 3 is seed 3 as it is, while index 23 mutates seed (23 - 10) % 10 = 3 with
// key options.seed + 13. Only seeds loaded as they are carry the seed pointer, which `finish` uses
// to check their length.
FuzzDriver::Job FuzzDriver::makeJob(juce::int64 index) const
{
    if (!options.replay.isEmpty())
    {
        const juce::File file(options.replay[static_cast<int>(index)]);
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        const auto* data = static_cast<const std::uint8_t*>(block.getData());
        return {index,
                "replay",
                file.getFileName(),
                file.getFileExtension().substring(1),
                {data, data + block.getSize()}};
    }
    const auto numSeeds = static_cast<juce::int64>(seeds.size());
    if (index < numSeeds)
    {
        const auto& seed = seeds[static_cast<std::size_t>(index)];
        return {index, seed.name, "seed", seed.extension, seed.bytes, &seed};
    }
    const auto& seed = seeds[static_cast<std::size_t>((index - numSeeds) % numSeeds)];
    auto mutant = FuzzMutator::mutate(seed, options.seed + index - numSeeds);
    // Such files form the "as .mp3" column, reported as loaded out of all.
    const bool namedMp3 = mutant.extension == "mp3" && seed.extension != "mp3";
    return {index,   seed.name, mutant.operations, mutant.extension, std::move(mutant.bytes),
            nullptr, namedMp3};
}

// Descriptors 0 and 3, made by dup2 in the child, do not keep O_CLOEXEC, so they survive execve
// while every other pipe end closes.
void FuzzDriver::start(Worker& worker)
{
    int commands[2], results[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    // New heap blocks are filled with 0x7f bytes, so that audio a reader never wrote can be told.
    std::string asan = "ASAN_OPTIONS=";
    // Options already given are kept, and ours are placed after them. A max_malloc_fill_size this
    // large fills whole blocks, not only their first bytes, and leak reports are off.
    if (const char* given = std::getenv("ASAN_OPTIONS"))
        asan += std::string(given) + ":";
    asan += "malloc_fill_byte=127:max_malloc_fill_size=2147483647:detect_leaks=0";
    // A worker that is killed leaves its temporary folder behind: it lies in the work folder.
    std::vector<std::string> environment;
    // Both keys are dropped here because they are set again below.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
            environment.emplace_back(*e);
    environment.push_back(asan);
    environment.push_back("TMPDIR=" + work.getChildFile("tmp").getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Every string the child needs is prepared before fork, so the child only opens, duplicates
    // and execs.
    const auto executable =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const auto logPath = worker.log.getFullPathName();
    char workerFlag[] = "--worker";
    char* argv[] = {const_cast<char*>(executable.toRawUTF8()), workerFlag, nullptr};
    const char* logName = logPath.toRawUTF8();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
    {
        // A worker stuck in a loop must not outlive a driver that is stopped.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // O_TRUNC clears the previous process's log, so `died` reads only this process's output.
        // Its stdout and stderr both go to this log.
        const int log = open(logName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        // Exit status 127 from any failed step shows up in `died` as "exit status 127".
        if (log < 0 || dup2(commands[0], 0) < 0 || dup2(results[1], 3) < 0 || dup2(log, 1) < 0 ||
            dup2(log, 2) < 0)
            _exit(127);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // The parent closes the child's ends so that reading results returns 0 once the worker is
    // gone.
    close(commands[0]);
    close(results[1]);
    worker.pid = pid;
    worker.commands = commands[1];
    worker.results = results[0];
    worker.received.clear();
    worker.ready = false;
    // Starts the startup clock that `run` checks against startupSeconds.
    worker.since = now();
}

// Each worker reuses worker-<n>.<ext>. The baseline is measured before the path is written, so
// later growth counts only this file's loading.
void FuzzDriver::send(Worker& worker, juce::int64 index)
{
    worker.job = std::make_unique<Job>(makeJob(index));
    const auto file =
        work.getChildFile("worker-" + juce::String(worker.number) + "." + worker.job->extension);
    file.replaceWithData(worker.job->bytes.data(), worker.job->bytes.size());
    worker.baselineKilobytes = residentKilobytes(worker.pid);
    worker.since = now();
    writeAll(worker.commands, file.getFullPathName().toStdString() + "\n");
}

// Fields are status, frames, channels, unwritten, nonFinite, beyond, peak and growth (KB); missing
// ones stay 0. Frames are read at 48 kHz, so 96000 frames print as "2.000 s".
void FuzzDriver::finish(Worker& worker, const juce::String& line)
{
    auto job = std::move(worker.job);
    std::istringstream in(line.toStdString());
    std::string status;
    long frames = 0, channels = 0, unwritten = 0, nonFinite = 0, beyond = 0, growth = 0;
    double peak = 0.0;
    in >> status >> frames >> channels >> unwritten >> nonFinite >> beyond >> peak >> growth;

    auto& c = counted(*job);
    // Any status other than "loaded" counts as refused.
    ++(status == "loaded" ? c.loaded : c.refused);
    c.namedMp3Loaded += job->namedMp3 && status == "loaded" ? 1 : 0;
    const auto seconds = juce::String(static_cast<double>(frames) / 48000.0, 3) + " s";
    if (unwritten > 0)
        record(*job, "unwritten",
               juce::String(unwritten) + " loaded samples no reader wrote; loaded " + seconds);
    if (nonFinite > 0)
        record(*job, "nonfinite", juce::String(nonFinite) + " non-finite output samples; loaded " + seconds);
    if (beyond > 0)
        record(*job, "beyond",
               juce::String(beyond) + " output samples beyond full scale, finite peak " +
                   juce::String(peak, 3) + "; loaded " + seconds);
    // The ceiling is in MB and growth in KB: a 512 MB ceiling trips above 524288 KB.
    if (growth > options.memoryCeilingMb * 1024)
        record(*job, "memory",
               "resident memory rose " + juce::String(growth / 1024) + " MB; loaded " + seconds + " x " +
                   juce::String(channels) + " channels");

    // A seed must load within toleranceSeconds of the length it holds, or it is listed as a seed
    // problem.
    if (job->seed != nullptr)
    {
        const double loadedSeconds = static_cast<double>(frames) / 48000.0;
        if (status != "loaded")
            seedProblems.add(job->format + ": refused");
        else if (std::abs(loadedSeconds - job->seed->seconds) > job->seed->toleranceSeconds)
            seedProblems.add(job->format + ": loads " + juce::String(loadedSeconds, 3) + " s, holds " +
                             juce::String(job->seed->seconds, 3) + " s");
    }
}

// Closes the command pipe before a blocking wait for the child, then closes the results end;
// returns the raw wait status.
int FuzzDriver::reap(Worker& worker)
{
    close(worker.commands);
    int status = 0;
    waitpid(worker.pid, &status, 0);
    close(worker.results);
    worker.pid = -1;
    return status;
}

// Called when the results pipe gave EOF or an error. An idle worker that never became ready counts
// a failed start, and the third in a row aborts the run with its log. A ready idle worker that
// dies is simply started again later.
void FuzzDriver::died(Worker& worker)
{
    const int status = reap(worker);
    const auto how = WIFSIGNALED(status) ? "signal " + juce::String(WTERMSIG(status))
                                         : "exit status " + juce::String(WEXITSTATUS(status));
    if (worker.job == nullptr)
    {
        if (!worker.ready && ++worker.failedStarts >= 3)
            throw std::runtime_error(("a worker ended before it was ready (" + how +
                                      "); its log: " + worker.log.loadFileAsString())
                                         .toStdString());
        return;
    }
    worker.failedStarts = 0;
    const auto log = worker.log.loadFileAsString();
    auto job = std::move(worker.job);
    counted(*job);
    // The first "ERROR: " line of the log, if there is one, becomes the fault detail, and the log
    // is copied beside the file.
    const auto firstReport =
        log.fromFirstOccurrenceOf("ERROR: ", false, false).upToFirstOccurrenceOf("\n", false, false);
    record(*job, outOfMemory(log) ? "memory" : "crash",
           how + (firstReport.isNotEmpty() ? ": " + firstReport.trim() : juce::String()), worker.log);
}

// For a hang, and only for the first stacksTaken of them when gdb is installed, every thread's
// backtrace is taken from the live process. This has to happen before SIGKILL.
void FuzzDriver::stop(Worker& worker, const juce::String& fault, const juce::String& detail)
{
    juce::File stacks;
    if (fault == "hang" && stacksKept < stacksTaken && juce::File("/usr/bin/gdb").existsAsFile())
    {
        ++stacksKept;
        juce::ChildProcess gdb;
        if (gdb.start(juce::StringArray{"gdb", "-p", juce::String(worker.pid), "-batch", "-ex",
                                        "thread apply all bt 30"}))
        {
            stacks = work.getChildFile("stacks.txt");
            stacks.replaceWithText(gdb.readAllProcessOutput());
            gdb.waitForProcessToFinish(60000);
        }
    }
    kill(worker.pid, SIGKILL);
    reap(worker);
    auto job = std::move(worker.job);
    counted(*job);
    record(*job, fault, detail, stacks);
}

// Each job is counted once, through `finish`, `died` or `stop`; the map creates a format's entry
// on first use.
FuzzDriver::Counts& FuzzDriver::counted(const Job& job)
{
    auto& c = counts[job.format];
    ++c.files;
    c.namedMp3 += job.namedMp3 ? 1 : 0;
    return c;
}

// The name joins the zero-padded index and the format, e.g. index 42 of "wav" gives "000042-wav".
// The three audio classes keep files only up to outputFilesKept per format and class; other
// classes keep every file. Every fault is listed, whether or not its file is kept.
void FuzzDriver::record(const Job& job, const juce::String& fault, const juce::String& detail,
                        const juce::File& log)
{
    auto& n = counts[job.format].faults[fault];
    ++n;
    const auto name = juce::String(job.index).paddedLeft('0', 6) + "-" + job.format;
    const bool keep =
        !(fault == "unwritten" || fault == "nonfinite" || fault == "beyond") || n <= outputFilesKept;
    if (keep)
    {
        const auto folder = options.out.getChildFile(fault);
        folder.createDirectory();
        folder.getChildFile(name + "." + job.extension).replaceWithData(job.bytes.data(), job.bytes.size());
        if (log.existsAsFile())
            log.copyFileTo(folder.getChildFile(name + (fault == "hang" ? ".stacks.txt" : ".log")));
    }
    faults.emplace_back(job.index,
                        fault + " " + name + "." + job.extension + " [" + job.operations + "] " + detail);
}

// Clears the old fault folders and the work folder, then builds the seeds unless replaying. The
// total is the number of seeds plus options.files, or the number of replay files.
int FuzzDriver::run()
{
    for (const auto* f : faultClasses)
        options.out.getChildFile(f).deleteRecursively();
    work.deleteRecursively();
    work.getChildFile("tmp").createDirectory();
    if (options.replay.isEmpty())
        seeds = FuzzSeeds::make(work);

    const juce::int64 total = options.replay.isEmpty()
                                  ? static_cast<juce::int64>(seeds.size()) + options.files
                                  : options.replay.size();
    std::cout << "load fuzz: " << total << " files (" << seeds.size() << " seeds), key " << options.seed
              << ", " << options.jobs << " workers, " << options.timeoutSeconds << " s watchdog, "
              << options.memoryCeilingMb << " MB ceiling; faults kept in " << options.out.getFullPathName()
              << std::endl;

    for (int i = 0; i < options.jobs; ++i)
    {
        workers.push_back(std::make_unique<Worker>());
        workers.back()->number = i;
        workers.back()->log = work.getChildFile("worker-" + juce::String(i) + ".log");
    }

    const double began = now();
    // next is the next job index to hand out and done counts finished jobs; the gap between them
    // is the jobs in flight.
    juce::int64 next = 0, done = 0, nextProgress = 1000;
    while (done < total)
    {
        if (done >= nextProgress)
        {
            std::cout << "  " << done << " of " << total << " files, " << faults.size() << " faulty, "
                      << juce::roundToInt(now() - began) << " s" << std::endl;
            nextProgress += 1000;
        }
        // Dead workers are restarted, and ready idle ones get the next index, only while indices
        // remain.
        for (auto& w : workers)
        {
            if (w->pid < 0 && next < total)
                start(*w);
            if (w->pid >= 0 && w->ready && w->job == nullptr && next < total)
                send(*w, next++);
        }

        // Workers without a process get fd -1, which poll ignores, keeping fds aligned with
        // workers by position. The 10 ms timeout keeps the watchdog checks running when no output
        // arrives.
        std::vector<pollfd> fds;
        for (auto& w : workers)
            fds.push_back({w->pid >= 0 ? w->results : -1, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);

        for (std::size_t i = 0; i < workers.size(); ++i)
        {
            auto& w = *workers[i];
            if (w.pid < 0)
                continue;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char buffer[4096];
                const auto n = read(w.results, buffer, sizeof(buffer));
                // The worker is gone; its job, if any, counts as done before `died` records it.
                if (n <= 0)
                {
                    done += w.job != nullptr ? 1 : 0;
                    died(w);
                    continue;
                }
                w.received.append(buffer, static_cast<std::size_t>(n));
                // Only complete lines are taken; the remainder stays in received. Lines arriving
                // while no job is out, other than the first "ready", are dropped.
                for (auto end = w.received.find('\n'); end != std::string::npos; end = w.received.find('\n'))
                {
                    const auto line = w.received.substr(0, end);
                    w.received.erase(0, end + 1);
                    if (!w.ready && line == "ready")
                        w.ready = true;
                    else if (w.job != nullptr)
                    {
                        finish(w, line);
                        ++done;
                    }
                }
                // A worker that spoke this round skips the memory and time checks until the next
                // one.
                continue;
            }
            // An idle worker is only held to the startup limit.
            if (w.job == nullptr)
            {
                if (!w.ready && now() - w.since > startupSeconds)
                    throw std::runtime_error("a worker did not start within 120 s");
                continue;
            }
            // Growth since `send` is checked every round while a file loads. done is raised before
            // `stop` because `stop` finishes the job.
            const long risen = residentKilobytes(w.pid) - w.baselineKilobytes;
            if (risen > options.memoryCeilingMb * 1024)
            {
                ++done;
                stop(w, "memory",
                     "resident memory rose past " + juce::String(risen / 1024) + " MB while loading");
            }
            else if (now() - w.since > options.timeoutSeconds)
            {
                ++done;
                stop(w, "hang", "no answer within " + juce::String(options.timeoutSeconds) + " s");
            }
        }
    }

    // Workers left alive are reaped, each getting EOF on stdin before the wait.
    for (auto& w : workers)
        if (w->pid >= 0)
            reap(*w);
    std::cout << "done in " << juce::roundToInt(now() - began) << " s" << std::endl;
    return report();
}

// Sorting by index lists faults in run order, whichever worker finished first.
int FuzzDriver::report()
{
    std::sort(faults.begin(), faults.end());
    juce::String faultList;
    for (const auto& f : faults)
        faultList << f.second << "\n";
    options.out.getChildFile("faults.txt").replaceWithText(faultList);

    juce::String table;
    const auto cell = [](const juce::String& s, int width) { return s.paddedLeft(' ', width); };
    table << juce::String("format").paddedRight(' ', 14) << cell("files", 7) << cell("loaded", 8)
          << cell("refused", 8);
    for (const auto* f : faultClasses)
        table << cell(f, 10);
    table << cell("as .mp3", 10) << "\n";
    // Mutants of other formats named .mp3: loaded of all.
    const auto asMp3 = [&cell](const Counts& c)
    { return cell(juce::String(c.namedMp3Loaded) + "/" + juce::String(c.namedMp3), 10); };
    // Accumulates the per-format rows into the "all" row.
    Counts total;
    for (const auto& [format, c] : counts)
    {
        table << format.paddedRight(' ', 14) << cell(juce::String(c.files), 7)
              << cell(juce::String(c.loaded), 8) << cell(juce::String(c.refused), 8);
        for (const auto* f : faultClasses)
        {
            const auto it = c.faults.find(f);
            const long n = it == c.faults.end() ? 0 : it->second;
            table << cell(juce::String(n), 10);
            total.faults[f] += n;
        }
        table << asMp3(c) << "\n";
        total.files += c.files;
        total.loaded += c.loaded;
        total.refused += c.refused;
        total.namedMp3 += c.namedMp3;
        total.namedMp3Loaded += c.namedMp3Loaded;
    }
    table << juce::String("all").paddedRight(' ', 14) << cell(juce::String(total.files), 7)
          << cell(juce::String(total.loaded), 8) << cell(juce::String(total.refused), 8);
    for (const auto* f : faultClasses)
        table << cell(juce::String(total.faults[f]), 10);
    table << asMp3(total) << "\n";

    // Seed lengths are only checked when seeds were loaded, that is, not on replay.
    if (options.replay.isEmpty())
    {
        if (seedProblems.isEmpty())
            table << "seeds: every one loads at its length\n";
        for (const auto& problem : seedProblems)
            table << "seed " << problem << "\n";
    }
    // The exit code is 0 only with no faults and no seed problems. The fault folders remain after
    // the work folder is deleted.
    const bool clean = faults.empty() && seedProblems.isEmpty();
    if (clean)
        table << "no faults\n";
    else if (!faults.empty())
        table << juce::String(faults.size()) << " faulty files; they and their list (faults.txt) are in "
              << options.out.getFullPathName() << "\n";
    options.out.getChildFile("summary.txt").replaceWithText(table);
    std::cout << table;
    work.deleteRecursively();
    return clean ? 0 : 1;
}
