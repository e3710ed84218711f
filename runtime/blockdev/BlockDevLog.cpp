#include "runtime/blockdev/BlockDevLog.h"

#include <cstdio>
#include <cstring>
#include <string>

void blockDevLog(std::string_view label, std::string_view value) {
    std::string line;
    line.append(label).append(" = ").append(value).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void blockDevLogErrno(std::string_view label, std::string_view value, int err) {
    char buf[128];
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string v(value);
    v.append(" (").append(text).append(")");
    blockDevLog(label, v);
}
