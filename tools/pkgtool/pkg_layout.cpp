/*
 * Runs the updater's own table check for a board layout chosen by number. CheckLayout copies the
 * entries into the updater's file records, hands them with the layout's partition rows to
 * UPDATE_CheckTableFit, and returns its reason with the layout number added.
 */
#include "pkg_layout.h"

#include "flash/flash_fit.h"
#include "flash/flash_layout.h"
#include "package/package_format.h"

namespace pkgtool {

bool CheckLayout(uint32_t layoutId, const std::vector<Entry>& entries, std::string* error) {
    const UPDATE_FLASH_LAYOUT_S* layout = UPDATE_GetFlashLayout(layoutId);
    const UPDATE_PART_INFO_S* rows = UPDATE_GetPartTable(layoutId);
    if (layout == nullptr || rows == nullptr) {
        *error = "no board layout " + std::to_string(layoutId) + " (0 to " +
                 std::to_string(UPDATE_FLASH_LAYOUT_COUNT - 1) + ")";
        return false;
    }
    // The records start zeroed and get only their three numbers; the names stay empty. Index i
    // stands for the table position, so entries must be in position order without gaps.
    std::vector<UPDATE_FILE_STRUCT_S> table(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        table[i].ulFileLength = entries[i].length;
        table[i].ulFileOffset = entries[i].offset;
        table[i].ulFlashOffset = entries[i].flashOffset;
    }
    char why[512];
    if (UPDATE_CheckTableFit(layout, rows, table.data(), static_cast<uint32_t>(table.size()), why,
                             sizeof why) != 0) {
        *error = std::string(why) + " on board layout " + std::to_string(layoutId);
        return false;
    }
    return true;
}

}  // namespace pkgtool
