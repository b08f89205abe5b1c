/*
 * Turns the parsed server options into a new command line and an environment variable.
 * AddServeOptions only registers where parsing stores its values, so WithServers has to run after
 * the parse.
 */
#include "device_serve_option.h"

#include <cstdlib>

#include "sys_error.h"

namespace devsim {

void AddServeOptions(CLI::App* cmd, ServeOptions* opts) {
    cmd->add_option("--serve", opts->servers, "servers started inside the device before CMD")
        ->type_name("tftp,ftp,http,https");
    cmd->add_option("--ftp-user", opts->ftp_user, "the FTP server's one login (default nvrftp)")
        ->type_name("USER");
    // An empty password given is a password; none given is devserve's default.
    cmd->add_option_function<std::string>(
           "--ftp-password",
           [opts](const std::string& v) {
               opts->ftp_password = v;
               opts->password_set = true;
           },
           "its password (default nvrftp)")
        ->type_name("PASSWORD");
}

std::vector<std::string> WithServers(const ServeOptions& opts, const std::string& sim_dir,
                                     std::vector<std::string> argv) {
    if (opts.servers.empty()) return argv;
    // setenv changes this process's own environment, so the command must be started from here
    // afterwards to inherit the password; the 1 replaces a value already set.
    if (opts.password_set && setenv("DEVSIM_FTP_PASSWORD", opts.ftp_password.c_str(), 1) != 0)
        ThrowSys("cannot pass on the FTP password");
    std::vector<std::string> wrapped = {sim_dir + "/devserve"};
    if (!opts.ftp_user.empty()) wrapped.insert(wrapped.end(), {"--ftp-user", opts.ftp_user});
    // With servers "ftp,http", user "u" and command "sh -l" the result is devserve --ftp-user u
    // ftp,http -- sh -l.
    wrapped.insert(wrapped.end(), {opts.servers, "--"});
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace devsim
