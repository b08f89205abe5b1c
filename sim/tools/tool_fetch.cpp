// tftp and ftpget: the device's clients, speaking TFTP and FTP to a real
// server (devsim run --serve starts one inside the device).

#include "net_fetch.h"
#include "tools.h"

namespace devsim {
namespace {

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// tftp -g -r REMOTE [-l LOCAL] [-b BLOCKSIZE] SERVER [PORT]; the options
// may follow the server, as getopt allows.
int ToolTftp(ToolCall& call) {
    bool get = false;
    NetFetch fetch;
    fetch.scheme = "tftp";
    std::vector<std::string> positional;
    // An option that takes a value moves i onto it, so the value is never read as an option
    // itself. One given last, with no value after it, falls through to the unknown option branch.
    for (size_t i = 1; i < call.argv.size(); ++i) {
        const std::string& a = call.argv[i];
        const bool has_value = i + 1 < call.argv.size();
        if (a == "-g") {
            get = true;
        } else if (a == "-p") {
            return Fail(call, "put is not supported");
        } else if (a == "-r" && has_value) {
            fetch.remote = call.argv[++i];
        } else if (a == "-l" && has_value) {
            fetch.local = call.argv[++i];
        } else if (a == "-b" && has_value) {
            // The block sizes a TFTP option may ask for.
            const auto size = ParseNumber(call.argv[++i]);
            // The range is checked on the unsigned 64-bit number, before the cast to long, so the
            // cast cannot change the value.
            if (!size || *size < 8 || *size > 65464)
                return Fail(call, "bad block size " + call.argv[i]);
            fetch.tftp_blksize = static_cast<long>(*size);
        } else if (!a.empty() && a[0] == '-') {
            return Fail(call, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    // An empty fetch.remote covers both a missing -r and one given an empty value.
    if (!get || fetch.remote.empty() || positional.empty() || positional.size() > 2) {
        return Fail(call, "usage: tftp -g -r REMOTE [-l LOCAL] [-b SIZE] SERVER [PORT]");
    }
    fetch.server = positional[0];
    if (positional.size() == 2) fetch.port = positional[1];
    // The file lands in the working directory under the remote's last component: "-r
    // images/boot.bin" is stored as "boot.bin".
    if (fetch.local.empty()) fetch.local = Basename(fetch.remote);
    return FetchOverNetwork(call, fetch);
}

namespace {

// The outcome of one scan. An empty error means that the scan succeeded, and the other fields are
// to be used only then; shown keeps one entry for each argument, at the same index as in argv.
struct FtpgetArgs {
    std::vector<std::string> shown;
    std::vector<std::string> positional;
    std::string user = "anonymous";
    std::string password = "anonymous@";
    std::string port;
    std::string error;
};

// Reads the options as getopt reads "cvu:p:P:", masking the password.
FtpgetArgs ScanFtpget(const std::vector<std::string>& argv) {
    FtpgetArgs r;
    r.shown = argv;
    size_t i = 1;
    for (; i < argv.size() && r.error.empty(); ++i) {
        const std::string& a = argv[i];
        // The break skips the loop's own ++i, so the step past "--" is made here and the loop at
        // the end starts at the first operand.
        if (a == "--") {
            ++i;
            break;
        }
        // A lone "-" is an operand, not an option.
        if (a.size() < 2 || a[0] != '-') {
            r.positional.push_back(a);
            continue;
        }
        // One argument may hold several letters: in "-cvuroot" c and v are passed over, then u
        // takes the attached "root" as its value and ends the argument.
        for (size_t k = 1; k < a.size(); ++k) {
            const char c = a[k];
            if (c == 'c' || c == 'v') continue;
            const bool attached = k + 1 < a.size();
            if (c != 'u' && c != 'p' && c != 'P') {
                r.error = std::string("unknown option -") + c;
            } else if (!attached && i + 1 >= argv.size()) {
                r.error = std::string("-") + c + " needs a value";
            } else {
                const std::string value = attached ? a.substr(k + 1) : argv[i + 1];
                if (c == 'u') r.user = value;
                if (c == 'P') r.port = value;
                if (c == 'p') {
                    r.password = value;
                    // Keeps the letters up to and including p: "-cpabc" is shown as "-cp***".
                    if (attached) r.shown[i] = a.substr(0, k + 1) + "***";
                    if (!attached) r.shown[i + 1] = "***";
                }
            }
            // The value was the next argument, so it is stepped over here and does not become
            // positional.
            if (!attached) ++i;
            break;
        }
    }
    // Takes what follows "--" as it stands, even words that begin with a dash.
    for (; i < argv.size(); ++i) r.positional.push_back(argv[i]);
    return r;
}

}  // namespace

// Uses the same scan as the tool itself, so the masking and the parsing agree on which argument is
// the password.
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
    NetFetch fetch;
    fetch.scheme = "ftp";
    fetch.server = positional[0];
    fetch.port = args.port;
    fetch.remote = positional.back();
    // With three operands the middle one is the local name; with two, "pub/a.bin" is stored as
    // "a.bin".
    fetch.local = positional.size() == 3 ? positional[1] : Basename(fetch.remote);
    fetch.user = args.user;
    fetch.password = args.password;
    return FetchOverNetwork(call, fetch);
}

}  // namespace devsim
