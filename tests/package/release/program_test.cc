// The release program needs no shared library and no dynamic loader of the
// guest's; it is stripped, with its debug information kept beside it in the
// build; and the archive carries the licences of everything it links in.
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "release.h"

namespace release {
namespace {

using screen::read_file;
using screen::split_lines;

// Runs in the build directory. A non-zero exit is recorded as a failure but does not stop the
// test, so callers still get the output to search.
std::string tool(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(run(argv, kBuildDir, &out), ExitStatus::code(0)) << argv[0] << ": " << out;
    return out;
}

// The libraries a program's dynamic section asks for (readelf -d).
std::vector<std::string> needed(const fs::path& program) {
    std::vector<std::string> out;
    for (const auto& line : lines_with(tool({system_program("readelf"), "-d", program.string()}), "(NEEDED)")) {
        // The library name stands between the brackets: "[libnewt.so.0.52]" gives
        // "libnewt.so.0.52". A line without an opening bracket is kept whole, so an entry in
        // another form still makes the list non-empty and fails the check that expects none.
        auto open = line.find('['), close = line.rfind(']');
        out.push_back(open != std::string::npos && close > open
                          ? line.substr(open + 1, close - open - 1)
                          : line);
    }
    return out;
}

// The sections of an ELF file by name: type and contents.
struct Section {
    uint32_t type = 0;
    // Stays empty for a section that takes no room in the file or whose range runs past its end.
    std::string data;
};
// Reads the section header table straight from the file's bytes. A file that is too short, is not
// 64-bit ELF or has a table reaching past its end gives an empty map, which callers must check
// for. Where two sections share a name, the later one wins.
std::map<std::string, Section> sections(const fs::path& file) {
    std::map<std::string, Section> out;
    std::string image = read_file(file.string());
    Elf64_Ehdr eh;
    if (image.size() < sizeof eh) return out;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > image.size())
        return out;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    // Also catches a file with no section headers, as any index is then out of range.
    if (eh.e_shstrndx >= sh.size()) return out;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    for (const auto& s : sh) {
        if (names.sh_offset + s.sh_name >= image.size()) continue;
        // A section's name is an offset into the names section, and the string ends at the first
        // NUL there.
        std::string name(image.c_str() + names.sh_offset + s.sh_name);
        Section section{s.sh_type, ""};
        // A NOBITS section such as .bss has a size but no bytes in the file, so its offset must
        // not be read from.
        if (s.sh_type != SHT_NOBITS && s.sh_offset + s.sh_size <= image.size())
            section.data = image.substr(s.sh_offset, s.sh_size);
        out[name] = section;
    }
    return out;
}

// The CRC that a debug link carries: CRC-32 as zlib computes it.
uint32_t crc32(const std::string& bytes) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit, lowest first. For i = 128, seven plain shifts bring c down to 1 and
        // the eighth makes it 0xedb88320, which is table[128].
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // The register starts as all ones and is inverted at the end, so empty input gives 0.
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

TEST(ReleaseProgram, FileCallsItStaticallyLinkedAndStripped) {
    std::string said = tool({system_program("file"), "-b", program().string()});
    // The wording depends on whether the static program is position-independent; either will do.
    EXPECT_TRUE(said.find("static-pie linked") != std::string::npos ||
                said.find("statically linked") != std::string::npos)
        << said;
    EXPECT_EQ(said.find("dynamically linked"), std::string::npos) << said;
    // The comma matters: ", not stripped" contains "stripped" but not ", stripped".
    EXPECT_NE(said.find(", stripped"), std::string::npos) << said;
    // The same words tell the development build's program apart.
    std::string development = tool({system_program("file"), "-b", PACKAGE_BUILD_DIR "/installer/setup"});
    EXPECT_NE(development.find("dynamically linked"), std::string::npos) << development;
}

TEST(ReleaseProgram, HasNoNeededEntryAndNoInterpreter) {
    EXPECT_EQ(needed(program()), std::vector<std::string>{});
    // An INTERP program header is what names the dynamic loader to the kernel.
    EXPECT_TRUE(lines_with(tool({system_program("readelf"), "-l", program().string()}), "INTERP").empty());
    // The development build's program, linked dynamically, has both: the
    // reading above sees them where they are.
    fs::path development = PACKAGE_BUILD_DIR "/installer/setup";
    auto libraries = needed(development);
    EXPECT_NE(std::find(libraries.begin(), libraries.end(), "libnewt.so.0.52"), libraries.end())
        << ::testing::PrintToString(libraries);
    EXPECT_FALSE(lines_with(tool({system_program("readelf"), "-l", development.string()}), "INTERP").empty());
}

// The program relocates itself at every start: packed, its relative
// relocations are a table of a kilobyte or so, where the plain form takes
// 24 bytes for each of several thousand.
TEST(ReleaseProgram, RelocatesItselfFromPackedRelocations) {
    auto program_sections = sections(program());
    ASSERT_FALSE(program_sections.empty()) << program() << " is no 64-bit ELF file";
    auto packed = program_sections.find(".relr.dyn");
    ASSERT_NE(packed, program_sections.end()) << program() << " has no packed relocations";
    EXPECT_FALSE(packed->second.data.empty());
    auto plain = program_sections.find(".rela.dyn");
    std::size_t plain_size = plain == program_sections.end() ? 0 : plain->second.data.size();
    EXPECT_LT(plain_size, 24u * 100) << program() << " keeps " << plain_size / 24
                                     << " plain relocations";
}

TEST(ReleaseProgram, StrippedWithADebugLinkToItsDebugInformation) {
    auto program_sections = sections(program());
    ASSERT_FALSE(program_sections.empty()) << program() << " is no 64-bit ELF file";
    for (const auto& [name, section] : program_sections) {
        // rfind from position 0 matches only at the start, so ".debug_info" fails here while
        // ".gnu_debuglink" passes.
        EXPECT_NE(name.rfind(".debug", 0), 0u) << program() << " keeps " << name;
        EXPECT_NE(name, ".symtab") << program() << " keeps its symbols";
    }
    auto link = program_sections.find(".gnu_debuglink");
    ASSERT_NE(link, program_sections.end()) << program() << " has no debug link";
    // The link: the debug file's name, padded to four bytes, and its CRC.
    const std::string& data = link->second.data;
    std::string name = data.c_str();
    // One byte for the terminating NUL, then rounded up to a multiple of four: "setup.debug" has
    // 11 characters, (11 + 4) & ~3 is 12, and with the CRC the section is 16 bytes long.
    size_t at = (name.size() + 4) & ~size_t(3);
    // Must stop the test on a mismatch, since the copy below reads four bytes at this offset.
    ASSERT_EQ(data.size(), at + 4);
    uint32_t crc;
    std::memcpy(&crc, data.data() + at, 4);
    EXPECT_EQ(name, "setup.debug");
    fs::path debug = program().parent_path() / name;
    ASSERT_TRUE(fs::is_regular_file(debug)) << debug;
    EXPECT_EQ(crc, crc32(read_file(debug.string()))) << debug << " is not the file linked";

    auto debug_sections = sections(debug);
    // Checked before the lookup below, because operator[] would add an empty section under a
    // missing name.
    ASSERT_TRUE(debug_sections.count(".debug_info")) << debug;
    EXPECT_FALSE(debug_sections[".debug_info"].data.empty()) << debug;
    EXPECT_TRUE(debug_sections.count(".symtab")) << debug;
    // Both carry the build ID a crash report names.
    ASSERT_TRUE(program_sections.count(".note.gnu.build-id"));
    // The program's section is known to exist by now, so a debug file without a build ID compares
    // as empty and fails.
    EXPECT_EQ(program_sections[".note.gnu.build-id"].data, debug_sections[".note.gnu.build-id"].data);
}

TEST(ReleaseProgram, ArchiveCarriesTheLicencesOfAllItLinksIn) {
    auto packages = linked_packages();
    screen::Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    fs::path licenses = unpack(sb.dir() + "/unpacked") / "licenses";
    std::string index = read_file((licenses / "README").string());
    for (const auto& package : packages) {
        std::string copyright = read_file("/usr/share/doc/" + package + "/copyright");
        // Stops here because two empty texts would compare equal below.
        ASSERT_FALSE(copyright.empty()) << package << " has no copyright file here";
        EXPECT_TRUE(read_file((licenses / package / "copyright").string()) == copyright)
            << "licenses/" << package << "/copyright is not the package's";
        // The spaces on both sides keep a package from matching as part of a longer name, as
        // "libc6" would in "libc6-dev".
        EXPECT_NE(index.find("  " + package + " "), std::string::npos) << index;
        // The licence texts the copyright file sends the reader to.
        const std::string common = "/usr/share/common-licenses/";
        // Each search resumes one character past the last match, so every reference in the file is
        // visited, repeated ones included.
        for (size_t at = copyright.find(common); at != std::string::npos;
             at = copyright.find(common, at + 1)) {
            size_t end = at + common.size();
            while (end < copyright.size() &&
                   (std::isalnum(static_cast<unsigned char>(copyright[end])) ||
                    std::strchr("+.-", copyright[end])))
                ++end;
            // A full stop can belong to a name, as in "LGPL-2.1", or end the sentence. The scan
            // takes both, and the loop below drops those at the end: "GPL-2." becomes "GPL-2".
            std::string name = copyright.substr(at + common.size(), end - at - common.size());
            while (!name.empty() && name.back() == '.') name.pop_back();
            EXPECT_TRUE(read_file((licenses / "common-licenses" / name).string()) ==
                        read_file(common + name))
                << package << " refers to " << common << name
                << ", which licenses/common-licenses/ lacks";
        }
    }
}

}  // namespace
}  // namespace release
