#pragma once
// What the updater prints while it writes a package's kernel, program and
// web files to the simulator's NAND board.

#include <cstddef>
#include <sstream>
#include <string>

namespace upd::test {

// The images follow the package's 4096-byte head in this order, so each
// one's offset in the package is where the one before it ends.
struct NandConsole {
    std::string pkg;  // the package as the write tool is given it
    size_t kernel_len;
    size_t program_len;
    size_t web_len;
    // flash_eraseall's last progress line of each erase is kept; false
    // where the reader has taken the progress out.
    bool erase_progress = true;

    // Each component with `failures` failed write attempts before its
    // write, or ten and none.
    [[nodiscard]] std::string Kernel(int failures = 0) const {
        return "update uImage......\nread FileName:uImage, FileLength:" +
               std::to_string(kernel_len) + ", FileOffset: 4096, FlashOffset:0\n" +
               Component("mtd4", 0x800000, "-p", 4096, kernel_len, failures);
    }
    [[nodiscard]] std::string Program(int failures = 0) const {
        return "update program......\n" +
               Component("mtd5", 0x55e0000, "-o", 4096 + kernel_len, program_len, failures);
    }
    [[nodiscard]] std::string Web(int failures = 0) const {
        return "update web oem activex & logo......\n" + Component("mtd6", 0x800000, "-o",
                                                                   4096 + kernel_len + program_len,
                                                                   web_len, failures);
    }
    [[nodiscard]] std::string All() const { return Kernel() + Program() + Web(); }
    // The boot loader, a package's only image, of length bytes.
    [[nodiscard]] std::string BootLoader(size_t length) const {
        return Component("mtd1", 0xc0000, "-p", 4096, length, 0);
    }

  private:
    // The erase of the node of `size` bytes (its last progress line names
    // the end), then the write of length bytes from offset: "-p" pads the
    // kernel and the boot loader, "-o" writes the file systems' whole pages.
    [[nodiscard]] std::string Component(const std::string& node, size_t size,
                                        const std::string& how, size_t offset, size_t length,
                                        int failures) const {
        std::ostringstream erased;
        if (erase_progress)
            erased << "Erasing 128 Kibyte @ " << std::hex << size << " - 100% complete.";
        std::string text = "Begin write flash, mtd:/dev/" + node +
                           "\n/tmp/busybox flash_eraseall /dev/" + node + "\n" + erased.str() +
                           "\n" + (how == "-o" ? "MTD_PROGRAM" : "") + "/usr/sbin/nandwrite " +
                           how + " /dev/" + node + " -g " + std::to_string(offset) + " -l " +
                           std::to_string(length) + " -m " + pkg + "\n";
        for (int k = 0; k < failures; ++k)
            text += "NAND flash write failed[" + std::to_string(k) + "].\n";
        text += failures == 10 ? "NAND flash write final failed.\n" : "Write flash over.\n";
        return text;
    }
};

}  // namespace upd::test
