#pragma once
// Which build of the disk model this is.
//
// The same sources are compiled twice: into the main program and, with DISK_ENGINE_BUILD
// set, into the engine library. Both copies live in one process, so every class whose
// layout or behaviour differs between the builds sits in an inline namespace of its own:
// code still names it `Disk`, but the two builds' symbols and type identities never meet
// (a dynamic cast in one build can never accept an object of the other build).
#ifndef DISK_ENGINE_BUILD
#define DISK_ENGINE_BUILD 0
#endif

#if DISK_ENGINE_BUILD
#define DISK_NS_BEGIN inline namespace engine_build {
#else
#define DISK_NS_BEGIN inline namespace app_build {
#endif
#define DISK_NS_END }

inline constexpr bool kDiskEngineBuild = DISK_ENGINE_BUILD != 0;
