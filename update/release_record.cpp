// Reader and writer of the release record. The reader walks the text line by line with a
// fixed grammar: each line is a keyword, one space and a value with no room for variation,
// so that two different texts never mean the same record and a cut or padded record is
// refused rather than guessed at.
#include "update/release_record.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace
{
const std::string_view RECORD_MAGIC_LINE = "varnobee-release 1";
const size_t DECIMAL_DIGITS_LIMIT = 19; // every such number fits 64 bits

// A positive decimal number without sign or leading zeros.
bool DecodeDecimal(std::string_view text, uint64_t& value)
{
    if (text.empty() || text.size() > DECIMAL_DIGITS_LIMIT || text[0] == '0')
        return false;
    const char* const end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    return read.ec == std::errc() && read.ptr == end;
}

class cLineReader
{
public:
    cLineReader(const char* begin, const char* end) : m_begin(begin), m_pos(begin), m_end(end) {}

    // The next line without its LF; false when no complete line is left.
    bool Next(std::string_view& line)
    {
        const void* lf = std::memchr(m_pos, '\n', static_cast<size_t>(m_end - m_pos));
        if (lf == nullptr)
            return false;
        const char* stop = static_cast<const char*>(lf);
        line = std::string_view(m_pos, static_cast<size_t>(stop - m_pos));
        m_pos = stop + 1;
        return true;
    }

    size_t Offset() const { return static_cast<size_t>(m_pos - m_begin); }
    bool AtEnd() const { return m_pos == m_end; }

private:
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
};

// The value of a line "<keyword> <value>"; false when the line has another keyword.
bool TakeValue(std::string_view line, std::string_view keyword, std::string_view& value)
{
    if (line.size() <= keyword.size() || line.substr(0, keyword.size()) != keyword ||
        line[keyword.size()] != ' ')
        return false;
    value = line.substr(keyword.size() + 1);
    return true;
}

// "<listed name> <64 hex digits>": the name runs to the last space, since a listed name may
// hold spaces and a digest does not.
bool TakeNamedDigest(std::string_view value, cRecordBlocks& named)
{
    const size_t digits = 2 * RECORD_DIGEST_BYTES;
    if (value.size() < digits + 2 || value[value.size() - digits - 1] != ' ')
        return false;
    named.m_name.assign(value.substr(0, value.size() - digits - 1));
    return DecodeHex(value.substr(value.size() - digits), named.m_digest.data(),
                     named.m_digest.size());
}

} // namespace

bool ParseReleaseRecord(const char* begin, const char* end, cReleaseRecord& record)
{
    if (begin == nullptr || end < begin || static_cast<size_t>(end - begin) > RECORD_SIZE_LIMIT)
        return false;
    cLineReader reader(begin, end);
    std::string_view line;
    std::string_view value;
    if (!reader.Next(line) || line != RECORD_MAGIC_LINE)
        return false;
    if (!reader.Next(line) || !TakeValue(line, "release", value) ||
        !DecodeDecimal(value, record.m_release))
        return false;
    if (!reader.Next(line))
        return false;
    record.m_expires = 0;
    if (TakeValue(line, "expires", value))
    {
        if (!DecodeDecimal(value, record.m_expires) || !reader.Next(line))
            return false;
    }
    if (!TakeValue(line, "list-sha256", value) ||
        !DecodeHex(value, record.m_listDigest.data(), record.m_listDigest.size()))
        return false;
    record.m_blocks.clear();
    record.m_maps.clear();
    for (;;)
    {
        record.m_signedLength = reader.Offset();
        if (!reader.Next(line))
            return false;
        // Every blocks line comes before every map line.
        const bool blocksLine = record.m_maps.empty() && TakeValue(line, "blocks-sha256", value);
        if (!blocksLine && !TakeValue(line, "map-sha256", value))
            break;
        cRecordBlocks named;
        if (!TakeNamedDigest(value, named))
            return false;
        (blocksLine ? record.m_blocks : record.m_maps).push_back(std::move(named));
    }
    if (!TakeValue(line, "signature", value) ||
        !DecodeHex(value, record.m_signature.data(), record.m_signature.size()))
        return false;
    return reader.AtEnd();
}

std::string FormatReleaseRecordBody(uint64_t release, uint64_t expires,
                                    const cSha256Value& listDigest,
                                    const std::vector<cRecordBlocks>& blocks,
                                    const std::vector<cRecordBlocks>& maps)
{
    std::string text(RECORD_MAGIC_LINE);
    text += "\nrelease " + std::to_string(release) + "\n";
    if (expires != 0)
        text += "expires " + std::to_string(expires) + "\n";
    text += "list-sha256 " + HexText(listDigest.data(), listDigest.size()) + "\n";
    for (const cRecordBlocks& line : blocks)
        text += "blocks-sha256 " + line.m_name + " " +
                HexText(line.m_digest.data(), line.m_digest.size()) + "\n";
    for (const cRecordBlocks& line : maps)
        text += "map-sha256 " + line.m_name + " " +
                HexText(line.m_digest.data(), line.m_digest.size()) + "\n";
    return text;
}

int32_t CheckReleaseRecord(const cReleaseRecord& record, const cSha256Value& listDigest,
                           uint64_t acceptedRelease, uint64_t now)
{
    if (record.m_listDigest != listDigest)
        return RECORD_LIST_MISMATCH;
    if (record.m_expires != 0 && now >= record.m_expires)
        return RECORD_EXPIRED;
    if (record.m_release < acceptedRelease)
        return RECORD_ROLLBACK;
    return RECORD_ACCEPTED;
}
