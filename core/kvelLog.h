#pragma once
// A process-wide text log written by a background thread: callers queue time-stamped lines,
// the thread writes them to a file and, when a display sink is given, hands them to it.
// Nothing in the program starts a log, so writeThLog and flushLog cost nothing until a log
// object is stored in thLog.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qn {

// Where log lines are shown in the user interface. The log thread calls AddLine and must not
// be kept waiting: an implementation hands the line to the UI thread (an idle callback, a
// dispatcher) and returns, so that the UI thread may wait for the log without a deadlock.
class TLogSink {
  public:
    virtual ~TLogSink() = default;
    virtual void AddLine(const std::string &line) = 0;
};

// The local date and time of a line, as a day count; NowLocal unless a test pins it.
using TLogClock = std::function<double()>;

class TThreadedMsgEvent {
  public:
    // Creates or empties the file and starts the thread; throws EInOutError when the file
    // cannot be created. `Memo` is not owned and may be null.
    TThreadedMsgEvent(const std::string &AFileName, TLogSink *Memo = nullptr, TLogClock clock = {});
    // Ends the thread, writes the lines still queued, then flushes and closes the file.
    ~TThreadedMsgEvent();
    TThreadedMsgEvent(const TThreadedMsgEvent &) = delete;
    TThreadedMsgEvent &operator=(const TThreadedMsgEvent &) = delete;

    // Queues "DD/MM/YY HH:NN:SS.ZZZ : aMsg" with the process-wide date and time separators.
    void AddToLog(const std::string &aMsg);
    // The oldest queued line, removed from the queue; empty when there is none.
    std::string GetEvent();
    // Writes the file's buffered text to disk.
    void FlushLog();
    // Asks the thread to end after its current pass.
    void interrompi();

  private:
    void Execute();
    void writeLine(const std::string &line);

    std::mutex FLock;
    std::deque<std::string> FStr;
    std::string FFileName;
    std::FILE *FLogFile = nullptr;
    bool FdoFlush = false;
    TLogSink *FMemo = nullptr;
    TLogClock clock_;
    std::atomic<bool> terminated_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// A reference to a log object that any thread may read and replace. A lock guards it: the
// standard library's atomic shared pointer (GCC 12) releases its internal lock after a read
// without ordering that read before the next writer, a race that ThreadSanitizer reports.
class TLogReference {
  public:
    std::shared_ptr<TThreadedMsgEvent> load() const;
    // The log replaced here is destroyed (its thread ended, its lines written) once its last
    // user lets it go, outside the lock.
    void store(std::shared_ptr<TThreadedMsgEvent> log);

  private:
    mutable std::mutex FLock;
    std::shared_ptr<TThreadedMsgEvent> FLog;
};

// The process-wide log; empty until something stores a log object in it.
extern TLogReference thLog;

// AddToLog on thLog when it is set; nothing otherwise.
void writeThLog(const std::string &logMsg);
// FlushLog on thLog when it is set; nothing otherwise.
void flushLog();

} // namespace qn
