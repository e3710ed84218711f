#pragma once
// Marks the copier library's exported API; everything else stays hidden inside it.
#define FANVOR_API __attribute__((visibility("default")))
