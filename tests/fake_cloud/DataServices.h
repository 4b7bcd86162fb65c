#pragma once
// The cloud's data service on the fake cloud: account validation, queries answered with an XML
// data packet of one small table, statements, and updates of that table from the deltas it is
// sent, for the servlets and for the PHP scripts. The form bodies are read as the data connection
// frames them: lines for the servlets, one standard form for the PHP scripts; the delta is the
// last field, sent as it is or URL-encoded.

#include <mutex>
#include <string>
#include <vector>

#include "platform/data/DataPacket.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

struct FakeDataTable {
    std::string name = "ITEMS";
    std::vector<TDataPacketField> fields;
    std::vector<std::vector<TFieldValue>> rows;
};

// One field of a posted form, decoded.
struct FormField {
    std::string key;
    std::string value;
};

// The fields of a form body: lines each ending in a line feed (servlets) or one standard form
// (PHP scripts); a leading "&" of a line is a separator. Values are percent-decoded.
std::vector<FormField> DecodeForm(const std::string &body);
std::string FormValue(const std::vector<FormField> &fields, const std::string &key);

class FakeDataService {
  public:
    // Installs the services on the cloud, whose accounts they check.
    explicit FakeDataService(FakeCloud &cloud);

    void setTable(FakeDataTable table);
    FakeDataTable table() const;
    // The deltas of the updates received, as sent (decoded when they came encoded).
    std::vector<std::string> deltas() const;
    // The document digests registered through "PostEWHash".
    std::vector<std::string> hashes() const;
    // The statements of queries and executions, decoded, in the order received.
    std::vector<std::string> statements() const;

  private:
    Answer validate(const RecordedRequest &r) const;
    Answer query(const RecordedRequest &r);
    Answer execute(const RecordedRequest &r);
    Answer update(const RecordedRequest &r);
    Answer registerHash(const RecordedRequest &r);
    bool credentialsMatch(const std::vector<FormField> &form) const;

    FakeCloud &cloud_;
    mutable std::mutex mutex_;
    FakeDataTable table_;
    std::vector<std::string> statements_;
    std::vector<std::string> deltas_;
    std::vector<std::string> hashes_;
};

} // namespace qn::test
