// Runs the fake cloud with the demo account, to try the program end to end without an account:
//   fake_cloud_server [port]      (default 8090)
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "tests/fake_cloud/DataFileServices.h"
#include "tests/fake_cloud/FakeCloud.h"

int main(int argc, char **argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 8090;
    // Signals are taken by sigwait below, not by the server's threads.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    qn::test::FakeCloud cloud;
    const auto demo = qn::test::FakeAccount::demo();
    cloud.addAccount(demo);
    qn::test::FakeFileService files(cloud);
    cloud.start(port);
    std::cout << "Fake cloud at " << cloud.baseUrl() << "  company id " << demo.companyId << ", user " << demo.userName
              << ", password " << demo.password << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    cloud.stop();
    return 0;
}
