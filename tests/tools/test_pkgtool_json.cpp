#include <gtest/gtest.h>

#include <string>

#include "pkg_show.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequires) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"",                         "\"\""                },
        {"B3120P01",                 "\"B3120P01\""        },
        {"a\"b",                     "\"a\\\"b\""          },
        {"back\\slash",              "\"back\\\\slash\""   },
        {"tab\tnl\ncr\r",            "\"tab\\tnl\\ncr\\r\""},
        {std::string("\x01\x1f\x7f", 3),                     "\"\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""     },
        {"bad \xff byte",                          "\"bad \\ufffd byte\""                            },
        {"cut \xe2\x82",                          "\"cut \\ufffd\\ufffd\""      },
        {"overlong \xc0\xaf",                          "\"overlong \\ufffd\\ufffd\""                       },
        {"surrogate \xed\xa0\x80",                          "\"surrogate \\ufffd\\ufffd\\ufffd\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(pkgtool::JsonString(c.in), c.want);
    }
}

}  // namespace
