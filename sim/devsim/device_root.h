#pragma once
// The private root of a device, built in its own mount namespace and
// entered with pivot_root.  Host files stay as they are: /usr, /etc and /opt
// are overlays, /tmp, /var, /run, /dev, /proc and /program are fresh.

#include <fcntl.h>

#include <string>
#include <vector>

#include "boot_plan.h"
#include "state_dir.h"

namespace devsim {

struct RootContext {
    std::string root;        // where the new root is built
    std::string state_src;   // the state directory, reachable while the host /run is covered
    std::string state_name;  // its host path, for messages
    [[nodiscard]] StateDir State() const { return StateDir(state_src, state_name); }
    std::string sim_dir;
    DeviceConf conf;
    std::vector<NodeGeom> nodes;
};

// Builds the root and enters it; afterwards "/" is the device's root and
// the host's is gone, and the caller is in device_userns, which must lie
// below the user namespace of the caller's mount namespace: the mounts that
// show the workstation reach the device locked, so that no root of the
// device can make a read-only view writable or uncover what lies below a
// mount.  The device's own nodes and files are mounted after that, and
// stay the device's to change.  Throws Failure.
void EnterDeviceRoot(const BootPlan& plan, const HostTrees& trees,
                     const upd::UniqueFd& device_userns);

// Binds the state directory's rel onto target, refusing a link planted
// there by an earlier boot, and anything but a regular file unless flags
// ask for a directory (O_PATH | O_DIRECTORY); throws Failure.
void BindState(const RootContext& ctx, const std::string& rel, const std::string& target,
               int flags = O_RDONLY);

// Parts of the root, in device_dev.cpp, device_proc.cpp and tool_install.cpp.
// The host's harmless nodes in /dev, and the flash and NVRAM nodes.
void PopulateDev(const RootContext& ctx);
void PopulateDevNodes(const RootContext& ctx);
void PopulateProc(const RootContext& ctx);
// The device's own files in the upper layer of the overlay of host
// directory name, before it is mounted.
void PrepareUpper(const RootContext& ctx, const std::string& name, const std::string& upper);
void InstallVarTools(const RootContext& ctx);
// The keys of "create --trust" in the updater's trusted key directory, when
// that lies in the top-level directory top, whose contents are built at
// base (an overlay's upper layer, or the fresh directory itself); in
// device_keys.cpp.
void InstallTrustedKeys(const RootContext& ctx, const std::string& top, const std::string& base);

}  // namespace devsim
