#include "state_dir.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "file_util.h"
#include "sys_error.h"

namespace devsim {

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
    std::string bad;
    for (const uint64_t b : g.bad) bad += (bad.empty() ? "" : ",") + std::to_string(b);
    return "kind=" + g.kind + " type=" + std::to_string(g.type) +
           " size=" + std::to_string(g.size) + " erasesize=" + std::to_string(g.erasesize) +
           " writesize=" + std::to_string(g.writesize) + " oobsize=" + std::to_string(g.oobsize) +
           " bad=" + bad + (g.image.empty() ? "" : " image=" + g.image) +
           (g.offset == 0 ? "" : " offset=" + std::to_string(g.offset)) + " name=" + g.name + "\n";
}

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
                if (q > p)
                    g.bad.push_back(std::strtoull(value.substr(p, q - p).c_str(), nullptr, 0));
                p = q + 1;
            }
        }
    }
    if (g.size == 0) return std::nullopt;
    return g;
}

std::string StateDir::Path(std::string_view rel) const {
    return root_ + "/" + std::string(rel);
}

std::string StateDir::Image(const std::string& node) const {
    return Path("flash/" + node + ".img");
}

std::string StateDir::DataImage(const NodeGeom& g) const {
    return Image(g.image.empty() ? g.node : g.image);
}

std::string StateDir::Geom(const std::string& node) const {
    return Path("flash/" + node + ".geom");
}

DeviceConf StateDir::ReadConf() const {
    const auto text = ReadFile(Path("device.conf"));
    if (!text) ThrowSys(root_ + " is not a device (no device.conf)");
    return DeviceConf::Parse(*text);
}

void StateDir::WriteConf(const DeviceConf& conf) const {
    WriteFile(Path("device.conf"), conf.Format());
}

std::vector<NodeGeom> StateDir::Nodes() const {
    std::vector<NodeGeom> nodes;
    DIR* dir = opendir(Path("flash").c_str());
    if (dir == nullptr) return nodes;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".geom") != 0) continue;
        const std::string node = name.substr(0, name.size() - 5);
        const auto text = ReadFile(Geom(node));
        if (!text) continue;
        if (auto g = ParseGeom(node, *text)) nodes.push_back(std::move(*g));
    }
    (void)closedir(dir);  // only read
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

unsigned NodeNumber(std::string_view node) {
    size_t p = node.size();
    while (p > 0 && node[p - 1] >= '0' && node[p - 1] <= '9') --p;
    return p == node.size() ? 0
                            : static_cast<unsigned>(
                                  std::strtoul(std::string(node.substr(p)).c_str(), nullptr, 10));
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace devsim
