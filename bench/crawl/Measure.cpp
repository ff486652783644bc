// Runs a command and writes its whole-process figures to a file, in the lines of
// /usr/bin/time -v that summary.py reads: wall time, user and system CPU time to the
// microsecond (/usr/bin/time gives hundredths, which for a crawl of a few tenths of a second
// are steps of several per cent) and peak resident memory. A small program of its own, so
// that the peak it reports is the command's (a child forked from a larger process would
// carry that process's peak).
//
// Usage: measure OUTPUT COMMAND [ARG...]; exits with the command's status.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("measure: wait4");
            return 2;
        }
    }
    const double wall = now() - start;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "measure: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::fprintf(out, "\tUser time (seconds): %.6f\n", seconds(usage.ru_utime));
    std::fprintf(out, "\tSystem time (seconds): %.6f\n", seconds(usage.ru_stime));
    std::fprintf(out, "\tElapsed (wall clock) time (h:mm:ss or m:ss): %d:%09.6f\n",
                 static_cast<int>(wall / 60), wall - 60 * static_cast<int>(wall / 60));
    std::fprintf(out, "\tMaximum resident set size (kbytes): %ld\n", usage.ru_maxrss);
    std::fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
