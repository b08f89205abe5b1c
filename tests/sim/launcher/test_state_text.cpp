// The texts devsim writes: JSON strings, geometry lines, device.conf and
// the kernel files.

#include <gtest/gtest.h>

#include "json_text.h"
#include "kernel_files.h"
#include "sim_device.h"
#include "state_dir.h"

namespace {

using devsim::DeviceConf;
using devsim::NodeGeom;

// Valid UTF-8 stays as it is; other bytes show as U+FFFD and come back
// exactly from the "_hex" field beside them.
TEST(JsonRecord, KeepsUtf8AndCarriesOtherBytesInHex) {
    // The bytes are a std::string, not a char pointer, so that a case can hold a NUL; its row
    // passes the length 8, or the text would end after "nul".
    struct Case {
        std::string bytes;
        std::string line;
    };
    const std::string kBad = "\xef\xbf\xbd";  // U+FFFD
    // The "_hex" field appears only when some byte is not valid UTF-8, and then it holds the whole
    // string, good bytes included: "cut " plus e2 82 gives 63757420e282. A character cut short
    // shows as one U+FFFD for its two bytes, while ff fe and the overlong c0 af show one for each
    // byte.
    const Case kCases[] = {
        {"plain words",            "{\"s\":\"plain words\"}\n"           },
        {"q\"uote",                "{\"s\":\"q\\\"uote\"}\n"             },
        {"back\\slash",            "{\"s\":\"back\\\\slash\"}\n"         },
        {"new\nline\ttab\rret",    "{\"s\":\"new\\nline\\ttab\\rret\"}\n"},
        {std::string("nul\0bel\a", 8),                                     "{\"s\":\"nul\\u0000bel\\u0007\"}\n"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "{\"s\":\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"}\n"            },
        {"\xff\xfe",                        "{\"s\":\"" + kBad + kBad + "\",\"s_hex\":\"fffe\"}\n"                                        },
        {"cut \xe2\x82",                        "{\"s\":\"cut " + kBad + "\",\"s_hex\":\"63757420e282\"}\n"        },
        {"overlong \xc0\xaf",
         "{\"s\":\"overlong " + kBad + kBad + "\",\"s_hex\":\"6f7665726c6f6e6720c0af\"}\n"                                   },
        {"",                        "{\"s\":\"\"}\n"                         },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        devsim::JsonRecord obj;
        devsim::SetBytes(obj, "s", c.bytes);
        const std::string line = devsim::JsonLine(obj);
        EXPECT_EQ(line, c.line);
        // The reader gets the line without its newline. In the cases with bad bytes the "s" text
        // alone could not give c.bytes back, so the match below needs "s_hex".
        const auto back = upd::test::JsonRecord::Parse(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Str("s"), c.bytes);
    }
    devsim::JsonRecord obj;
    devsim::SetBytesArray(obj, "argv", {"a", "b c"});
    EXPECT_EQ(devsim::JsonLine(obj), "{\"argv\":[\"a\",\"b c\"]}\n");
    // Setting "argv" again replaces the first array. One bad element puts every element in
    // "argv_hex", the plain "a" as 61 too, so both arrays keep the same indexes.
    devsim::SetBytesArray(obj, "argv", {"a", "\xff"});
    EXPECT_EQ(devsim::JsonLine(obj),
              "{\"argv\":[\"a\",\"" + kBad + "\"],\"argv_hex\":[\"61\",\"ff\"]}\n");
}

TEST(Geometry, RoundTripsThroughItsLine) {
    // Kind and type are left at their defaults, which the line shows as kind=mtd type=4.
    NodeGeom g;
    g.node = "mtd5";
    g.size = 0x55e0000;
    g.erasesize = 0x20000;
    g.writesize = 0x800;
    g.oobsize = 64;
    g.bad = {3, 17};
    g.name = "program files";
    // Numbers are written in decimal: 0x55e0000 becomes 90046464. The name comes last because it
    // may hold spaces and runs to the end of the line.
    const std::string line = devsim::FormatGeom(g);
    EXPECT_EQ(line,
              "kind=mtd type=4 size=90046464 erasesize=131072 writesize=2048 oobsize=64 bad=3,17 "
              "name=program files\n");
    // The node is not in the line, so the caller has to pass it in.
    const auto back = devsim::ParseGeom("mtd5", line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size, g.size);
    EXPECT_EQ(back->erasesize, g.erasesize);
    EXPECT_EQ(back->bad, g.bad);
    EXPECT_EQ(back->name, g.name);
    // A line without its sizes gives no geometry at all, rather than one with zeros.
    EXPECT_FALSE(devsim::ParseGeom("mtd5", "kind=mtd name=x").has_value());
}

TEST(DeviceConf, ValuesAreTheRestOfTheLine) {
    const DeviceConf conf =
        DeviceConf::Parse("# comment\ncmdline=a=b c\nprofile=nor\nbroken line\nempty=\n");
    // Only the first "=" splits the line; later ones belong to the value.
    EXPECT_EQ(conf.Get("cmdline"), "a=b c");
    EXPECT_EQ(conf.Get("profile"), "nor");
    // A key that is present but empty gives its empty value; the fallback is for missing keys
    // only.
    EXPECT_EQ(conf.Get("empty", "x"), "");
    EXPECT_EQ(conf.Get("missing", "x"), "x");
    // Compares the parsed values and not the text, so comment lines need not survive the round
    // trip.
    EXPECT_EQ(DeviceConf::Parse(conf.Format()).values(), conf.values());
}

TEST(KernelFiles, RootFileSystemType) {
    const std::pair<const char*, const char*> kCases[] = {
        {"console=ttyAMA0 rootfstype=yaffs2 mem=1M", "yaffs2"  },
        {"rootfstype=ubifs",                         "ubifs"   },
        {"xrootfstype=jffs2 rootfstype=squashfs",    "squashfs"},
        {"root=/dev/mtdblock5",                      ""        },
    };
    // The key must start a word: in the third case a plain substring search would stop inside
    // "xrootfstype=" and answer jffs2.
    for (const auto& [cmdline, fs] : kCases) EXPECT_EQ(devsim::RootFsType(cmdline), fs) << cmdline;
}

TEST(KernelFiles, ProcMtdListsOnlyMtdNodes) {
    NodeGeom mtd;
    mtd.node = "mtd10";
    mtd.size = 0x300000;
    mtd.erasesize = 0x10000;
    mtd.name = "kernel_slave";
    // A copy, so that only the node and the kind set it apart from the entry that is listed.
    NodeGeom block = mtd;
    block.node = "mmcblk0p1";
    block.kind = "block";
    EXPECT_EQ(devsim::ProcMtdText({mtd, block}),
              "dev:    size   erasesize  name\nmtd10: 00300000 00010000 \"kernel_slave\"\n");
}

}  // namespace
