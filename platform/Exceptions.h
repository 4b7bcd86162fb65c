#pragma once
// The exception types whose kind the rest of the program tells apart. Every failure carries
// a message text meant for the user.

#include <stdexcept>
#include <string>

namespace qn {

class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A text that does not convert to the value asked for.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A value of the wrong kind where a specific kind is required.
class EInvalidCast : public Exception {
  public:
    using Exception::Exception;
};

class EArgumentException : public Exception {
  public:
    using Exception::Exception;
};

// A file that could not be created, opened, read or written.
class EInOutError : public Exception {
  public:
    using Exception::Exception;
};

// The silent abort: ends an operation without an error to show. A dataset whose before-hook
// raises it cancels the operation under way and returns to its caller as if nothing was asked.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

} // namespace qn
