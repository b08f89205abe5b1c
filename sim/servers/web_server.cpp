#include "web_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "file_util.h"
#include "mount_ops.h"
#include "sys_error.h"

namespace devsim {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kTrustStore = "/etc/ssl/certs/ca-certificates.crt";
constexpr int kMaxHops = 9;

// Runs openssl with its output in dir/openssl.log; throws when it fails.
void Openssl(const std::string& dir, const std::vector<std::string>& args) {
    const std::string log = dir + "/openssl.log";
    const pid_t pid = fork();
    if (pid < 0) ThrowSys("cannot start openssl");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        std::vector<char*> argv = {const_cast<char*>(kOpenssl)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kOpenssl, argv.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) ThrowSys("cannot wait for openssl");
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        ThrowMsg("openssl " + args[0] + " failed: " + ReadFile(log).value_or(""));
}

// A key and a certificate for 127.0.0.1 and localhost, signed by the
// authority ca (or by itself when ca is empty).  Elliptic-curve keys: made
// in milliseconds.
void MakeCertificate(const std::string& dir, const std::string& name, const std::string& ca,
                     const std::string& subject, bool authority) {
    const std::string key = dir + "/" + name + ".key";
    const std::string crt = dir + "/" + name + ".crt";
    std::vector<std::string> req = {
        "req",    "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", key,  "-subj",    subject};
    if (authority) {
        req.insert(req.end(), {"-x509", "-days", "30", "-out", crt, "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
        Openssl(dir, req);
        return;
    }
    const std::string csr = dir + "/" + name + ".csr";
    req.insert(req.end(), {"-out", csr, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    Openssl(dir, req);
    Openssl(dir, {"x509", "-req", "-in", csr, "-CA", dir + "/" + ca + ".crt", "-CAkey",
                  dir + "/" + ca + ".key", "-CAcreateserial", "-days", "30", "-copy_extensions",
                  "copy", "-out", crt});
}

// The device trusts what the host's store holds plus the test authority;
// the host's store itself stays as it is.
void TrustTestAuthority(const std::string& dir) {
    const std::string store = dir + "/ca-certificates.crt";
    WriteFile(store, ReadFile(kTrustStore).value_or("") + ReadFile(dir + "/ca.crt").value_or(""));
    if (!Exists(kTrustStore)) {
        MakeDirs("/etc/ssl/certs");
        Touch(kTrustStore);
    }
    Bind(store, kTrustStore, false);
}

// /hop/N/PATH answers with a redirection to /hop/N-1/PATH, /hop/1/PATH to
// /PATH: a chain of N redirections in front of any served file.
std::string HopMap() {
    std::string map = "    map $uri $hop_next {\n        default /;\n";
    map += "        ~^/hop/1/(.*)$ /$1;\n";
    for (int n = 2; n <= kMaxHops; ++n) {
        map += "        ~^/hop/" + std::to_string(n) + "/(.*)$ /hop/" + std::to_string(n - 1) +
               "/$1;\n";
    }
    return map + "    }\n";
}

std::string Server(const std::string& listen, const std::string& served, const std::string& tls) {
    return "    server {\n"
           "        listen " +
           listen + ";\n" + tls + "        root " + served +
           ";\n"
           "        location /hop/ { return 302 $hop_next; }\n"
           "    }\n";
}

std::string Tls(const std::string& dir, const std::string& name) {
    return "        ssl_certificate " + dir + "/" + name + ".crt;\n        ssl_certificate_key " +
           dir + "/" + name + ".key;\n";
}

std::string NginxConf(bool http, bool https, const std::string& dir, const std::string& served) {
    std::string conf =
        "daemon off;\n"
        "master_process off;\n"
        // The only ids the device maps; nginx gives its temporary folders
        // to this user.
        "user root root;\n"
        "pid " +
        dir + "/nginx.pid;\nerror_log " + dir +
        "/error.log info;\n"
        // A fleet of devices in one shared network downloads from this
        // one process at once, each transfer holding a connection and the
        // file it sends.
        "worker_rlimit_nofile 2100;\n"
        "events { worker_connections 1024; }\n"
        "http {\n"
        "    default_type application/octet-stream;\n"
        // One line per request: what was asked, with its range, and how
        // many bytes of the body went out.
        "    log_format ranges '$server_port $request_method $uri $status $http_range "
        "$body_bytes_sent';\n"
        "    access_log " +
        dir + "/access.log ranges;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string("    ") + temp + "_temp_path " + dir + "/" + temp + ";\n";
    conf += HopMap();
    if (http) conf += Server("127.0.0.1:" + std::to_string(kHttpPort), served, "");
    if (https) {
        conf +=
            Server("127.0.0.1:" + std::to_string(kHttpsPort) + " ssl", served, Tls(dir, "server"));
        conf += Server("127.0.0.1:" + std::to_string(kUntrustedPort) + " ssl", served,
                       Tls(dir, "untrusted"));
    }
    return conf + "}\n";
}

}  // namespace

std::vector<std::string> PrepareWeb(bool http, bool https, const std::string& dir,
                                    const std::string& served) {
    if (!Exists(kNginx)) ThrowMsg("nginx is not installed (Debian package nginx-light)");
    MakeDirs(dir);
    if (https) {
        if (!Exists(kOpenssl)) ThrowMsg("openssl is not installed (Debian package openssl)");
        MakeCertificate(dir, "ca", "", "/CN=devsim test authority", true);
        MakeCertificate(dir, "server", "ca", "/CN=127.0.0.1", false);
        // Signed by an authority that nobody keeps.
        MakeCertificate(dir, "stranger", "", "/CN=devsim stranger authority", true);
        MakeCertificate(dir, "untrusted", "stranger", "/CN=127.0.0.1", false);
        TrustTestAuthority(dir);
    }
    const std::string conf = dir + "/nginx.conf";
    WriteFile(conf, NginxConf(http, https, dir, served));
    // -p: nginx's prefix, where it would write anything not configured;
    // -e: its first words, before the configuration is read, go there too.
    return {kNginx, "-p", dir + "/", "-e", dir + "/error.log", "-c", conf};
}

}  // namespace devsim
