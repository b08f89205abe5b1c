#pragma once
// The update request parsed from the command line, and its image-type flags.

#include <cstdint>

// Image-type flags of UpdateType.
constexpr uint16_t UPDATE_TYPE_KERNEL = 0x0001;
constexpr uint16_t UPDATE_TYPE_PROGRAM = 0x0002;
constexpr uint16_t UPDATE_TYPE_UBOOT = 0x0004;
constexpr uint16_t UPDATE_TYPE_CONFIG = 0x0008;
constexpr uint16_t UPDATE_TYPE_BOOTLOGO = 0x0010;
constexpr uint16_t UPDATE_TYPE_ACTIVEX = 0x0020;
constexpr uint16_t UPDATE_TYPE_HANDOVER = 0x0040;
constexpr uint16_t UPDATE_TYPE_OEM = 0x0080;
constexpr uint16_t UPDATE_TYPE_SLAVE_UBOOT = 0x0100;
constexpr uint16_t UPDATE_TYPE_SLAVE_KERNEL = 0x0200;
constexpr uint16_t UPDATE_TYPE_SLAVE_PROGRAM = 0x0400;
constexpr uint16_t UPDATE_TYPE_TVCONFIG = 0x0800;
constexpr uint16_t UPDATE_TYPE_ALL = 0x00A3;

// InfoType values.
constexpr uint16_t UPDATE_INFO_INNER = 0;
constexpr uint16_t UPDATE_INFO_VERSION = 20;
constexpr uint16_t UPDATE_INFO_USAGE = 30;

// TransType values.
constexpr uint16_t UPDATE_TRANS_TFTP = 0;
constexpr uint16_t UPDATE_TRANS_FTP = 1;
constexpr uint16_t UPDATE_TRANS_WEB = 2;
constexpr uint16_t UPDATE_TRANS_LOCAL = 3;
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
// updater; cleared by the entry.
extern char szUpdatePara[UPDATE_PARA_LEN];
