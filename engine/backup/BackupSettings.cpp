/*
 * Creates the settings record and its time-based default name; two records made within one
 * millisecond can share a name.
 */
#include "engine/backup/BackupSettings.h"

#include <string>

#include "runtime/core/Sys.h"

[[nodiscard]] Ref<String> defaultImageName() {
    const std::string text = "Vantora Backup " + std::to_string(Sys::info(0));
    return String::create(text);
}

Ref<BackupSettings> BackupSettings::create() { return Ref<BackupSettings>(new BackupSettings); }
