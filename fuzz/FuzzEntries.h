#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One entry function per fuzz target, compiled into both the libFuzzer executable and the corpus replay test, so a
// crash that fuzzing found stays fixed in the ordinary test run. Each entry ignores input above its own bound.
struct FuzzTarget
{
    const char* name;
    size_t maxInputBytes;
    void (*run)(const uint8_t* data, size_t size);
};

const std::vector<FuzzTarget>& fuzzTargets();
const FuzzTarget* findFuzzTarget(std::string_view name);

// The EPUB bytes of a package input: a ZIP archive as it is when the input starts with "PK", otherwise an archive of
// stored entries written from sections that each begin with a line "@@ <path>", so mutations reach the XML and
// XHTML instead of breaking the ZIP structure.
QByteArray fuzzArchive(const uint8_t* data, size_t size);
