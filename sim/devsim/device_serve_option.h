#pragma once
// The run options that start servers inside the device: --serve LIST,
// --ftp-user USER and --ftp-password PASSWORD.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace devsim {

struct ServeOptions {
    std::string servers;  // some of "tftp", "ftp", "http", "https", joined by ","; empty: none
    std::string ftp_user;
    std::string ftp_password;
    bool password_set = false;
};

// Adds the options above to cmd; parsing fills *opts, which must outlive it.
void AddServeOptions(CLI::App* cmd, ServeOptions* opts);

// argv run through devserve (beside devsim in sim_dir) when servers are
// asked for; argv itself otherwise.  The password travels in the
// environment, never on a command line.
[[nodiscard]] std::vector<std::string> WithServers(const ServeOptions& opts,
                                                   const std::string& sim_dir,
                                                   std::vector<std::string> argv);

}  // namespace devsim
