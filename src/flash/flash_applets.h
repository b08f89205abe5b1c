#pragma once
// The flash applets carried by the updater executable, selected by the first
// argument.  Each returns 0 or ends the process with status 1 on an error.

int UPDATE_FlashcpMain(int argc, char* argv[]);
int UPDATE_FlashEraseallMain(int argc, char* argv[]);
