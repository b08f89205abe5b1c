#pragma once
// The run options that start servers inside the device: --serve LIST,
// --ftp-user USER and --ftp-password PASSWORD.

#include <string>
#include <vector>

namespace devsim {

struct ServeOptions {
    std::string servers;  // "tftp", "ftp" or "tftp,ftp"; empty: none
    std::string ftp_user;
    std::string ftp_password;
    bool password_set = false;
};

// Takes args[*i] (and its value) when it is one of the options above and
// advances *i past them; false, *i unchanged, for any other word.  Throws
// Failure when the value is missing.
[[nodiscard]] bool ParseServeOption(const std::vector<std::string>& args, size_t* i,
                                    ServeOptions* opts);

// argv run through devserve (beside devsim in sim_dir) when servers are
// asked for; argv itself otherwise.  The password travels in the
// environment, never on a command line.
[[nodiscard]] std::vector<std::string> WithServers(const ServeOptions& opts,
                                                   const std::string& sim_dir,
                                                   std::vector<std::string> argv);

}  // namespace devsim
