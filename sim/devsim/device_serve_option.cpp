#include "device_serve_option.h"

#include <cstdlib>

#include "sys_error.h"

namespace devsim {

bool ParseServeOption(const std::vector<std::string>& args, size_t* i, ServeOptions* opts) {
    const std::string& a = args[*i];
    std::string* value = a == "--serve"          ? &opts->servers
                         : a == "--ftp-user"     ? &opts->ftp_user
                         : a == "--ftp-password" ? &opts->ftp_password
                                                 : nullptr;
    if (value == nullptr) return false;
    if (*i + 1 >= args.size()) ThrowMsg(a + " needs a value");
    *value = args[*i + 1];
    if (value == &opts->ftp_password) opts->password_set = true;
    *i += 2;
    return true;
}

std::vector<std::string> WithServers(const ServeOptions& opts, const std::string& sim_dir,
                                     std::vector<std::string> argv) {
    if (opts.servers.empty()) return argv;
    if (opts.password_set && setenv("DEVSIM_FTP_PASSWORD", opts.ftp_password.c_str(), 1) != 0)
        ThrowSys("cannot pass on the FTP password");
    std::vector<std::string> wrapped = {sim_dir + "/devserve"};
    if (!opts.ftp_user.empty()) wrapped.insert(wrapped.end(), {"--ftp-user", opts.ftp_user});
    wrapped.insert(wrapped.end(), {opts.servers, "--"});
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace devsim
