/*
 * The module descriptor, the only symbol the module file exports, and the
 * server list it points to.
 */
#include "shell/shell.h"

/* The host keeps this value as the module's data and hands it back to
 * moduleShutdown; the module has no data of its own, so any non-null value
 * serves. */
void *moduleStartup(void) {
    return (void *)4;
}

void moduleShutdown(void *) {}

/* One server, then the end of the list: an entry of all zeros. */
static const ServerRecord serverList[] = {
    {TAVO_CLASS_GENERIC, PLISK_SERVER_NAME, activateServer, 0},
    {0, 0, 0, 0},
};

/* Declared in sdk/plugin.h. C linkage keeps the name unmangled;
 * TAVO_MODULE_EXPORT (everything else is hidden) and shell/exports.map make
 * it the file's one exported symbol. */
extern "C" TAVO_MODULE_EXPORT const ModuleDescriptor _mod_descrip = {
    TAVO_MODULE_SYNC, TAVO_MODULE_VERSION, TAVO_MACHINE_TYPE, 0, moduleStartup, moduleShutdown, serverList,
};
