// The trusted keys of a device: copied from its state directory into the
// updater's key directory at every boot.

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "device_root.h"
#include "file_util.h"
#include "sys_error.h"

namespace devsim {

void InstallTrustedKeys(const RootContext& ctx, const std::string& top, const std::string& base) {
    const std::string dir = UPDATE_TRUSTED_KEY_DIR;
    if (dir.compare(0, top.size() + 2, "/" + top + "/") != 0) return;
    const std::string names = ctx.conf.Get("trusted_keys");
    if (names.empty()) return;
    const std::string at = base + dir.substr(top.size() + 1);
    MakeDirs(at);
    const StateDir state = ctx.State();
    size_t p = 0;
    while (p <= names.size()) {
        size_t q = names.find(',', p);
        if (q == std::string::npos) q = names.size();
        const std::string name = names.substr(p, q - p);
        p = q + 1;
        // The device may have rewritten its state: only a plain file below
        // trusted-keys/ (Open refuses a link), and never one that could
        // block the boot, which is left out.
        if (!IsPlainName(name)) continue;
        const std::string rel = "trusted-keys/" + name;
        const upd::UniqueFd found = state.Open(rel, O_PATH);
        struct stat st {};
        if (!found || fstat(found.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const upd::UniqueFd fd = state.Open(rel, O_RDONLY);
        if (!fd) continue;
        const auto pem = ReadAll(fd.get());
        if (pem) WriteFile(at + "/" + name, *pem);
    }
}

}  // namespace devsim
