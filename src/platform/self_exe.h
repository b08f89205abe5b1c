#pragma once
// The path of the running executable.

#include <cstddef>

// Reads the target of "/proc/self/exe" into pszPath (ulSize bytes; a target
// must leave room for the terminator).  Returns 0, or -1 after reporting
// "read update link failed, error: %s\n".
[[nodiscard]] int UPDATE_ReadSelfExe(char* pszPath, size_t ulSize);
