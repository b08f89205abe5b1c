#pragma once
// Device customisation carried across an update: the manufacturing
// identity, the OEM customisation archive and the language settings.
// Every message here is a log record, except where a function says it
// reports.

#include <cstdint>

// Loads the manufacturing information file pszPath with "loadtools %s
// ManuInfo", after UPDATE_AdaptManuInfo has put the device's own identity
// lines into a copy.  0 when the file does not exist or was loaded; -1 when
// the copy failed; else the load command's result.
[[nodiscard]] int UPDATE_LoadManuInfo(const char* pszPath);

// Copies pszSrc to pszDst line by line, each identity line replaced by the
// device's entry from "/proc/env".  Reports its failures; 0 or -1.
[[nodiscard]] int UPDATE_AdaptManuInfo(const char* pszSrc, const char* pszDst);

// Extracts the customisation archive pszZip into "/tmp" and applies what its
// directory "oem" holds: manufacturing information, configuration
// information, boot logo, resources.  Entries that would land outside
// "/tmp/oem" are left in the archive.  Returns 0, or the extraction's
// failure; a part that fails is logged and the next one goes on.
[[nodiscard]] int UPDATE_LoadCustom(const char* pszZip);

// "loadtools %s CfgInfo": 0 when pszPath does not exist, else the command's
// result.
[[nodiscard]] int UPDATE_LoadCfgInfo(const char* pszPath);

// The boot logo pszName of "/tmp/oem", moved to "/tmp" and stored with
// "flash_tool w": 0 when it does not exist, else the command's result.
[[nodiscard]] int UPDATE_LoadLogoFile(const char* pszName);

// The resource archive pszName of "/tmp/oem", packed into
// "/tmp/res_compress.tar.gz" and stored with "flash_tool w": 0 when it does
// not exist, else the command's result.
[[nodiscard]] int UPDATE_LoadResFile(const char* pszName);

// Carries the languages of "/var/devcap/devcap.xml" over as configuration
// information.  Every outcome is reported; the installation goes on either
// way.
void UPDATE_LoadLanguageCfg();

// Reads the supported languages (four mask words) and the default language
// from "/var/devcap/devcap.xml".  0 with both outputs filled, or -1 after
// a report, the outputs untouched.
[[nodiscard]] int UPDATE_GetXmlLanguage(uint32_t aulMask[4], uint8_t* pucDefault);

// The code of language ucId ("EN"); "" for an id the table has no code for.
[[nodiscard]] const char* UPDATE_GetLanguageCode(uint8_t ucId);

namespace upd {

// The custom room's part of the run state is what the last customisation
// of this run left undone, for the run's closing report: cleared here.
void ResetCustomState();
// Copies the undone parts ("" when all were applied or none was tried) into
// pszWhat of iSize bytes; false when nothing was left undone.
[[nodiscard]] bool CustomNotApplied(char* pszWhat, int iSize);

}  // namespace upd
