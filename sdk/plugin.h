/*
 * The module boundary: descriptor, server list, service lookup, result codes.
 *
 * Call order, as the host keeps it:
 *
 *   1. load      The host opens the module file and reads the data symbol
 *                "_mod_descrip" (TAVO_DESCRIPTOR_SYMBOL). It refuses the module
 *                unless syncValue, version and machineType equal the values
 *                below, and finds a server by class and name in the list.
 *   2. start-up  The host calls startup() once, before any activation. The
 *                value it returns is kept by the host as the module's data.
 *   3. activate  Each time the user runs the server, the host calls its
 *                activate function on its own thread with GlobalLookup as the
 *                second argument. Activations never overlap. Inside one:
 *                - services may be looked up and called at any time;
 *                - the panel callbacks (tree, custom popup, event handlers)
 *                  are called only while PanelServices.showPanel runs;
 *                - the polygon callback is called only while
 *                  MeshView.scanPolygons runs.
 *                Handles that the host gave out stay valid until the
 *                activation returns, unless a service says otherwise.
 *   4. shut-down The host calls shutdown() once, after the last activation.
 *   5. unload    The host closes the module file. Nothing of the module is
 *                called or read after that.
 *
 * Layout: little-endian, 64-bit pointers. The sizes and offsets are checked
 * below, since host and module read the same bytes.
 */
#ifndef TAVO_SDK_PLUGIN_H
#define TAVO_SDK_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "handles.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_DESCRIPTOR_SYMBOL "_mod_descrip"
#define TAVO_MODULE_SYNC       0x04121994u
#define TAVO_MODULE_VERSION    3u
#define TAVO_MACHINE_TYPE      0x300u

/* Marks the module's one exported symbol, the descriptor: default visibility
 * where everything else of the module is hidden. */
#define TAVO_MODULE_EXPORT __attribute__((visibility("default")))

#define TAVO_CLASS_GENERIC "LayoutGeneric" /* class of a command server */

/* Activation results. */
#define TAVO_RESULT_DONE    0 /* ran to its end, or the panel ended it */
#define TAVO_RESULT_MISSING 2 /* a service or something the work needs is missing */

/* Finds a service by identifier; null when the host has none. useMode is 0. */
typedef void *GlobalFunc(const char *serviceName, int useMode);

/* A server's activation. version: the host's interface version (modules may
 * ignore it); global: the service lookup; local and serverData: reserved,
 * null from this host. Returns a TAVO_RESULT_ code. */
typedef int32_t ActivateFunc(int32_t version, GlobalFunc *global, void *local, void *serverData);

/* One entry of the server list; the list ends with an entry of all zeros.
 * className, name, activate: required. reserved: null. */
typedef struct ServerRecord {
    const char *className;
    const char *name;
    ActivateFunc *activate;
    void *reserved;
} ServerRecord;

/* The module descriptor, exported as "_mod_descrip". startup, shutdown and
 * servers are required. */
typedef struct ModuleDescriptor {
    uint32_t syncValue;   /* TAVO_MODULE_SYNC */
    uint32_t version;     /* TAVO_MODULE_VERSION */
    uint32_t machineType; /* TAVO_MACHINE_TYPE */
    uint32_t reserved;    /* zero */
    void *(*startup)(void);
    void (*shutdown)(void *moduleData);
    const ServerRecord *servers;
} ModuleDescriptor;

/* The module's descriptor, defined by the module; the host reads it by name
 * (TAVO_DESCRIPTOR_SYMBOL) from the loaded file. */
TAVO_MODULE_EXPORT extern const ModuleDescriptor _mod_descrip;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ServerRecord) == 32, "ServerRecord is 32 bytes");
static_assert(offsetof(ServerRecord, className) == 0, "ServerRecord.className");
static_assert(offsetof(ServerRecord, name) == 8, "ServerRecord.name");
static_assert(offsetof(ServerRecord, activate) == 16, "ServerRecord.activate");
static_assert(offsetof(ServerRecord, reserved) == 24, "ServerRecord.reserved");
static_assert(sizeof(ModuleDescriptor) == 40, "ModuleDescriptor is 40 bytes");
static_assert(offsetof(ModuleDescriptor, syncValue) == 0, "ModuleDescriptor.syncValue");
static_assert(offsetof(ModuleDescriptor, version) == 4, "ModuleDescriptor.version");
static_assert(offsetof(ModuleDescriptor, machineType) == 8, "ModuleDescriptor.machineType");
static_assert(offsetof(ModuleDescriptor, reserved) == 12, "ModuleDescriptor.reserved");
static_assert(offsetof(ModuleDescriptor, startup) == 16, "ModuleDescriptor.startup");
static_assert(offsetof(ModuleDescriptor, shutdown) == 24, "ModuleDescriptor.shutdown");
static_assert(offsetof(ModuleDescriptor, servers) == 32, "ModuleDescriptor.servers");
#endif

#endif
