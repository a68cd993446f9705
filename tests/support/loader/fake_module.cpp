// A module for the loader's tests, built once per variant: FAKE_GOOD is a
// sound module with two servers; each other FAKE_ variant has one fault.
// Every entry the host calls is written to fakeJournal, which the test reads.
#include <cstring>

#include "tavo.h"

extern "C" __attribute__((visibility("default"))) char fakeJournal[512];
char fakeJournal[512];

static void note(const char *text) {
    std::strncat(fakeJournal, text, sizeof fakeJournal - std::strlen(fakeJournal) - 1);
}

static int moduleDataToken;

[[maybe_unused]] static void *fakeStartup(void) {
    note("startup;");
    return &moduleDataToken;
}

static void fakeShutdown(void *moduleData) {
    note(moduleData == &moduleDataToken ? "shutdown(startup data);" : "shutdown(other);");
}

[[maybe_unused]] static int32_t fakeActivate(int32_t, GlobalFunc *global, void *, void *) {
    note("activate;");
    return global && global(TAVO_ITEM_INFO, 0) ? TAVO_RESULT_DONE : TAVO_RESULT_MISSING;
}

#if defined(FAKE_NO_END_ENTRY)
// Far more entries than any module has, none of them the end entry.
#define SERVER                                                                                               \
    { TAVO_CLASS_GENERIC, "Fake", fakeActivate, 0 }
#define SERVER8 SERVER, SERVER, SERVER, SERVER, SERVER, SERVER, SERVER, SERVER
static const ServerRecord servers[] = {SERVER8, SERVER8, SERVER8, SERVER8, SERVER8,
                                       SERVER8, SERVER8, SERVER8, SERVER8, SERVER8};
#elif defined(FAKE_NULL_ACTIVATE)
static const ServerRecord servers[] = {
    {TAVO_CLASS_GENERIC, "Fake", fakeActivate, 0}, {TAVO_CLASS_GENERIC, "Broken", 0, 0}, {0, 0, 0, 0}};
#elif defined(FAKE_NO_SERVERS)
static const ServerRecord servers[] = {{0, 0, 0, 0}};
#else
static const ServerRecord servers[] = {
    {"OtherClass", "Fake", fakeActivate, 0}, {TAVO_CLASS_GENERIC, "Fake", fakeActivate, 0}, {0, 0, 0, 0}};
#endif

#if defined(FAKE_BAD_SYNC)
#define SYNC 0x04121995u
#else
#define SYNC TAVO_MODULE_SYNC
#endif
#if defined(FAKE_BAD_VERSION)
#define VERSION 2u
#else
#define VERSION TAVO_MODULE_VERSION
#endif
#if defined(FAKE_BAD_MACHINE)
#define MACHINE 0x8664u
#else
#define MACHINE TAVO_MACHINE_TYPE
#endif
#if defined(FAKE_NULL_STARTUP)
#define STARTUP 0
#else
#define STARTUP fakeStartup
#endif

#if defined(FAKE_NO_DESCRIPTOR)
#define DESCRIPTOR_NAME _mod_descriptor
#else
#define DESCRIPTOR_NAME _mod_descrip
#endif

extern "C" TAVO_MODULE_EXPORT const ModuleDescriptor DESCRIPTOR_NAME = {
    SYNC, VERSION, MACHINE, 0, STARTUP, fakeShutdown, servers,
};
