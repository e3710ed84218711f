#pragma once
// The runtime configuration of a process: one INI file plus environment overrides.
//
// Where it comes from:
//   - the file named by QUENDA_CONFIG, else "quenda.ini" beside the executable when that
//     exists, else built-in defaults (no file is not an error);
//   - then the environment: QUENDA_ROOT (root directory), QUENDA_EMB (folder of the
//     embedded-file archive), QUENDA_DISPLAY (display backend) replace the file's values.
//
// File layout:
//   [runtime]
//   root = /srv/quenda        ; the runtime root: "/logs/x" is <root>/logs/x
//                             ; (default: "root" beside the executable)
//   emb = /opt/quenda/emb     ; the embedded-file archive (default: "emb" beside the executable)
//   display = x11             ; display backend name, read by the window toolkit
//   [sysinfo]
//   11 = 0x3                  ; system-information word = value (decimal or 0x hex)
//   [syscommand]
//   5 = 1                     ; answer of a system command
//   [blockdev]                ; one section per block device published from a host file
//   name = IDE0
//   path = disks/ide0.img     ; relative paths are taken from the file's folder
//   sectorSize = 512          ; 512 or 4096
//   ide = 1                   ; answers the IDENTIFY read at LBA all ones
//   readOnly = 0
//   direct = 0                ; try O_DIRECT (falls back to buffered I/O)
//   controller = ... channel = ... device = ... unit = ...
//   model = ... serial = ... vendor = ... revision = ...
//   unreadable = 1000-1015, 2048  ; sectors that answer read errors (a faulty drive)
//   latencyMs = 2             ; time every transfer request takes (a slow drive)
//   [hw]                      ; the hardware the driver programs reach (runtime/hw)
//   backend = linux           ; "model" (device models, the default) or "linux"
//   dmaBase = 0x1C000000      ; linux: the physical window reserved at boot for DMA
//   dmaSize = 0x400000
// Relative root and emb paths are also taken from the file's folder. A [blockdev] section
// without name or path, with another sector size or with an unreadable list that is not
// "first[-last]" numbers separated by commas, is skipped with a line on the debug
// output; so is a sysinfo line that is not a number.
//
// The configuration is loaded once per process, on first use, and its system-information
// words and command answers are handed to Sys then. Tests substitute their own with
// install(). Host block devices (/dev/...) are published only when a [blockdev] section
// names them: this list is the only source.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/Object.h"

// One block device to publish from a host file or host block device.
struct BlockDevEntry {
    std::string name;
    std::string path;  // absolute host path
    u32 sectorSize = 512;
    bool ide = false;
    bool readOnly = false;
    bool direct = false;
    std::string controllerText, channelText, deviceText, unitText;
    std::string model, serial, vendor, revision;
    // Sectors that fail to read: (first, count) ranges.
    std::vector<std::pair<u64, u64>> unreadable;
    u32 latencyMs = 0;
};

// The hardware backend of the driver programs.
struct HwConfig {
    std::string backend = "model";
    u64 dmaBase = 0;
    u64 dmaSize = 0;
};

class QRT_API RuntimeConfig : public virtual Object {
public:
    // Environment lookup (getenv's contract: null when unset).
    using EnvLookup = std::function<const char*(const char*)>;

    // The process's configuration: loaded on the first call (thread-safe), or the one
    // last installed. Never null.
    static Ref<RuntimeConfig> current();
    // Replaces the process's configuration and hands its system words to Sys.
    static void install(Ref<RuntimeConfig> config);

    // Reads the configuration as current() does on first use, without installing it.
    static Ref<RuntimeConfig> load(const EnvLookup& env);
    // Builds a configuration from INI text; relative paths are taken from baseDir.
    // Never null.
    static Ref<RuntimeConfig> fromText(std::string_view iniText, const std::string& baseDir,
                                       const EnvLookup& env);

    // Host directory of the runtime root (absolute, no trailing '/').
    const std::string& root() const noexcept { return root_; }
    // Host directory of the embedded-file archive.
    const std::string& embDir() const noexcept { return embDir_; }
    // Display backend name; empty when none was configured.
    const std::string& display() const noexcept { return display_; }
    // System-information words and command answers, in file order.
    const std::vector<std::pair<u32, u64>>& sysInfo() const noexcept { return sysInfo_; }
    const std::vector<std::pair<u32, u64>>& sysCommands() const noexcept { return sysCommands_; }
    // Block devices to publish from host files, in file order.
    const std::vector<BlockDevEntry>& blockDevices() const noexcept { return blockDevices_; }
    const HwConfig& hw() const noexcept { return hw_; }

    // Folder of the running executable (absolute; "." when it cannot be found).
    static std::string executableDir();

private:
    RuntimeConfig() = default;
    std::string root_, embDir_, display_;
    std::vector<std::pair<u32, u64>> sysInfo_, sysCommands_;
    std::vector<BlockDevEntry> blockDevices_;
    HwConfig hw_;
};
