#pragma once
// Runs a command with its standard input on a real pseudo-terminal, so that
// a test can type at a prompt, as an operator at the console would, and see
// what the terminal echoed.  Standard output and error stay pipes of their
// own, so that the console text can still be compared exactly.  Nothing is
// waited for by time: WaitFor returns as soon as the text has arrived.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "sim_device.h"

namespace upd::test {

class PtySession {
  public:
    // Starts argv (a workstation command line, such as SimDevice::Command).
    explicit PtySession(const std::vector<std::string>& argv) {
        (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for this signal
        master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slave = ptsname(master_.get());
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        UniqueFd out_r(out[0]), out_w(out[1]), err_r(err[0]), err_w(err[1]);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A session of its own, so that the terminal becomes its
            // controlling terminal, as a console is.
            (void)setsid();  // a fresh child is never a group leader
            const int tty = open(slave.c_str(), O_RDWR);
            if (tty < 0 || dup2(tty, 0) < 0 || dup2(out_w.get(), 1) < 0 ||
                dup2(err_w.get(), 2) < 0) {
                _exit(126);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        out_ = std::move(out_r);
        err_ = std::move(err_r);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession() {
        if (pid_ > 0) {
            (void)kill(pid_, SIGKILL);  // a test that failed early leaves it running
            (void)waitpid(pid_, nullptr, 0);
        }
    }

    // Bytes typed at the terminal (a line end is "\r" as a key gives it).
    void Type(const std::string& keys) const {
        if (write(master_.get(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type at the terminal");
    }

    // True once the command's standard output holds text; false when the
    // command ended, or timeout passed, without it.
    [[nodiscard]] bool WaitFor(const std::string& text,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (out_text_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // True once the program on the terminal has put it into raw mode (no
    // line editing): keys typed before that may be dropped with the pending
    // input when the mode is applied.  False when the command ended first.
    [[nodiscard]] bool WaitForRawMode() {
        termios now{};
        while (tcgetattr(master_.get(), &now) == 0 && (now.c_lflag & ICANON) != 0) {
            if (!Pump(1)) return false;
        }
        return (now.c_lflag & ICANON) == 0;
    }

    // The terminal's attributes as the program left them (the master and
    // its terminal share them).
    [[nodiscard]] termios attributes() const {
        termios now{};
        (void)tcgetattr(master_.get(), &now);  // zeros when the terminal is gone
        return now;
    }

    // Waits for the command's end and gives its status and whole output.
    DeviceRun Finish() {
        while (Pump(-1)) {
        }
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        DeviceRun r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = out_text_;
        r.err = err_text_;
        return r;
    }

    // What the terminal showed: the echo of the keys typed.
    [[nodiscard]] const std::string& terminal() const { return tty_text_; }
    // Standard output so far (all WaitFor has read).
    [[nodiscard]] const std::string& output() const { return out_text_; }

  private:
    // Reads whatever arrives within timeout_ms; false once both pipes are at
    // their end (the command, and the device with it, is gone).
    bool Pump(int timeout_ms) {
        pollfd fds[3] = {
            {out_.get(),    POLLIN, 0},
            {err_.get(),    POLLIN, 0},
            {master_.get(), POLLIN, 0}
        };
        if (!out_ && !err_) return false;
        if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR) return false;
        Drain(fds[0], out_, out_text_);
        Drain(fds[1], err_, err_text_);
        Drain(fds[2], master_, tty_text_, false);
        return out_ || err_;
    }

    static void Drain(const pollfd& p, UniqueFd& fd, std::string& into, bool close_at_end = true) {
        if (!fd || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buf[65536];
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The terminal's master reads EIO once no process holds the
            // slave; it stays open for typing until the session goes.
            if (close_at_end) fd.reset();
        }
    }

    UniqueFd master_;
    UniqueFd out_;
    UniqueFd err_;
    pid_t pid_ = -1;
    std::string out_text_;
    std::string err_text_;
    std::string tty_text_;
};

}  // namespace upd::test
