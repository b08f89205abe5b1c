#pragma once
// The parts of one installation pass, shared by the files of the sequence
// (not for other rooms).

#include <cstdint>

#include "flash/flash_layout.h"
#include "install/update_install.h"

namespace upd {

// The position of the program's entry, from which the carried updater and
// the customisation archive are found (UPDATE_PKG_*_AFTER_PROGRAM).
[[nodiscard]] uint32_t ProgramIndex();

// The entry at ulIndex of the pass's table; an empty entry (length 0,
// absent) where the table has no such position.
[[nodiscard]] UPDATE_FILE_STRUCT_S EntryAt(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulIndex);

// Hands the pass over to the package's own updater when ulUpdateType asks for
// it and the package carries one.  Returns false when the pass goes on by
// itself, true with *piResult the pass result when the handover took it.
[[nodiscard]] bool HandOver(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulUpdateType,
                            UPDATE_LINK_INFO_S* pstLinkInfo, int* piResult);

// Gives the linked package the name szBinName back.  When szBinName is still
// there as the same file (the carried updater kept it), rename would leave
// both names: the link name is removed instead.  0, or -1 with errno set
// after the failure is logged twice and printed once.
[[nodiscard]] int RestoreBinName(const UPDATE_LINK_INFO_S* pstLinkInfo);

// The customisation step: the boot logo and the OEM archive.  Returns false
// when the pass ends with *piResult; true when it goes on (*piResult then
// holds LoadCustom's failure, or is left as it was).
[[nodiscard]] bool ApplyCustomisation(const UPDATE_LOAD_INFO_S* pstLoadInfo, int* piResult);

// The component writes of the pass in their order, with the progress values.
// Returns false when a write ended the pass with *piResult; else true, with
// *piResult the last write's result when there was one.
[[nodiscard]] bool WriteComponents(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulUpdateType,
                                   int* piResult);

// Checks every sub-image entry that the passes of ulPassBits will read
// (ulPassBits with the handover bit when the request hands over).  Returns 0,
// or -1 after reporting the first entry that does not fit the package.
[[nodiscard]] int CheckSubImages(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulPassBits);

// Before the first erase of a run: every component image that the passes of
// ulPassBits will write fits its partition (UPDATE_CheckFlashFit), a
// component of ulOwnPassBits (the bits that make a pass of their own, which
// fails without its image) is in the package, and the run installs at least
// one component when it asks for any.  Returns 0, or -1 after the report.
[[nodiscard]] int CheckComponentWrites(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulPassBits,
                                       uint32_t ulOwnPassBits);

}  // namespace upd
