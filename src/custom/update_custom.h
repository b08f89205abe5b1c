#pragma once
// Device customisation carried across an update: the language settings and
// the OEM customisation archive.

// Carries the device's language settings over to the new firmware.  Returns
// 0 or -1; the installation does not act on the result.
int UPDATE_LoadLanguageCfg();

// Extracts the customisation archive pszZip and applies its parts.  Returns
// 0, or a failure result.
[[nodiscard]] int UPDATE_LoadCustom(const char* pszZip);
