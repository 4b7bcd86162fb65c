#include "workspace/WorkerPool.h"

#include "platform/files/Digests.h"

#include <algorithm>

namespace qn {

TWorkerPool::TWorkerPool(unsigned workers, ThreadStarter start) : FWanted(workers), FStart(std::move(start)) {
    if (!FStart)
        FStart = [](std::function<void()> fn) { return std::thread(std::move(fn)); };
    EnsureWorkers();
}

TWorkerPool::~TWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        FQueue.clear();
    }
    FWake.notify_all();
    for (auto &t : FThreads)
        t.join();
}

unsigned TWorkerPool::Workers() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<unsigned>(FThreads.size());
}

void TWorkerPool::EnsureWorkers() {
    std::lock_guard<std::mutex> lock(FLock);
    // A thread that cannot be started now (the process is out of threads or address space) is
    // not worth a failure: the callers do the work themselves meanwhile.
    try {
        while (FThreads.size() < FWanted && !FStopping)
            FThreads.push_back(FStart([this] { work(); }));
    } catch (...) {
    }
}

void TWorkerPool::Post(const std::shared_ptr<Task> &task, unsigned copies) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping || FThreads.empty())
            return;
        for (unsigned i = 0; i < copies; ++i)
            FQueue.push_back(task);
    }
    if (copies == 1)
        FWake.notify_one();
    else
        FWake.notify_all();
}

void TWorkerPool::work() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
            if (FStopping)
                return;
            task = std::move(FQueue.front());
            FQueue.pop_front();
        }
        // Tasks keep their failures for whoever needs the result; whatever escapes must not end
        // the worker.
        try {
            task->Run();
        } catch (...) {
        }
    }
}

namespace {

unsigned machineWorkers() {
    // OpenSSL is set up before the shared pool exists, so that its clean-up at exit runs after
    // the pool's workers have stopped.
    Sha256FileHasher warm;
    return std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
}

} // namespace

TWorkerPool &TWorkerPool::Shared() {
    static TWorkerPool pool(machineWorkers());
    return pool;
}

} // namespace qn
