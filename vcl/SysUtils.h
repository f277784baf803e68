// The class library's exception base: every error the program shows carries a message text.
#pragma once

#include <exception>
#include <string>

namespace vcl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage; // UTF-8
};

} // namespace vcl

namespace vcl {

// Raised when a resource of the system cannot be had (the class library's out-of-resources error).
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

} // namespace vcl

namespace vcl {

// A text that does not convert to the number asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file or directory operation of the class library that failed.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

} // namespace vcl
