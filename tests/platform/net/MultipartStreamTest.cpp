// Multipart parts read from a stream while they are sent.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "platform/net/HttpClient.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::FakeCloud;

// Claims `size` bytes of "x" but fails to read past `good` of them, as a vanishing disk does.
class FailingBuffer : public std::streambuf {
  public:
    // Seeking to the end reports `size`, so a length check passes and the fault shows only once
    // reading has reached `good`.
    FailingBuffer(std::streamoff size, std::streamoff good) : size_(size), good_(good) {}

  protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        pos_ = dir == std::ios_base::beg ? off : dir == std::ios_base::end ? size_ + off : pos_ + off;
        // Without a get area the next read must come through underflow at the new position; a
        // character still buffered from the old one would otherwise be handed out first.
        setg(nullptr, nullptr, nullptr);
        return pos_;
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
    int_type underflow() override {
        if (pos_ >= size_)
            return traits_type::eof();
        // An istream read catches what its buffer throws and sets badbit, so its caller sees a
        // failed stream instead of this exception.
        if (pos_ >= good_)
            throw std::runtime_error("the disk went away");
        chunk_ = 'x';
        ++pos_;
        // One character at a time, so the reader gets exactly the bytes before `good_`.
        setg(&chunk_, &chunk_, &chunk_ + 1);
        return traits_type::to_int_type(chunk_);
    }

  private:
    std::streamoff size_, good_, pos_ = 0;
    char chunk_ = 0;
};

class MultipartStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.start();
        cloud.script("POST", "upload", Answer{});
        r.Method = "POST";
        r.Url = cloud.baseUrl() + "upload?";
        // The request holds the address of the form, so parts a test adds later are still sent.
        r.Form = &form;
    }
    FakeCloud cloud;
    TMultipartFormData form;
    THttpRequest r;
};

TEST_F(MultipartStreamTest, APartIsSentFromTheStreamsPositionForItsSize) {
    // The explicit length 2 keeps the leading NUL, which would end a C string. The part is 9
    // bytes, between "skip" and "tail", and neither of those may be sent.
    const std::string bytes = std::string("\0\1", 2) + "binary ";
    std::istringstream in("skip" + bytes + "tail");
    in.seekg(4);
    form.AddField("action", "save");
    form.AddStream("file", in, static_cast<std::int64_t>(bytes.size()), "a.bin");
    EXPECT_EQ(THttpClient::Execute(r).StatusCode, 200);
    const auto sent = cloud.lastRequest();
    ASSERT_EQ(sent.parts.size(), 2u);
    EXPECT_EQ(sent.parts[1].name, "file");
    EXPECT_EQ(sent.parts[1].filename, "a.bin");
    EXPECT_EQ(sent.parts[1].content, bytes);
    EXPECT_FALSE(sent.header("Content-Length").empty()) << "a known size is sent whole, not chunked";
}

TEST_F(MultipartStreamTest, AStreamThatFailsOrEndsEarlyFailsTheRequest) {
    // Both streams give 1000 of the 1048576 bytes announced; this one then throws, the other
    // simply ends.
    FailingBuffer failing(1 << 20, 1000);
    std::istream broken(&failing);
    std::istringstream shorter(std::string(1000, 'x'));
    for (std::istream *in : {&broken, static_cast<std::istream *>(&shorter)}) {
        // A new form for each stream keeps the first one's part out of the second request.
        TMultipartFormData one;
        one.AddStream("file", *in, 1 << 20, "big.bin");
        r.Form = &one;
        try {
            THttpClient::Execute(r);
            ADD_FAILURE() << "no error";
        } catch (const EHttpClientError &e) {
            EXPECT_STREQ(e.what(), "Cannot read the content to send");
        }
    }
}

} // namespace
} // namespace qn
