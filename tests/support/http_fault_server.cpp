// http_fault_server: an HTTP server for the faults that nginx does not make,
// run inside a device by the tests (and by hand to rehearse bad links).
//
//   http_fault_server PORT DIR LOG MODE
//
// Serves the files of DIR on 127.0.0.1:PORT, one connection at a time, and
// answers "Range: bytes=A-" with 206.  MODE:
//   stall:N     the first request gets the headers and N bytes of the body,
//               then nothing more until the client gives up; later ones
//               are served whole
//   notfound:N  every request gets a 404 with a page of N bytes
//   reset:N     every request gets the headers and N bytes, then a
//               connection reset
//   nolength    every request is served whole without a Content-Length,
//               the end of the body shown by closing the connection
//   plain       every request is served whole
// LOG is created once the server listens; each request then appends one
// line "GET PATH RANGE STATUS SENT" (RANGE "-" when none, SENT the body
// bytes written, followed by " stalled" or " reset" when cut).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/unique_fd.h"

namespace {

struct Mode {
    std::string kind;
    size_t n = 0;
};

bool SendAll(int fd, const char* p, size_t len) {
    while (len > 0) {
        const ssize_t w = send(fd, p, len, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

// The request head, up to the empty line; empty when the client went.
std::string ReadHead(int fd) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head += c;
    return head;
}

std::string Header(const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

// Waits until the client closes its end.
void AwaitClose(int fd) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) return;
        if (read(fd, buf, sizeof buf) <= 0) return;
    }
}

void Serve(int fd, const std::string& dir, const Mode& mode, bool first, std::ofstream& log) {
    const std::string head = ReadHead(fd);
    if (head.empty()) return;
    std::istringstream line(head);
    std::string method, path;
    line >> method >> path;
    const std::string range = Header(head, "Range");
    auto note = [&](int status, size_t sent, const char* how) {
        log << method << " " << path << " " << (range.empty() ? "-" : range) << " " << status << " "
            << sent << how << "\n"
            << std::flush;
    };
    if (mode.kind == "notfound") {
        const std::string page(mode.n, 'x');
        const std::string h =
            "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n";
        (void)(SendAll(fd, h.data(), h.size()) && SendAll(fd, page.data(), page.size()));
        note(404, page.size(), "");
        return;
    }
    std::ifstream in(dir + "/" + path.substr(path.find_first_not_of('/')), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() && body.empty()) {
        const std::string h =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)SendAll(fd, h.data(), h.size());
        note(404, 0, "");
        return;
    }
    const size_t total = body.size();
    size_t from = 0;
    std::string status = "200 OK";
    std::string extra;
    if (range.rfind("bytes=", 0) == 0) {
        from = std::strtoul(range.c_str() + 6, nullptr, 10);
        if (from > total) from = total;
        status = "206 Partial Content";
        extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) +
                "/" + std::to_string(total) + "\r\n";
    }
    const std::string length = mode.kind == "nolength"
                                   ? std::string()
                                   : "Content-Length: " + std::to_string(total - from) + "\r\n";
    const std::string h =
        "HTTP/1.1 " + status + "\r\n" + length + extra + "Connection: close\r\n\r\n";
    const int code = extra.empty() ? 200 : 206;
    if (!SendAll(fd, h.data(), h.size())) return;
    size_t len = total - from;
    const bool cut = (mode.kind == "stall" && first) || mode.kind == "reset";
    if (cut && mode.n < len) len = mode.n;
    const bool sent = SendAll(fd, body.data() + from, len);
    if (!cut || len == total - from || !sent) {
        note(code, sent ? len : 0, "");
    } else if (mode.kind == "stall") {
        AwaitClose(fd);
        note(code, len, " stalled");
    } else {
        const linger l{1, 0};  // close now sends a reset
        (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        note(code, len, " reset");
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: http_fault_server PORT DIR LOG stall:N|notfound:N|reset:N|nolength|plain\n");
        return 2;
    }
    Mode mode;
    const std::string m = argv[4];
    mode.kind = m.substr(0, m.find(':'));
    if (m.find(':') != std::string::npos)
        mode.n = std::strtoul(m.c_str() + m.find(':') + 1, nullptr, 10);
    const upd::UniqueFd srv(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    (void)setsockopt(srv.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!srv || bind(srv.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(srv.get(), 8) != 0) {
        std::perror("http_fault_server: cannot listen");
        return 1;
    }
    std::ofstream log(argv[3], std::ios::app);  // its existence says: listening
    for (bool first = true;; first = false) {
        const upd::UniqueFd fd(accept4(srv.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) continue;
        Serve(fd.get(), argv[2], mode, first, log);
    }
}
