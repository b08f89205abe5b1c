// parts, dump, journal, events, violations, nvram, fail and serve: the
// commands that look at or prepare a device's state from the workstation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli.h"
#include "create_options.h"
#include "file_util.h"
#include "flash_image.h"
#include "json_text.h"
#include "platform/unique_fd.h"
#include "state_dir.h"
#include "sys_error.h"

namespace devsim {
namespace {

// A write to a pipe or terminal may take only part of the bytes: if 60 of 100 are taken, the next
// turn offers the remaining 40. An interrupted call is repeated with the same bytes, and empty
// input writes nothing.
void WriteOut(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSys("cannot write the output");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// width is the least number of digits after "0x", filled with zeros: 0x20000 gives "0x00020000"
// with width 8 and "0x20000" with width 0.
std::string Hex(uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*" PRIx64, width, v);
    return buf;
}

// The image that holds the node's bytes (the chip's, for a partition),
// opened without following links: a path that reaches just that file.
upd::UniqueFd OpenImage(const StateDir& state, const NodeGeom& g) {
    // A node with an empty image field has an image of its own, named after the node. The file may
    // hold more than this node, so callers pass g.offset and g.size along when they read it.
    const std::string& image = g.image.empty() ? g.node : g.image;
    upd::UniqueFd fd = state.Open("flash/" + image + ".img", O_RDONLY);
    if (!fd) ThrowSys("cannot open " + state.Image(image));
    return fd;
}

// Returns a copy, so the caller may pass a temporary list, as Dump does. An unknown name throws
// and never yields an empty geometry.
NodeGeom FindNode(const std::vector<NodeGeom>& nodes, const std::string& node) {
    for (const NodeGeom& g : nodes) {
        if (g.node == node) return g;
    }
    ThrowMsg("the device has no node " + node);
}

// Works in two passes over the same list, and used[i] belongs to nodes[i].
int Parts(const std::string& dir) {
    const StateDir state(DeviceDir(dir));
    // Every node is read before anything is printed: a refusal prints no list.
    const std::vector<NodeGeom> nodes = state.Nodes();
    std::vector<uint64_t> used;
    // The descriptor from OpenImage is a temporary that lives until the end of the statement, so
    // the path FdPath makes from it stays valid while UsedBytes reads.
    for (const NodeGeom& g : nodes)
        used.push_back(UsedBytes(FdPath(OpenImage(state, g)), g.offset, g.size));
    std::printf("%-11s %-16s %-11s %-9s %-9s %-10s %s\n", "node", "name", "size", "erasesize",
                "writesize", "used", "bad");
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeGeom& g = nodes[i];
        // An empty list is printed as "-", so that each row has a word in every column for scripts
        // that split on blanks.
        const std::string bad = JoinNumbers(g.bad, ',');
        std::printf("%-11s %-16s %-11s %-9s %-9s %-10" PRIu64 " %s\n", g.node.c_str(),
                    g.name.c_str(), Hex(g.size, 8).c_str(), Hex(g.erasesize, 0).c_str(),
                    Hex(g.writesize, 0).c_str(), used[i], bad.empty() ? "-" : bad.c_str());
    }
    return 0;
}

// Streams the node's bytes piece by piece to the file or to standard output, without holding the
// whole node in memory here.
int Dump(const std::string& dir, const std::string& node, const std::string& out_path) {
    const StateDir state(DeviceDir(dir));
    // The node is looked up before OUT is opened: O_TRUNC would otherwise empty an existing file
    // for a mistyped node name.
    const NodeGeom g = FindNode(state.Nodes(), node);
    upd::UniqueFd out;
    if (!out_path.empty()) {
        out = upd::UniqueFd(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out) ThrowSys("cannot create " + out_path);
    }
    // Only borrows the descriptor; out keeps owning it and closes it on return, after the last
    // piece is written.
    const int fd = out ? out.get() : STDOUT_FILENO;
    ReadFlash(FdPath(OpenImage(state, g)), g.offset, g.size,
              [fd](std::string_view piece) { WriteOut(fd, piece); });
    return 0;
}

// Get and set both build their path here, so a name that is not plain is refused before it becomes
// part of one.
std::string NvramFile(const std::string& name) {
    if (!IsPlainName(name)) ThrowMsg("bad variable name " + name);
    return "nvram/" + name;
}

// An unset variable is an ordinary answer with status 1, not a Failure. The line end is added for
// printing only; set stores the value without one.
int NvramGet(const std::string& dir, const std::string& name) {
    const StateDir state(DeviceDir(dir));
    const auto value = state.Read(NvramFile(name));
    if (!value) {
        std::fprintf(stderr, "devsim: no NVRAM variable %s\n", name.c_str());
        return 1;
    }
    WriteOut(STDOUT_FILENO, *value + "\n");
    return 0;
}

// The request becomes part of the file name: "set" with 5 writes "5" and a line end to
// nvram_set_answer, and "clear" removes that file. The parser admits only get and set, so the name
// needs no check here.
int NvramAnswer(const std::string& dir, const std::string& request, const std::string& how) {
    const StateDir state(DeviceDir(dir));
    const std::string rel = "nvram_" + request + "_answer";
    if (how == "clear") {
        state.Remove(rel);
    } else {
        state.Write(rel, how + "\n");
    }
    return 0;
}

// Keeps the order to fail in a file named after the tool: loadtools with 2 and --arg X gives
// fail/loadtools with the lines "2" and "X". With "clear" the file is removed, whatever --arg
// says.
int Fail(const std::string& dir, const std::string& tool, const std::string& how,
         const std::string& arg) {
    const StateDir state(DeviceDir(dir));
    if (!IsPlainName(tool)) ThrowMsg("bad tool name " + tool);
    // The NVRAM requests have no words to match.
    if (!arg.empty() && (tool == "nvram_get" || tool == "nvram_set"))
        ThrowMsg("--arg does not apply to " + tool);
    const std::string rel = "fail/" + tool;
    if (how == "clear") {
        state.Remove(rel);
    } else {
        // A second line names the word a call must carry to fail.
        state.Write(rel, how + "\n" + (arg.empty() ? "" : arg + "\n"));
    }
    return 0;
}

// What flash_tool or loadtools stored under NAME, to OUT or standard output.
int Kept(const std::string& dir, const std::string& tool, const std::string& name,
         const std::string& out_path) {
    const StateDir state(DeviceDir(dir));
    // Both words become parts of the path below, so both are checked.
    if (!IsPlainName(tool) || !IsPlainName(name)) ThrowMsg("bad kept name " + tool + "/" + name);
    const auto bytes = state.Read("kept/" + tool + "/" + name);
    if (!bytes) {
        std::fprintf(stderr, "devsim: %s stored nothing as %s\n", tool.c_str(), name.c_str());
        return 1;
    }
    // OUT is opened only once the bytes are known to exist, so asking for a name that was never
    // stored leaves an existing file as it was.
    upd::UniqueFd out;
    if (!out_path.empty()) {
        out = upd::UniqueFd(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out) ThrowSys("cannot create " + out_path);
    }
    WriteOut(out ? out.get() : STDOUT_FILENO, *bytes);
    return 0;
}

// Copies each file under its last name only: firmware/a.bin with --dir sub becomes
// server/sub/a.bin, so files with equal last names share one target.
int Serve(const std::string& dir, const std::string& sub, const Args& files) {
    const StateDir state(DeviceDir(dir));
    std::string into = "server";
    if (!sub.empty()) {
        into += "/" + sub;
        state.MakeDirs(into);
    }
    for (const std::string& file : files) {
        // Files are copied in turn; one that cannot be read ends the command, and the copies made
        // before it stay.
        const auto bytes = ReadFile(file);
        if (!bytes) ThrowSys("cannot serve " + file);
        state.Write(into + "/" + std::filesystem::path(file).filename().string(), *bytes);
    }
    return 0;
}

}  // namespace

// Declares the options and binds each command to its function. The actions hold the shared Line by
// pointer and read it when they run, after the parse has filled it.
void AddInspectCommands(CLI::App* app, Action* chosen) {
    struct Line {
        std::string state;
        std::string node;
        std::string out;
        std::string name;
        std::string value;
        std::string tool;
        std::string how;
        std::string arg;
        std::string sub;
        Args files;
    };
    auto line = std::make_shared<Line>();  // one command runs; they share the words
    // Registers STATE first, since CLI11 fills positional words in the order they were added, and
    // returns the command so that its own words can follow.
    const auto add = [app, chosen, line](const std::string& name, const std::string& help,
                                         Action run) {
        CLI::App* cmd = AddCommand(app, name, help, chosen, std::move(run));
        cmd->add_option("STATE", line->state, "the state directory")->required();
        return cmd;
    };
    add("parts", "one line per node: name, partition, size, erase and write size, use, bad blocks",
        [line] { return Parts(line->state); });

    CLI::App* cmd = add("dump", "the node's flash bytes (erased flash 0xFF)",
                        [line] { return Dump(line->state, line->node, line->out); });
    cmd->add_option("NODE", line->node, "mtdN or mmcblk0pN")->required();
    cmd->add_option("OUT", line->out, "the file to write (default: standard output)");

    // Each word serves as command name, in the help text and as the name of the file in the state
    // directory.
    for (const char* which : {"journal", "events", "violations"}) {
        // The copy into a std::string makes the comparison with "violations" below one of text; on
        // the loop's char pointer it would compare addresses.
        add(which, std::string("the device's ") + which + ", one JSON line each",
            [line, which = std::string(which)] {
                const StateDir state(DeviceDir(line->state));
                // A file that is absent counts as empty text, and the status is still 0.
                const std::string text = state.Read(which).value_or("");
                // The flash library keeps its violations as plain text.
                WriteOut(STDOUT_FILENO, which == "violations" ? ViolationsAsJson(text) : text);
                return 0;
            });
    }

    // The action is that of get or set.
    cmd = app->add_subcommand("nvram", "read or set an NVRAM variable")->require_subcommand(1);
    // STATE belongs to nvram itself, so it is given before the subcommand: nvram STATE get NAME.
    // The subcommands read it from the shared Line.
    cmd->add_option("STATE", line->state, "the state directory")->required();
    CLI::App* get = AddCommand(cmd, "get", "print its value and a line end; status 1 when unset",
                               chosen, [line] { return NvramGet(line->state, line->name); });
    get->add_option("NAME", line->name, "the variable")->required();
    CLI::App* set = AddCommand(cmd, "set", "give it a value", chosen, [line] {
        // The value is written as given, with no line end added.
        StateDir(DeviceDir(line->state)).Write(NvramFile(line->name), line->value);
        return 0;
    });
    set->add_option("NAME", line->name, "the variable")->required();
    set->add_option("VALUE", line->value, "its bytes")->required();
    CLI::App* answer =
        AddCommand(cmd, "answer", "what the driver's get or set answers when it succeeds", chosen,
                   [line] { return NvramAnswer(line->state, line->tool, line->how); });
    // REQUEST and N use the tool and how fields of the shared Line, which is possible because only
    // one command runs.
    answer->add_option("REQUEST", line->tool, "get or set")
        ->required()
        ->check(CLI::IsMember({"get", "set"}));
    answer->add_option("N", line->how, "a number from 1 to 999999, or clear (0)")
        ->required()
        ->check(Check([](const std::string& n) -> std::string {
            // CLI11 takes an empty string as acceptance and other text as the error. At most six
            // digits without a leading zero gives the range: 999999 passes, while 0, 007 and
            // 1000000 are refused.
            if (n == "clear" || (!n.empty() && n.size() <= 6 && n[0] != '0' &&
                                 n.find_first_not_of("0123456789") == std::string::npos))
                return "";
            return "expected a number from 1 to 999999 or clear: " + n;
        }));

    cmd = add("fail", "the next N calls of a device tool, or all, fail with status 1",
              [line] { return Fail(line->state, line->tool, line->how, line->arg); });
    cmd->add_option("TOOL", line->tool, "the tool; nvram_get and nvram_set: the NVRAM driver")
        ->required();
    cmd->add_option("HOW", line->how, "N, always or clear")
        ->required()
        ->check(Check([](const std::string& how) -> std::string {
            // Digits alone are required, with no limit on their number; "-1" and "2x" are refused.
            if (how == "always" || how == "clear" ||
                (!how.empty() && how.find_first_not_of("0123456789") == std::string::npos))
                return "";
            return "expected a number, always or clear: " + how;
        }));
    cmd->add_option("--arg", line->arg,
                    "only calls with this word among their arguments fail and count")
        ->check(Check([](const std::string& word) -> std::string {
            // Fail writes the word on a line of its own, so a line end inside would split it, and
            // it reads an empty word as no --arg at all.
            if (!word.empty() && word.find('\n') == std::string::npos) return "";
            return "expected one word without a line end";
        }));

    cmd = add("kept", "what flash_tool or loadtools stored under a name; status 1 when nothing",
              [line] { return Kept(line->state, line->tool, line->name, line->out); });
    cmd->add_option("TOOL", line->tool, "flash_tool or loadtools")->required();
    cmd->add_option("NAME", line->name, "the file name given to flash_tool, or ManuInfo, CfgInfo")
        ->required();
    cmd->add_option("OUT", line->out, "the file to write (default: standard output)");

    cmd = add("serve", "copy files into the server directory of the device's tftp and ftpget",
              [line] { return Serve(line->state, line->sub, line->files); });
    cmd->add_option("--dir", line->sub, "a directory under it")
        ->type_name("SUB")
        ->check(Check([](const std::string& sub) -> std::string {
            // ".." is refused anywhere in the text, so a name such as "a..b" is turned down too.
            // Serve appends the rest to "server/" unchanged.
            if (sub.empty() || sub[0] == '/' || sub.find("..") != std::string::npos)
                return "a relative directory without ..: " + sub;
            return "";
        }));
    // Takes one or more names, and comes after STATE, which add has already registered.
    cmd->add_option("FILE", line->files, "the files")->required();
}

}  // namespace devsim
