#include "preload_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>

#include "devsim_counter.h"
#include "flash_io.h"
#include "real_calls.h"
#include "small_file.h"
#include "stdio_streams.h"

namespace devsim {

State g_state;

namespace {

constexpr const char* kDeviceStateDir = "/.devsim";

// Splits "key=value" at the first '='; trims blanks around both.
bool SplitKeyValue(char* line, char** key, char** value) {
    char* eq = strchr(line, '=');
    if (eq == nullptr) return false;
    *eq = '\0';
    char* k = line;
    while (*k == ' ' || *k == '\t') ++k;
    char* kend = eq;
    while (kend > k && (kend[-1] == ' ' || kend[-1] == '\t')) --kend;
    *kend = '\0';
    char* v = eq + 1;
    while (*v == ' ' || *v == '\t') ++v;
    char* vend = v + strlen(v);
    while (vend > v && (vend[-1] == ' ' || vend[-1] == '\t' || vend[-1] == '\r')) --vend;
    *vend = '\0';
    *key = k;
    *value = v;
    return *k != '\0';
}

void ApplyConfKey(const char* key, const char* value) {
    if (strcmp(key, "sleep_scale") == 0) {
        char* end = nullptr;
        const double scale = strtod(value, &end);
        if (end != value && scale >= 0.0) g_state.sleep_scale = scale;
    } else if (strcmp(key, "nor_badblock") == 0) {
        g_state.nor_badblock =
            strcmp(value, "eopnotsupp") == 0 ? NorBadBlock::kEopnotsupp : NorBadBlock::kZero;
    } else if (strcmp(key, "readback_flip") == 0) {
        const char* colon = strchr(value, ':');
        const size_t len = colon == nullptr ? 0 : static_cast<size_t>(colon - value);
        if (len > 0 && len < sizeof g_state.flip_node) {
            memcpy(g_state.flip_node, value, len);
            g_state.flip_node[len] = '\0';
            g_state.flip_offset = strtoull(colon + 1, nullptr, 0);
            g_state.flip_set = true;
        }
    } else if (strcmp(key, "powercut_after") == 0) {
        char* end = nullptr;
        const unsigned long long n = strtoull(value, &end, 0);
        if (end != value) {
            g_state.powercut_after = n;
            g_state.powercut_set = true;
        }
    } else if (strcmp(key, "sync_required") == 0) {
        if (strlen(value) < sizeof g_state.sync_required)
            memcpy(g_state.sync_required, value, strlen(value) + 1);
    } else if (strcmp(key, "powercut_op") == 0) {
        char* end = nullptr;
        const unsigned long long n = strtoull(value, &end, 0);
        if (end != value && n > 0) {
            g_state.powercut_op = n;
            g_state.powercut_op_set = true;
        }
    }
}

void LoadDeviceConf() {
    char path[kPathMax];
    char text[16384];
    if (!StatePath(path, sizeof path, "device.conf") ||
        ReadSmallFile(path, text, sizeof text) < 0) {
        return;
    }
    char* save = nullptr;
    for (char* line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char* key = nullptr;
        char* value = nullptr;
        if (line[0] != '#' && SplitKeyValue(line, &key, &value)) ApplyConfKey(key, value);
    }
}

void ParseBadList(Node& n, const char* list) {
    const char* p = list;
    while (*p != '\0' && n.bad_count < kMaxBadBlocks) {
        char* end = nullptr;
        const unsigned long long block = strtoull(p, &end, 0);
        if (end == p) break;
        n.bad[n.bad_count++] = block;
        p = end;
        while (*p == ',') ++p;
    }
}

// One line "kind=mtd type=4 size=N erasesize=N writesize=N oobsize=N bad=B,B
// name=NAME"; the name is the rest of the line, so it may hold blanks.
void ParseGeometry(Node& n, char* text) {
    char* nl = strchr(text, '\n');
    if (nl != nullptr) *nl = '\0';
    char* name = strstr(text, "name=");
    if (name != nullptr) *name = '\0';
    char* save = nullptr;
    for (char* tok = strtok_r(text, " \t", &save); tok != nullptr;
         tok = strtok_r(nullptr, " \t", &save)) {
        char* key = nullptr;
        char* value = nullptr;
        if (!SplitKeyValue(tok, &key, &value)) continue;
        const unsigned long long v = strtoull(value, nullptr, 0);
        if (strcmp(key, "kind") == 0) {
            n.kind = strcmp(value, "block") == 0 ? NodeKind::kBlock : NodeKind::kMtd;
        } else if (strcmp(key, "type") == 0) {
            n.type = static_cast<uint32_t>(v);
        } else if (strcmp(key, "size") == 0) {
            n.size = v;
        } else if (strcmp(key, "erasesize") == 0) {
            n.erasesize = static_cast<uint32_t>(v);
        } else if (strcmp(key, "writesize") == 0) {
            n.writesize = static_cast<uint32_t>(v);
        } else if (strcmp(key, "oobsize") == 0) {
            n.oobsize = static_cast<uint32_t>(v);
        } else if (strcmp(key, "bad") == 0) {
            ParseBadList(n, value);
        } else if (strcmp(key, "image") == 0 && strlen(value) < sizeof n.image) {
            strcpy(n.image, value);
        } else if (strcmp(key, "offset") == 0) {
            n.offset = v;
        }
    }
}

// The number in "mtd5" or "mmcblk0p3": the digits at the end of the name.
unsigned TrailingNumber(const char* name) {
    const char* end = name + strlen(name);
    const char* p = end;
    while (p > name && p[-1] >= '0' && p[-1] <= '9') --p;
    return p == end ? 0 : static_cast<unsigned>(strtoul(p, nullptr, 10));
}

// A node by the device and inode of its image; its geometry comes later.
void AddNode(const char* stem) {
    if (g_state.node_count >= kMaxNodes || strlen(stem) >= sizeof(Node{}.name)) return;
    Node& n = g_state.nodes[g_state.node_count];
    memset(&n, 0, sizeof n);
    strcpy(n.name, stem);
    n.kind = NodeKind::kMtd;
    n.number = TrailingNumber(stem);
    char path[kPathMax];
    struct stat st;
    if (!ImagePath(path, sizeof path, n) || REAL(stat)(path, &st) != 0) return;
    n.dev = st.st_dev;
    n.ino = st.st_ino;
    ++g_state.node_count;
}

// The geometry of a node from flash/<node>.geom; a node without one is no
// node.
void LoadGeometry(Node& n) {
    char rel[128];
    char path[kPathMax];
    char text[4096];
    snprintf(rel, sizeof rel, "flash/%s.geom", n.name);
    if (!StatePath(path, sizeof path, rel) || ReadSmallFile(path, text, sizeof text) < 0) return;
    ParseGeometry(n, text);
    if (n.erasesize == 0) n.erasesize = 1;
    if (n.writesize == 0) n.writesize = 1;
    n.usable = true;
}

void LoadFlashNodes() {
    char path[kPathMax];
    if (!StatePath(path, sizeof path, "flash")) return;
    DIR* dir = opendir(path);
    if (dir == nullptr) return;
    while (const dirent* e = readdir(dir)) {
        const size_t len = strlen(e->d_name);
        if (len <= 5 || strcmp(e->d_name + len - 5, ".geom") != 0) continue;
        char stem[64];
        if (len - 5 >= sizeof stem) continue;
        memcpy(stem, e->d_name, len - 5);
        stem[len - 5] = '\0';
        AddNode(stem);
    }
    (void)closedir(dir);  // a directory only read
}

void LoadNvramNode() {
    char path[kPathMax];
    struct stat st;
    if (g_state.node_count >= kMaxNodes || !StatePath(path, sizeof path, "hal_nvram.node") ||
        REAL(stat)(path, &st) != 0) {
        return;
    }
    Node& n = g_state.nodes[g_state.node_count++];
    memset(&n, 0, sizeof n);
    strcpy(n.name, "hal_nvram");
    n.kind = NodeKind::kNvram;
    n.dev = st.st_dev;
    n.ino = st.st_ino;
    n.usable = true;
}

// The flipping byte as the image that holds it sees it, so that a read
// through any window onto that image flips it.
void ResolveFlip() {
    if (!g_state.flip_set) return;
    for (int i = 0; i < g_state.node_count; ++i) {
        const Node& n = g_state.nodes[i];
        if (!n.usable || strcmp(n.name, g_state.flip_node) != 0) continue;
        strcpy(g_state.flip_image, DataImageName(n));
        g_state.flip_image_offset = n.offset + g_state.flip_offset;
        return;
    }
    g_state.flip_set = false;  // a node the device does not have never flips
}

// Inside a device the state directory is mounted at /.devsim; the library's
// own tests on the workstation name one in DEVSIM_STATE instead.
bool FindStateDir() {
    struct stat st;
    const char* dir = nullptr;
    if (REAL(stat)(kDeviceStateDir, &st) == 0 && S_ISDIR(st.st_mode)) {
        dir = kDeviceStateDir;
    } else {
        dir = getenv("DEVSIM_STATE");
        if (dir == nullptr || REAL(stat)(dir, &st) != 0) return false;
    }
    if (dir[0] == '\0' || strlen(dir) >= sizeof g_state.dir) return false;
    strcpy(g_state.dir, dir);
    g_state.state_dev = st.st_dev;
    char path[kPathMax];
    g_state.flash_dev = StatePath(path, sizeof path, "flash") && REAL(stat)(path, &st) == 0
                            ? st.st_dev
                            : g_state.state_dev;
    return true;
}

// Which files are nodes, and then their geometry, are read when a program
// first asks about a file of the state directory's file systems, and first
// finds a node: most device programs never touch flash, and the tools that
// only record their call never need the geometry.  A lock rather than
// pthread_once, so that a fork waits for a load another thread is in.
enum Loaded : int { kNothing, kIds, kGeometry };
pthread_mutex_t g_load_lock = PTHREAD_MUTEX_INITIALIZER;
int g_loaded = kNothing;

void LoadNodes(int want) {
    if (__atomic_load_n(&g_loaded, __ATOMIC_ACQUIRE) >= want) return;
    (void)pthread_mutex_lock(&g_load_lock);  // a default mutex does not fail here
    if (g_loaded < kIds) {
        LoadFlashNodes();
        LoadNvramNode();
        __atomic_store_n(&g_loaded, kIds, __ATOMIC_RELEASE);
    }
    if (want >= kGeometry && g_loaded < kGeometry) {
        for (int i = 0; i < g_state.node_count; ++i) {
            if (g_state.nodes[i].kind != NodeKind::kNvram) LoadGeometry(g_state.nodes[i]);
        }
        ResolveFlip();
        __atomic_store_n(&g_loaded, kGeometry, __ATOMIC_RELEASE);
    }
    (void)pthread_mutex_unlock(&g_load_lock);
}

void LockLoadForFork() {
    (void)pthread_mutex_lock(&g_load_lock);
}  // see LoadNodes
void UnlockLoadForFork() {
    (void)pthread_mutex_unlock(&g_load_lock);
}

__attribute__((constructor)) void DevsimInit() {
    const int saved = errno;
    if (FindStateDir()) {
        g_state.sleep_scale = 1.0;
        LoadDeviceConf();
        if (g_state.sleep_scale != 1.0) {
            char path[kPathMax];
            if (StatePath(path, sizeof path, "vclock")) g_state.vclock = devsim_counter_map(path);
        }
        // Before the I/O lock's handlers, so that a fork takes that lock first.
        (void)pthread_atfork(LockLoadForFork, UnlockLoadForFork,
                             UnlockLoadForFork);  // fails only without memory
        InstallForkHandlers();
        __atomic_store_n(&g_state.active, true, __ATOMIC_RELEASE);
        ReplaceStdStreams();
    }
    errno = saved;
}

}  // namespace

const Node* NodeForId(dev_t dev, ino_t ino) {
    if (dev != g_state.state_dev && dev != g_state.flash_dev) return nullptr;
    const int saved = errno;
    LoadNodes(kIds);
    const Node* found = nullptr;
    for (int i = 0; i < g_state.node_count && found == nullptr; ++i) {
        const Node& n = g_state.nodes[i];
        if (n.ino == ino && n.dev == dev) found = &n;
    }
    if (found != nullptr) LoadNodes(kGeometry);
    errno = saved;
    return found != nullptr && found->usable ? found : nullptr;
}

bool SyncRequired(const Node& n) {
    const size_t len = strlen(n.name);
    for (const char* p = g_state.sync_required; *p != '\0';) {
        const char* comma = strchr(p, ',');
        const size_t word = comma == nullptr ? strlen(p) : static_cast<size_t>(comma - p);
        if (word == len && strncmp(p, n.name, len) == 0) return true;
        p += word;
        while (*p == ',') ++p;
    }
    return false;
}

bool StatePath(char* out, size_t size, const char* rel) {
    const int n = snprintf(out, size, "%s/%s", g_state.dir, rel);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool ImagePath(char* out, size_t size, const Node& n) {
    const int len = snprintf(out, size, "%s/flash/%s.img", g_state.dir, n.name);
    return len > 0 && static_cast<size_t>(len) < size;
}

const char* DataImageName(const Node& n) {
    return n.image[0] != '\0' ? n.image : n.name;
}

bool DataImagePath(char* out, size_t size, const Node& n) {
    const int len = snprintf(out, size, "%s/flash/%s.img", g_state.dir, DataImageName(n));
    return len > 0 && static_cast<size_t>(len) < size;
}

}  // namespace devsim
