#pragma once
// A fixed set of worker threads that run queued tasks in the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {

class TWorkerPool {
  public:
    // A task decides itself whether there is still work in it: whoever needs its result may have
    // done that work already, so running it late, twice or never must all be harmless.
    class Task {
      public:
        virtual ~Task() = default;
        virtual void Run() = 0;
    };
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // Starts up to `workers` threads through `start` (std::thread when empty); those that cannot
    // be started are tried again by EnsureWorkers.
    explicit TWorkerPool(unsigned workers, ThreadStarter start = {});
    // Drops the tasks still queued and waits for the running ones.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool &) = delete;
    TWorkerPool &operator=(const TWorkerPool &) = delete;

    // The threads running now; 0 when none could be started.
    unsigned Workers() const;
    // Tries to start the threads that are missing.
    void EnsureWorkers();
    // Queues `task` `copies` times, so that that many workers can share the work inside it.
    void Post(const std::shared_ptr<Task> &task, unsigned copies = 1);

    // The pool of the program's file loads: one thread per core, at most 16.
    static TWorkerPool &Shared();

  private:
    void work();

    const unsigned FWanted;
    ThreadStarter FStart;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<Task>> FQueue;
    std::vector<std::thread> FThreads;
    bool FStopping = false;
};

} // namespace qn
