// A compiled terminal description, whatever it holds: the check never reads
// outside the bytes, and an entry it calls sound can be read the way the
// terminal library reads it, each section copied into a buffer of its own
// exact size and every string the library can reach measured there, without
// one byte read outside those buffers (the sanitizer sees any).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "host/terminfo.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// The library's reading of a 16-bit value.
long value16(const unsigned char* at) {
    if (at[1] == 0377 && (at[0] == 0377 || at[0] == 0376)) return at[0] == 0377 ? -1 : -2;
    return at[0] + 256L * at[1];
}

// Reads `size` bytes at `offset` into a buffer of exactly that size, as the
// library's sequential reads do; null when the entry ends first.
std::unique_ptr<unsigned char[]> section(std::span<const unsigned char> entry, std::size_t& offset,
                                         std::size_t size) {
    if (offset + size > entry.size()) return nullptr;
    auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
    std::memcpy(copy.get(), entry.data() + offset, size);
    offset += size;
    return copy;
}

std::size_t measure(const unsigned char* text) { return std::strlen(reinterpret_cast<const char*>(text)); }

void read_as_the_library(std::span<const unsigned char> entry) {
    std::size_t at = 12;
    const unsigned char* h = entry.data();
    const std::size_t width = value16(h) == 0432 ? 2 : 4;
    long names = value16(h + 2), booleans = value16(h + 4), numbers = value16(h + 6),
         strings = value16(h + 8), table_size = value16(h + 10);
    auto name_section = section(entry, at, static_cast<std::size_t>(names));
    auto boolean_section = section(entry, at, static_cast<std::size_t>(booleans + (names + booleans) % 2));
    auto number_section = section(entry, at, width * static_cast<std::size_t>(numbers));
    auto offsets = section(entry, at, 2 * static_cast<std::size_t>(strings));
    auto table = section(entry, at, static_cast<std::size_t>(table_size));
    if (!name_section || !boolean_section || !number_section || !offsets || !table)
        fail("a sound entry's sections are all in the file");
    for (long i = 0; i < strings; ++i) {
        long offset = value16(offsets.get() + 2 * i);
        if (offset >= 0) measure(table.get() + offset);
    }
    // The extended block, when the library would keep it.
    std::size_t skip = at % 2;
    if (at + skip + 10 > entry.size()) return;
    at += skip;
    const unsigned char* e = entry.data() + at;
    long eb = value16(e), en = value16(e + 2), es = value16(e + 4), heap_size = value16(e + 8);
    at += 10;
    if (eb < 0 || en < 0 || es < 0 || heap_size < 0 || heap_size < 2 * (eb + en + es + es)) return;
    long caps = eb + en + es;
    auto ext_booleans = section(entry, at, static_cast<std::size_t>(eb + eb % 2));
    auto ext_numbers = ext_booleans ? section(entry, at, width * static_cast<std::size_t>(en)) : nullptr;
    auto ext_offsets = ext_numbers ? section(entry, at, 2 * static_cast<std::size_t>(es + caps)) : nullptr;
    auto heap = ext_offsets ? section(entry, at, static_cast<std::size_t>(heap_size)) : nullptr;
    if (!heap) return;
    const unsigned char* heap_end = heap.get() + heap_size;
    const unsigned char* name_area = heap.get();
    for (long i = 0; i < es; ++i) {
        long offset = value16(ext_offsets.get() + 2 * i);
        if (offset >= 0 && offset < heap_size && heap.get() + offset >= name_area) {
            name_area = heap.get() + offset;
            while (name_area < heap_end && *name_area) ++name_area;
            if (name_area < heap_end) ++name_area;
        }
    }
    for (long i = 0; i < es; ++i) {
        long offset = value16(ext_offsets.get() + 2 * i);
        if (offset >= 0 && offset < name_area - heap.get()) measure(heap.get() + offset);
    }
    for (long i = 0; i < caps; ++i) {
        long offset = value16(ext_offsets.get() + 2 * (es + i));
        if (offset >= 0 && offset < heap_end - name_area) measure(name_area + offset);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // An exact copy, so that a read past the end is the sanitizer's to see.
    auto bytes = std::make_unique<unsigned char[]>(size ? size : 1);
    std::memcpy(bytes.get(), data, size);
    std::span<const unsigned char> entry(bytes.get(), size);
    std::string damage = terminfo_damage(entry);
    if (damage != terminfo_damage(entry)) fail("the same answer for the same bytes");
    if (damage.empty()) read_as_the_library(entry);
    return 0;
}
