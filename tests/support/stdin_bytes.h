#pragma once
// Standard input of the test process from a pipe holding given bytes, or
// from a pipe the test types into later.

#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"

namespace upd::test {

// Standard input reads the given bytes, then ends, for one scope.
class StdinBytes {
  public:
    explicit StdinBytes(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const upd::UniqueFd readEnd(fds[0]);
        const upd::UniqueFd writeEnd(fds[1]);
        // The answers are far below a pipe's capacity.
        bOk_ = ::write(writeEnd.get(), bytes.data(), bytes.size()) ==
                   static_cast<ssize_t>(bytes.size()) &&
               ::dup2(readEnd.get(), STDIN_FILENO) == STDIN_FILENO;
    }
    StdinBytes(const StdinBytes&) = delete;
    StdinBytes& operator=(const StdinBytes&) = delete;
    ~StdinBytes() { (void)::dup2(saved_.get(), STDIN_FILENO); }  // the test ends either way
    [[nodiscard]] bool ok() const { return bOk_; }

  private:
    upd::UniqueFd saved_;
    bool bOk_ = false;
};

// Standard input from a pipe that stays open for one scope: a read waits
// until the test types, as at a console nobody answers.  The scope's end
// ends the input.
class StdinPipe {
  public:
    StdinPipe() : saved_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const upd::UniqueFd readEnd(fds[0]);
        writeEnd_ = upd::UniqueFd(fds[1]);
        bOk_ = ::dup2(readEnd.get(), STDIN_FILENO) == STDIN_FILENO;
    }
    StdinPipe(const StdinPipe&) = delete;
    StdinPipe& operator=(const StdinPipe&) = delete;
    ~StdinPipe() { (void)::dup2(saved_.get(), STDIN_FILENO); }  // the test ends either way
    [[nodiscard]] bool ok() const { return bOk_; }
    // The answers are far below a pipe's capacity.
    [[nodiscard]] bool Type(const std::string& keys) const {
        return ::write(writeEnd_.get(), keys.data(), keys.size()) ==
               static_cast<ssize_t>(keys.size());
    }

  private:
    upd::UniqueFd saved_;
    upd::UniqueFd writeEnd_;
    bool bOk_ = false;
};

}  // namespace upd::test
