/*
 * Turns a finished audit report into output on a stream, either as aligned text lines or as a
 * single JSON object. Both printers walk the components in report order and take the customisation
 * sentence from the same helper, so a change of wording there shows in both. The text form folds
 * offsets, difference and reason into one phrase, while the JSON form keeps them as separate
 * fields.
 */
#include "pkg_audit_report.h"

#include <nlohmann/json.hpp>

#include "platform/text_util.h"

namespace pkgtool {
namespace {

const char* FlashName(FlashKind kind) {
    switch (kind) {
        case FlashKind::kNand:
            return "nand";
        case FlashKind::kNor:
            return "nor";
        case FlashKind::kEmmc:
            return "emmc";
    }
    return "?";
}

// These words are also the JSON status values, so rewording one changes what a program reading the
// report sees. Verdict uses them for kAbsent, kOutside and kUnusable and has its own phrases for
// the other states.
const char* StateName(AuditState state) {
    switch (state) {
        case AuditState::kMatch:
            return "match";
        case AuditState::kDiffers:
            return "differs";
        case AuditState::kOutside:
            return "outside the partition";
        case AuditState::kAbsent:
            return "not in the package";
        case AuditState::kNotWritten:
            return "not written";
        case AuditState::kUnusable:
            return "not audited";
    }
    return "?";
}

// The part of a component's line after its name and node.
std::string Verdict(const ComponentAudit& c) {
    // With each number at its widest the longest phrase takes about a hundred characters. Text
    // without a fixed bound, such as the skipped blocks or detail, is joined as std::string
    // instead.
    char buf[256];
    switch (c.state) {
        case AuditState::kMatch: {
            std::snprintf(buf, sizeof buf, "match: %u bytes from 0x%llx", c.length,
                          static_cast<unsigned long long>(c.offset));
            // Appended, for the reason JoinNumbers gives.
            std::string text = buf;
            if (!c.skipped.empty()) {
                text += ", bad blocks ";
                text += upd::JoinNumbers(c.skipped, ',');
                text += " skipped";
            }
            return text;
        }
        case AuditState::kDiffers: {
            // Whoever sets kDiffers must set the difference too, since this dereference needs a
            // value.
            const Difference& d = *c.difference;
            // Image byte 4096 at node offset 0x21000 reads "differs at byte 4096 of the image
            // (node 0x21000 holds 0xff, expected 0x00)". Without a found byte there is only the
            // end of the good blocks to report.
            if (d.found)
                std::snprintf(buf, sizeof buf,
                              "differs at byte %llu of the image (node 0x%llx holds 0x%02x, "
                              "expected 0x%02x)",
                              static_cast<unsigned long long>(d.imageOffset),
                              static_cast<unsigned long long>(d.nodeOffset), *d.found, d.expected);
            else
                std::snprintf(buf, sizeof buf,
                              "differs at byte %llu of the image: the node's good blocks end at "
                              "0x%llx",
                              static_cast<unsigned long long>(d.imageOffset),
                              static_cast<unsigned long long>(d.nodeOffset));
            return buf;
        }
        case AuditState::kNotWritten:
            return "not written: the updater clears the configuration";
        case AuditState::kAbsent:
            return StateName(c.state);
        case AuditState::kOutside:
        case AuditState::kUnusable:
            return std::string(StateName(c.state)) + ": " + c.detail;
    }
    return {};
}

std::string CustomVerdict(const CustomAudit& c) {
    if (c.applied()) return "customisation applied";
    // A reason in detail means the files were not compared, so it has to be tested before the
    // missing list, which then explains nothing.
    if (!c.detail.empty()) return "customisation not audited: " + c.detail;
    std::string text = "customisation not applied: ";
    for (size_t i = 0; i < c.missing.size(); ++i) text += (i == 0 ? "" : ", ") + c.missing[i];
    return text;
}

}  // namespace

void AuditText(FILE* out, const AuditReport& report) {
    for (const ComponentAudit& c : report.components)
        std::fprintf(out, "%-8s %-10s %s\n", c.name.c_str(), c.node.c_str(), Verdict(c).c_str());
    if (report.custom.carried) {
        std::fprintf(out, "%-8s %-10s %s\n", "oem", "store", CustomVerdict(report.custom).c_str());
    }
}

void AuditJson(FILE* out, const std::string& package, const std::string& state,
               const AuditReport& report) {
    using json = nlohmann::ordered_json;
    json components = json::array();
    for (const ComponentAudit& c : report.components) {
        // The ordered type prints keys in the order given here. Both nulls are placeholders that
        // keep the keys present in each item when the code below has nothing to put in.
        json item = {
            {"name",             c.name            },
            {"position",         c.position        },
            {"node",             c.node            },
            {"offset",           c.offset          },
            {"length",           c.length          },
            {"status",           StateName(c.state)},
            {"match",            nullptr           },
            {"first_difference", nullptr           },
            {"skipped_blocks",   c.skipped         },
        };
        // The value stays null for kAbsent and kNotWritten, where nothing was compared, so a
        // reader must not take null for false.
        if (c.state == AuditState::kMatch) item["match"] = true;
        if (c.state == AuditState::kDiffers || c.state == AuditState::kOutside ||
            c.state == AuditState::kUnusable)
            item["match"] = false;
        if (c.difference) {
            const Difference& d = *c.difference;
            item["first_difference"] = {
                {"image_offset", d.imageOffset                           },
                {"node_offset",  d.nodeOffset                            },
                {"expected",     d.expected                              },
                {"found",        d.found ? json(*d.found) : json(nullptr)},
            };
        }
        // Unlike the keys above, this one exists only when there is a reason to give.
        if (!c.detail.empty()) item["detail"] = c.detail;
        components.push_back(std::move(item));
    }
    // A path that is not UTF-8 shows U+FFFD for its other bytes.
    json doc = {
        {"package",    package                },
        {"device",     state                  },
        {"flash",      FlashName(report.flash)},
        {"match",      report.match()         },
        {"components", components             },
    };
    if (report.custom.carried) {
        doc["customisation"] = {
            {"applied", report.custom.applied()     },
            {"missing", report.custom.missing       },
            {"verdict", CustomVerdict(report.custom)},
        };
    }
    // The default error handler throws on bytes that are not UTF-8, which would lose the whole
    // report over one odd path.
    std::fprintf(out, "%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

}  // namespace pkgtool
