// The power-cut matrix: an update is cut before each of its flash erases
// and writes in turn (the simulator's powercut_op), on each board, for a
// whole "all" update, a boot loader update and an OEM package's update.
// After the cut the device boots again; where boot loader, kernel and the
// program file system that holds the updater are each whole (old or new),
// the same update runs once more and must complete.  No run may report
// success for a component that is not whole on flash.
//
// What every boundary gives is kept in docs/power-cut.md, one table per
// board and update; this test checks the table.  By default it cuts at
// every boundary of the eMMC board and at the first and last boundary of
// each row of the table on the others; UPDATE_POWER_CUT=full cuts at every
// boundary, and UPDATE_POWER_CUT_OUT=DIR writes the tables found there
// (scripts/power-cut-table.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "manifest_package.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;
constexpr const char* kTable = UPDATE_TEST_POWER_CUT_TABLE;

// The components a boot needs, and the web files, in the order the
// installation writes them after the boot loader's own update.
struct Component {
    const char* role;
    const char* file;
    size_t size;  // whole NAND pages where "-o" writes it
};
const Component kUboot{"uboot", "uboot.img", 5000};
const Component kKernel{"kernel", "uImage", 200000};
const Component kProgram{"program", "program.img", 24 * 2048};
const Component kActivex{"activex", "activex.img", 2 * 2048};
const Component* const kComponents[] = {&kUboot, &kKernel, &kProgram, &kActivex};

struct Board {
    const char* name;
    const char* updater;
    // Per component of kComponents: its node and its chip offset (the
    // flash offset that NOR and eMMC packages carry; NAND writes from the
    // partition's start).
    const char* nodes[4];
    uint32_t flash[4];
};
const Board kNand{
    "nand", UPDATE_TEST_UPDATER, {"mtd1", "mtd4", "mtd5", "mtd6"},
      {0,      0,      0,      0     }
};
const Board kNor{
    "nor",
    UPDATE_TEST_NOR_UPDATER,
    {"mtd1", "mtd4",   "mtd5",   "mtd6"   },
    {0x0,    0x270000, 0x570000, 0x14e0000}
};
const Board kEmmc{
    "emmc",
    UPDATE_TEST_EMMC_UPDATER,
    {"mmcblk0p1", "mmcblk0p7", "mmcblk0p8", "mmcblk0p9"},
    {0x0,         0xcc0000,    0x14c0000,   0xeac0000  }
};

enum class Kind { All, BootLoader, Oem };

struct Scenario {
    const Board* board;
    Kind kind;
    const char* update;  // its name in the table
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Scenario& s) {
    return os << s.board->name << " " << s.update;
}

std::string Key(const Scenario& s) {
    return std::string(s.board->name) + " " + s.update;
}

// What one cut gives; the table's row without its boundaries.
struct Verdict {
    std::string cutIn;   // the component being written and the tool that was cut
    std::string states;  // old, new or damaged, per component of kComponents
    std::string store;   // the OEM customisation store
    bool boots = false;
    std::string first;   // what the cut run reported
    std::string second;  // what the run after the next boot did

    [[nodiscard]] std::string Cells() const {
        return cutIn + " | " + states + " | " + store + " | " + (boots ? "yes" : "no") + " | " +
               first + " | " + second;
    }
};

struct Row {
    uint64_t from = 0, to = 0;
    std::string cells;
};

// The rows of one table of docs/power-cut.md, and its count of operations.
struct Table {
    uint64_t ops = 0;
    std::vector<Row> rows;
};

std::string Begin(const Scenario& s) {
    return "<!-- power cut: " + Key(s) + " -->";
}
constexpr const char* kEnd = "<!-- end -->";
constexpr const char* kHeading =
    "| Cut before operation | Cut in | uboot, kernel, program, activex | OEM store | Boots | "
    "First run | Second run |\n|---|---|---|---|---|---|---|\n";

std::string Format(const Scenario& s, uint64_t ops, const std::vector<Row>& rows) {
    std::string text = Begin(s) + "\n" + kHeading;
    for (const Row& r : rows) {
        text += "| " + std::to_string(r.from) +
                (r.to != r.from ? "-" + std::to_string(r.to) : std::string()) + " | " + r.cells +
                " |\n";
    }
    return text + "\n" + std::to_string(ops) + " flash operations in the uncut update.\n" + kEnd +
           "\n";
}

// The table of this scenario in the document, empty when it has none.
Table ReadTable(const Scenario& s) {
    Table t;
    const std::string doc = upd::test::ReadText(kTable).value_or("");
    const size_t at = doc.find(Begin(s) + "\n");
    if (at == std::string::npos) return t;
    std::istringstream in(doc.substr(at, doc.find(kEnd, at) - at));
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with(" flash operations in the uncut update.")) t.ops = std::stoull(line);
        if (!line.starts_with("| ") || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
        const size_t cut = line.find(" | ", 2);
        const std::string span = line.substr(2, cut - 2);
        Row r;
        r.from = std::stoull(span);
        const size_t dash = span.find('-');
        r.to = dash == std::string::npos ? r.from : std::stoull(span.substr(dash + 1));
        r.cells = line.substr(cut + 3, line.size() - cut - 5);
        t.rows.push_back(r);
    }
    return t;
}

class PowerCut : public testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        const Scenario& s = GetParam();
        const std::string parts = dir_.file("parts");
        fs::create_directories(parts);
        upd::test::Manifest manifest;
        for (size_t i = 0; i < 4; ++i) {
            const Component& c = *kComponents[i];
            const bool carried = (s.kind == Kind::BootLoader) == (&c == &kUboot);
            old_[i] = upd::test::PatternBytes(c.size, 10 + static_cast<unsigned>(i));
            new_[i] = upd::test::PatternBytes(c.size, 20 + static_cast<unsigned>(i));
            if (!carried) continue;
            upd::test::WriteFile(parts + "/" + c.file, new_[i]);
            std::ostringstream line;
            line << c.role << " " << c.file << " 0x" << std::hex << s.board->flash[i];
            manifest.components.push_back(line.str());
        }
        if (s.kind == Kind::Oem) {
            // The package carries its updater, the boot logo and the archive.
            fs::create_directories(parts + "/oem");
            upd::test::WriteFile(parts + "/bootlogo_non.gz", upd::test::PatternBytes(3000, 4));
            fs::copy_file(s.board->updater, parts + "/update");
            ASSERT_TRUE(upd::test::WriteText(parts + "/oem/cfginfo.txt",
                                             "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"));
            ASSERT_TRUE(upd::test::WriteText(parts + "/oem/manuinfo.txt", "PRODUCT:OEM-8\n"));
            upd::test::WriteFile(parts + "/oem/res.zip", upd::test::PatternBytes(3000, 6));
            manifest.components.insert(manifest.components.end(),
                                       {"logo_non bootlogo_non.gz", "updater update", "oem oem"});
        }
        const DeviceRun made =
            upd::test::MakeManifestPackage(kPkgtool, parts + "/manifest", manifest, package_);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // A device of the board holding the old firmware, the power to be cut
    // before its flash operation `cut` (0: never).
    [[nodiscard]] std::unique_ptr<SimDevice> Device(uint64_t cut) const {
        fs::remove_all(dir_.file("device"));
        const Board& b = *GetParam().board;
        std::vector<std::string> opts = {"--profile", b.name,          "--updater",
                                         b.updater,   "--sleep-scale", "0.05"};
        if (cut != 0) opts.insert(opts.end(), {"--powercut-op", std::to_string(cut)});
        auto dev = std::make_unique<SimDevice>(dir_, opts);
        if (!dev->created()) return dev;
        fs::create_directories(dev->state() + "/runtime/log");
        for (size_t i = 0; i < 4; ++i)
            dev->Program(b.nodes[i], 0, std::string(old_[i].begin(), old_[i].end()));
        return dev;
    }

    [[nodiscard]] DeviceRun Update(const SimDevice& dev) const {
        const Scenario& s = GetParam();
        SimDevice::RunOptions opts;
        opts.input = "y\r";  // for the boot loader's question
        const std::string request = s.kind == Kind::BootLoader ? " u-boot -loop -w" : " all -w";
        return dev.Sh(std::string(s.board->updater) + " -local " + dir_.path().string() + request +
                          "; echo status=$?",
                      opts);
    }

    [[nodiscard]] DeviceRun Audit(const SimDevice& dev) const {
        return upd::test::RunProgram({kPkgtool, "audit", package_, "--device", dev.state()});
    }

    // old, new or damaged: what the component's partition holds.
    [[nodiscard]] std::string State(const SimDevice& dev, size_t i) const {
        const std::string now = dev.Dump(GetParam().board->nodes[i], 0, kComponents[i]->size);
        if (now == std::string(old_[i].begin(), old_[i].end())) return "old";
        if (now == std::string(new_[i].begin(), new_[i].end())) return "new";
        return "damaged";
    }

    // Each component that the run calls a success is whole on flash.
    void ExpectNoFalseSuccess(const SimDevice& dev, const DeviceRun& run) const {
        const bool all = run.out.find("update all success!\n") != std::string::npos;
        const bool uboot = run.out.find("update uboot success!\n") != std::string::npos;
        const bool whole =
            run.out.find("Update success.") != std::string::npos || run.out.ends_with("status=0\n");
        for (size_t i = 0; i < 4; ++i) {
            const bool asked = (GetParam().kind == Kind::BootLoader) == (i == 0);
            const bool claimed = i == 0 ? uboot || (asked && whole) : all || (asked && whole);
            if (claimed) {
                EXPECT_EQ(State(dev, i), "new") << kComponents[i]->role << "\n" << run.out;
            }
        }
    }

    // The tool that the cut stopped and the component it was writing, as
    // the console tells them.
    static std::string CutIn(const std::string& console) {
        static const std::pair<const char*, const char*> kFailures[] = {
            {"Erase flash failed.",         "flash_eraseall"},
            {"NAND flash write failed[0].", "nandwrite"     },
            {"NOR flash write failed[0]",   "flashcp"       },
            {" failed!\n",                  "mmcwrite"      },
        };
        size_t at = std::string::npos;
        const char* tool = nullptr;
        for (const auto& [text, name] : kFailures) {
            const size_t found = console.find(text);
            if (found < at) at = found, tool = name;
        }
        if (tool == nullptr) return "none";
        const std::string begin = "Begin write flash, mtd:/dev/";
        const size_t b = console.rfind(begin, at);
        if (b == std::string::npos) return tool;
        const size_t from = b + begin.size();
        const std::string node = console.substr(from, console.find('\n', from) - from);
        for (size_t i = 0; i < 4; ++i) {
            if (node == GetParam().board->nodes[i])
                return std::string(kComponents[i]->role) + " (" + tool + ")";
        }
        return node + " (" + tool + ")";
    }

    // One boundary: the cut run, then, where the device boots, the same
    // update again.
    [[nodiscard]] Verdict Cut(uint64_t n) const {
        Verdict v;
        const auto dev = Device(n);
        EXPECT_TRUE(dev->created()) << dev->creation().err;
        if (!dev->created()) return v;
        const DeviceRun run = Update(*dev);
        ExpectNoFalseSuccess(*dev, run);
        v.cutIn = CutIn(run.out);
        for (size_t i = 0; i < 4; ++i) v.states += (i ? ", " : "") + State(*dev, i);
        v.store = StoreState(*dev);
        v.boots = true;
        for (size_t i = 0; i < 3; ++i) v.boots = v.boots && State(*dev, i) != "damaged";
        v.first = run.out.ends_with("status=0\n") ? "success" : "failure";
        if (!v.boots) {
            v.second = "not run";
            return v;
        }
        dev->SetKnob("powercut_op", "");
        const DeviceRun again = Update(*dev);
        ExpectNoFalseSuccess(*dev, again);
        const DeviceRun audit = Audit(*dev);
        v.second = std::string(again.out.ends_with("status=0\n") ? "success" : "failure") +
                   (audit.status == 0 ? ", audit matches" : ", audit differs");
        EXPECT_EQ(v.second, "success, audit matches") << "cut before " << n << "\n"
                                                      << again.out << audit.out;
        return v;
    }

    [[nodiscard]] std::string StoreState(const SimDevice& dev) const {
        if (GetParam().kind != Kind::Oem) return "-";
        return dev.ReadState("kept/loadtools/CfgInfo").empty() ? "not applied" : "applied";
    }

    TempDir dir_;
    std::string package_ = dir_.file("Program.bin");
    std::vector<unsigned char> old_[4], new_[4];
};

TEST_P(PowerCut, EveryBoundaryLeavesWhatTheTableSays) {
    const Scenario& s = GetParam();
    uint64_t ops = 0;
    {
        const auto dev = Device(0);
        ASSERT_TRUE(dev->created()) << dev->creation().err;
        const DeviceRun run = Update(*dev);
        EXPECT_TRUE(run.out.ends_with("status=0\n")) << run.out << run.err;
        const DeviceRun audit = Audit(*dev);
        EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
        ops = dev->FlashOps();
    }
    ASSERT_GT(ops, 0u);

    const char* mode = std::getenv("UPDATE_POWER_CUT");
    const char* out = std::getenv("UPDATE_POWER_CUT_OUT");
    const bool full = (mode != nullptr && std::string(mode) == "full") || s.board == &kEmmc;
    const Table table = ReadTable(s);
    std::vector<uint64_t> cuts;
    if (full) {
        for (uint64_t n = 1; n <= ops; ++n) cuts.push_back(n);
    } else {
        ASSERT_FALSE(table.rows.empty())
            << "no table for " << Key(s) << " in " << kTable << ": scripts/power-cut-table.sh";
        for (const Row& r : table.rows) {
            cuts.push_back(r.from);
            if (r.to != r.from) cuts.push_back(r.to);
        }
    }
    std::vector<Row> found;
    for (const uint64_t n : cuts) {
        SCOPED_TRACE("cut before flash operation " + std::to_string(n));
        const std::string cells = Cut(n).Cells();
        if (!found.empty() && found.back().cells == cells && found.back().to + 1 == n) {
            found.back().to = n;
        } else {
            found.push_back({n, n, cells});
        }
    }
    if (out != nullptr) {
        ASSERT_TRUE(
            upd::test::WriteText(std::string(out) + "/" + s.board->name + "-" + s.update + ".md",
                                 Format(s, ops, found)));
        return;
    }
    EXPECT_EQ(table.ops, ops) << "the update's flash operations changed: "
                                 "scripts/power-cut-table.sh";
    // Each boundary cut gives the cells of the table's row that holds it.
    for (const Row& f : found) {
        for (const Row& r : table.rows) {
            if (r.to < f.from || r.from > f.to) continue;
            EXPECT_EQ(f.cells, r.cells)
                << "operations " << std::max(f.from, r.from) << " to " << std::min(f.to, r.to);
        }
    }
}

const Scenario kScenarios[] = {
    {&kNand, Kind::All,        "all"   },
    {&kNand, Kind::BootLoader, "u-boot"},
    {&kNand, Kind::Oem,        "oem"   },
    {&kNor,  Kind::All,        "all"   },
    {&kNor,  Kind::BootLoader, "u-boot"},
    {&kNor,  Kind::Oem,        "oem"   },
    {&kEmmc, Kind::All,        "all"   },
    {&kEmmc, Kind::BootLoader, "u-boot"},
    {&kEmmc, Kind::Oem,        "oem"   },
};

INSTANTIATE_TEST_SUITE_P(Matrix, PowerCut, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& p) {
                             std::string name =
                                 std::string(p.param.board->name) + "_" + p.param.update;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
