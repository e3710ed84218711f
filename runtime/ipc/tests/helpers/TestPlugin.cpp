// A plug-in library for the loader tests: one exported entry point.
extern "C" __attribute__((visibility("default"))) int createService(int value) { return value * 2 + 1; }
