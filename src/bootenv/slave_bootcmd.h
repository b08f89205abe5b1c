#pragma once
// The slave processor's boot command "slave_bootcmd": a value of four or five
// boot loader commands that load the slave's images and boot them, split the
// way the boot loader's own command runner splits it, and rebuilt for another
// slave memory map.

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t SLAVE_BOOTCMD_LEN = 1024;  // value, command slot and new value, with the NUL
constexpr size_t SLAVE_BOOTCMD_MAX_ARGS = 32;
constexpr size_t SLAVE_BOOTCMD_MAX_CMDS = 5;

struct IMG_SLAVE_MEM_INFO_S {
    uint8_t ucMemMapType;
    uint32_t ulLoadAddr1;  // in the order in which "bootm" takes them
    uint32_t ulLoadAddr2;
    uint32_t ulLoadAddr3;
};

// Splits pszText in place at the semicolons that end a command: not inside
// single quotes, not after a backslash, not a command's first character.  A
// final semicolon adds no empty command.  Returns the number of commands,
// of which the first apszCmds.size() are recorded there; 0 for an empty text
// or one of SLAVE_BOOTCMD_LEN characters or more, which stays as it was.
[[nodiscard]] int update_nvram_SplitCmds(char* pszText, std::span<char*> apszCmds);

// Splits pszCmd in place into words at blanks (space and tab).  Returns the
// number of words, at most SLAVE_BOOTCMD_MAX_ARGS; a 32nd word followed by a
// blank is reported as too many and ends the split.
[[nodiscard]] int update_nvram_ParseLine(char* pszCmd,
                                         std::span<char*, SLAVE_BOOTCMD_MAX_ARGS> apszWords);

// Reads the two or three hexadecimal load addresses of a "bootm" command,
// splitting pszCmd in place; the third is 0 when there are two.  Returns 0,
// or -1 when the command has not 3 or 4 words (outputs then unchanged).
[[nodiscard]] int update_nvram_ParseBootm(char* pszCmd, uint32_t* pulAddr1, uint32_t* pulAddr2,
                                          uint32_t* pulAddr3);

// "sf read" of ulAddr over the old command's own address, with its
// semicolon, into pszOut of uSize bytes.  Where the old address ends as the
// new prefix "sf read ADDR" does (or only blanks lie between), the prefix
// overwrites as many characters as it has, leaving the old blank: two
// follow the address.  Elsewhere only the address word (the third) is
// replaced, so no other word is cut.  A command too short to hold an
// address becomes the prefix alone; a longer one that is not "sf", "read"
// and an address word is refused (kNoAddress, pszOut empty).  kTooLong: it
// did not fit (pszOut then holds a cut, terminated text).
enum class SfReadBuild { kBuilt, kTooLong, kNoAddress };
[[nodiscard]] SfReadBuild update_nvram_BuildSfRead(const char* pszOld, uint32_t ulAddr,
                                                   char* pszOut, size_t uSize);

// The final "bootm" for iCount commands: three addresses for five commands,
// else two.  Returns false when it did not fit in uSize bytes.
[[nodiscard]] bool update_nvram_BuildBootm(int iCount, uint32_t ulAddr1, uint32_t ulAddr2,
                                           uint32_t ulAddr3, char* pszOut, size_t uSize);

// The memory map of kind ucKind, or nullptr.
[[nodiscard]] const IMG_SLAVE_MEM_INFO_S* update_nvram_GetImgSlaveMemInfo(uint8_t ucKind);

// Decides whether pszValue (split in place) boots the slave from the memory
// map of ucKind and, when it does not, builds the corrected value into
// pszOut (SLAVE_BOOTCMD_LEN bytes) and sets *pbChanged to 1.  Returns 0, or
// -1 (reported) for a value it cannot decode, an unknown kind, or a new
// value that would not fit; *pbChanged is then 0 and pszOut untouched.
[[nodiscard]] int update_nvram_ProcSlaveBootCmd(char* pszValue, char* pszOut, int* pbChanged,
                                                uint8_t ucKind);

// Reads "slave_bootcmd" through the NVRAM driver and writes it back once,
// corrected, when it does not match the memory map of ucKind.  Returns 0
// when it was right or has been corrected, else the failing step's result.
[[nodiscard]] int update_nvram_FixupSlaveCmdEnv4Hi3536(uint8_t ucKind);
