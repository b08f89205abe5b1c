// tftp and ftpget: clients that fetch from the device's server directory
// (the state directory's server/), whatever server address they are given.

#include <unistd.h>

#include "tools.h"

namespace devsim {
namespace {

// The server's file for a remote name; nullopt for a name that would leave
// the server directory.
std::optional<std::string> ServerFile(const std::string& remote) {
    std::string rel = remote;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    if (rel.empty()) return std::nullopt;
    for (size_t pos = 0; pos <= rel.size();) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(pos, end - pos, "..") == 0 && end - pos == 2) return std::nullopt;
        pos = end + 1;
    }
    return StateFile("server/" + rel);
}

int Fetch(const ToolCall& call, const std::string& remote, const std::string& local) {
    const auto src = ServerFile(remote);
    if (!src || access(src->c_str(), R_OK) != 0)
        return Fail(call, "server error: (1) File not found: " + remote);
    if (!CopyFile(*src, local)) {
        const int err = errno;
        (void)unlink(local.c_str());  // no half file is left behind
        errno = err;
        return FailSys(call, "cannot write " + local);
    }
    return 0;
}

std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// tftp -g -r REMOTE [-l LOCAL] [-b BLOCKSIZE] SERVER [PORT]
int ToolTftp(ToolCall& call) {
    bool get = false;
    std::string remote;
    std::string local;
    std::vector<std::string> positional;
    for (size_t i = 1; i < call.argv.size(); ++i) {
        const std::string& a = call.argv[i];
        const bool has_value = i + 1 < call.argv.size();
        if (a == "-g") {
            get = true;
        } else if (a == "-p") {
            return Fail(call, "put is not supported");
        } else if (a == "-r" && has_value) {
            remote = call.argv[++i];
        } else if (a == "-l" && has_value) {
            local = call.argv[++i];
        } else if (a == "-b" && has_value) {
            if (!ParseNumber(call.argv[++i])) return Fail(call, "bad block size " + call.argv[i]);
        } else if (!a.empty() && a[0] == '-') {
            return Fail(call, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (!get || remote.empty() || positional.empty() || positional.size() > 2) {
        return Fail(call, "usage: tftp -g -r REMOTE [-l LOCAL] [-b SIZE] SERVER [PORT]");
    }
    return Fetch(call, remote, local.empty() ? Basename(remote) : local);
}

namespace {

struct FtpgetArgs {
    std::vector<std::string> shown;
    std::vector<std::string> positional;
    std::string error;
};

// Reads the options as getopt reads "cvu:p:P:", masking the password.
FtpgetArgs ScanFtpget(const std::vector<std::string>& argv) {
    FtpgetArgs r;
    r.shown = argv;
    size_t i = 1;
    for (; i < argv.size() && r.error.empty(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            r.positional.push_back(a);
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            const char c = a[k];
            if (c == 'c' || c == 'v') continue;
            const bool attached = k + 1 < a.size();
            if (c != 'u' && c != 'p' && c != 'P') {
                r.error = std::string("unknown option -") + c;
            } else if (!attached && i + 1 >= argv.size()) {
                r.error = std::string("-") + c + " needs a value";
            } else if (c == 'p' && attached) {
                r.shown[i] = a.substr(0, k + 1) + "***";
            } else if (c == 'p') {
                r.shown[i + 1] = "***";
            }
            if (!attached) ++i;
            break;
        }
    }
    for (; i < argv.size(); ++i) r.positional.push_back(argv[i]);
    return r;
}

}  // namespace

std::vector<std::string> FtpgetShown(const std::vector<std::string>& argv) {
    return ScanFtpget(argv).shown;
}

// ftpget [-c] [-v] [-u USER] [-p PASSWORD] [-P PORT] SERVER [LOCAL] REMOTE.
// The journal shows the password as "***".
int ToolFtpget(ToolCall& call) {
    const FtpgetArgs args = ScanFtpget(call.argv);
    if (!args.error.empty()) return Fail(call, args.error);
    const auto& positional = args.positional;
    if (positional.size() != 2 && positional.size() != 3) {
        return Fail(call, "usage: ftpget [-u USER] [-p PASSWORD] SERVER [LOCAL] REMOTE");
    }
    const std::string& remote = positional.back();
    return Fetch(call, remote, positional.size() == 3 ? positional[1] : Basename(remote));
}

}  // namespace devsim
