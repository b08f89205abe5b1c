// Writes an initramfs, an uncompressed cpio archive of the "newc" format
// that the kernel unpacks into its first root:
//   initramfs_pack OUT ENTRY...
// ENTRY is "dir:PATH" (a directory) or "PATH=HOST_FILE" (a file with the
// host file's bytes and permission bits).  PATH is relative ("init",
// "modules/mtd.ko").

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Archive {
  public:
    explicit Archive(const std::string& path) : out_(path, std::ios::binary) {}

    void Add(const std::string& name, unsigned mode, const std::string& data) {
        char header[111];
        std::snprintf(header, sizeof header,
                      "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ++ino_, mode,
                      0u, 0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(name.size() + 1), 0u);
        Put(std::string(header, 110) + name + '\0');
        Put(data);
    }

    [[nodiscard]] bool Finish() {
        Add("TRAILER!!!", 0, "");
        out_.flush();
        return static_cast<bool>(out_);
    }

  private:
    // Every header with its name, and every file's data, ends on 4 bytes.
    void Put(const std::string& bytes) {
        out_ << bytes;
        written_ += bytes.size();
        while (written_ % 4 != 0) {
            out_.put('\0');
            ++written_;
        }
    }

    std::ofstream out_;
    unsigned ino_ = 0;
    size_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: initramfs_pack OUT ENTRY...\n");
        return 2;
    }
    Archive archive(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string entry = argv[i];
        if (entry.rfind("dir:", 0) == 0) {
            archive.Add(entry.substr(4), S_IFDIR | 0755, "");
            continue;
        }
        const size_t eq = entry.find('=');
        struct stat st {};
        std::ifstream in(eq == std::string::npos ? "" : entry.substr(eq + 1), std::ios::binary);
        if (eq == std::string::npos || !in || stat(entry.substr(eq + 1).c_str(), &st) != 0) {
            std::fprintf(stderr, "initramfs_pack: cannot read %s\n", entry.c_str());
            return 1;
        }
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        archive.Add(entry.substr(0, eq), S_IFREG | (st.st_mode & 07777), data);
    }
    if (!archive.Finish()) {
        std::fprintf(stderr, "initramfs_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
