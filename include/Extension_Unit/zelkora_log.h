// SPDX-License-Identifier: LicenseRef-zelkora
// Diagnostic log of the maintenance side: the stream pLog, trace lines and debug values.
#ifndef ZELKORA_LOG_H
#define ZELKORA_LOG_H

#include <stdio.h>
#include "zelkora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

extern ZELKORA_API FILE* pLog;  // null: nothing is logged
ZELKORA_API void SetLog(FILE* p);

#ifdef __cplusplus
}

namespace zelkora {
// "\r\n %s(%d)-%s\r\n" with file, line and function.
ZELKORA_API void log_trace(const char* file, int line, const char* function);
// The debug value line: "\r\n[%s]=" joined with value_format, printed with name and value.
ZELKORA_API void log_value(const char* name, const char* value_format, ...);
// printf to the log when one is set.
ZELKORA_API void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace zelkora

#define ZK_TRACE() ::zelkora::log_trace(__FILE__, __LINE__, __func__)
#endif

#endif
