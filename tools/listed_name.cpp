/*
 * Translates between paths on disk and the names the version list uses. On the way in,
 * PathCodePoints decodes a relative path into code points per component, and EncodeFileName turns
 * those into a listed name or a reason for refusal. ServedPath goes the other way, from a listed
 * name to the file a server would open. The encoder does not rely on its own table alone: it runs
 * the launcher's decoder over its result and compares.
 */
#include "tools/listed_name.h"

#include "update/listed_names.h"
#include "product/wide_local_path.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace
{

// The decoding table's rows as the encoder needs them: character, then token.
struct cToken
{
    char32_t character;
    const char* token;
};
// Each character here is below U+0100 and its token holds that same code in hexadecimal, as in
// U+00F1 and "%f1". EncodeFileName relies on this when it narrows a character to one byte. A row
// the decoder reads differently makes every name that uses it be refused.
constexpr cToken TOKENS[] = {
    {U' ', "%20"},      {U'!', "%21"},      {U'\u00f1', "%f1"}, {U'\u00e1', "%e1"},
    {U'\u00e9', "%e9"}, {U'\u00ed', "%ed"}, {U'\u00f3', "%f3"}, {U'\u00fa', "%fa"},
};

// Characters written as themselves: RFC 3986's unreserved ones and the sub-delimiters that
// may stand unescaped in a path and in a Windows file name. The launcher sends the listed
// name as it is, so anything else would need an escape it does not have.
bool IsPlainCharacter(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return true;
    // The range covers the literal's terminating zero as well, so without the test for 0 a NUL
    // would pass as plain.
    for (char32_t plain : U"-._~$&'()+,;=@")
        if (plain != 0 && c == plain)
            return true;
    return false;
}

// Visible ASCII is shown with its code, as in "?" (U+003F); a space, a control character or
// anything beyond ASCII gets the code alone, since it might not show in a terminal.
std::string Describe(char32_t c)
{
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    if (c >= 0x21 && c < 0x7f)
        return std::string("\"") + char(c) + "\" (" + code + ")";
    return code;
}

// Why a character cannot stand in a listed name; empty when it can.
std::string CharacterProblem(char32_t c)
{
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
        return "control character " + Describe(c) + " in the name";
    switch (c)
    {
    case U'%':
        return "\"%\" has no token of its own: the server would read it as the start of an escape";
    case U'?':
    case U'#':
        return Describe(c) + " would end the path of the request";
    case U'\\':
        return "\"\\\" separates directories on Windows but not in the version list";
    case U':':
        return "\":\" names a drive or an alternate data stream; the launcher refuses it";
    case U'"':
    case U'<':
    case U'>':
    case U'|':
    case U'*':
        return Describe(c) + " is not allowed in Windows file names";
    default:
        break;
    }
    // What is left here after the encoder's own checks is ASCII such as "[" or "^".
    if (c < 0x80)
    {
        return Describe(c) +
               " must be escaped in a request line, and the launcher has no token for it";
    }
    return "character " + Describe(c) +
           " has no token in the launcher's decoding table (only space, \"!\" and the lower-case "
           "letters \u00f1 \u00e1 \u00e9 \u00ed \u00f3 \u00fa have one)";
}

#ifdef _WIN32
// Expects a valid code point, as DecodeComponent produces. U+00E9 becomes the two bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += char(c);
    }
    else if (c < 0x800)
    {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
    else
    {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate
// without its partner fails, and `out` then keeps what was decoded before it.
bool DecodeComponent(const std::wstring& text, std::u32string& out)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char32_t unit = text[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff)
        {
            out += char32_t(0x10000 + ((unit - 0xd800) << 10) + (char32_t(text[i + 1]) - 0xdc00));
            ++i;
        }
        else if (unit >= 0xd800 && unit <= 0xdfff)
        {
            return false;
        }
        else
        {
            out += unit;
        }
    }
    return true;
}
#else
// Strict UTF-8. The lead byte gives the length; 80 to C1 and F5 upwards get 0, because they are
// continuation bytes or could only start an overlong or too large code.
bool DecodeComponent(const std::string& text, std::u32string& out)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80                   ? 1
                        : lead >= 0xc2 && lead < 0xe0 ? 2
                        : lead >= 0xe0 && lead < 0xf0 ? 3
                        : lead >= 0xf0 && lead < 0xf5 ? 4
                                                      : 0;
        // Must come before the loop below, which reads length - 1 bytes further on.
        if (length == 0 || i + length > text.size())
            return false;
        // The shift leaves the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
        // for four. C3 A9 thus gives 3 << 6 | 0x29 = U+00E9.
        char32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3f);
        }
        // Indexed by length: a code below its entry was written with more bytes than it needs. E0
        // 80 80 decodes to 0, below 0x800, and is refused.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        out += c;
        i += length;
    }
    return true;
}
#endif

} // namespace

bool PathCodePoints(const fs::path& relative, std::vector<std::u32string>& components,
                    std::string& problem)
{
    // Collected apart, so that `components` stays as it was when a later part fails to decode.
    std::vector<std::u32string> result;
    for (const fs::path& part : relative)
    {
        std::u32string decoded;
        if (!DecodeComponent(part.native(), decoded))
        {
#ifdef _WIN32
            problem = "the name is not valid UTF-16";
#else
            problem = "the name is not valid UTF-8 (name the file in UTF-8, as the build machine's "
                      "locale should)";
#endif
            return false;
        }
        result.push_back(std::move(decoded));
    }
    components = std::move(result);
    return true;
}

// Builds two strings side by side: the listed name and the bytes it must decode to. The components
// "data" and "my map.pak" give "data/my%20map.pak" and "data/my map.pak". The first character that
// has neither a token nor a plain form ends the work with its reason.
bool EncodeFileName(const std::vector<std::u32string>& components, std::string& listed,
                    std::string& problem)
{
    if (components.empty())
    {
        problem = "empty path";
        return false;
    }
    std::string name;
    std::string expectedLocalPath; // the bytes DecodeFileName must give back
    for (size_t i = 0; i < components.size(); ++i)
    {
        const std::u32string& component = components[i];
        if (i > 0)
        {
            name += '/';
            expectedLocalPath += '/';
        }
        for (char32_t c : component)
        {
            const char* token = nullptr;
            for (const cToken& row : TOKENS)
                if (row.character == c)
                    token = row.token;
            if (token != nullptr)
            {
                name += token;
            }
            else if (IsPlainCharacter(c))
            {
                name += char(c);
            }
            else
            {
                problem = CharacterProblem(c);
                return false;
            }
            // One byte per character is enough, because only tokens' characters and plain ASCII
            // get this far.
            expectedLocalPath += char(static_cast<unsigned char>(c));
        }
    }
    // The limit counts encoded bytes, so a space costs three: 85 spaces make 255 bytes and pass,
    // 86 make 258 and do not.
    if (name.size() > MAX_LISTED_NAME)
    {
        problem = "its listed name \"" + name + "\" is " + std::to_string(name.size()) +
                  " bytes long; the launcher reads at most " + std::to_string(MAX_LISTED_NAME);
        return false;
    }
    // The launcher's own decoder and name check have the last word, so that a change on
    // its side shows up here as a refusal instead of a list the launcher misreads.
    if (DecodeFileName(name) != expectedLocalPath)
    {
        problem = "the launcher would decode its listed name \"" + name + "\" to another path";
        return false;
    }
    const int fault = FindNameFault(name);
    if (fault != 0)
    {
        problem = DescribeNameFault({fault, 0, 0, std::string()});
        return false;
    }
    // Set only after the last check, which keeps `listed` unchanged on failure.
    listed = std::move(name);
    return true;
}

// Appends the decoded name to `root` one component at a time. Outside Windows the decoded bytes
// are used as they are, so "%f1" stands for the single byte F1 in the file's name, not for its
// UTF-8 form.
fs::path ServedPath(const fs::path& root, const std::string& listed)
{
    const std::string local = DecodeFileName(listed);
    fs::path result = root;
    size_t start = 0;
    while (start <= local.size())
    {
        size_t end = local.find('/', start);
        if (end == std::string::npos)
            end = local.size();
#ifdef _WIN32
        result /= WideLocalPath(std::string_view(local).substr(start, end - start));
#else
        result /= local.substr(start, end - start);
#endif
        // Steps over the "/". After the last component this is size + 1, which ends the loop.
        start = end + 1;
    }
    return result;
}

std::string DisplayPath(const fs::path& path)
{
#ifdef _WIN32
    std::string text;
    std::u32string decoded;
    // The result is not tested: for a name with an unpaired surrogate the message shows the text
    // up to it.
    DecodeComponent(path.generic_wstring(), decoded);
    for (char32_t c : decoded)
        AppendUtf8(text, c);
    return text;
#else
    return path.generic_string();
#endif
}
