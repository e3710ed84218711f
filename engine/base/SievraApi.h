#pragma once
// engine/base is the floor of the engine library: what the engine and the file systems
// both use (the logger and its log file, the API mark, I/O buffers, window devices,
// threads that run once, dates). It uses runtime/ only.
//
// Marks the engine library's exported API; everything else stays hidden inside it.
#define SIEVRA_API __attribute__((visibility("default")))
