// The options of signed publishing, the release number's succession, and the record text;
// the cryptography is behind signing_backend.h.
#include "tools/release_signing.h"

#include "tools/listed_name.h"
#include "tools/signing_backend.h"
#include "product/installation_names.h"
#include "net/block_digest.h"
#include "net/sha256.h"
#include "update/release_record.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

const char* const RECORD_NAME = INSTALL_RELEASE_RECORD_NAME;

namespace
{
const char* const TOOL = "make-version-list";

// Gives exactly one character per unit of the argument, with '?' for zero or anything outside
// ASCII. Positions found in the result therefore also hold in the original argument, which
// TakeSigningOption relies on. A negative char converts to a huge unsigned value and so becomes
// '?' as well.
std::string AsciiText(const cToolArgument& argument)
{
    std::string text;
    for (auto c : argument)
    {
        const auto code = static_cast<unsigned long>(c);
        text += (code > 0 && code < 0x80) ? static_cast<char>(code) : '?';
    }
    return text;
}

// Reads exactly `count` digits from `begin`. The parser stops at the first character that is no
// digit, so the end check is what turns down "2x" for a two-digit field. `value` means something
// only when this returns true.
bool TakeDigits(const std::string& text, size_t begin, size_t count, uint64_t& value)
{
    if (begin + count > text.size())
        return false;
    // No more than 18 digits are asked for, so the value always fits.
    const char* const end = text.data() + begin + count;
    const std::from_chars_result read = std::from_chars(text.data() + begin, end, value);
    return read.ec == std::errc() && read.ptr == end;
}

// A leading zero is refused, which rules out both "0" and "007"; the result is therefore at least
// 1.
bool TakeNumber(const std::string& text, uint64_t& value)
{
    return !text.empty() && text.size() <= 18 && text[0] != '0' &&
           TakeDigits(text, 0, text.size(), value);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the very end of its year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and February month 11; the unsigned sum with -3 wraps round to the
    // right small number. For 2000-03-01 the era is 5 and both day counts are 0, so the result is
    // 5 * 146097 - 719468 = 11017.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(uint64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool IsSigningOption(const std::string& flag)
{
    if (flag == "--unsigned")
        return true;
    // A name counts only when it stands alone or is followed by "=", so "--signed" is not taken
    // for "--sign".
    for (const char* name : {"--sign", "--release", "--expires"})
    {
        const std::string option(name);
        if (flag == option || flag.rfind(option + "=", 0) == 0)
            return true;
    }
    return false;
}

// Expects an argument that IsSigningOption accepted: whatever is not one of the names tested below
// is handled as --expires. With the "=" form `index` stays where it is; otherwise it ends on the
// value, the last argument used.
int TakeSigningOption(const std::vector<cToolArgument>& arguments, size_t& index,
                      cSigningOptions& options, std::ostream& err)
{
    const std::string flag = AsciiText(arguments[index]);
    if (flag == "--unsigned")
    {
        options.unsigned_ = true;
        return -1;
    }
    const size_t equals = flag.find('=');
    const std::string name = flag.substr(0, equals);
    cToolArgument value;
    if (equals != std::string::npos)
    {
        // The value is cut from the original argument and not from its ASCII text, so a key path
        // with other characters keeps them.
        value.assign(arguments[index].begin() + static_cast<std::ptrdiff_t>(equals) + 1,
                     arguments[index].end());
    }
    else if (index + 1 < arguments.size())
    {
        value = arguments[++index];
    }
    else
    {
        err << TOOL << ": " << name << " needs a value (see --help)\n";
        return TOOL_USAGE;
    }

    if (name == "--sign")
    {
        options.keyFile = fs::path(value);
        return -1;
    }
    const std::string text = AsciiText(value);
    if (name == "--release")
    {
        uint64_t release = 0;
        if (!TakeNumber(text, release))
        {
            err << TOOL << ": --release takes a whole number from 1, not \"" << text << "\"\n";
            return TOOL_USAGE;
        }
        options.release = release;
        return -1;
    }
    if (!ParseExpiryTime(text, options.expires))
    {
        err << TOOL
            << ": --expires takes unix seconds, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not \""
            << text << "\"\n";
        return TOOL_USAGE;
    }
    options.expiresGiven = true;
    return -1;
}

// Text without a hyphen is read as plain seconds, anything else as a date. A date without a time
// means midnight UTC at its start, so 2027-06-30 expires as that day begins.
bool ParseExpiryTime(const std::string& text, uint64_t& unixTime)
{
    if (text.find('-') == std::string::npos)
        return TakeNumber(text, unixTime);
    // YYYY-MM-DD, optionally followed by THH:MM:SSZ.
    uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The two lengths allowed here make every fixed position read below valid.
    if (text.size() != 10 && text.size() != 20)
        return false;
    if (!TakeDigits(text, 0, 4, year) || text[4] != '-' || !TakeDigits(text, 5, 2, month) ||
        text[7] != '-' || !TakeDigits(text, 8, 2, day))
        return false;
    if (text.size() == 20 &&
        (text[10] != 'T' || !TakeDigits(text, 11, 2, hour) || text[13] != ':' ||
         !TakeDigits(text, 14, 2, minute) || text[16] != ':' || !TakeDigits(text, 17, 2, second) ||
         text[19] != 'Z'))
        return false;
    static const unsigned MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes the table of month lengths.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    // February gets its 29th day only in leap years: 2028-02-29 passes, 2027-02-29 does not.
    const uint64_t monthDays = MONTH_DAYS[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > monthDays)
        return false;
    const int64_t days = DaysFromCivil(static_cast<int64_t>(year), static_cast<unsigned>(month),
                                       static_cast<unsigned>(day));
    unixTime = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
    // Zero stands for no expiry in the options, so 1970-01-01 at midnight is refused. One day and
    // one hour later gives 86400 + 3600 = 90000.
    return unixTime != 0;
}

// A time too large for the calendar conversion is shown as its plain number, so a message still
// has something to print.
std::string UtcText(uint64_t unixTime)
{
    const auto time = static_cast<std::time_t>(unixTime);
    const std::tm* utc = std::gmtime(&time); // called from the main thread alone
    char text[64] = {};
    if (utc == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        return std::to_string(unixTime) + " (unix time)";
    return text;
}

// Leaves `release` unchanged on failure. The file is opened as binary so that the parser gets its
// bytes without newline conversion.
bool ReadRecordRelease(const fs::path& file, uint64_t& release)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cReleaseRecord record;
    if (!ParseReleaseRecord(text.data(), text.data() + text.size(), record))
        return false;
    release = record.m_release;
    return true;
}

cReleaseSigner::cReleaseSigner() = default;

cReleaseSigner::~cReleaseSigner()
{
    FreeSigningKey(m_key);
}

// The key is loaded last, after the options, release number and expiry have passed, so Active()
// turns true only when every check succeeded. Mistakes in the options return the usage code, a key
// that does not load the refused code.
int cReleaseSigner::Prepare(const cSigningOptions& options,
                            const std::optional<fs::path>& previousDir, uint64_t now,
                            std::ostream& err)
{
    if (!options.keyFile)
    {
        // Without a key these options would have no effect, so they end the run instead of being
        // dropped silently.
        if (options.release || options.expiresGiven)
        {
            err << TOOL
                << ": --release and --expires belong to a signed release (--sign KEY.pem)\n";
            return TOOL_USAGE;
        }
        return -1;
    }
    if (options.unsigned_)
    {
        err << TOOL << ": --unsigned and --sign exclude each other\n";
        return TOOL_USAGE;
    }
    // A keyed launcher that installed the earlier release refuses any number not above its
    // own, so such a tree would reach every player only as the update-failed box.
    uint64_t previous = 0;
    const bool hasPrevious =
        previousDir && ReadRecordRelease(*previousDir / "WIN" / RECORD_NAME, previous);
    // With an earlier release 7, --release 7 is refused, --release 9 is taken, and leaving the
    // option out gives 8. An explicit number is also accepted when the earlier folder has no
    // readable record, as there is nothing to compare it with.
    if (options.release)
    {
        m_release = *options.release;
        if (hasPrevious && m_release <= previous)
        {
            err << TOOL << ": refused: --release " << m_release << " is not above release "
                << previous << " of --previous " << DisplayPath(*previousDir)
                << "; every launcher that installed it refuses this one as an older release. "
                   "Give --release "
                << previous + 1 << " or more (or leave --release out); nothing written\n";
            return TOOL_USAGE;
        }
    }
    else if (previousDir)
    {
        // An earlier folder without a readable record gives no number to count from, and starting
        // again at 1 could fall below what players already have.
        if (!hasPrevious)
        {
            err << TOOL << ": no release record at "
                << DisplayPath(*previousDir / "WIN" / RECORD_NAME)
                << "; give the release number with --release N (one above the last one "
                   "published, or players' launchers refuse it as an older release)\n";
            return TOOL_USAGE;
        }
        m_release = previous + 1;
    }
    else
    {
        m_release = 1;
    }
    m_expires = options.expires;
    // An expiry equal to `now` counts as past.
    if (options.expiresGiven && m_expires <= now)
    {
        err << TOOL << ": refused: --expires " << UtcText(m_expires)
            << " is not in the future; every keyed launcher would refuse this release at once. "
               "Give a later time; nothing written\n";
        return TOOL_USAGE;
    }

    std::string problem;
    m_key = LoadSigningKey(*options.keyFile, problem);
    if (m_key == nullptr)
    {
        err << TOOL << ": --sign " << DisplayPath(*options.keyFile) << ": " << problem
            << "; nothing written\n";
        return TOOL_REFUSED;
    }
    return -1;
}

// An empty result covers both a signer without a key and a failed step, so callers have to test
// for it before writing the record.
std::string cReleaseSigner::MakeRecord(const std::string& listText,
                                       const std::vector<cRecordBlocks>& blocks,
                                       const std::vector<cRecordBlocks>& maps) const
{
    if (m_key == nullptr)
        return std::string();
    // The digest is taken over these exact bytes, so the list must be written unchanged; even
    // converted line ends would no longer match the record.
    cSha256Value listDigest{};
    if (!Sha256Of(listText.data(), listText.size(), listDigest))
        return std::string();
    const std::string body =
        FormatReleaseRecordBody(m_release, m_expires, listDigest, blocks, maps);
    std::array<uint8_t, RECORD_SIGNATURE_BYTES> signature{};
    // The signature covers the body alone; its own line is added afterwards, as two hex digits a
    // byte.
    if (!SignText(*m_key, body, signature))
        return std::string();
    return body + "signature " + HexText(signature.data(), signature.size()) + "\n";
}

// The size is taken first because the hasher is started with it. A file that grows or shrinks
// during the read fails instead of giving a digest of mixed contents.
bool BlockDigestOfFile(const fs::path& file, cSha256Value& digest)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    cBlockDigest blocks;
    if (ec || !in || !blocks.Start(size))
        return false;
    std::vector<char> buffer(1024 * 1024);
    uintmax_t total = 0;
    while (in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t read = static_cast<size_t>(in.gcount());
        total += read;
        // Stops before the hasher is handed more bytes than it was started for.
        if (total > size)
            return false;
        blocks.Add(buffer.data(), read);
    }
    // The loop ends on a read error as well as at the end of the file, and only the latter sets
    // eof. A file of exactly 1 MiB takes a second read of 0 bytes to get there.
    return in.eof() && total == size && blocks.Finish(digest);
}
