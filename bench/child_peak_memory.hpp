#pragma once

// The peak resident memory a piece of work adds, measured in a child process of its own so that
// nothing the benchmark process holds or has freed counts.

#include <fstream>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace quarvel::bench {

// The process's resident memory and its peak so far, in KiB.
inline std::pair<long, long> residentKiB() {
    std::ifstream status("/proc/self/status");
    long rss = 0;
    long peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

// Runs `work` in a child; the peak resident memory it added above the child's start, in MiB (-1 when
// the child could not report).
template <class Work>
double childPeakMiB(Work&& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const long start = residentKiB().first;
        work();
        const double added = static_cast<double>(residentKiB().second - start) / 1024.0;
        if (::write(pipe[1], &added, sizeof added) != sizeof added) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double added = -1;
    if (::read(pipe[0], &added, sizeof added) != sizeof added) added = -1;
    ::close(pipe[0]);
    ::waitpid(pid, nullptr, 0);
    return added;
}

}  // namespace quarvel::bench
