#pragma once
// Encoding a request back into command words for a relaunched updater.

#include <cstddef>
#include <cstdint>

#include "package/update_request.h"

// The encoders append words to the terminated text in pszBuf (ulBufSize
// bytes in all), each word with the blank the relaunched updater's command
// line has always had, in the shell form of szUpdatePara.  Each appends all
// of its words or, when they do not fit, nothing and returns -1; else 0.

// One FILE word and a blank ("uImage ") for exactly one known image-type
// value; any other value gives "all " unless bStrict is 1.
[[nodiscard]] int UPDATE_EncodeType(uint16_t usType, int bStrict, char* pszBuf, size_t ulBufSize);
// " -f" when usForce is 1, then " -r" when usReboot is 1, else " -w".
[[nodiscard]] int UPDATE_EncodeOptions(uint16_t usForce, uint16_t usReboot, char* pszBuf,
                                       size_t ulBufSize);
// The words that hand pstPara and the unrecognised words pszUpdatePara (in
// their shell form, see szUpdatePara) to another updater: the FILE word
// (strict), "-f ", "-w ", then pszUpdatePara as it is.
[[nodiscard]] int UPDATE_EncodePara(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara,
                                    char* pszBuf, size_t ulBufSize);
