#pragma once
// The cloud's file services as the data connection calls them: downloads by id, by name and of
// several ids as one ZIP archive, and uploads, with the credentials as query keys, for the
// servlets and for the PHP scripts. They serve the fake cloud's attachment store.

#include <string>
#include <utility>
#include <vector>

#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

// A ZIP archive of stored (uncompressed) entries, each a name and its content.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>> &entries);

class FakeFileService {
  public:
    // Installs the services on the cloud. An upload that carries no credential keys still goes
    // to the drive's own upload service.
    explicit FakeFileService(FakeCloud &cloud);

  private:
    Answer download(const RecordedRequest &r) const;
    Answer downloadMulti(const RecordedRequest &r) const;
    Answer upload(const RecordedRequest &r);
    // The company of the account that the request's query keys name; empty when none matches.
    std::string companyOf(const RecordedRequest &r) const;

    FakeCloud &cloud_;
    FakeCloud::Handler driveUpload_;
};

} // namespace qn::test
