#pragma once
// The parts of the customisation that its files share, and that the fuzz
// targets and tests reach directly (not for other rooms).

#include <mxml.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "custom/oem_archive.h"

namespace upd {

// The key of a manufacturing information line: leading colons skipped, then
// the text up to the next colon, or to the end (line end included) when
// there is none.  Empty for a line of colons only.
[[nodiscard]] std::string_view ManuLineKey(std::string_view line);

// The identity key whose device entry replaces this line: the position in
// the identity table (0 DEVICE_SERIAL_NUMBER, 1 MAC_ADDRESS, 2
// BOARD_SERIAL_NUMBER), or -1 for a line that passes unchanged.
[[nodiscard]] int ManuIdentityIndex(std::string_view line);

// The command that prints the device's entry for identity iIndex.
[[nodiscard]] const char* ManuIdentityCommand(int iIndex);

// The capability file's document under a node of its own, so that deleting
// that one node frees all Mini-XML made (nodes after the root element
// included).  nullptr when the text is no document; the caller deletes it.
[[nodiscard]] mxml_node_t* LoadXmlTree(FILE* pFile);
[[nodiscard]] mxml_node_t* LoadXmlTreeText(const char* pszText);

// Steps 5 to 9 of reading the capability file, on its loaded tree: the
// mask of "ACustomCfg" "SupportLanguage" and the id of "CurLanguage".
// 0 with the outputs filled, or -1 after its report.
[[nodiscard]] int ReadLanguageTree(mxml_node_t* pstTree, uint32_t aulMask[4], uint8_t* pucDefault);

// A part of the customisation that was not applied, for the run's report.
void CustomOutcomeNote(std::string_view part);

}  // namespace upd
