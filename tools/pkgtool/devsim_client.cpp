/*
 * Runs the devsim program as a child process and turns its output into nodes, kept bytes or a
 * stream. Each request goes through SpawnDevsim, which puts standard output on a pipe and standard
 * error in a memory file. ListNodes and ReadKept read the pipe to its end, then wait and judge the
 * exit status; NodeDump hands the pipe to its caller and leaves the waiting to Finish or the
 * destructor. In each case the pipe is drained or closed before the wait, since a child blocked on
 * a full pipe would never exit.
 */
#include "devsim_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/fd_io.h"

namespace pkgtool {
namespace {

// Everything left in fd: devsim's messages and its list of nodes are a few lines.
std::string ReadRest(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = upd::ReadSome(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// devsim's last words, without the line end, or its exit status.
std::string DevsimFailure(int errFd, int wstatus) {
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
    // offset stands at the end of the text and must go back to 0 first.
    std::string text = ::lseek(errFd, 0, SEEK_SET) == 0 ? ReadRest(errFd) : std::string();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) return text;
    if (WIFEXITED(wstatus))
        return "devsim ended with status " + std::to_string(WEXITSTATUS(wstatus));
    return "devsim was killed by signal " + std::to_string(WTERMSIG(wstatus));
}

struct Spawned {
    upd::UniqueFd out;  // devsim's standard output
    upd::UniqueFd err;  // a memory file holding its standard error
    pid_t pid = -1;
};

// Takes argv by value because posix_spawn wants pointers to writable characters, which are taken
// from these copies.
std::optional<Spawned> SpawnDevsim(std::vector<std::string> argv, std::string* error) {
    int p[2];
    // Close-on-exec keeps both pipe ends out of devsim except for the copy made as descriptor 1.
    // If devsim held the read end too, closing ours would not break the pipe, and a dump abandoned
    // early would block for ever.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    Spawned s;
    s.out.reset(p[0]);
    // Closed on return, which leaves devsim with the only write end; otherwise the reader would
    // never see the end of the output.
    const upd::UniqueFd write(p[1]);
    // A second pipe could fill up while only standard output is being read, and stall devsim; a
    // memory file takes the text without a reader.
    s.err.reset(::memfd_create("devsim-stderr", MFD_CLOEXEC));
    if (!s.err) {
        *error = std::string("cannot make a memory file: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    (void)posix_spawn_file_actions_adddup2(&actions, write.get(), 1);
    (void)posix_spawn_file_actions_adddup2(&actions, s.err.get(), 2);
    // Each action can fail only for want of memory, which posix_spawn then reports.
    const int rc = posix_spawn(&s.pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from rc and not from
    // errno.
    if (rc != 0) {
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return s;
}

// Gives the raw wait status, or -1 when waitpid fails for a reason other than a signal; -1 is not
// 0, so callers take it as a failure.
int Wait(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return wstatus;
}

std::optional<uint64_t> Number(const std::string& text) {
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose: "0x800" gives 2048 and "64" gives 64. For "12x" used is 2
        // of 3 characters, so the text is refused.
        const uint64_t v = std::stoull(text, &used, 0);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// "mtd4 kernel 0x00800000 0x20000 0x800 0 1,5": node, name, size, erase
// size, write size, bytes in use, bad blocks ("-" for none).
std::optional<DeviceNode> ParsePartsLine(const std::string& line) {
    std::istringstream in(line);
    std::string size, erase, write, used, bad;
    DeviceNode n;
    // All seven words must be there; used is read only to get to the bad block list behind it.
    if (!(in >> n.node >> n.name >> size >> erase >> write >> used >> bad)) return std::nullopt;
    const auto s = Number(size), e = Number(erase), w = Number(write);
    // An erase size of 0 could not divide a node into blocks, and the two smaller sizes must fit
    // their 32-bit fields.
    if (!s || !e || !w || *e == 0 || *e > UINT32_MAX || *w > UINT32_MAX) return std::nullopt;
    n.size = *s;
    n.erasesize = static_cast<uint32_t>(*e);
    n.writesize = static_cast<uint32_t>(*w);
    if (bad == "-") return n;
    std::istringstream blocks(bad);
    for (std::string b; std::getline(blocks, b, ',');) {
        const auto v = Number(b);
        if (!v) return std::nullopt;
        n.bad.push_back(*v);
    }
    return n;
}

}  // namespace

std::string DefaultDevsimPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path().parent_path() / "sim" / "devsim").string();
}

std::optional<std::vector<DeviceNode>> ListNodes(const std::string& devsim,
                                                 const std::string& state, std::string* error) {
    auto s = SpawnDevsim({devsim, "parts", state}, error);
    if (!s) return std::nullopt;
    const std::string text = ReadRest(s->out.get());
    s->out.reset();
    const int wstatus = Wait(s->pid);
    if (wstatus != 0) {
        *error = DevsimFailure(s->err.get(), wstatus);
        return std::nullopt;
    }
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    std::vector<DeviceNode> nodes;
    while (std::getline(lines, line)) {
        auto n = ParsePartsLine(line);
        if (!n) {
            *error = "devsim parts printed a line pkgtool cannot read: " + line;
            return std::nullopt;
        }
        nodes.push_back(std::move(*n));
    }
    if (nodes.empty()) {
        *error = "devsim parts listed no flash node";
        return std::nullopt;
    }
    return nodes;
}

bool ReadKept(const std::string& devsim, const std::string& state, const std::string& tool,
              const std::string& name, std::optional<std::string>* bytes, std::string* error) {
    auto s = SpawnDevsim({devsim, "kept", state, tool, name}, error);
    if (!s) return false;
    std::string text = ReadRest(s->out.get());
    s->out.reset();
    const int wstatus = Wait(s->pid);
    // Clears what the caller passed in, so that status 1 returns true with no bytes, distinct from
    // status 0 with an empty string.
    bytes->reset();
    if (wstatus == 0) {
        *bytes = std::move(text);
        return true;
    }
    // Status 1: the tool stored nothing under that name.
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) return true;
    *error = DevsimFailure(s->err.get(), wstatus);
    return false;
}

// Reaps a child that was started but not finished, so that no early return in a caller leaves a
// zombie behind.
NodeDump::~NodeDump() {
    std::string ignored;
    if (pid_ > 0) (void)Finish(true, &ignored);  // an abandoned dump needs no report
}

bool NodeDump::Start(const std::string& devsim, const std::string& state, const std::string& node,
                     std::string* error) {
    auto s = SpawnDevsim({devsim, "dump", state, node}, error);
    if (!s) return false;
    // An object runs one dump at a time: these lines replace the descriptors and the process id of
    // the one before.
    out_ = std::move(s->out);
    err_ = std::move(s->err);
    pid_ = s->pid;
    return true;
}

bool NodeDump::Finish(bool complete, std::string* error) {
    // Must come before the wait: a devsim still writing then gets a broken pipe and ends, instead
    // of blocking on a full one.
    out_.reset();
    // Sets pid_ back to -1, so the destructor does not wait again for a process already reaped.
    const int wstatus = Wait(std::exchange(pid_, -1));
    if (complete || wstatus == 0) return true;
    *error = DevsimFailure(err_.get(), wstatus);
    return false;
}

}  // namespace pkgtool
