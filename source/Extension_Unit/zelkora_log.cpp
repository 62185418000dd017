// The diagnostic log stream and its line formats.
#include "Extension_Unit/zelkora_log.h"

#include <cstdarg>

FILE* pLog = nullptr;

void SetLog(FILE* p) { pLog = p; }

namespace zelkora {

void log_trace(const char* file, int line, const char* function) {
    if (pLog == nullptr) return;
    fprintf(pLog, "\r\n %s(%d)-%s\r\n", file, line, function);
}

// A debug value line: the name in brackets, "=", then the value in its own format
// (always a literal of this library, never outside text).
void log_value(const char* name, const char* value_format, ...) {
    if (pLog == nullptr) return;
    fprintf(pLog, "\r\n[%s]=", name);
    va_list args;
    va_start(args, value_format);
    vfprintf(pLog, value_format, args);
    va_end(args);
}

void log_printf(const char* format, ...) {
    if (pLog == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(pLog, format, args);
    va_end(args);
}

}  // namespace zelkora
