#pragma once
// A download by TFTP or FTP through libcurl into a local file that appears
// only when it is complete.

#include <string>

#include "tool_context.h"

namespace devsim {

struct NetFetch {
    const char* scheme = "tftp";  // or "ftp"
    std::string server;
    std::string port;    // empty: the protocol's own
    std::string remote;  // as the server names it; may hold '/'
    std::string local;
    long tftp_blksize = 0;  // 0: the protocol's default
    std::string user;       // FTP only
    std::string password;
};

// Fetches, and returns the tool's exit status: 0 once the local file holds
// the whole remote file; otherwise 1 after a message on standard error, and
// no local file is left (an older one is removed, as the device's clients do).
[[nodiscard]] int FetchOverNetwork(const ToolCall& call, const NetFetch& fetch);

}  // namespace devsim
