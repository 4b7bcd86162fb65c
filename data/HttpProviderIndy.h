#pragma once
// The servlet provider over the second HTTP client profile. It speaks the data service exactly
// as THttpProviderAndroid does and differs only where that client does: the request names its
// character set, an error status fails the request, the short requests connect within 5 s,
// transfers drive the working flag, and a failed query names the step it reached. A query
// answer that the given client dataset cannot take is loaded into a new one.
//
// The connection's factory never makes it: a caller installs it through its own factory.

#include <string>

#include "data/HttpProviderAndroid.h"

namespace qn {

class THttpProvider : public THttpProviderAndroid {
  public:
    // The client's transfer events: a transfer under way marks the provider as working.
    void HttpWorkBegin(TComponent *, TWorkMode, std::int64_t) { SetHttpOnWorking(true); }
    void HttpWork(TComponent *, TWorkMode, std::int64_t) { SetHttpOnWorking(true); }
    void HttpWorkEnd(TComponent *, TWorkMode) { SetHttpOnWorking(false); }

  protected:
    THTTPResponse post(const std::string &url, const std::string &body, std::int32_t connectionTimeout,
                       std::int64_t maxAnswerBytes = settings::HttpMaxAnswerBytes) override;
    std::int32_t shortConnectionTimeout() const override { return 5000; }
    void reachStep(const char *marker, std::string_view answer) override;
    std::string queryFailureText(const std::string &message, const std::string &S) const override;
    TIBOCds *loadAnswer(TIBOCds &target, const std::string &answer) override;

  private:
    void waitWhileTransferring();

    // The last step a query reached, "7" followed by the answer text before loading.
    std::string FStep;
    // Pauses left to the waits of the current query.
    int FPausesLeft = 0;
};

} // namespace qn
