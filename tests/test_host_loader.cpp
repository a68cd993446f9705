// The module loader: descriptor checks, server lookup, call order, and the
// built plisk2.p's export table read from its ELF file.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include "base/base.h"
#include "loader/loader.h"
#include "services/services.h"
#include "support/host/host_fixture.h"

using namespace tavo;

namespace {

// The variant is the stem of the file's name, so "good" becomes good.p in FAKE_MODULE_DIR.
std::string fakeModule(const std::string &variant) {
    return std::string(FAKE_MODULE_DIR) + "/" + variant + ".p";
}

// Tries the constructor alone: a HostError gives its text, and a module that loads gives
// "(loaded)" and is unloaded again on return. An exception of another type passes through and
// fails the test.
std::string loadError(const std::string &path) {
    try {
        LoadedModule module(path);
    } catch (const HostError &error) {
        return error.what();
    }
    return "(loaded)";
}

// The fake module's journal of calls, read through a handle of our own that
// keeps the library loaded after LoadedModule has closed its handle.
struct Journal {
    void *handle;
    // RTLD_NOLOAD never loads the file. It gives a handle, and one more reference, only when the
    // library is already in the process, so a LoadedModule of the same path must exist first.
    // Otherwise the handle is null, which the test asserts against before it calls text() or
    // clear().
    explicit Journal(const std::string &path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
    ~Journal() {
        if (handle) dlclose(handle);
    }
    // The symbol is the character array itself, so its address is the text. The returned string is
    // a copy that later calls into the module do not change.
    std::string text() const { return static_cast<const char *>(dlsym(handle, "fakeJournal")); }
    void clear() const { static_cast<char *>(dlsym(handle, "fakeJournal"))[0] = '\0'; }
};

} // namespace

TEST(LoadedModule, RefusesAFaultyModuleNamingItAndTheMismatch) {
    struct Case {
        const char *variant;
        std::string expected;
    } cases[] = {
        {"bad_sync", "wrong sync value in the module descriptor: expected 0x04121994, found 0x04121995"},
        {"bad_version", "wrong module version: expected 3, found 2"},
        {"bad_machine", "wrong machine type: expected 0x300, found 0x8664"},
        {"no_descriptor", "not a module: it does not export \"_mod_descrip\""},
        {"no_end_entry", "the server list has no end entry within 64 entries"},
        {"null_activate", "server entry 1 (\"Broken\") has no activation function"},
        {"null_startup", "the module descriptor has no start-up function"},
    };
    for (const Case &c : cases) {
        std::string path = fakeModule(c.variant);
        // The whole message is compared, path included, so a change to the loader's wording has to
        // be repeated in the table above.
        EXPECT_EQ(loadError(path), path + ": " + c.expected) << c.variant;
    }
}

TEST(LoadedModule, RefusesAFileThatIsNoLibrary) {
    tavo::testing::TempDir dir;
    tavo::testing::writeFile(dir.file("text.p"), std::string("not a library"));
    // rfind with position 0 asks whether the message starts with the text. What follows the prefix
    // is left open here, while the pipe and folder cases below compare the full message.
    EXPECT_EQ(loadError(dir.file("text.p")).rfind(dir.file("text.p") + ": cannot load the module: ", 0), 0u);
    EXPECT_EQ(loadError(dir.file("none.p")).rfind(dir.file("none.p") + ": cannot load the module: ", 0), 0u);
    // A bare name is a file in the current folder, not a search of the
    // library path.
    EXPECT_NE(loadError("libm.so.6"), "(loaded)");
    // A named pipe would make the load wait for ever.
    ASSERT_EQ(::mkfifo(dir.file("pipe.p").c_str(), 0644), 0);
    EXPECT_EQ(loadError(dir.file("pipe.p")),
              dir.file("pipe.p") + ": cannot load the module: it is not a regular file");
    EXPECT_EQ(loadError(dir.path()), dir.path() + ": cannot load the module: it is a folder");
}

TEST(LoadedModule, FindsAServerByClassAndNameAndListsThemWhenNotFound) {
    LoadedModule module(fakeModule("good"));
    // The good module lists OtherClass "Fake" as well, as the message below shows. A lookup by
    // name alone could return that one, hence the check of className.
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, "Fake");
    EXPECT_STREQ(server.className, "LayoutGeneric");
    EXPECT_STREQ(server.name, "Fake");
    try {
        module.findServer(TAVO_CLASS_GENERIC, "Plisk");
        ADD_FAILURE() << "found a server that is not there";
    } catch (const HostError &error) {
        EXPECT_EQ(std::string(error.what()),
                  fakeModule("good") + ": no server of class LayoutGeneric named \"Plisk\"; the module has "
                                       "OtherClass \"Fake\", LayoutGeneric \"Fake\"");
    }
    // A module with an empty server list still loads; the lookup is what fails, with a message of
    // its own.
    LoadedModule empty(fakeModule("no_servers"));
    try {
        empty.findServer(TAVO_CLASS_GENERIC, "Fake");
        ADD_FAILURE() << "found a server in an empty list";
    } catch (const HostError &error) {
        EXPECT_NE(std::string(error.what()).find("the module has no servers"), std::string::npos)
            << error.what();
    }
}

TEST(LoadedModule, KeepsTheCallOrderAndShutsDownBeforeUnloading) {
    tavo::testing::ScopedHost host;
    std::string path = fakeModule("good");
    {
        LoadedModule module(path);
        // Made after the module, since RTLD_NOLOAD needs the library to be there already, and
        // destroyed before it, since locals go in reverse order.
        Journal journal(path);
        ASSERT_NE(journal.handle, nullptr);
        journal.clear();
        module.startup();
        module.startup(); // once only
        const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, "Fake");
        EXPECT_EQ(server.activate(0, globalLookup, nullptr, nullptr), TAVO_RESULT_DONE);
        module.shutdown();
        module.shutdown();
        // One entry each for start-up and shutdown, although both were called twice, with the
        // activation between them.
        EXPECT_EQ(journal.text(), "startup;activate;shutdown(startup data);");

        // The destructor shuts a started module down before it unloads it.
        journal.clear();
        {
            // Opening the same path again gives the library instance already in the process, so
            // the calls of this second LoadedModule land in the journal read above.
            LoadedModule again(path);
            again.startup();
        }
        EXPECT_EQ(journal.text(), "startup;shutdown(startup data);");

        // A module never started is never shut down.
        journal.clear();
        { LoadedModule unused(path); }
        EXPECT_EQ(journal.text(), "");
    }
}

TEST(PluginFile, LoadsAndOffersThePliskServer) {
    LoadedModule module(PLISK_MODULE_PATH);
    EXPECT_EQ(module.descriptor().syncValue, TAVO_MODULE_SYNC);
    const ServerRecord &server = module.findServer(TAVO_CLASS_GENERIC, "Plisk");
    EXPECT_NE(server.activate, nullptr);
    // Start-up is called here through the descriptor and not through module.startup(), so the
    // module does not count as started and its destructor runs no shutdown. The returned pointer
    // is the bare value 4 and must never be dereferenced.
    EXPECT_EQ(module.descriptor().startup(), reinterpret_cast<void *>(4));
}

namespace {

// The two vectors run in step: defined[i] is the name of symbols[i]. The soname stays empty when
// the library has no DT_SONAME entry.
struct DynamicExports {
    std::vector<std::string> defined; // names of defined dynamic symbols
    std::vector<Elf64_Sym> symbols;   // the same symbols
    std::string soname;
};

// Reads the dynamic symbol table and DT_SONAME of a 64-bit little-endian ELF
// shared library from its section headers.
DynamicExports readExports(const std::vector<uint8_t> &file) {
    DynamicExports out;
    // Bounds check for every read. The offset is tested first so that the subtraction cannot wrap:
    // in a file of 100 bytes, offset 90 and size 20 fail because 20 is more than the 10 bytes
    // left.
    auto at = [&](size_t offset, size_t size) {
        if (offset > file.size() || size > file.size() - offset)
            throw std::runtime_error("ELF read out of range");
        return file.data() + offset;
    };
    Elf64_Ehdr header;
    // Structures are copied out with memcpy because an offset in the byte vector need not have the
    // alignment they need.
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        std::memcpy(&sections[i], at(header.e_shoff + i * header.e_shentsize, sizeof(Elf64_Shdr)),
                    sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            // For a symbol table, sh_link is the index of the section with its names; at() throws
            // when there is no such section.
            const Elf64_Shdr &strings = sections.at(section.sh_link);
            const char *names = reinterpret_cast<const char *>(at(strings.sh_offset, strings.sh_size));
            // Entry 0 of an ELF symbol table is the reserved null symbol.
            for (size_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, at(section.sh_offset + i * sizeof symbol, sizeof symbol), sizeof symbol);
                // An undefined symbol is an import from another library, not an export.
                if (symbol.st_shndx == SHN_UNDEF) continue;
                out.defined.push_back(names + symbol.st_name);
                out.symbols.push_back(symbol);
            }
        }
        if (section.sh_type == SHT_DYNAMIC) {
            const Elf64_Shdr &strings = sections.at(section.sh_link);
            const char *names = reinterpret_cast<const char *>(at(strings.sh_offset, strings.sh_size));
            for (size_t i = 0; i < section.sh_size / sizeof(Elf64_Dyn); ++i) {
                Elf64_Dyn entry;
                std::memcpy(&entry, at(section.sh_offset + i * sizeof entry, sizeof entry), sizeof entry);
                if (entry.d_tag == DT_SONAME) out.soname = names + entry.d_un.d_val;
            }
        }
    }
    return out;
}

} // namespace

TEST(PluginFile, ExportsOnlyTheDescriptorAndNamesItselfPlisk2) {
    DynamicExports exports = readExports(tavo::testing::readFile(PLISK_MODULE_PATH));
    // Fatal on a mismatch, because symbols[0] is read next and has to be the descriptor.
    ASSERT_EQ(exports.defined, std::vector<std::string>{"_mod_descrip"});
    const Elf64_Sym &descriptor = exports.symbols[0];
    EXPECT_EQ(ELF64_ST_TYPE(descriptor.st_info), STT_OBJECT);
    EXPECT_EQ(ELF64_ST_BIND(descriptor.st_info), STB_GLOBAL);
    EXPECT_EQ(descriptor.st_size, 40u);
    EXPECT_EQ(exports.soname, "plisk2.p");
}
