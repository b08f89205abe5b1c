// parts, dump, journal, events, violations, nvram, fail and serve: the
// commands that look at or prepare a device's state from the workstation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "file_util.h"
#include "flash_image.h"
#include "json_text.h"
#include "state_dir.h"
#include "sys_error.h"
#include "unique_fd.h"

namespace devsim {
namespace {

void WriteOut(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSys("cannot write the output");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string Hex(uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*" PRIx64, width, v);
    return buf;
}

// The image that holds the node's bytes (the chip's, for a partition),
// opened without following links: a path that reaches just that file.
upd::UniqueFd OpenImage(const StateDir& state, const NodeGeom& g) {
    const std::string& image = g.image.empty() ? g.node : g.image;
    upd::UniqueFd fd = state.Open("flash/" + image + ".img", O_RDONLY);
    if (!fd) ThrowSys("cannot open " + state.Image(image));
    return fd;
}

NodeGeom FindNode(const std::vector<NodeGeom>& nodes, const std::string& node) {
    for (const NodeGeom& g : nodes) {
        if (g.node == node) return g;
    }
    ThrowMsg("the device has no node " + node);
}

}  // namespace

int CmdParts(const Args& args) {
    if (args.size() != 1) ThrowMsg("usage: devsim parts STATE");
    const StateDir state(DeviceDir(args[0]));
    std::printf("%-11s %-16s %-11s %-9s %-9s %-10s %s\n", "node", "name", "size", "erasesize",
                "writesize", "used", "bad");
    for (const NodeGeom& g : state.Nodes()) {
        const std::string bad = JoinNumbers(g.bad, ',');
        std::printf("%-11s %-16s %-11s %-9s %-9s %-10" PRIu64 " %s\n", g.node.c_str(),
                    g.name.c_str(), Hex(g.size, 8).c_str(), Hex(g.erasesize, 0).c_str(),
                    Hex(g.writesize, 0).c_str(),
                    UsedBytes(FdPath(OpenImage(state, g)), g.offset, g.size),
                    bad.empty() ? "-" : bad.c_str());
    }
    return 0;
}

int CmdDump(const Args& args) {
    if (args.size() != 2 && args.size() != 3) ThrowMsg("usage: devsim dump STATE NODE [OUT]");
    const StateDir state(DeviceDir(args[0]));
    const NodeGeom g = FindNode(state.Nodes(), args[1]);
    upd::UniqueFd out;
    if (args.size() == 3) {
        out = upd::UniqueFd(open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out) ThrowSys("cannot create " + args[2]);
    }
    const int fd = out ? out.get() : STDOUT_FILENO;
    ReadFlash(FdPath(OpenImage(state, g)), g.offset, g.size,
              [fd](std::string_view piece) { WriteOut(fd, piece); });
    return 0;
}

int CmdLog(const std::string& which, const Args& args) {
    if (args.size() != 1) ThrowMsg("usage: devsim " + which + " STATE");
    const StateDir state(DeviceDir(args[0]));
    const std::string text = state.Read(which).value_or("");
    WriteOut(STDOUT_FILENO, which == "violations" ? ViolationsAsJson(text) : text);
    return 0;
}

int CmdNvram(const Args& args) {
    const bool get = args.size() == 3 && args[1] == "get";
    const bool set = args.size() == 4 && args[1] == "set";
    if (!get && !set) ThrowMsg("usage: devsim nvram STATE get NAME | set NAME VALUE");
    const StateDir state(DeviceDir(args[0]));
    if (!IsPlainName(args[2])) ThrowMsg("bad variable name " + args[2]);
    const std::string rel = "nvram/" + args[2];
    if (set) {
        state.Write(rel, args[3]);
        return 0;
    }
    const auto value = state.Read(rel);
    if (!value) {
        std::fprintf(stderr, "devsim: no NVRAM variable %s\n", args[2].c_str());
        return 1;
    }
    WriteOut(STDOUT_FILENO, *value + "\n");
    return 0;
}

int CmdFail(const Args& args) {
    if (args.size() != 3) ThrowMsg("usage: devsim fail STATE TOOL N|always|clear");
    const StateDir state(DeviceDir(args[0]));
    if (!IsPlainName(args[1])) ThrowMsg("bad tool name " + args[1]);
    const std::string rel = "fail/" + args[1];
    const std::string& how = args[2];
    if (how == "clear") {
        state.Remove(rel);
        return 0;
    }
    if (how != "always" &&
        (how.empty() || how.find_first_not_of("0123456789") != std::string::npos)) {
        ThrowMsg("expected a number, always or clear: " + how);
    }
    state.Write(rel, how + "\n");
    return 0;
}

int CmdServe(const Args& args) {
    if (args.empty()) ThrowMsg("usage: devsim serve STATE [--dir SUB] FILE...");
    const StateDir state(DeviceDir(args[0]));
    std::string into = "server";
    size_t i = 1;
    if (i + 1 < args.size() && args[i] == "--dir") {
        const std::string sub = args[i + 1];
        if (sub.empty() || sub[0] == '/' || sub.find("..") != std::string::npos) {
            ThrowMsg("--dir: a relative directory without ..: " + sub);
        }
        into += "/" + sub;
        state.MakeDirs(into);
        i += 2;
    }
    if (i >= args.size()) ThrowMsg("no file to serve");
    for (; i < args.size(); ++i) {
        const auto bytes = ReadFile(args[i]);
        if (!bytes) ThrowSys("cannot serve " + args[i]);
        state.Write(into + "/" + std::filesystem::path(args[i]).filename().string(), *bytes);
    }
    return 0;
}

}  // namespace devsim
