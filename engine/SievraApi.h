#pragma once
// Marks the engine library's exported API; everything else stays hidden inside it.
#define SIEVRA_API __attribute__((visibility("default")))
