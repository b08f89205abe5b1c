#include "tool_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {
constexpr size_t kCopyBytes = 64 * 1024;
}  // namespace

std::string StateFile(const std::string& rel) {
    return std::string(kDeviceStateDir) + "/" + rel;
}

void JournalCall(const ToolCall& call, int rc, bool injected) {
    upd::UniqueFd fd(
        open(StateFile("journal").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;  // a device without a journal still runs its tools
    // The lock makes counting and appending one step for concurrent tools.
    (void)flock(fd.get(), LOCK_EX);  // without it a sequence number may repeat, nothing worse
    const std::string old = ReadAll(fd.get()).value_or("");
    const auto seq = std::count(old.begin(), old.end(), '\n') + 1;
    JsonRecord line = {
        {"seq", seq}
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
    std::vector<char> buf(kCopyBytes);
    const auto next = [&] {
        ssize_t n = 0;
        do {
            n = read(in.get(), buf.data(), buf.size());
        } while (n < 0 && errno == EINTR);
        return n;
    };
    // The first piece before dst is made: a source that cannot be read (a
    // directory) leaves what dst held.
    ssize_t n = next();
    if (n < 0) return false;
    upd::UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return false;
    for (; n > 0; n = next()) {
        if (!WriteAll(out.get(), std::string_view(buf.data(), static_cast<size_t>(n))))
            return false;
    }
    return n == 0;
}

}  // namespace devsim
