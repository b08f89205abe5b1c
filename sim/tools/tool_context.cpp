#include "tool_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "file_util.h"
#include "json_text.h"
#include "platform/unique_fd.h"
#include "state_dir.h"

namespace devsim {

std::string StateFile(const std::string& rel) {
    return std::string(kDeviceStateDir) + "/" + rel;
}

namespace {

constexpr size_t kCopyBytes = 64 * 1024;
constexpr std::string_view kSeqKey = "{\"seq\":";

// The "seq" that a record line of the journal begins with.
std::optional<int64_t> SeqOf(std::string_view line) {
    if (line.substr(0, kSeqKey.size()) != kSeqKey) return std::nullopt;
    line.remove_prefix(kSeqKey.size());
    int64_t seq = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seq);
    if (ec != std::errc() || end == line.data() || end == line.data() + line.size() ||
        (*end != ',' && *end != '}')) {
        return std::nullopt;
    }
    return seq;
}

// The number of the journal's next record: one more than its lines.  Lines
// are only ever appended, each record numbered by its place, so the last
// whole line's number tells the count and only the end of the journal is
// read: recording stays as cheap at the thousandth call as at the first.  A
// last line that holds no number (one that another program appended) is
// counted the long way.
int64_t NextSeq(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return 1;
    std::string tail;  // the journal from byte pos to its end
    off_t pos = st.st_size;
    size_t step = 4096;
    while (pos > 0 && std::count(tail.begin(), tail.end(), '\n') < 2) {
        const off_t from = pos > static_cast<off_t>(step) ? pos - static_cast<off_t>(step) : 0;
        std::string piece(static_cast<size_t>(pos - from), '\0');
        for (size_t got = 0; got < piece.size();) {
            const ssize_t n =
                pread(fd, piece.data() + got, piece.size() - got, from + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 1;  // a journal that cannot be read: the record still goes in
            got += static_cast<size_t>(n);
        }
        tail.insert(0, piece);
        pos = from;
        step *= 2;  // a long line costs a few reads, not one per page
    }
    const size_t last = tail.rfind('\n');
    if (last == std::string::npos) return 1;  // no whole line yet
    const size_t prev = last == 0 ? std::string::npos : tail.rfind('\n', last - 1);
    const size_t begin = prev == std::string::npos ? 0 : prev + 1;
    if (const auto seq = SeqOf(std::string_view(tail).substr(begin, last - begin))) return *seq + 1;
    const std::string old = ReadAll(fd).value_or("");
    return std::count(old.begin(), old.end(), '\n') + 1;
}

}  // namespace

void JournalCall(const ToolCall& call, int rc, bool injected) {
    upd::UniqueFd fd(
        open(StateFile("journal").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;  // a device without a journal still runs its tools
    // The lock makes numbering and appending one step for concurrent tools.
    (void)flock(fd.get(), LOCK_EX);  // without it a sequence number may repeat, nothing worse
    JsonRecord line = {
        {"seq", NextSeq(fd.get())}
    };
    SetBytes(line, "tool", call.name);
    SetBytesArray(line, "argv", call.shown.empty() ? call.argv : call.shown);
    line["rc"] = rc;
    if (injected) line["injected"] = true;
    (void)WriteAll(fd.get(),
                   JsonLine(line));  // the tool's own result does not depend on its record
}

bool TakeInjectedFailure(const ToolCall& call) {
    if (!IsPlainName(call.name)) return false;
    const std::string path = StateFile("fail/" + call.name);
    upd::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return false;
    (void)flock(fd.get(), LOCK_EX);  // two tools may at worst both take the last failure
    const std::string text = ReadAll(fd.get()).value_or("");
    const size_t end = text.find('\n');
    std::string how = text.substr(0, end);
    while (!how.empty() && how.back() == ' ') how.pop_back();
    // The optional second line: the word a call must carry to fail.
    std::string word;
    if (end != std::string::npos) word = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
    if (!word.empty() && std::find(call.argv.begin() + 1, call.argv.end(), word) == call.argv.end())
        return false;
    if (how == "always") return true;
    const auto count = ParseNumber(how);
    if (!count || *count == 0) return false;
    if (*count == 1) {
        (void)unlink(path.c_str());  // an empty count file fails nothing either
    } else {
        const std::string rest =
            std::to_string(*count - 1) + "\n" + (word.empty() ? "" : word + "\n");
        if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), rest.data(), rest.size(), 0) < 0) {
            return true;  // this call still fails as asked
        }
    }
    return true;
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0) return std::nullopt;
    return v;
}

int Fail(const ToolCall& call, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", call.name.c_str(), message.c_str());
    return 1;
}

int FailSys(const ToolCall& call, const std::string& message) {
    return Fail(call, message + ": " + std::strerror(errno));
}

bool CopyFile(const std::string& src, const std::string& dst) {
    upd::UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    // Streamed into a file of its own that takes dst's name once whole: a
    // source that fails part way (or is dst itself) leaves what dst held.
    const std::string part = dst + ".part";
    upd::UniqueFd out(open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return false;
    const auto discard = [&] {
        const int saved = errno;
        (void)unlink(part.c_str());
        errno = saved;
        return false;
    };
    std::vector<char> buf(kCopyBytes);
    for (;;) {
        const ssize_t n = read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !WriteAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n))))
            return discard();
    }
    if (close(out.release()) != 0 || rename(part.c_str(), dst.c_str()) != 0) return discard();
    return true;
}

}  // namespace devsim
