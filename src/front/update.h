#pragma once
// Chief header of the updater: the request, the message operations, the
// command runners and the entry points that the rooms share.

#include "command_runner.h"
#include "text_util.h"
#include "update_log.h"
#include "update_request.h"
