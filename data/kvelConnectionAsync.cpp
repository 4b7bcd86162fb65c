// The data connection's asynchronous operations: statements, uploads and downloads run on the
// connection's worker, and download outcomes are handed to the UI thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "data/kvelConnection.h"
#include "data/kvelUiDispatcher.h"

namespace qn {

// One worker thread per connection, fed in launch order. A job that hands a callback to the UI
// thread waits for it through deliver(); stop() releases such a wait, so that the UI thread
// may destroy the connection without waiting on a worker that waits for it.
class TKvelAsyncWork : public std::enable_shared_from_this<TKvelAsyncWork> {
  public:
    TKvelAsyncWork() = default;
    ~TKvelAsyncWork() { stop(); }
    TKvelAsyncWork(const TKvelAsyncWork &) = delete;
    TKvelAsyncWork &operator=(const TKvelAsyncWork &) = delete;

    void launch(std::function<void(TKvelAsyncWork &)> job) {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
        if (!thread_.joinable())
            // The thread keeps the work alive, so that a connection destroyed from one of its
            // own callbacks leaves the running job a place to end in.
            thread_ = std::thread([self = shared_from_this()] { self->run(); });
        wake_.notify_one();
    }

    // Runs `callback` on the UI thread through `dispatcher` and waits until it has returned,
    // or until the work is stopped. The callback must own everything it touches: it may still
    // run after a stop, when nothing is left waiting for it.
    void deliver(TUiDispatcher &dispatcher, std::function<void()> callback) {
        auto handover = std::make_shared<Handover>();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            handovers_.push_back(handover);
        }
        dispatcher.Post([handover, callback = std::move(callback)] {
            {
                std::lock_guard lock(handover->mutex);
                if (handover->released)
                    return;
            }
            try {
                callback();
            } catch (...) {
                // The operation is reported; a failing callback has nobody left to tell.
            }
            std::lock_guard lock(handover->mutex);
            handover->released = true;
            handover->done.notify_all();
        });
        {
            std::unique_lock lock(handover->mutex);
            handover->done.wait(lock, [&] { return handover->released; });
        }
        std::lock_guard lock(mutex_);
        std::erase(handovers_, handover);
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Drops the jobs not yet started, releases a job waiting for the UI thread and joins the
    // worker. Called more than once it does nothing more.
    void stop() {
        std::vector<std::shared_ptr<Handover>> waiting;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            waiting = handovers_;
            wake_.notify_all();
        }
        for (const auto &handover : waiting) {
            std::lock_guard lock(handover->mutex);
            handover->released = true;
            handover->done.notify_all();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        else if (thread_.joinable())
            // Destroyed from one of its own callbacks: the running job ends by itself.
            thread_.detach();
    }

  private:
    struct Handover {
        std::mutex mutex;
        std::condition_variable done;
        // Set once the callback has returned, or when the waiting job is let go.
        bool released = false;
    };

    void run() {
        for (;;) {
            std::function<void(TKvelAsyncWork &)> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job(*this);
            } catch (...) {
                // A failure that escapes a job ends that job only.
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(TKvelAsyncWork &)>> jobs_;
    std::vector<std::shared_ptr<Handover>> handovers_;
    bool stopping_ = false;
    std::thread thread_;
};

void TKvelConnection::launchAsync(std::function<void(TKvelAsyncWork &work)> job) {
    if (!FAsyncWork)
        FAsyncWork = std::make_shared<TKvelAsyncWork>();
    FAsyncWork->launch(std::move(job));
}

void TKvelConnection::stopAsyncWork() {
    if (FAsyncWork)
        FAsyncWork->stop();
}

namespace {

std::string messageOf(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

} // namespace

void TKvelConnection::execQuASYNC(const std::string &Qu, const TQuEndProc &endProc) {
    launchAsync([this, Qu, endProc](TKvelAsyncWork &) {
        std::string error;
        try {
            ExecQu(Qu, true);
        } catch (...) {
            error = messageOf(std::current_exception());
        }
        if (endProc)
            endProc(Qu, error);
    });
}

void TKvelConnection::uploadAllegatoASYNC(const std::string &fileName, const std::string &object_name,
                                          const TAttchmentUploadEndProc &procEndOp, const std::string &ExtraQu,
                                          std::int64_t fk_cartella, const std::string &relTableName,
                                          std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati,
                                          const std::string &descrizione_libera, std::int64_t user_id_owner,
                                          std::int32_t accesslevel) {
    launchAsync([=, this](TKvelAsyncWork &work) {
        std::int64_t key = -2000;
        try {
            writelog("[TKvelConnection.uploadAllegatoASYNC] --> fired (" + fileName + ")");
            const TRecUploadAllegatoResult result =
                uploadAllegato(fileName, object_name, fk_cartella, relTableName, relPk_ID, fk_Tipo_Allegati,
                               descrizione_libera, user_id_owner, accesslevel, -1, false);
            writelog("[TKvelConnection.uploadAllegatoASYNC] --> uploaded [result=" + std::to_string(result.pk_id) +
                     "] (" + fileName + ")");
            key = result.Completed() ? result.pk_id : -1000;
        } catch (...) {
            key = -2000;
        }
        if (procEndOp) {
            try {
                procEndOp(key, fileName, fk_cartella, relTableName, relPk_ID, fk_Tipo_Allegati, descrizione_libera,
                          user_id_owner, accesslevel, ExtraQu);
            } catch (...) {
                // Reported once: the callback's own failure is not the upload's.
            }
        }
        // A callback may have destroyed the connection.
        if (!work.stopped())
            writelog("[TKvelConnection.uploadAllegatoASYNC] --> Ended (" + fileName + ")");
    });
}

void TKvelConnection::dloadAllegatoAsync(std::int64_t pk_id, const TAttchmentDloadEndProc &procEndOp,
                                         std::int64_t aspSize, const std::string &ForcedCacheFileName) {
    const std::shared_ptr<TUiDispatcher> dispatcher = FUiDispatcher ? FUiDispatcher : MainLoopDispatcher();
    launchAsync([=, this](TKvelAsyncWork &work) {
        std::string originalFileName;
        TRecAllegatoProp downloaded;
        std::string error;
        try {
            originalFileName = getAllegatoProperty(pk_id, false).OriginalFileName;
            downloaded = dloadAllegato(pk_id, aspSize, false, ForcedCacheFileName);
        } catch (...) {
            error = messageOf(std::current_exception());
        }
        if (!procEndOp)
            return;
        if (!error.empty()) {
            work.deliver(*dispatcher, [=] { procEndOp(pk_id, originalFileName, "", nullptr, error, "", false); });
            return;
        }
        work.deliver(*dispatcher, [=] {
            procEndOp(pk_id, originalFileName, downloaded.CacheFileName, downloaded.MS, "", "", downloaded.Downloaded);
        });
    });
}

void TKvelConnection::dloadAllegatoToFileASync(std::int64_t pk_id, const TAttchmentDloadEndProc &procEndOp) {
    const std::shared_ptr<TUiDispatcher> dispatcher = FUiDispatcher ? FUiDispatcher : MainLoopDispatcher();
    launchAsync([=, this](TKvelAsyncWork &work) {
        TRecAllegatoProp r;
        try {
            getAllegatoProperty(pk_id, false);
            r = dloadAllegatoToFile(pk_id);
        } catch (...) {
            writelog("[TKvelConnection.dloadAllegatoToFileASync] ERRORE --> " + messageOf(std::current_exception()));
            return;
        }
        if (procEndOp)
            work.deliver(*dispatcher, [=] {
                procEndOp(pk_id, r.OriginalFileName, r.CacheFileName, r.MS, "", r.DestFileName, r.Downloaded);
            });
    });
}

void TKvelConnection::dloadAllegatoToFileASync(std::int64_t pk_id, const TRecAllegatoProp &AttProp,
                                               const TAttchmentDloadEndProc &procEndOp, const std::string &) {
    dloadAllegatoToFileASync(
        pk_id, AttProp,
        procEndOp
            ? TAttchmentDloadEndProcEX(
                  [procEndOp](std::int64_t id, const std::string &name, const std::string &cache,
                              const TMemoryStreamRef &ms, const std::string &err, const std::string &dest, bool done,
                              const TRecAllegatoProp &) { procEndOp(id, name, cache, ms, err, dest, done); })
            : TAttchmentDloadEndProcEX());
}

void TKvelConnection::dloadAllegatoToFileASync(std::int64_t pk_id, const TRecAllegatoProp &AttProp,
                                               const TAttchmentDloadEndProcEX &procEndOp, const std::string &) {
    const std::shared_ptr<TUiDispatcher> dispatcher = FUiDispatcher ? FUiDispatcher : MainLoopDispatcher();
    launchAsync([=, this](TKvelAsyncWork &work) {
        TRecAllegatoProp r;
        std::string error;
        try {
            r = dloadAllegatoToFile(pk_id, AttProp);
        } catch (...) {
            error = messageOf(std::current_exception());
        }
        if (!procEndOp)
            return;
        if (!error.empty()) {
            work.deliver(*dispatcher, [=] { procEndOp(pk_id, "", "", nullptr, error, "", false, AttProp); });
            return;
        }
        work.deliver(*dispatcher, [=] {
            procEndOp(pk_id, r.OriginalFileName, r.CacheFileName, r.MS, "", r.DestFileName, r.Downloaded, AttProp);
        });
    });
}

} // namespace qn
