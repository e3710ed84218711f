#pragma once
// Whether the program runs hosted on Windows (runtime information word 40 is not 0).
// Cheap; may be asked at any time from any thread.
bool isW32Host();
