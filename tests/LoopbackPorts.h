#pragma once
// Whether this test process listens on a TCP port. Test programs run beside each other, and a
// port one test's server gave up can be taken at once by another program's server: asking the
// port over HTTP would then find that one and take it for the server under test.

#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qn::test {

inline bool ListeningInThisProcess(int port) {
    std::set<std::string> sockets;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const std::size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty())
        return false;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool mine = false;
    while (const dirent *entry = readdir(fds)) {
        char target[64];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && sockets.count(std::string(target, static_cast<std::size_t>(length)))) {
            mine = true;
            break;
        }
    }
    closedir(fds);
    return mine;
}

// A server of this process answers HTTP on the loopback port.
inline bool Serving(int port) {
    return ListeningInThisProcess(port) && static_cast<bool>(httplib::Client("127.0.0.1", port).Get("/"));
}

} // namespace qn::test
