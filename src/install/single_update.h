#pragma once
// The single-component update of a debug request: one raw image file for one
// component, fetched by TFTP or FTP or taken from a local directory, written
// with the single-file flash writer.  No package, version or board check.

#include <cstdint>

#include "package/update_request.h"

// Chooses the component from pstPara->UpdateType (the first of kernel,
// program, web files, boot loader, the slave images and configuration that
// is set), fetches its image unless the configuration flag is set, and writes
// it.  Returns 0 when the image was written, -1 when the request names no
// component the board has or the download failed, or the writer's failure
// result.  Every failure is reported.
[[nodiscard]] int UPDATE_LoadSingle(const UPDATE_PARA_S* pstPara);

// The size of the file at pszPath in bytes, or -1 when it cannot be examined
// or does not fit a signed 32-bit count.
[[nodiscard]] int32_t UPDATE_GetFileSize(const char* pszPath);
