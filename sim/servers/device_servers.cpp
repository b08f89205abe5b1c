#include "device_servers.h"

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "file_util.h"
#include "mount_ops.h"
#include "state_dir.h"
#include "sys_error.h"
#include "web_server.h"

namespace devsim {
namespace {

constexpr const char* kInTftpd = "/usr/sbin/in.tftpd";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr int kReadyTimeoutMs = 10000;
constexpr int kPollMs = 2;
// Socket states of /proc/net: a bound UDP socket and a listening TCP one.
constexpr const char* kUdpBound = "07";
constexpr const char* kTcpListen = "0A";

std::string ServedDir() {
    return std::string(kDeviceStateDir) + "/server";
}

// Whether the namespace's /proc/net/<table> (or its IPv6 twin) lists a
// socket on port in the state that answers.
bool PortAnswers(const std::string& table, unsigned port) {
    const char* state = table == "udp" ? kUdpBound : kTcpListen;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char* suffix : {"", "6"}) {
        const auto text = ReadFile("/proc/.kernel/net/" + table + suffix);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            fields >> slot >> local >> remote >> st;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0 && st == state)
                return true;
        }
    }
    return false;
}

bool PlainWord(const std::string& s) {
    return !s.empty() && s.find_first_of(":\n/ \t") == std::string::npos;
}

std::string HashPassword(const std::string& password) {
    const char* salt = crypt_gensalt("$6$", 0, nullptr, 0);
    if (salt == nullptr) ThrowSys("cannot make a password salt");
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt, &data);
    if (hash == nullptr || hash[0] == '*') ThrowSys("cannot hash the FTP password");
    return hash;
}

// The FTP user is a device-local account: uid 0, the only one the device's
// user namespace maps, with the password in a shadow file of its own.  The
// files are bound over the device's /etc entries; the host's stay as they are.
void AddFtpAccount(const ServerPlan& plan, const std::string& dir) {
    if (!PlainWord(plan.ftp_user)) ThrowMsg("bad FTP user name " + plan.ftp_user);
    if (plan.ftp_password.find('\n') != std::string::npos)
        ThrowMsg("the FTP password holds a line end");
    const std::string passwd = dir + "/passwd";
    WriteFile(passwd, plan.ftp_user + ":x:0:0:devsim FTP:" + ServedDir() + ":/bin/sh\n" +
                          ReadFile("/etc/passwd").value_or(""));
    WriteFile(dir + "/shadow",
              plan.ftp_user + ":" + HashPassword(plan.ftp_password) + ":19000:0:99999:7:::\n",
              0600);
    WriteFile(dir + "/pam",
              "auth    required pam_unix.so\n"
              "account required pam_permit.so\n"
              "session required pam_permit.so\n");
    if (!Exists("/etc/shadow")) Touch("/etc/shadow", 0600);
    Bind(passwd, "/etc/passwd", false);
    Bind(dir + "/shadow", "/etc/shadow", false);
    Bind(dir + "/pam", "/etc/pam.d/vsftpd", false);
}

std::string VsftpdConf(const std::string& dir) {
    return "listen=YES\n"
           "listen_ipv6=NO\n"
           "listen_address=127.0.0.1\n"
           "listen_port=" +
           std::to_string(kFtpPort) +
           "\n"
           "background=NO\n"
           "anonymous_enable=NO\n"
           "local_enable=YES\n"
           "write_enable=NO\n"
           "local_root=" +
           ServedDir() +
           "\n"
           "pam_service_name=vsftpd\n"
           // The device's namespaces forbid what these need, and the
           // device is the sandbox already.
           "seccomp_sandbox=NO\n"
           "isolate=NO\n"
           "isolate_network=NO\n"
           "nopriv_user=root\n"
           "secure_chroot_dir=" +
           dir +
           "/empty\n"
           "xferlog_enable=NO\n"
           "delay_failed_login=0\n"
           "vsftpd_log_file=" +
           dir + "/vsftpd.log\n";
}

void PrepareFtp(const ServerPlan& plan, const std::string& dir) {
    if (!Exists(kVsftpd) || !Exists("/etc/pam.d/vsftpd"))
        ThrowMsg("vsftpd is not installed (Debian package vsftpd)");
    MakeDirs(dir + "/empty");
    // vsftpd refuses a writable chroot directory, and root may write to
    // any directory that is not read-only.
    // (Only the read-only flag changes: the flags of /run are locked.)
    Bind(dir + "/empty", dir + "/empty", false);
    MakeReadOnly(dir + "/empty");
    AddFtpAccount(plan, dir);
    WriteFile(dir + "/vsftpd.conf", VsftpdConf(dir));
}

[[noreturn]] void ExecServer(const ServerPlan& plan, const std::vector<std::string>& argv,
                             const std::string& log) {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    (void)setenv("LD_PRELOAD", plan.shim.c_str(), 1);  // fails only without memory
    (void)unsetenv("DEVSIM_FTP_PASSWORD");             // as above
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace

void DeviceServers::Spawn(const ServerPlan& plan, const std::vector<std::string>& argv,
                          const char* what, const char* proc_net, unsigned port) {
    const std::string log = std::string(kServersRun) + "/" + what + ".log";
    const pid_t pid = fork();
    if (pid < 0) ThrowSys(std::string("cannot start ") + what);
    if (pid == 0) ExecServer(plan, argv, log);
    pids_.push_back(pid);
    for (int waited = 0; !PortAnswers(proc_net, port); waited += kPollMs) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pids_.pop_back();
            ThrowMsg(std::string(what) + " ended with status " +
                     std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) +
                     " before it answered on port " + std::to_string(port) + ": " +
                     ReadFile(log).value_or(""));
        }
        if (waited >= kReadyTimeoutMs)
            ThrowMsg(std::string(what) + " does not answer on port " + std::to_string(port));
        (void)poll(nullptr, 0, kPollMs);  // the device's sleep scaling does not cover poll
    }
}

void DeviceServers::Start(const ServerPlan& plan) {
    MakeDirs(kServersRun);
    MakeDirs(ServedDir());
    if (plan.tftp) {
        if (!Exists(kInTftpd)) ThrowMsg("in.tftpd is not installed (Debian package tftpd-hpa)");
        // ":69" rather than "127.0.0.1:69": in.tftpd resolves the address
        // with AI_ADDRCONFIG, which finds no IPv4 address on a host that has
        // only loopback; the device's only interface is lo all the same.
        // Appended, not "+"-joined: GCC 12 sees a false overlap there.
        std::string address = ":";
        address += std::to_string(kTftpPort);
        Spawn(plan,
              {kInTftpd, "--foreground", "--address", address, "--secure", "--user", "root",
               ServedDir()},
              "tftp", "udp", kTftpPort);
    }
    if (plan.ftp) {
        const std::string dir = std::string(kServersRun) + "/ftp";
        PrepareFtp(plan, dir);
        Spawn(plan, {kVsftpd, dir + "/vsftpd.conf"}, "ftp", "tcp", kFtpPort);
    }
    if (plan.http || plan.https) {
        // nginx binds all its ports before it answers on any.
        Spawn(plan,
              PrepareWeb(plan.http, plan.https, std::string(kServersRun) + "/web", ServedDir()),
              "web", "tcp", plan.http ? kHttpPort : kHttpsPort);
    }
}

void DeviceServers::Stop() {
    for (const pid_t pid : pids_) (void)kill(pid, SIGTERM);  // it may have ended by itself
    for (const pid_t pid : pids_) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pids_.clear();
}

}  // namespace devsim
