// SPDX-License-Identifier: LicenseRef-zelkora
// The diagnostic log stream and its line formats.
#include "Extension_Unit/zelkora_log.h"

#include <cstdarg>

FILE* pLog = nullptr;

namespace {

// pLog may be set from one thread while others log: it is read and written atomically, and
// each line is written under the stream's lock so that lines of two threads do not mix.
FILE* log_stream() { return __atomic_load_n(&pLog, __ATOMIC_ACQUIRE); }

class Line {
public:
    explicit Line(FILE* stream) : stream_(stream) { flockfile(stream_); }
    ~Line() { funlockfile(stream_); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

private:
    FILE* stream_;
};

}  // namespace

void SetLog(FILE* p) { __atomic_store_n(&pLog, p, __ATOMIC_RELEASE); }

namespace zelkora {

void log_trace(const char* file, int line, const char* function) {
    FILE* stream = log_stream();
    if (stream == nullptr) return;
    Line whole(stream);
    fprintf(stream, "\r\n %s(%d)-%s\r\n", file, line, function);
}

// A debug value line: the name in brackets, "=", then the value in its own format
// (always a literal of this library, never outside text).
void log_value(const char* name, const char* value_format, ...) {
    FILE* stream = log_stream();
    if (stream == nullptr) return;
    Line whole(stream);
    fprintf(stream, "\r\n[%s]=", name);
    va_list args;
    va_start(args, value_format);
    vfprintf(stream, value_format, args);
    va_end(args);
}

void log_printf(const char* format, ...) {
    FILE* stream = log_stream();
    if (stream == nullptr) return;
    Line whole(stream);
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
}

}  // namespace zelkora
