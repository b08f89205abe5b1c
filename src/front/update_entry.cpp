#include "update_entry.h"

int UPDATE_Main(int, char*[]) { return -1; }
