#pragma once
// The anchor the digest benchmarks compare against: the openssl program, which uses the CPU's
// SHA instructions, over the same files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char **environ;

// Seconds `openssl dgst -sha256` takes over the files, a thousand names per run, no shell;
// -1 when openssl cannot be started.
inline double opensslSeconds(const std::vector<std::string> &files) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t from = 0; from < files.size(); from += 1000) {
        std::vector<std::string> args{"openssl", "dgst", "-sha256"};
        for (size_t i = from; i < std::min(files.size(), from + 1000); ++i)
            args.push_back(files[i]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
