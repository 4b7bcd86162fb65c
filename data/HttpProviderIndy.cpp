#include "data/HttpProviderIndy.h"

#include <chrono>
#include <thread>

#include "data/IBOCDS.h"
#include "platform/data/DataPacket.h"
#include "platform/net/HttpStatus.h"

namespace qn {

namespace {

constexpr int kWorkingPauses = 5001;

} // namespace

// The client reports a transfer as working from its start to its end, however it ends.
THTTPResponse THttpProvider::post(const std::string &url, const std::string &body, std::int32_t connectionTimeout,
                                  std::int64_t maxAnswerBytes) {
    THttpRequest request = formRequest(url, body, connectionTimeout, maxAnswerBytes);
    request.Headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.OnReceiveData = [this](std::int64_t, std::int64_t count, bool &) {
        HttpWork(nullptr, TWorkMode::wmRead, count);
    };
    HttpWorkBegin(nullptr, TWorkMode::wmWrite, static_cast<std::int64_t>(body.size()));
    THTTPResponse response;
    try {
        response = THttpClient::Execute(request);
    } catch (...) {
        HttpWorkEnd(nullptr, TWorkMode::wmRead);
        throw;
    }
    HttpWorkEnd(nullptr, TWorkMode::wmRead);
    // The client names a refused request by the status line it received.
    if (response.StatusCode < 200 || response.StatusCode > 299)
        throw Exception(!response.StatusLine.empty() ? response.StatusLine
                                                     : "HTTP/1.1 " + std::to_string(response.StatusCode) + " " +
                                                           HttpReasonPhrase(response.StatusCode));
    return response;
}

void THttpProvider::waitWhileTransferring() {
    while (HttpOnWorking() && FPausesLeft > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --FPausesLeft;
    }
}

void THttpProvider::reachStep(const char *marker, std::string_view answer) {
    const std::string_view step = marker;
    if (step == "1")
        FPausesLeft = kWorkingPauses;
    // Before the body is built, and after each request.
    if (step == "3" || step == "5")
        waitWhileTransferring();
    FStep = step;
    if (step == "7")
        FStep += answer;
}

std::string THttpProvider::queryFailureText(const std::string &message, const std::string &S) const {
    return "Errore \"HTTPProvider\" (Step: " + FStep + "): " + message + " query: " + S;
}

// Reading the packet is part of loading it: an answer that cannot be read fails both tries and
// is named in the failure.
TIBOCds *THttpProvider::loadAnswer(TIBOCds &target, const std::string &answer) {
    try {
        return THttpProviderAndroid::loadAnswer(target, answer);
    } catch (const std::exception &) {
        // The target may hold fields of its own that the answer does not fit: a fresh dataset
        // takes the answer as it is.
    }
    auto fresh = std::make_unique<TIBOCds>(nullptr);
    try {
        fresh->SetData(ReadDataPacket(answer));
    } catch (const std::exception &e) {
        throw Exception("cs.loadfromstream " + std::string(e.what()) + " " + answer);
    }
    return fresh.release();
}

} // namespace qn
