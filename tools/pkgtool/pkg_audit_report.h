#pragma once
// Printing an audit: one line per component, or one JSON object.

#include <cstdio>
#include <string>

#include "pkg_audit.h"

namespace pkgtool {

void AuditText(FILE* out, const AuditReport& report);
void AuditJson(FILE* out, const std::string& package, const std::string& state,
               const AuditReport& report);

}  // namespace pkgtool
