/*
 * Writes log lines to a file and an optional sink from a worker thread, so callers only queue
 * text. AddToLog stamps and queues a line, Execute takes lines out through GetEvent, and writeLine
 * delivers them. FLock guards the queue and the file, wakeLock_ the stop signal. The destructor
 * stops the worker and drains the queue.
 */
#include "core/kvelLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"

namespace qn {

TLogReference thLog;

// The returned copy keeps the log alive for its caller even if store replaces it meanwhile.
std::shared_ptr<TThreadedMsgEvent> TLogReference::load() const {
    std::lock_guard lock(FLock);
    return FLog;
}

void TLogReference::store(std::shared_ptr<TThreadedMsgEvent> log) {
    {
        std::lock_guard lock(FLock);
        // Swapping leaves the old log in the parameter, so its destructor, which joins a thread
        // and writes lines, does not run under this lock.
        FLog.swap(log);
    }
}

TThreadedMsgEvent::TThreadedMsgEvent(const std::string &AFileName, TLogSink *Memo, TLogClock clock)
    : FFileName(AFileName), FMemo(Memo), clock_(clock ? std::move(clock) : TLogClock(NowLocal)) {
    FLogFile = std::fopen(AFileName.c_str(), "w");
    if (!FLogFile)
        throw EInOutError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    // Started last, so a failed open throws before any thread exists.
    thread_ = std::thread([this] { Execute(); });
}

TThreadedMsgEvent::~TThreadedMsgEvent() {
    interrompi();
    if (thread_.joinable())
        thread_.join();
    // Lines queued before the end are still written, so that stopping loses nothing.
    for (std::string line = GetEvent(); !line.empty(); line = GetEvent())
        writeLine(line);
    std::lock_guard lock(FLock);
    std::fflush(FLogFile);
    std::fclose(FLogFile);
    FLogFile = nullptr;
    FMemo = nullptr;
}

void TThreadedMsgEvent::AddToLog(const std::string &aMsg) {
    std::string line = FormatDateTime("DD/MM/YY HH:NN:SS.ZZZ", clock_(), FormatSettings()) + " : " + aMsg;
    std::lock_guard lock(FLock);
    FStr.push_back(std::move(line));
}

std::string TThreadedMsgEvent::GetEvent() {
    std::lock_guard lock(FLock);
    // Empty text means an empty queue; a queued line is never empty, since AddToLog puts a time
    // stamp before even an empty message.
    if (FStr.empty())
        return {};
    std::string line = std::move(FStr.front());
    FStr.pop_front();
    return line;
}

void TThreadedMsgEvent::FlushLog() {
    std::lock_guard lock(FLock);
    if (FLogFile)
        std::fflush(FLogFile);
}

void TThreadedMsgEvent::interrompi() {
    {
        std::lock_guard lock(wakeLock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TThreadedMsgEvent::writeLine(const std::string &line) {
    try {
        // The sink is called before FLock is taken, so a slow one does not block AddToLog.
        if (FMemo)
            FMemo->AddLine(line);
        std::lock_guard lock(FLock);
        if (FLogFile) {
            std::fputs(line.c_str(), FLogFile);
            std::fputc('\n', FLogFile);
        }
    } catch (...) {
        // A failing sink costs its line, never the log.
    }
}

void TThreadedMsgEvent::Execute() {
    while (!terminated_) {
        try {
            const std::string line = GetEvent();
            if (!line.empty())
                writeLine(line);
        } catch (...) {
        }
        std::unique_lock lock(wakeLock_);
        // Each pass writes at most one line, then waits up to 10 ms unless stopped; 50 queued
        // lines take about half a second.
        wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return terminated_.load(); });
    }
}

void writeThLog(const std::string &logMsg) {
    if (auto log = thLog.load())
        log->AddToLog(logMsg);
}

void flushLog() {
    if (auto log = thLog.load())
        log->FlushLog();
}

} // namespace qn
