#pragma once
// Whether a process runs: it exists and is not an ended program that nobody has reaped
// yet (programs started by name are nobody's children here, so they may linger so).
bool processRunning(long pid);
