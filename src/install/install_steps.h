#pragma once
// The parts of one installation pass, shared by the files of the sequence
// (not for other rooms).

#include <cstdint>

#include "flash/flash_layout.h"
#include "install/update_install.h"

namespace upd {

// What a step of a pass leaves.  It ends the pass with its result, or lets
// the pass go on, setting the pass result (a failure the installation goes
// on after, or the last write's result) or leaving it as it was.
struct [[nodiscard]] StepResult {
    enum class Then : uint8_t { kGoOn, kGoOnWith, kEnd };
    Then eThen;
    int iResult;  // for kGoOnWith and kEnd
};

constexpr StepResult GoOn() {
    return {StepResult::Then::kGoOn, 0};
}
constexpr StepResult GoOnWith(int iResult) {
    return {StepResult::Then::kGoOnWith, iResult};
}
constexpr StepResult End(int iResult) {
    return {StepResult::Then::kEnd, iResult};
}

// The result of a pass as its steps leave it: that of the last step that set
// one, 0 when none did.
class PassResult {
  public:
    // Takes a step's result; true when the step ended the pass.
    [[nodiscard]] bool Ends(StepResult stStep) {
        if (stStep.eThen != StepResult::Then::kGoOn) iResult_ = stStep.iResult;
        return stStep.eThen == StepResult::Then::kEnd;
    }
    [[nodiscard]] int Get() const { return iResult_; }

  private:
    int iResult_ = 0;
};

// The position of the program's entry, from which the carried updater and
// the customisation archive are found (UPDATE_PKG_*_AFTER_PROGRAM).
[[nodiscard]] uint32_t ProgramIndex();

// The entry at ulIndex of the pass's table; an empty entry (length 0,
// absent) where the table has no such position.
[[nodiscard]] UPDATE_FILE_STRUCT_S EntryAt(const UPDATE_LOAD_INFO_S* pstLoadInfo, uint32_t ulIndex);

// The entry of the updater the package carries (length 0: none).
[[nodiscard]] UPDATE_FILE_STRUCT_S CarriedUpdater(const UPDATE_LOAD_INFO_S* pstLoadInfo);

// Hands the pass over to the package's own updater when the plan says so,
// which then ends the pass with the relaunch's result; else the pass goes
// on by itself.
[[nodiscard]] StepResult HandOver(const UPDATE_LOAD_INFO_S* pstLoadInfo,
                                  UPDATE_LINK_INFO_S* pstLinkInfo);

// Gives the linked package the name szBinName back.  When szBinName is still
// there as the same file (the carried updater kept it), rename would leave
// both names: the link name is removed instead.  0, or -1 with errno set
// after the failure is logged twice and printed once.
[[nodiscard]] int RestoreBinName(const UPDATE_LINK_INFO_S* pstLinkInfo);

// The customisation step: the boot logo and the OEM archive.  A failed
// unpack or logo write ends the pass; a failed LoadCustom sets the pass
// result and the pass goes on.
[[nodiscard]] StepResult ApplyCustomisation(const UPDATE_LOAD_INFO_S* pstLoadInfo);

// The component writes of the pass in their order, with the progress values.
// A write that fails where the order says so ends the pass; otherwise the
// pass goes on with the last write's result, or as it was without a write.
[[nodiscard]] StepResult WriteComponents(const UPDATE_LOAD_INFO_S* pstLoadInfo);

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
