// The pieces of the customisation that read outside input, on the
// workstation: the key of a manufacturing line, the judgement of archive
// entries, the language codes at the table's ends.
#include <gtest/gtest.h>

#include <string>

#include "custom/custom_parts.h"
#include "custom/oem_archive.h"
#include "custom/update_custom.h"
#include "oem_zip.h"

namespace {

TEST(ManuLine, KeyAndIdentity) {
    const struct {
        std::string line;
        std::string key;
        int iIdentity;
    } cases[] = {
        {"MAC_ADDRESS:02:00:00:00:00:09\n", "MAC_ADDRESS",           1 },
        {"DEVICE_SERIAL_NUMBERX:1\n",       "DEVICE_SERIAL_NUMBERX", 0 },
        {"::BOARD_SERIAL_NUMBER:q\n",       "BOARD_SERIAL_NUMBER",   2 },
        {"BOARD_SERIAL_NUMBE:q\n",          "BOARD_SERIAL_NUMBE",    -1},
        {"MAC_ADDRES:x\n",                  "MAC_ADDRES",            -1},
        {"MAC_ADDRESS\n",                   "MAC_ADDRESS\n",         1 },
        {"PRODUCT:NVR\n",                   "PRODUCT",               -1},
        {":::\n",                           "\n",                    -1},
        {":::",                             "",                      -1},
        {"",                                "",                      -1},
        {"mac_address:x\n",                 "mac_address",           -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(upd::ManuLineKey(c.line), c.key);
        EXPECT_EQ(upd::ManuIdentityIndex(c.line), c.iIdentity);
    }
}

TEST(OemArchive, EntriesThatWouldLandOutsideOemAreRefused) {
    pkgtool::ZipBuilder zip;
    zip.AddDir("oem/");
    zip.AddFile("oem/cfginfo.txt", "@@\r\n$$\r\n");
    zip.AddFile("oem/sub/../../evil", "x");
    zip.AddFile("../evil", "x");
    zip.AddFile("/etc/evil", "x");
    zip.AddFile("oem\\..\\..\\evil", "x");
    zip.AddFile("top.txt", "x");
    zip.AddLink("oem/up", "../../etc");
    zip.AddLink("oem/abs", "/etc/passwd");
    zip.AddLink("oem/logo", "res/logo.gz");
    zip.AddLink("oem", "/etc");
    zip.AddFile("oem/a*b", "x");
    zip.AddFile("oem", "x");
    const std::string bytes = zip.Finish();
    std::vector<upd::OemArchiveEntry> entries;
    const char* why = nullptr;
    ASSERT_EQ(upd::ListOemArchiveBytes(bytes, &entries, &why), 0) << why;
    const char* const expected[][2] = {
        {"oem/",               nullptr                      },
        {"oem/cfginfo.txt",    nullptr                      },
        {"oem/sub/../../evil", "a \"..\" component"         },
        {"../evil",            "a \"..\" component"         },
        {"/etc/evil",          "an absolute path"           },
        {"oem\\..\\..\\evil",  "a \"..\" component"         },
        {"top.txt",            "outside oem/"               },
        {"oem/up",             "a link pointing out of oem/"},
        {"oem/abs",            "a link pointing out of oem/"},
        {"oem/logo",           nullptr                      },
        {"oem",                "a link in place of oem/"    },
        {"oem/a*b",            nullptr                      },
        {"oem",                "a file in place of oem/"    },
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(entries[i].name, expected[i][0]);
        EXPECT_STREQ(entries[i].pszRefused, expected[i][1]);
    }
    EXPECT_EQ(entries[9].target, "res/logo.gz");
    std::string content;
    ASSERT_TRUE(upd::ReadOemArchiveEntry(bytes, entries[1], 1024, &content));
    EXPECT_EQ(content, "@@\r\n$$\r\n");
    EXPECT_FALSE(upd::ReadOemArchiveEntry(bytes, entries[1], 3, &content));
}

TEST(OemArchive, DamagedArchivesAreNotReadAsAList) {
    pkgtool::ZipBuilder zip;
    zip.AddFile("oem/cfginfo.txt", "cfg");
    const std::string good = zip.Finish();
    pkgtool::ZipBuilder control;
    control.AddFile("oem/a\nb", "x");
    const struct {
        const char* pszName;
        std::string bytes;
        const char* pszWhy;
    } cases[] = {
        {"empty",                      "",            "not a zip archive"   },
        {"no end record",              good.substr(0, good.size() - 22),      "not a zip archive"},
        {"central directory cut",                            good.substr(0,                   40) + good.substr(good.size() - 22),
         "a broken central directory"},
        {"a name with a line end", control.Finish(),              "an entry name with control characters"            },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<upd::OemArchiveEntry> entries;
        const char* why = nullptr;
        EXPECT_EQ(upd::ListOemArchiveBytes(c.bytes, &entries, &why), -1);
        EXPECT_STREQ(why, c.pszWhy);
    }
}

// The document is held under a node that no close tag of the text reaches:
// a stray close tag is a broken document, never the end of the tree with
// the rest of the text left outside it, unfreed.
TEST(CapabilityFile, AStrayCloseTagIsNoDocument) {
    for (const char* text : {"1</devcap>after", "<a></capability file>after</a>",
                             "<DevCap><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>1"
                             "</CurLanguage></DevCap></DevCap>x"}) {
        mxml_node_t* tree = upd::LoadXmlTreeText(text);
        EXPECT_EQ(tree, nullptr) << text;
        mxmlDelete(tree);
    }
    mxml_node_t* tree = upd::LoadXmlTreeText("<DevCap><CurLanguage>1</CurLanguage></DevCap>");
    EXPECT_NE(tree, nullptr);
    mxmlDelete(tree);
}

TEST(LanguageCode, TheTableAndItsEnds) {
    const struct {
        unsigned id;
        const char* pszCode;
    } cases[] = {
        {0,   "ZH" },
        {1,   "EN" },
        {30,  "SER"},
        {31,  "VN" },
        {32,  "UZ" },
        {36,  "FI" },
        {37,  "SV" },
        {38,  ""   },
        {127, ""   },
        {128, ""   },
        {255, ""   },
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(UPDATE_GetLanguageCode(static_cast<uint8_t>(c.id)), c.pszCode) << c.id;
    }
}

}  // namespace
