// Fuzz entry point of the release record reader. Besides finding crashes and reads outside
// the text, it checks what must hold for any text the reader accepts:
// - the signed part ends where the signature line begins;
// - the text is exactly what the writer makes of the record (its blocks and map lines
//   included) plus its signature line, so two different texts never read as the same record.
#include "fuzz/fuzz_require.h"
#include "update/release_record.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    cReleaseRecord record;
    if (!ParseReleaseRecord(begin, begin + size, record))
        return 0;
    Require(record.m_release != 0, "release from 1");
    Require(record.m_signedLength < size, "signature after the signed part");
    const std::string text(begin, size);
    const std::string body = FormatReleaseRecordBody(
        record.m_release, record.m_expires, record.m_listDigest, record.m_blocks, record.m_maps);
    Require(text.compare(0, record.m_signedLength, body) == 0 &&
                body.size() == record.m_signedLength,
            "signed part as the writer makes it");
    Require(text.substr(record.m_signedLength) ==
                "signature " + HexText(record.m_signature.data(), record.m_signature.size()) + "\n",
            "signature line as the writer makes it");
    return 0;
}
