#pragma once
// The anchors the digest benchmarks compare against: the openssl program, which uses the CPU's
// SHA instructions, over the same files, in one process at a time or eight side by side.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

// Runs the program with its output discarded and its input from `input` when one is named; false
// when it cannot be started or does not exit with 0.
inline bool runQuietly(std::vector<std::string> args, const char *input = nullptr) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds `openssl dgst -sha256` takes over the files, a thousand names per run, no shell;
// -1 when openssl cannot be started.
inline double opensslSeconds(const std::vector<std::string> &files) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t from = 0; from < files.size(); from += 1000) {
        std::vector<std::string> args{"openssl", "dgst", "-sha256"};
        for (size_t i = from; i < std::min(files.size(), from + 1000); ++i)
            args.push_back(files[i]);
        if (!runQuietly(std::move(args)))
            return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds `xargs -0 -n 1000 -P8 openssl dgst -sha256` takes over the files, fed from a list
// written beforehand (not timed); -1 when it cannot be started or fails.
inline double opensslParallelSeconds(const std::vector<std::string> &files) {
    char listName[] = "/tmp/qn_bench_listXXXXXX";
    const int listFd = mkstemp(listName);
    if (listFd < 0)
        return -1;
    std::string list;
    for (const auto &f : files)
        list.append(f).push_back('\0');
    const bool written = write(listFd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    close(listFd);
    double seconds = -1;
    const auto start = std::chrono::steady_clock::now();
    if (written && runQuietly({"xargs", "-0", "-n", "1000", "-P8", "openssl", "dgst", "-sha256"}, listName))
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(listName);
    return seconds;
}
