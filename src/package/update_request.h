#pragma once
// The update request parsed from the command line.

#include <cstdint>

#include "package/image_types.h"

// InfoType values.
constexpr uint16_t UPDATE_INFO_INNER = 0;
constexpr uint16_t UPDATE_INFO_VERSION = 20;
constexpr uint16_t UPDATE_INFO_USAGE = 30;

// TransType values.
constexpr uint16_t UPDATE_TRANS_TFTP = 0;
constexpr uint16_t UPDATE_TRANS_FTP = 1;
constexpr uint16_t UPDATE_TRANS_WEB = 2;
constexpr uint16_t UPDATE_TRANS_LOCAL = 3;
constexpr uint16_t UPDATE_TRANS_TFTP_ALIAS = 4;  // never parsed; read like TFTP
constexpr uint16_t UPDATE_TRANS_MYCLOUD = 5;

constexpr int UPDATE_PARA_LEN = 512;  // size of szUpdatePara

struct UPDATE_PARA_S {
    uint16_t UpdateType;
    uint16_t InfoType;
    uint16_t TransType;
    uint16_t ForceFlag;
    uint16_t RebootFlag;
    uint16_t DebugFlag;
    uint16_t PathFlag;
    uint16_t CheckFlag;
    uint16_t FixFlag;
    uint16_t FixMapType;
    char remote[32];
    char user[32];
    char password[32];
    char path[512];
    char url[256];
};

// Process-wide text of unrecognised command words, handed to a relaunched
// updater; cleared by upd::ResetPackageState at every start.  Each word is in its shell form (bare
// when the shell interprets none of its characters, else quoted) and followed by one blank, e.g.
// "-web ';touch /x' 'a b' ": a shell command that inserts the text as it is hands every word on
// unchanged.
extern char szUpdatePara[UPDATE_PARA_LEN];
