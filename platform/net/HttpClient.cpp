/*
 * Runs a single HTTP request to its end on the calling thread and turns every way it can fail into
 * one exception type. Execute sets up a libcurl handle and a Transfer, which the write, header and
 * progress callbacks reach through a raw pointer, and perform drives the handle until it is done,
 * stopped or aborted. A callback never throws into libcurl: it leaves a flag or a stored exception
 * in the Transfer and returns a failing value, and Execute afterwards turns that into the error
 * the caller sees. A thread-local stop flag, set by a scope object, ends requests early. The rest
 * is the shared connection cache, multipart parts and URL helpers.
 */
#include "platform/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>

#include "platform/text/Text.h"

namespace qn {

namespace {

// The deleters let unique_ptr free libcurl's C objects on every way out, including the many throws
// in Execute.
struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct MultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

using Clock = std::chrono::steady_clock;

// Borrowed from the innermost THttpStopScope on this thread, null outside one; the atomic must
// outlive that scope.
thread_local const std::atomic<bool> *stopFlag = nullptr;

bool stopRequested() { return stopFlag && stopFlag->load(); }

// An answer body kept in memory, in blocks of at most BlockSize bytes while it arrives: growing
// one string would copy it at every doubling and, near the limit, hold half the limit twice
// over. A body whose length is announced (and within the limit) goes straight into one string.
class BodyBuffer {
  public:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;

    void Reserve(std::size_t size) { whole_.reserve(size); }
    std::uint64_t Size() const { return size_; }
    void Append(const char *data, std::size_t n) {
        size_ += n;
        if (whole_.capacity() > 0) {
            whole_.append(data, n);
            return;
        }
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == BlockSize)
                blocks_.emplace_back();
            std::string &block = blocks_.back();
            const std::size_t take = std::min(n, BlockSize - block.size());
            if (block.capacity() < block.size() + take)
                block.reserve(std::min(BlockSize, std::max(block.capacity() * 2, block.size() + take)));
            block.append(data, take);
            data += take;
            n -= take;
        }
    }
    // The body as one string; the buffer is left empty.
    std::string Take() {
        if (whole_.capacity() > 0 || blocks_.empty())
            return std::move(whole_);
        if (blocks_.size() == 1)
            return std::move(blocks_.front());
        std::string out;
        out.reserve(static_cast<std::size_t>(size_));
        for (std::string &block : blocks_) {
            out += block;
            std::string().swap(block);
        }
        blocks_.clear();
        return out;
    }

  private:
    std::string whole_;
    std::vector<std::string> blocks_;
    // Counts every byte appended; takeBody measures it against the limit.
    std::uint64_t size_ = 0;
};

// Bytes moved so far (both ways) at a moment, to measure the pace over the last read time-out.
struct PaceSample {
    Clock::time_point at;
    curl_off_t bytes = 0;
};

// Everything the callbacks of one transfer share.
struct Transfer {
    // The three pointers are borrowed: Execute owns what they point to and keeps it alive until
    // perform has returned.
    CURL *handle = nullptr;
    THTTPResponse *response = nullptr;
    const THttpRequest *request = nullptr;
    Clock::time_point started = Clock::now();
    Clock::time_point lastActivity = started;
    // No real byte count equals -1, so the first report on a standing connection counts as
    // activity.
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    // Starts at 0, so OnReceiveData is first called when a body byte has arrived, and then only
    // when the count has changed.
    curl_off_t reportedDown = 0;
    std::deque<PaceSample> pace;
    // These flags record why a callback ended the transfer. libcurl reports only a general code
    // for that, so Execute reads them to choose the error code and message.
    bool idleExpired = false;
    bool slowExpired = false;
    bool totalExpired = false;
    bool abortedByHandler = false;
    bool tooLarge = false;
    // Decided at the first byte of the body, when the status is known.
    bool bodyStarted = false;
    bool bodyToHandler = false;
    bool stopped = false;
    BodyBuffer body;
    // An exception must not cross libcurl's C frames: a callback keeps it here, stops the
    // transfer, and the request raises it once libcurl has let go of the connection.
    std::exception_ptr error;
};

// False when the body must not be taken: it would pass the limit for answers held in memory.
bool takeBody(Transfer *t, const char *data, size_t n) {
    // A negative limit is treated as 0, which refuses any body that is not empty.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(t->request->MaxAnswerBytes, 0));
    if (!t->bodyStarted) {
        t->bodyStarted = true;
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        // Decided once for the whole body, so an error page never reaches the handler in part: a
        // 404 is kept in memory even when OnBody is set.
        t->bodyToHandler = t->request->OnBody && status >= 200 && status <= 299;
        // An announced length past the limit fails before anything is read.
        curl_off_t announced = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (!t->bodyToHandler && announced > 0 && static_cast<std::uint64_t>(announced) > limit)
            return false;
        if (!t->bodyToHandler && announced > 0)
            t->body.Reserve(static_cast<std::size_t>(announced));
    }
    if (t->bodyToHandler) {
        t->request->OnBody(std::string_view(data, n));
        return true;
    }
    // Written as a subtraction capped at zero so that the unsigned numbers cannot wrap. With a
    // limit of 1000 and 900 bytes held, 100 are left: a piece of 150 is refused whole, one of 100
    // is taken.
    if (n > limit - std::min<std::uint64_t>(limit, t->body.Size()))
        return false;
    t->body.Append(data, n);
    return true;
}

// libcurl fails the transfer when the returned count differs from the bytes it passed, so
// returning 0 stops it. The flag or the stored exception tells Execute the real cause.
size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    try {
        if (!takeBody(t, data, size * count)) {
            t->tooLarge = true;
            return 0;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return size * count;
}

// Called once per header line, line ending included. The blank line that closes the headers has no
// colon and is passed over. The count returned is the untrimmed length, because libcurl takes any
// other number as a failure.
size_t readHeader(Transfer *t, char *data, size_t size, size_t count) {
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A status line starts the headers of a new answer (after a 100 Continue, for one).
    if (line.starts_with("HTTP/")) {
        // The headers gathered so far belong to an interim answer; without the clear they would
        // mix with those of the final one.
        t->response->StatusLine = line;
        t->response->Headers.clear();
        return n;
    }
    // Only the first colon splits the line: "X-Peer: a:80" gives the name "X-Peer" and the value
    // "a:80".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return n;
    // The multimap keeps repeated headers, such as several Set-Cookie lines, as separate entries.
    t->response->Headers.emplace(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    try {
        return readHeader(t, data, size, count);
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

// True when the request moved fewer bytes over the last `window` than the pace floor asks, and
// is still that slow over the last second: an answer that starts late (the peer thought for most
// of a read time-out) and then moves fast is not cut while its quiet start is in the window.
bool tooSlow(Transfer *t, Clock::time_point now, curl_off_t moved, std::chrono::milliseconds window) {
    // A sample a tick apart is close enough: the window is seconds long.
    if (t->pace.empty() || now - t->pace.back().at >= std::chrono::milliseconds(settings::HttpTickIntervalMs))
        t->pace.push_back({now, moved});
    // The front stays the newest sample taken at least a window ago.
    while (t->pace.size() > 1 && t->pace[1].at <= now - window)
        t->pace.pop_front();
    // With less than a full window of history there is no verdict, so a connection gets at least
    // one whole window before it can be called slow.
    if (t->pace.front().at > now - window)
        return false;
    // Turns the floor in bytes a second into bytes for a span: 500 ms asks for half the per-second
    // figure, 30000 ms for thirty times it.
    const auto floorOver = [](std::chrono::milliseconds span) {
        return static_cast<curl_off_t>(settings::HttpLowSpeedBytesPerSecond) * span.count() / 1000;
    };
    // The front sample may be a little older than the window, so the bytes counted can only favour
    // the peer.
    if (moved - t->pace.front().bytes >= floorOver(window))
        return false;
    // A window shorter than a second is used whole, so this span never exceeds the window.
    const auto recent = std::min(window, std::chrono::milliseconds(1000));
    // Searching from the back finds the newest sample that is at least `recent` old.
    const auto since =
        std::find_if(t->pace.rbegin(), t->pace.rend(), [&](const PaceSample &s) { return s.at <= now - recent; });
    // The front sample is at least a window old and so always matches; the rend test only guards
    // the dereference.
    return since == t->pace.rend() || moved - since->bytes < floorOver(recent);
}

// Returns 1 to stop the transfer and 0 to go on. The order matters: activity is noted first, then
// the handler is told of new bytes, and only then are the limits checked, the more specific idle
// check ahead of the pace check.
int reportProgress(Transfer *t, curl_off_t dlNow, curl_off_t ulNow) {
    const auto now = Clock::now();
    // Stays 0 until the connection is made, which is how the code below tells connecting from
    // transferring.
    curl_off_t connectTime = 0;
    curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    // The idle clock runs from the moment the connection stands; before, the connect time-out rules.
    if (connectTime == 0 || dlNow != t->lastDown || ulNow != t->lastUp) {
        t->lastActivity = now;
        t->lastDown = dlNow;
        t->lastUp = ulNow;
    }
    // The handler sees bodies of every status, and one call may cover several pieces of body,
    // since it follows the progress reports and not the writes.
    if (t->request->OnReceiveData && dlNow != t->reportedDown) {
        t->reportedDown = dlNow;
        curl_off_t length = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        bool abort = false;
        t->request->OnReceiveData(length, dlNow, abort);
        if (abort) {
            t->abortedByHandler = true;
            return 1;
        }
    }
    // None of the limits below applies while connecting.
    if (connectTime == 0)
        return 0;
    // The connect time, in microseconds, is taken off the elapsed time. With a limit of 1000 ms
    // and a connection made after 200 ms, the request expires once more than 1200 ms have passed
    // since its start.
    if (!t->request->FileTransfer && t->request->AnswerTimeLimitMs > 0 &&
        now - t->started - std::chrono::microseconds(connectTime) >
            std::chrono::milliseconds(t->request->AnswerTimeLimitMs)) {
        t->totalExpired = true;
        return 1;
    }
    // Without a read time-out both the idle check and the pace check are off, as the pace is
    // measured over that same time.
    if (t->request->ReadTimeoutMs <= 0)
        return 0;
    const auto window = std::chrono::milliseconds(t->request->ReadTimeoutMs);
    if (now - t->lastActivity > window) {
        t->idleExpired = true;
        return 1;
    }
    // Both directions are added, so a long upload counts as movement while nothing has come back
    // yet.
    if (tooSlow(t, now, dlNow + ulNow, window)) {
        t->slowExpired = true;
        return 1;
    }
    return 0;
}

// The unnamed arguments are the expected totals, which are not needed here. Any value but 0 makes
// libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void *user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto *t = static_cast<Transfer *>(user);
    try {
        return reportProgress(t, dlNow, ulNow);
    } catch (...) {
        t->error = std::current_exception();
        return 1;
    }
}

// A multipart part read from a stream while it is sent; `start` is where its content begins.
struct StreamSource {
    std::istream *in = nullptr;
    // -1 means the stream cannot tell its position; the part can then be sent once but not
    // rewound.
    std::streampos start = -1;
    std::int64_t size = 0;
    std::int64_t sent = 0;
    // Read by Execute after the transfer, since the abort code alone would look like a handler's
    // stop.
    bool failed = false;
};

size_t readStreamPart(char *buffer, size_t size, size_t count, void *user) {
    auto *s = static_cast<StreamSource *>(user);
    // libcurl takes whatever it is given: the part ends at its size, not at the stream's end.
    const auto wanted = static_cast<std::streamsize>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size * count), std::max<std::int64_t>(s->size - s->sent, 0)));
    try {
        // A short read sets the stream's fail bit though the bytes it got are good, so the test is
        // on bad() and gcount() rather than on fail(). Asking for 0 bytes is the normal end of the
        // part and returns 0.
        s->in->read(buffer, wanted);
        // A stream that ends early would leave the server waiting for the rest.
        if (!s->in->bad() && (s->in->gcount() > 0 || wanted == 0)) {
            s->sent += s->in->gcount();
            return static_cast<size_t>(s->in->gcount());
        }
    } catch (...) {
    }
    // Reached when the stream breaks, ends before its stated size, or throws.
    s->failed = true;
    return CURL_READFUNC_ABORT;
}

// libcurl rewinds a part when it sends the body again (a connection that closed under it).
int seekStreamPart(void *user, curl_off_t offset, int origin) {
    auto *s = static_cast<StreamSource *>(user);
    if (origin != SEEK_SET || s->start == std::streampos(-1))
        return CURL_SEEKFUNC_CANTSEEK;
    try {
        // An earlier read may have left the end and fail bits set, and with the fail bit set seekg
        // would do nothing.
        s->in->clear();
        // libcurl counts from the start of the part, the stream from its own beginning: with a
        // start of 100, offset 0 goes to position 100.
        s->in->seekg(s->start + static_cast<std::streamoff>(offset));
        // Must follow the new position, or readStreamPart would work out the wrong number of bytes
        // left.
        s->sent = offset;
        return s->in->fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

// Multi errors have a code type of their own, so they are raised under one CURLcode with libcurl's
// text in the message.
void checkMulti(CURLMcode rc) {
    if (rc != CURLM_OK)
        throw EHttpClientError(CURLE_FAILED_INIT, std::string("HTTP transfer: ") + curl_multi_strerror(rc));
}

// Runs the transfer of `h`, waking at least every tick interval even while no byte moves, so
// that OnTick runs on time and a stop takes effect at once.
CURLcode perform(CURL *h, Transfer &t) {
    MultiHandle multi(curl_multi_init());
    if (!multi)
        throw EHttpClientError(CURLE_FAILED_INIT, "The HTTP client could not be created");
    checkMulti(curl_multi_add_handle(multi.get(), h));
    // Declared after `multi`, so it is destroyed first: the easy handle leaves the multi handle
    // before that is cleaned up, on a return as well as on an exception.
    struct Detach {
        CURLM *m;
        CURL *h;
        ~Detach() { curl_multi_remove_handle(m, h); }
    } detach{multi.get(), h};
    auto lastTick = Clock::now();
    for (;;) {
        // Falls to 0 when the transfer has ended, whether it succeeded or failed; the result is
        // read after the loop.
        int running = 0;
        checkMulti(curl_multi_perform(multi.get(), &running));
        if (running == 0)
            break;
        // Checked on each round, and a round lasts at most about one tick interval while nothing
        // moves. libcurl has no part in this return code, so the flag is what tells Execute the
        // reason.
        if (stopRequested()) {
            t.stopped = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        const auto now = Clock::now();
        if (t.request->OnTick && now - lastTick >= std::chrono::milliseconds(settings::HttpTickIntervalMs)) {
            lastTick = now;
            bool abort = false;
            // Called from this loop and not from inside libcurl, so an exception may pass straight
            // through to the caller of Execute; Detach still runs.
            t.request->OnTick(abort);
            if (abort) {
                t.abortedByHandler = true;
                return CURLE_ABORTED_BY_CALLBACK;
            }
        }
        // Returns early when the connection has something to do. Unlike curl_multi_wait it also
        // sleeps when there is no socket to watch yet, which keeps the loop from spinning.
        checkMulti(curl_multi_poll(multi.get(), nullptr, 0, settings::HttpTickIntervalMs, nullptr));
    }
    CURLcode rc = CURLE_OK;
    int left = 0;
    // The outcome of a transfer arrives only as a message, not as a return value of
    // curl_multi_perform.
    while (const CURLMsg *message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == h)
            rc = message->data.result;
    return rc;
}

// A zero byte is refused too: the line goes to libcurl as a C string and would be cut there.
bool safeHeaderText(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

void check(CURLcode rc, const char *what) {
    if (rc != CURLE_OK)
        throw EHttpClientError(rc, std::string(what) + ": " + curl_easy_strerror(rc));
}

} // namespace

// If the initialisation throws, call_once does not mark it as done, so the next call tries again.
void HttpGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EHttpClientError(CURLE_FAILED_INIT, "The HTTP library could not be initialised");
    });
}

bool HttpHeaderLess::operator()(const std::string &a, const std::string &b) const {
    return AsciiLower(a) < AsciiLower(b);
}

std::string THTTPResponse::HeaderValue(const std::string &name) const {
    const auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
}

// "HTTP/2 200" does not begin with "HTTP/1" and counts as declared by its framing; an empty status
// line, where no answer was read, does not.
bool THTTPResponse::EndDeclared() const {
    if (!StatusLine.starts_with("HTTP/1"))
        return !StatusLine.empty();
    if (ContainsHeader("Content-Length"))
        return true;
    // The header may be repeated or list several codings, such as "gzip, chunked", so every value
    // is searched for the word.
    const auto encodings = Headers.equal_range("Transfer-Encoding");
    return std::any_of(encodings.first, encodings.second, [](const auto &header) {
        return AsciiLower(header.second).find("chunked") != std::string::npos;
    });
}

// The empty file name makes this a plain field when Execute builds the part.
void TMultipartFormData::AddField(const std::string &name, const std::string &value) {
    parts_.push_back({name, value, "", "", ""});
}

void TMultipartFormData::AddFile(const std::string &name, const std::string &filePath, const std::string &contentType,
                                 const std::string &fileName) {
    // With no name given, "/tmp/a.pdf" is shown to the server as "a.pdf"; the directory is not
    // sent.
    const std::string shown = fileName.empty() ? std::filesystem::path(filePath).filename().string() : fileName;
    parts_.push_back({name, "", filePath, shown, contentType});
}

void TMultipartFormData::AddBytes(const std::string &name, const std::string &bytes, const std::string &fileName,
                                  const std::string &contentType) {
    parts_.push_back({name, bytes, "", fileName, contentType});
}

void TMultipartFormData::AddStream(const std::string &name, std::istream &stream, std::int64_t size,
                                   const std::string &fileName, const std::string &contentType) {
    // Only the pointer is kept, so the stream must stay alive until the request has ended. Its
    // position is read in Execute, not here.
    parts_.push_back({name, "", "", fileName, contentType, &stream, size});
}

// Execute raises these codes itself for the limits kept in the callbacks, so an idle or slow peer
// answers true here just as libcurl's own connect time-out does.
bool EHttpClientError::TimedOut() const { return code_ == CURLE_OPERATION_TIMEDOUT; }
bool EHttpClientError::Aborted() const { return code_ == CURLE_ABORTED_BY_CALLBACK; }
bool EHttpClientError::TooLarge() const { return code_ == CURLE_FILESIZE_EXCEEDED; }

// The lock callbacks that libcurl calls with the THttpConnections given as user data. Each kind of
// shared data has its own mutex, picked by the number of the kind.
struct THttpConnectionsLock {
    static std::mutex &of(void *self, curl_lock_data data) {
        auto &mutexes = static_cast<THttpConnections *>(self)->mutexes_;
        const auto i = static_cast<std::size_t>(data);
        return mutexes[i < std::size(mutexes) ? i : 0];
    }
    // The access kind is ignored, so readers exclude each other too.
    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self) { of(self, data).lock(); }
    static void unlock(CURL *, curl_lock_data data, void *self) { of(self, data).unlock(); }
};

THttpConnections::THttpConnections() {
    HttpGlobalInit();
    CURLSH *share = curl_share_init();
    if (!share)
        throw EHttpClientError(CURLE_FAILED_INIT, "The HTTP connection cache could not be created");
    // Keeps every kind of data known to libcurl within the mutex array; a libcurl with more kinds
    // stops the build here.
    static_assert(CURL_LOCK_DATA_LAST <= 16);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &THttpConnectionsLock::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &THttpConnectionsLock::unlock);
    // libcurl keeps this address for the life of the share, one reason the class must not be
    // copied.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        // The destructor does not run for an object whose constructor throws, so the share is
        // freed by hand.
        curl_share_cleanup(share);
        throw EHttpClientError(CURLE_FAILED_INIT, "The HTTP connection cache could not be created");
    }
    share_ = share;
}

// The members are destroyed after this body, so the mutexes still exist if the cleanup calls the
// lock functions.
THttpConnections::~THttpConnections() { curl_share_cleanup(static_cast<CURLSH *>(share_)); }

THTTPResponse THttpClient::Execute(const THttpRequest &request) {
    HttpGlobalInit();
    const std::string &method = request.Method;
    // The comparison is exact, so "get" is refused, and this happens before anything is sent.
    if (method != "GET" && method != "HEAD" && method != "DELETE" && method != "POST")
        throw EHttpClientError(CURLE_UNSUPPORTED_PROTOCOL, "Unsupported HTTP method: " + method);

    EasyHandle easy(curl_easy_init());
    if (!easy)
        throw EHttpClientError(CURLE_FAILED_INIT, "The HTTP client could not be created");
    CURL *h = easy.get();

    THTTPResponse response;
    Transfer transfer;
    transfer.handle = h;
    transfer.response = &response;
    transfer.request = &request;
    // libcurl writes a detailed message here when it has one; it stays empty otherwise, which the
    // error path at the end tests for.
    char errorText[CURL_ERROR_SIZE] = {0};

    check(curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str()), "Invalid URL");
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "HTTP setup");
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "HTTP setup");
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "HTTP setup");
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "HTTP setup");
    // Older protocol versions have known breaks; the cloud speaks 1.2 and 1.3.
    check(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)), "HTTP setup");
    // Threads other than the UI thread make requests; signals would hit any of them.
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "HTTP setup");
    if (request.Connections)
        check(curl_easy_setopt(h, CURLOPT_SHARE, request.Connections->Handle()), "HTTP setup");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress reports are off by default. Without this line onProgress is never called, and the
    // read time-out, the answer time limit and OnReceiveData all stop working.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (request.ConnectionTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectionTimeoutMs));

    HeaderList headers;
    // curl_slist_append returns the head of the list, which is the same pointer once the list has
    // an entry. The old pointer is released first because reset alone would free the list just
    // extended. When the append fails, `headers` still owns the old list.
    auto addHeader = [&headers](const std::string &line) {
        curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            throw EHttpClientError(CURLE_OUT_OF_MEMORY, "Out of memory building the request headers");
        (void)headers.release();
        headers.reset(grown);
    };
    for (const auto &[name, value] : request.Headers) {
        // A line break in a header would start a header or a request of its own.
        if (name.empty() || name.find(':') != std::string::npos || !safeHeaderText(name) || !safeHeaderText(value))
            throw EHttpClientError(CURLE_BAD_FUNCTION_ARGUMENT, "Invalid HTTP header \"" + name + "\"");
        // Tested for every method: the header is dropped whenever Form is set.
        if (request.Form && SameText(name, "Content-Type"))
            continue;
        // "Name;" is libcurl's way to send a header with an empty value.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }

    MimeHandle mime;
    // Must outlive perform, as the read and seek callbacks point at its elements.
    std::vector<StreamSource> sources;
    // GET has no branch of its own because it is libcurl's default. Body and Form are used only
    // for POST.
    if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "DELETE") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (method == "POST") {
        // A body is sent at once, without waiting for the server's go-ahead.
        addHeader("Expect:");
        if (request.Form) {
            mime.reset(curl_mime_init(h));
            // The read callbacks keep pointers into it: no growth once they are set.
            sources.reserve(request.Form->Parts().size());
            for (const auto &p : request.Form->Parts()) {
                curl_mimepart *part = curl_mime_addpart(mime.get());
                curl_mime_name(part, p.name.c_str());
                if (p.stream) {
                    auto &source =
                        sources.emplace_back(StreamSource{p.stream, p.stream->tellg(), p.streamSize, 0, false});
                    // The size is given up front so that the length of the whole form can be
                    // worked out without reading the stream. The null is the free callback: the
                    // stream is not the client's to close.
                    check(curl_mime_data_cb(part, static_cast<curl_off_t>(p.streamSize), readStreamPart, seekStreamPart,
                                            nullptr, &source),
                          "HTTP setup");
                    curl_mime_filename(part, p.fileName.c_str());
                } else if (!p.filePath.empty()) {
                    check(curl_mime_filedata(part, p.filePath.c_str()), "Cannot read the file to send");
                    // Comes after curl_mime_filedata, which sets the file's own name on the part;
                    // in the other order the chosen name would be overwritten.
                    curl_mime_filename(part, p.fileName.c_str());
                } else {
                    // The data is passed with its length, so zero bytes in the content are sent as
                    // they are.
                    curl_mime_data(part, p.value.data(), p.value.size());
                    // Even an empty file name would change how a server reads the part, so a plain
                    // field gets none.
                    if (!p.fileName.empty())
                        curl_mime_filename(part, p.fileName.c_str());
                }
                if (!p.contentType.empty())
                    curl_mime_type(part, p.contentType.c_str());
            }
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // The explicit size lets a body contain zero bytes. libcurl does not copy the body
            // given on the next line: request.Body must stay unchanged until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
        }
    }
    // Set after the last addHeader call, as libcurl keeps this pointer and does not copy the list;
    // with no headers it is null.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // perform looks at the flag only after its first round, so this keeps a request on a thread
    // already told to stop from opening a connection.
    if (stopRequested())
        throw EHttpClientError(CURLE_ABORTED_BY_CALLBACK, "The transfer was stopped");
    // Restarts the clocks that began when the Transfer was created, so the time spent on setup
    // does not count against the limits.
    transfer.started = transfer.lastActivity = Clock::now();
    const CURLcode rc = perform(h, transfer);
    // Goes first because the stored exception is the true cause; the code in `rc` only says that a
    // callback failed.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    // Also ahead of `rc`: an aborted read comes back as CURLE_ABORTED_BY_CALLBACK, and the caller
    // would take it for a stop by a handler.
    for (const auto &source : sources)
        if (source.failed)
            throw EHttpClientError(CURLE_READ_ERROR, "Cannot read the content to send");
    if (rc != CURLE_OK) {
        if (transfer.idleExpired)
            throw EHttpClientError(CURLE_OPERATION_TIMEDOUT,
                                   "Read time-out: no data for " + std::to_string(request.ReadTimeoutMs) + " ms");
        if (transfer.slowExpired)
            throw EHttpClientError(CURLE_OPERATION_TIMEDOUT,
                                   "Read time-out: less than " + std::to_string(settings::HttpLowSpeedBytesPerSecond) +
                                       " bytes a second for " + std::to_string(request.ReadTimeoutMs) + " ms");
        if (transfer.totalExpired)
            throw EHttpClientError(CURLE_OPERATION_TIMEDOUT, "Time-out: the answer did not end within " +
                                                                 std::to_string(request.AnswerTimeLimitMs) + " ms");
        if (transfer.tooLarge)
            throw EHttpClientError(CURLE_FILESIZE_EXCEEDED, "The answer is longer than " +
                                                                std::to_string(request.MaxAnswerBytes) +
                                                                " bytes, the most kept in memory");
        if (transfer.abortedByHandler)
            throw EHttpClientError(CURLE_ABORTED_BY_CALLBACK, "The transfer was aborted");
        if (transfer.stopped)
            throw EHttpClientError(CURLE_ABORTED_BY_CALLBACK, "The transfer was stopped");
        // The buffer often names the host or the exact cause, where curl_easy_strerror gives only
        // the general text for the code.
        const std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
        throw EHttpClientError(rc, detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = static_cast<int>(status);
    // Reached only on success, so a body cut off by an error is never returned. It is empty when
    // the body went to OnBody.
    response.Content = transfer.body.Take();
    return response;
}

// Keeps the outer scope's flag to put back on destruction, so scopes must end on the thread that
// made them and in reverse order.
THttpStopScope::THttpStopScope(const std::atomic<bool> &stop) : previous_(stopFlag) { stopFlag = &stop; }

THttpStopScope::~THttpStopScope() { stopFlag = previous_; }

std::string EncodeUrlQueryForWire(std::string_view url) {
    const auto hash = url.find('#');
    // Cutting the fragment first means a "?" that comes after "#" is not taken for the start of a
    // query. Without a "#" the whole URL is kept.
    const std::string_view sent = url.substr(0, hash);
    const auto question = sent.find('?');
    // Without a query the rest is returned unencoded: the path is the caller's to escape.
    if (question == std::string_view::npos)
        return std::string(sent);
    static const char *hex = "0123456789ABCDEF";
    std::string out(sent.substr(0, question + 1));
    for (const char ch : sent.substr(question + 1)) {
        // As a signed char a byte above 127 would be negative and index the table wrongly. A
        // space, 0x20, becomes %20, and the byte 0xC3 becomes %C3.
        const auto c = static_cast<unsigned char>(ch);
        if (c < '!' || c > '~' || c == '"' || c == '\'' || c == '<' || c == '>') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

TUrlParts ParseUrl(const std::string &url) {
    HttpGlobalInit();
    UrlHandle u(curl_url());
    if (!u)
        throw EConvertError("Out of memory parsing a URL");
    // With no flags given libcurl does not guess a missing scheme, so a bare host name is refused.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw EConvertError("Invalid URL");
    // A part the URL does not have makes curl_url_get fail and comes back as an empty string; a
    // default port is not filled in.
    auto part = [&u](CURLUPart which) {
        char *text = nullptr;
        std::string out;
        if (curl_url_get(u.get(), which, &text, 0) == CURLUE_OK && text)
            out = text;
        // The text is allocated by libcurl and must be released with its own function, which
        // accepts null.
        curl_free(text);
        return out;
    };
    // The order must match the fields of TUrlParts. The query comes without its "?".
    return {part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH),
            part(CURLUPART_QUERY)};
}

} // namespace qn
