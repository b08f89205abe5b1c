#include "tool_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_util.h"
#include "json_text.h"
#include "platform/unique_fd.h"
#include "state_dir.h"

namespace devsim {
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

std::optional<std::string> ReadRegion(const std::string& path, uint64_t offset, uint64_t length) {
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string data(length, '\0');
    uint64_t done = 0;
    while (done < length) {
        const ssize_t n =
            pread(fd.get(), data.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            errno = ERANGE;
            return std::nullopt;
        }
        done += static_cast<uint64_t>(n);
    }
    return data;
}

bool CopyFile(const std::string& src, const std::string& dst) {
    const auto data = ReadFile(src);
    if (!data) return false;
    upd::UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return out && WriteAll(out.get(), *data);
}

}  // namespace devsim
