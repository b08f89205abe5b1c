/*
 * Keeps a device's settings and flash geometry as small text files below one root directory. Open
 * resolves a relative path from a fresh descriptor of the root; Read, Write, MakeDirs and Remove
 * go through it, and ReadConf, WriteConf and Nodes build on Read and Write. The parsers skip what
 * they do not recognise, and the formatters write lines that the parsers can read back.
 */
#include "state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_util.h"
#include "sys_error.h"

namespace devsim {

// Splits at the first '=' and trims nothing: "a=b=c" sets a to "b=c", and "a =b" sets the key "a "
// with its space. A repeated key keeps its last value.
DeviceConf DeviceConf::Parse(std::string_view text) {
    DeviceConf conf;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
        conf.values_[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return conf;
}

// Lines come out in key order, since the map is sorted. Comments and lines without '=' were
// dropped by Parse, so rewriting a parsed file loses them.
std::string DeviceConf::Format() const {
    std::string text;
    for (const auto& [key, value] : values_) text += key + "=" + value + "\n";
    return text;
}

std::string DeviceConf::Get(const std::string& key, const std::string& fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

std::string FormatGeom(const NodeGeom& g) {
    // Appended piece by piece, for the reason JoinNumbers gives.
    std::string line;
    const auto add = [&line](const char* key, const std::string& value) {
        line += key;
        line += value;
    };
    add("kind=", g.kind);
    add(" type=", std::to_string(g.type));
    add(" size=", std::to_string(g.size));
    add(" erasesize=", std::to_string(g.erasesize));
    add(" writesize=", std::to_string(g.writesize));
    add(" oobsize=", std::to_string(g.oobsize));
    add(" bad=", JoinNumbers(g.bad, ','));
    // Only a window onto another image names it and its place there.
    if (!g.image.empty()) add(" image=", g.image);
    if (g.offset != 0) add(" offset=", std::to_string(g.offset));
    // The name must stay last: ParseGeom takes everything after "name=" as the name, spaces
    // included.
    add(" name=", g.name);
    line += '\n';
    return line;
}

// Reads the line in two steps: the name is cut off first, then the rest is split at spaces into
// key=value tokens. Unknown keys are ignored and missing ones keep the defaults of NodeGeom, so
// "size=4096 name=my part" gives an mtd node of type 4 named "my part".
std::optional<NodeGeom> ParseGeom(const std::string& node, std::string_view line) {
    NodeGeom g;
    g.node = node;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const size_t name_at = line.find("name=");
    if (name_at != std::string_view::npos) {
        g.name = std::string(line.substr(name_at + 5));
        line = line.substr(0, name_at);
    }
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string tok(line.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = tok.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = tok.substr(0, eq);
        const std::string value = tok.substr(eq + 1);
        // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal: "0x20000" is 131072.
        // Text without a number gives 0, which does no harm for the keys that use value itself.
        const unsigned long long v = std::strtoull(value.c_str(), nullptr, 0);
        if (key == "kind") {
            g.kind = value;
        } else if (key == "type") {
            g.type = static_cast<unsigned>(v);
        } else if (key == "size") {
            g.size = v;
        } else if (key == "erasesize") {
            g.erasesize = static_cast<uint32_t>(v);
        } else if (key == "writesize") {
            g.writesize = static_cast<uint32_t>(v);
        } else if (key == "oobsize") {
            g.oobsize = static_cast<uint32_t>(v);
        } else if (key == "image") {
            g.image = value;
        } else if (key == "offset") {
            g.offset = v;
        } else if (key == "bad") {
            size_t p = 0;
            while (p < value.size()) {
                size_t q = value.find(',', p);
                if (q == std::string::npos) q = value.size();
                // Empty items are skipped, so "bad=" gives no blocks and "3,,7" gives 3 and 7.
                if (q > p)
                    g.bad.push_back(std::strtoull(value.substr(p, q - p).c_str(), nullptr, 0));
                p = q + 1;
            }
        }
    }
    // A size that is missing or not a number is 0 as well, so such a line gives no node.
    if (g.size == 0) return std::nullopt;
    return g;
}

std::string StateDir::Path(std::string_view rel) const {
    return root_ + "/" + std::string(rel);
}

std::string StateDir::Image(const std::string& node) const {
    return Path("flash/" + node + ".img");
}

// A window node mtd5 with image=mtd0 gives flash/mtd0.img; the caller still has to add g.offset.
std::string StateDir::DataImage(const NodeGeom& g) const {
    return Image(g.image.empty() ? g.node : g.image);
}

std::string StateDir::Geom(const std::string& node) const {
    return Path("flash/" + node + ".geom");
}

upd::UniqueFd StateDir::Open(const std::string& rel, int flags, unsigned mode) const {
    const upd::UniqueFd dir(open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    return OpenBeneath(dir.get(), rel, flags, mode, shown_);
}

std::optional<std::string> StateDir::Read(const std::string& rel) const {
    const upd::UniqueFd fd = Open(rel, O_RDONLY);
    if (!fd) return std::nullopt;
    return ReadAll(fd.get());
}

void StateDir::Write(const std::string& rel, const std::string& text) const {
    const upd::UniqueFd fd = Open(rel, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) ThrowSys("cannot create " + Path(rel));
    if (!WriteAll(fd.get(), text)) ThrowSys("cannot write " + Path(rel));
}

// Makes one level per pass: "a/b/c" yields "a", "a/b", then the whole path once find returns npos,
// which ends the loop after that pass. Each parent is reopened through Open, so a link put in
// place of a level just made is not followed.
void StateDir::MakeDirs(const std::string& rel) const {
    for (size_t pos = 0; pos != std::string::npos;) {
        pos = rel.find('/', pos + 1);
        const std::string part = rel.substr(0, pos);
        const size_t slash = part.rfind('/');
        const upd::UniqueFd parent = slash == std::string::npos
                                         ? Open(".", O_PATH | O_DIRECTORY)
                                         : Open(part.substr(0, slash), O_PATH | O_DIRECTORY);
        if (!parent) ThrowSys("cannot open " + Path(part));
        const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
        // EEXIST is also what a plain file of that name gives; opening it as a directory, as the
        // next parent or after the loop, catches that.
        if (mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            ThrowSys("cannot create " + Path(part));
        }
    }
    if (!Open(rel, O_PATH | O_DIRECTORY)) ThrowSys("cannot open " + Path(rel));
}

void StateDir::Remove(const std::string& rel) const {
    const size_t slash = rel.rfind('/');
    const upd::UniqueFd parent =
        Open(slash == std::string::npos ? "." : rel.substr(0, slash), O_PATH | O_DIRECTORY);
    if (!parent) ThrowSys("cannot open " + Path(rel));
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // unlinkat removes a link itself, not its target, and without AT_REMOVEDIR it fails on a
    // directory. A missing file is accepted, but a missing parent directory has already thrown
    // above.
    if (unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        ThrowSys("cannot remove " + Path(rel));
    }
}

DeviceConf StateDir::ReadConf() const {
    const auto text = Read("device.conf");
    if (!text) ThrowSys(root_ + " is not a device (no device.conf)");
    return DeviceConf::Parse(*text);
}

void StateDir::WriteConf(const DeviceConf& conf) const {
    Write("device.conf", conf.Format());
}

// A missing flash directory gives an empty list, and geometry files that cannot be opened or
// parsed are left out.
std::vector<NodeGeom> StateDir::Nodes() const {
    std::vector<NodeGeom> nodes;
    // Listing needs a readable descriptor; O_PATH, enough for a parent directory elsewhere, would
    // not do here.
    upd::UniqueFd flash = Open("flash", O_RDONLY | O_DIRECTORY);
    DIR* dir = flash ? fdopendir(flash.get()) : nullptr;
    if (dir == nullptr) return nodes;
    (void)flash.release();  // the stream owns it now
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
    (void)closedir(dir);  // only read
    for (const std::string& name : names) {
        // The length test also drops a file called just ".geom", which would give an empty node
        // name.
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".geom") != 0) continue;
        const std::string node = name.substr(0, name.size() - 5);
        const auto text = Read("flash/" + node + ".geom");
        if (!text) continue;
        if (auto g = ParseGeom(node, *text)) nodes.push_back(std::move(*g));
    }
    // Comparing numbers puts mtd9 before mtd10, which text order would reverse. The node name
    // settles equal numbers, so the result does not depend on the order of readdir.
    std::sort(nodes.begin(), nodes.end(), [](const NodeGeom& a, const NodeGeom& b) {
        const bool am = a.kind == "mtd";
        const bool bm = b.kind == "mtd";
        if (am != bm) return am;
        if (NodeNumber(a.node) != NodeNumber(b.node))
            return NodeNumber(a.node) < NodeNumber(b.node);
        return a.node < b.node;
    });
    return nodes;
}

void StateDir::CheckRecords() const {
    for (const char* rel :
         {"journal", "events", "violations", "vclock", "flash_written", "flash_ops"}) {
        (void)Open(rel, O_RDONLY);  // a missing one is made when needed
    }
}

// Only the last run of digits counts: "mmcblk0p12" gives 12. A name without digits at its end
// gives 0, the same as "mtd0".
unsigned NodeNumber(std::string_view node) {
    size_t p = node.size();
    while (p > 0 && node[p - 1] >= '0' && node[p - 1] <= '9') --p;
    return p == node.size() ? 0
                            : static_cast<unsigned>(
                                  std::strtoul(std::string(node.substr(p)).c_str(), nullptr, 10));
}

// A string_view can hold a NUL, at which a C call would cut the name short, so the name checked
// and the name used would differ.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace devsim
