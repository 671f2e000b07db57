// A parse failure whose message is kept whole.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace dng {

// what() gives a C string, which ends at the first NUL; message() gives every
// byte, so a message that carries a path carries all of it as passed (NULs
// and bytes that are not UTF-8 included). Copies share the text and cannot
// throw.
class Error : public std::runtime_error {
public:
    explicit Error(std::string message)
        : std::runtime_error(message), message_(std::make_shared<const std::string>(std::move(message))) {}

    const std::string& message() const noexcept { return *message_; }

private:
    std::shared_ptr<const std::string> message_;
};

}  // namespace dng
