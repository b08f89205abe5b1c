#include "command_runner.h"
