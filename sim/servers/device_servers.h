#pragma once
// Debian's own TFTP, FTP and HTTP(S) servers run inside a device, on its
// loopback, serving the state directory's server/ folder.

#include <sys/types.h>

#include <string>
#include <vector>

namespace devsim {

struct ServerPlan {
    bool tftp = false;
    bool ftp = false;
    bool http = false;   // nginx, port 80
    bool https = false;  // nginx, ports 443 (trusted) and 8443 (untrusted)
    std::string ftp_user;
    std::string ftp_password;
    std::string shim;  // the setgroups library preloaded into the servers
};

// The servers of one boot: started in order, each answering on its port
// before the next starts, and stopped (SIGTERM, then waited for) when the
// object goes.  Must run inside the device, as its root.
class DeviceServers {
  public:
    DeviceServers() = default;
    DeviceServers(const DeviceServers&) = delete;
    DeviceServers& operator=(const DeviceServers&) = delete;
    ~DeviceServers() { Stop(); }

    // Throws Failure with the reason when a server cannot start.
    void Start(const ServerPlan& plan);
    void Stop();

  private:
    void Spawn(const ServerPlan& plan, const std::vector<std::string>& argv, const char* what,
               const char* proc_net, unsigned port);
    std::vector<pid_t> pids_;
};

// Where the servers keep their files inside the device.
inline constexpr const char* kServersRun = "/run/devsim-servers";
inline constexpr unsigned kTftpPort = 69;
inline constexpr unsigned kFtpPort = 21;

}  // namespace devsim
