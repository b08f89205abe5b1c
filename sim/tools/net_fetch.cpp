#include "net_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/unique_fd.h"

namespace devsim {
namespace {

// A stalled server ends the call instead of blocking the updater for hours.
// TFTP has no connection: a server that is down shows only as a first
// packet without answer, so its wait is short, about a device client's.
constexpr long kConnectTimeoutS = 10;
constexpr long kTftpFirstAnswerS = 3;
constexpr long kStallTimeS = 30;

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// The remote name as a URL path: every byte but '/' escaped, so that blanks,
// '%', '?' and '#' reach the server as they are.
std::string UrlPath(CURL* h, const std::string& remote) {
    std::string path;
    size_t pos = 0;
    while (pos <= remote.size()) {
        size_t end = remote.find('/', pos);
        if (end == std::string::npos) end = remote.size();
        const std::unique_ptr<char, CurlTextDeleter> part(
            curl_easy_escape(h, remote.data() + pos, static_cast<int>(end - pos)));
        if (part) path += part.get();
        if (end < remote.size()) path += '/';
        pos = end + 1;
    }
    return path;
}

std::string Url(CURL* h, const NetFetch& f) {
    const bool v6 = f.server.find(':') != std::string::npos;
    std::string url = std::string(f.scheme) + "://" + (v6 ? "[" + f.server + "]" : f.server);
    if (!f.port.empty()) url += ":" + f.port;
    // A leading '/' of the remote name stays: the path after the host's
    // slash is the name the server is asked for.
    return url + "/" + UrlPath(h, f.remote);
}

size_t WriteToFd(char* data, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    const size_t total = size * count;
    size_t done = 0;
    while (done < total) {
        const ssize_t n = write(fd, data + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;  // curl then ends the transfer with a write error
        done += static_cast<size_t>(n);
    }
    return total;
}

void RemoveQuietly(const std::string& path) {
    (void)unlink(path.c_str());  // absent already is as good
}

}  // namespace

int FetchOverNetwork(const ToolCall& call, const NetFetch& f) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Fail(call, "cannot start libcurl");
    const std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) return Fail(call, "cannot start libcurl");
    std::string partial = f.local + ".partXXXXXX";
    upd::UniqueFd out(mkostemp(partial.data(), O_CLOEXEC));
    if (!out) {
        const int err = errno;
        RemoveQuietly(f.local);
        errno = err;
        return FailSys(call, "cannot create " + f.local);
    }
    (void)fchmod(out.get(), 0644);  // a private mode would only be stricter
    int fd = out.get();
    char error[CURL_ERROR_SIZE] = "";
    const std::string url = Url(h.get(), f);
    CURL* c = h.get();
    // Option results are not checked one by one: a refused option shows as
    // the transfer's own error.
    (void)curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, f.scheme);
    (void)curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    (void)curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFd);
    (void)curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
    (void)curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                           std::string(f.scheme) == "tftp" ? kTftpFirstAnswerS : kConnectTimeoutS);
    (void)curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    (void)curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallTimeS);
    if (f.tftp_blksize > 0) (void)curl_easy_setopt(c, CURLOPT_TFTP_BLKSIZE, f.tftp_blksize);
    if (std::string(f.scheme) == "ftp") {
        (void)curl_easy_setopt(c, CURLOPT_USERNAME, f.user.c_str());
        (void)curl_easy_setopt(c, CURLOPT_PASSWORD, f.password.c_str());
        // One RETR of the whole name, without changing directories first.
        (void)curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    }
    const CURLcode rc = curl_easy_perform(c);
    out.reset();
    if (rc != CURLE_OK) {
        RemoveQuietly(partial);
        RemoveQuietly(f.local);
        std::string why = curl_easy_strerror(rc);
        if (error[0] != '\0') why += std::string(" (") + error + ")";
        return Fail(call, "cannot get " + f.remote + " from " + f.server + ": " + why);
    }
    if (rename(partial.c_str(), f.local.c_str()) != 0) {
        const int err = errno;
        RemoveQuietly(partial);
        errno = err;
        return FailSys(call, "cannot create " + f.local);
    }
    return 0;
}

}  // namespace devsim
