#pragma once
// The upload's multipart form, built field by field by hand rather than through an add-file
// call, so that the part can read a stream the caller keeps.

#include <cstdint>
#include <deque>
#include <istream>
#include <string>

#include "platform/net/HttpClient.h"

namespace qn {

class TKvelIdFormDataField {
  public:
    std::string FieldName;
    std::string FileName;
    std::string ContentType;
    // Read while the form is sent; not owned.
    std::istream *FieldStream = nullptr;
    // The bytes of FieldStream that the part carries, from its position when the form is sent.
    std::int64_t FieldSize = 0;

    // The field owns nothing and needs no bookkeeping of its own: both do nothing.
    void SetFieldObject(void *) {}
    void SetInternalAssigned() {}
};

class TKvelIdMultiPartFormDataStream {
  public:
    // A new empty field. The caller fills it and adds its size to TotalSize itself.
    TKvelIdFormDataField &addFFields() { return fields_.emplace_back(); }
    const std::deque<TKvelIdFormDataField> &Fields() const { return fields_; }
    std::int64_t TotalSize = 0;

    // The form the HTTP client sends: one stream part per field.
    TMultipartFormData Form() const {
        TMultipartFormData form;
        for (const auto &field : fields_)
            form.AddStream(field.FieldName, *field.FieldStream, field.FieldSize, field.FileName, field.ContentType);
        return form;
    }

  private:
    // A deque keeps handed-out fields in place as more are added.
    std::deque<TKvelIdFormDataField> fields_;
};

} // namespace qn
