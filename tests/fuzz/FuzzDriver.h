#pragma once

#include "FuzzSeed.h"

#include <map>
#include <memory>

/** Runs the fuzz campaign: the seeds as they are, then `files` mutants of them, each loaded in a
    worker process (FuzzWorker) under a per-file watchdog and a memory ceiling. A worker that
    crashes, hangs or goes over the ceiling is recorded against the file it was loading, with
    the file (and its crash report or thread stacks) kept, and is replaced. Prints counts per
    class and per format, with how many of a format's mutants named .mp3 loaded, and returns 0
    only when no file shows any fault and every seed loads at its length. Runs on the process's
    main thread; starts no JUCE message loop. */
class FuzzDriver
{
public:
    struct Options
    {
        int files = 600;            // mutants, after the seeds
        int jobs = 2;               // worker processes at once
        juce::int64 seed = 1;       // first mutant's key: mutant i of a run has key seed + i
        juce::File out;             // faulty files, logs and the summary
        double timeoutSeconds = 30; // one file's load and play; past it the file hangs
        long memoryCeilingMb = 512; // resident memory one file may add
        juce::StringArray replay;   // files to load instead of seeds and mutants
    };

    explicit FuzzDriver(Options options);
    ~FuzzDriver();

    /** The whole campaign; returns the process's exit status. */
    int run();

private:
    struct Job;
    struct Worker;
    struct Counts;

    Job makeJob(juce::int64 index) const;
    void start(Worker& worker);
    void send(Worker& worker, juce::int64 index);
    void finish(Worker& worker, const juce::String& line);
    /** Closes the worker's pipes, waits for it to end and returns its wait status. */
    static int reap(Worker& worker);
    void died(Worker& worker);
    void stop(Worker& worker, const juce::String& fault, const juce::String& detail);
    /** Counts `job` among its format's files and returns that format's counts. */
    Counts& counted(const Job& job);
    void record(const Job& job, const juce::String& fault, const juce::String& detail,
                const juce::File& log = {});
    int report();

    Options options;
    std::vector<FuzzSeed> seeds;
    juce::File work;
    std::vector<std::unique_ptr<Worker>> workers;
    std::map<juce::String, Counts> counts;
    std::vector<std::pair<juce::int64, juce::String>> faults;
    juce::StringArray seedProblems;
    int stacksKept = 0;
};
