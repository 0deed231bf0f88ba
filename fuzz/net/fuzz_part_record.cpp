// Fuzz entry point of the part record reader: the record is read back from the part folder,
// where a crash or another program may have cut or changed it, and it decides which bytes of
// a kept part a download continues from. Checked on every text:
// - a text the reader accepts is exactly what the writer makes of the record read, so two
//   different texts never stand for the same part;
// - its version is 1 to 32 bytes without white space;
// - the bytes continued are never the whole file or more, and never more than the part holds.
#include "fuzz/fuzz_require.h"
#include "net/part_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cPartRecord record;
    if (!ParsePartRecord(text, record))
        return 0;
    Require(FormatPartRecord(record) == text, "the text is the writer's");
    Require(!record.version.empty() && record.version.size() <= 32, "version of 1 to 32 bytes");
    Require(record.version.find_first_of(std::string(" \t\r\n\v\f\0", 7)) == std::string::npos,
            "version without white space");
    const uint64_t lengths[] = {
        0, 1, record.size / 2, uint64_t(record.size) - 1, record.size, uint64_t(record.size) + 1};
    for (const uint64_t partLength : lengths)
    {
        const uint64_t resumed =
            ResumableBytes(true, record, record.version, record.size, partLength);
        Require(resumed <= partLength && (resumed == 0 || resumed < record.size),
                "resumed bytes inside the part and short of the file");
        Require(ResumableBytes(false, record, record.version, record.size, partLength) == 0,
                "nothing resumed without a record");
        Require(ResumableBytes(true, record, record.version + "x", record.size, partLength) == 0,
                "nothing resumed for another version");
    }
    return 0;
}
