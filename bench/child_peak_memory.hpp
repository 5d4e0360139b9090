#pragma once

// The peak resident memory and time of a piece of work or of a program, measured from outside: the work
// runs in a child process, and the parent takes the child's peak from wait4. A forked child starts with
// the resident pages of the parent, which are taken off its peak, so that nothing the benchmark process
// holds or has freed counts; a program run is measured whole.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarvel::bench {

// What one child took. `peakMiB` is -1 when the child could not be run.
struct ChildFigures {
    double peakMiB = -1;
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user and system time, which the machine's load does not stretch
    long pagesTouched = 0;  // minor page faults: pages the child mapped in
    bool succeeded = false;  // exited with status 0
};

// The process's resident memory now, in KiB.
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

namespace detail {

// Waits for the child and fills the figures; `startKiB` is taken off its peak.
inline ChildFigures waitFor(pid_t pid, long startKiB, std::chrono::steady_clock::time_point begin) {
    ChildFigures figures;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    figures.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.peakMiB = static_cast<double>(usage.ru_maxrss - startKiB) / 1024.0;
    figures.pagesTouched = usage.ru_minflt;
    figures.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

}  // namespace detail

// Runs `work` (returning true on success) in a forked child.
template <class Work>
ChildFigures runInChild(Work&& work) {
    const long start = residentKiB();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    return detail::waitFor(pid, start, begin);
}

// Runs a program with its standard output thrown away.
inline ChildFigures runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return detail::waitFor(pid, 0, begin);
}

// The peak resident memory `work` added in a child, in MiB (-1 when the child could not be run).
template <class Work>
double childPeakMiB(Work&& work) {
    return runInChild([&] {
               work();
               return true;
           })
        .peakMiB;
}

}  // namespace quarvel::bench
