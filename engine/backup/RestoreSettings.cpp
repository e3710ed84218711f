/*
 * Creates a restore settings record carrying the defaults declared in the class.
 */
#include "engine/backup/RestoreSettings.h"

Ref<RestoreSettings> RestoreSettings::create() { return Ref<RestoreSettings>(new RestoreSettings); }
