#pragma once
// The one way to own a file descriptor, a stdio stream or a command pipe.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace upd {

// Closes the descriptor when it goes out of scope; errno survives the close
// so that a failure report after an early return still names the real error.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// FILE* owner; Closer is fclose for files and pclose for command pipes.
template <int (*Closer)(FILE*)>
class UniqueStream {
  public:
    UniqueStream() = default;
    explicit UniqueStream(FILE* f) : f_(f) {}
    UniqueStream(UniqueStream&& other) noexcept : f_(std::exchange(other.f_, nullptr)) {}
    UniqueStream& operator=(UniqueStream&& other) noexcept {
        if (this != &other) reset(std::exchange(other.f_, nullptr));
        return *this;
    }
    UniqueStream(const UniqueStream&) = delete;
    UniqueStream& operator=(const UniqueStream&) = delete;
    ~UniqueStream() { reset(); }

    [[nodiscard]] FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    void reset(FILE* f = nullptr) {
        if (f_ != nullptr) {
            const int saved = errno;
            (void)Closer(f_);  // nothing useful to do with a failed close here
            errno = saved;
        }
        f_ = f;
    }

  private:
    FILE* f_ = nullptr;
};

using UniqueFile = UniqueStream<&std::fclose>;
using UniquePipe = UniqueStream<&::pclose>;

}  // namespace upd
