#pragma once
// Signing keys and signatures made with the openssl command line, the
// standard tool that our signatures must agree with.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace upd::test {

// Runs openssl with args, its output discarded; true when it exits 0.
inline bool Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct SigningKey {
    std::string priv;  // PEM private key
    std::string pub;   // PEM public key
};

// A new key pair NAME.key and NAME.pem in dir, on the curve given.
inline SigningKey MakeSigningKey(const TempDir& dir, const std::string& name,
                                 const std::string& curve = "prime256v1") {
    SigningKey key{dir.file(name + ".key"), dir.file(name + ".pem")};
    if (!Openssl({"ecparam", "-name", curve, "-genkey", "-noout", "-out", key.priv}) ||
        !Openssl({"ec", "-in", key.priv, "-pubout", "-out", key.pub})) {
        return {};
    }
    return key;
}

inline bool OpensslSign(const SigningKey& key, const std::string& file, const std::string& sig) {
    return Openssl({"dgst", "-sha256", "-sign", key.priv, "-out", sig, file});
}

inline bool OpensslVerify(const SigningKey& key, const std::string& file, const std::string& sig) {
    return Openssl({"dgst", "-sha256", "-verify", key.pub, "-signature", sig, file});
}

}  // namespace upd::test
