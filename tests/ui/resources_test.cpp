// The resources of the built Launcher.exe, read back through the Windows resource functions:
// the dialog template byte for byte as the dialog manager will see it, the icon group and
// the manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

// Opens the built Launcher.exe as data and compares its dialog, icon and manifest resources with
// fixed expectations. The fixture loads the module before a test and frees it afterwards, and
// Resource hands the tests a copy of the bytes, so parsing works on ordinary memory. The dialog
// bytes pass through TemplateReader, whose position moves with every read, so the reads have to
// follow the field order of the template. The icon test starts from the group and follows the id
// in each entry to the image itself.
std::wstring LauncherPath()
{
    const char* build = std::getenv("LAUNCHER_BUILD_DIR");
    // With LAUNCHER_BUILD_DIR set to /work/build the result is Z:\work\build\bin\Launcher.exe.
    // When the variable is unset the path becomes Z:\bin\Launcher.exe, and a missing file there is
    // reported by SetUp.
    std::string path = std::string("Z:") + (build != nullptr ? build : "") + "/bin/Launcher.exe";
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return std::wstring(path.begin(), path.end());
}

class LauncherResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These flags map the file without running its code or resolving its imports, which is
        // enough for the resource functions.
        m_module = LoadLibraryExW(LauncherPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << "cannot open Launcher.exe, error " << GetLastError();
    }
    void TearDown() override
    {
        // TearDown also runs after the fatal assertion in SetUp, when there is no module to free.
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }

    // Gives an empty vector when the resource is not found, so callers check the size before they
    // parse. The bytes are copied because LockResource points into the loaded module.
    std::vector<uint8_t> Resource(LPCWSTR type, LPCWSTR name, WORD language)
    {
        HRSRC found = FindResourceExW(m_module, type, name, language);
        if (found == nullptr)
            return {};
        HGLOBAL loaded = LoadResource(m_module, found);
        const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
        return std::vector<uint8_t>(bytes, bytes + SizeofResource(m_module, found));
    }

    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name)
    {
        std::vector<WORD> languages;
        EnumResourceLanguagesW(
            m_module, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) -> BOOL
            {
                reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
                // TRUE continues the enumeration; FALSE would stop after the first language and
                // hide any further ones from the test.
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    HMODULE m_module = nullptr;
};

// Sequential reader of a dialog template.
class TemplateReader
{
public:
    explicit TemplateReader(const std::vector<uint8_t>& data) : m_data(data) {}

    // A read past the end yields zero but still advances, so the shortage stays visible to
    // Overrun. With 10 bytes and the position at 8, a uint32_t read returns 0 and moves to 12.
    // Copying with memcpy also allows values at unaligned positions.
    template <class T> T Read()
    {
        T value{};
        if (m_at + sizeof(T) <= m_data.size())
            std::memcpy(&value, m_data.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    // A name or an ordinal; the predefined control classes come back as their names.
    std::wstring ReadNameOrOrdinal()
    {
        const uint16_t first = Read<uint16_t>();
        if (first == 0xFFFF)
        {
            const uint16_t ordinal = Read<uint16_t>();
            switch (ordinal)
            {
            case 0x80:
                return L"Button";
            case 0x82:
                return L"Static";
            default:
                return L"#" + std::to_wstring(ordinal);
            }
        }
        std::wstring text;
        // The first word was already consumed to test for an ordinal, so it starts the text here.
        // A first word of 0 gives an empty string, and a truncated text ends too, because reads
        // past the end return 0.
        for (uint16_t c = first; c != 0; c = Read<uint16_t>())
            text += static_cast<wchar_t>(c);
        return text;
    }
    // Rounds up to a multiple of 4 counted from the start of the template: 77 becomes 80, and 80
    // stays 80.
    void AlignToDword() { m_at = (m_at + 3) & ~size_t(3); }
    bool Overrun() const { return m_at > m_data.size(); }

private:
    // Held by reference, so the vector must outlive the reader.
    const std::vector<uint8_t>& m_data;
    size_t m_at = 0;
};

struct ExpectedControl
{
    uint32_t id;
    const wchar_t* className;
    const wchar_t* text;
    int16_t x, y, cx, cy;
    uint32_t style;
    uint32_t exStyle;
};

// Rows are compared with the template's controls by index, so they must stand in template order.
const ExpectedControl CONTROLS[] = {
    {1, L"Button", L"Jugar", 366, 201, 52, 22, 0x50030001, 0},
    {1001, L"Static", L"Inicializando", 7, 188, 411, 14, 0x50020000, 0},
    {129, L"Static", L"", 7, 7, 411, 176, 0x50000004, 0},
    {1003, L"msctls_progress32", L"", 7, 201, 358, 22, 0x50800001, 0x20000},
};

const WORD TRADITIONAL_CHINESE = 1028;

TEST_F(LauncherResources, DialogTemplateExistsOnlyInTraditionalChinese)
{
    // Comparing the whole list fails on a missing dialog as well as on an additional language.
    EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEW(103)), std::vector<WORD>{TRADITIONAL_CHINESE});
}

TEST_F(LauncherResources, DialogTemplateIsTheLauncherWindow)
{
    const std::vector<uint8_t> data =
        Resource(RT_DIALOG, MAKEINTRESOURCEW(103), TRADITIONAL_CHINESE);
    ASSERT_FALSE(data.empty());
    TemplateReader in(data);
    EXPECT_EQ(in.Read<uint16_t>(), 1u) << "version";
    EXPECT_EQ(in.Read<uint16_t>(), 0xFFFFu) << "extended template signature";
    EXPECT_EQ(in.Read<uint32_t>(), 0u) << "help id";
    EXPECT_EQ(in.Read<uint32_t>(), 0u) << "extended style";
    EXPECT_EQ(in.Read<uint32_t>(), 0x80C800C8u) << "style";
    const uint16_t count = in.Read<uint16_t>();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(in.Read<int16_t>(), 0);
    EXPECT_EQ(in.Read<int16_t>(), 0);
    EXPECT_EQ(in.Read<int16_t>(), 426);
    EXPECT_EQ(in.Read<int16_t>(), 230);
    EXPECT_EQ(in.ReadNameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(in.ReadNameOrOrdinal(), L"") << "window class";
    EXPECT_EQ(in.ReadNameOrOrdinal(), L"Title") << "caption";
    // A template carries these font fields only when its style has the DS_SETFONT bit, as
    // 0x80C800C8 does.
    EXPECT_EQ(in.Read<uint16_t>(), 8u) << "point size";
    EXPECT_EQ(in.Read<uint16_t>(), 400u) << "weight";
    EXPECT_EQ(in.Read<uint8_t>(), 0u) << "italic";
    EXPECT_EQ(in.Read<uint8_t>(), 0u) << "character set";
    EXPECT_EQ(in.ReadNameOrOrdinal(), L"MS Shell Dlg") << "typeface";

    // A wrong count does not end the test above, so the loop is bounded by both the template and
    // the table.
    for (size_t i = 0; i < count && i < std::size(CONTROLS); ++i)
    {
        const ExpectedControl& want = CONTROLS[i];
        SCOPED_TRACE(want.id);
        // Each control starts on a DWORD boundary, while the texts before it can end on any even
        // offset.
        in.AlignToDword();
        EXPECT_EQ(in.Read<uint32_t>(), 0u) << "help id";
        EXPECT_EQ(in.Read<uint32_t>(), want.exStyle) << "extended style";
        EXPECT_EQ(in.Read<uint32_t>(), want.style) << "style";
        EXPECT_EQ(in.Read<int16_t>(), want.x);
        EXPECT_EQ(in.Read<int16_t>(), want.y);
        EXPECT_EQ(in.Read<int16_t>(), want.cx);
        EXPECT_EQ(in.Read<int16_t>(), want.cy);
        EXPECT_EQ(in.Read<uint32_t>(), want.id);
        // Window class names are matched without regard to case; windres writes the names
        // it does not turn into ordinals in capitals.
        EXPECT_EQ(_wcsicmp(in.ReadNameOrOrdinal().c_str(), want.className), 0) << "class";
        EXPECT_EQ(in.ReadNameOrOrdinal(), want.text);
        EXPECT_EQ(in.Read<uint16_t>(), 0u) << "creation data";
    }
    // Needed because many expected values are 0, which is also what a read past the end returns.
    EXPECT_FALSE(in.Overrun());
}

#pragma pack(push, 2)
// Packing to 2 gives the 14 bytes an entry has in the resource; default alignment would pad the
// struct to 16 and shift every entry after the first.
struct GroupIconEntry
{
    uint8_t width, height, colours, reserved;
    uint16_t planes, bitCount;
    uint32_t bytes;
    uint16_t id;
};
#pragma pack(pop)

TEST_F(LauncherResources, IconGroupHasFourEightBitSizes)
{
    const std::vector<uint8_t> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(107), 0);
    ASSERT_GE(group.size(), 6u);
    uint16_t header[3];
    std::memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[1], 1u) << "icon, not cursor";
    ASSERT_EQ(header[2], 4u);
    ASSERT_EQ(group.size(), 6u + 4 * sizeof(GroupIconEntry));

    const int sizes[] = {256, 48, 32, 16};
    for (int i = 0; i < 4; ++i)
    {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(sizes[i]);
        // The size is stored in one byte, so 256 is written as 0.
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
        EXPECT_EQ(entry.bitCount, 8u);
        const std::vector<uint8_t> image = Resource(RT_ICON, MAKEINTRESOURCEW(entry.id), 0);
        ASSERT_EQ(image.size(), entry.bytes);
        BITMAPINFOHEADER bitmap;
        ASSERT_GE(image.size(), sizeof bitmap);
        // The image must begin with a bitmap header; a PNG image would fail the comparisons below.
        std::memcpy(&bitmap, image.data(), sizeof bitmap);
        EXPECT_EQ(bitmap.biWidth, sizes[i]);
        EXPECT_EQ(bitmap.biHeight, 2 * sizes[i]) << "image and mask";
        EXPECT_EQ(bitmap.biBitCount, 8u);
    }
    // The system picks sizes from the group; each must turn into a real icon.
    for (int size : sizes)
    {
        HICON icon = static_cast<HICON>(
            LoadImageW(m_module, MAKEINTRESOURCEW(107), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon != nullptr)
            DestroyIcon(icon);
    }
}

TEST_F(LauncherResources, ManifestAsksForNothingButTheInvokersRights)
{
    const std::vector<uint8_t> data = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1), 0);
    ASSERT_FALSE(data.empty());
    const std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    // Nothing else: no dependency (such as common controls 6), no compatibility or DPI claims.
    for (const char* absent :
         {"<dependency", "<compatibility", "<application", "<file", "dpiAware"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    // Counts opening and self-closing tags by skipping "</" and "<?". An XML comment would be
    // counted too, since "<!" is not skipped.
    size_t elements = 0;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
        if (text[at + 1] != '/' && text[at + 1] != '?')
            ++elements;
    EXPECT_EQ(elements, 5u)
        << "assembly, trustInfo, security, requestedPrivileges, requestedExecutionLevel";
}

} // namespace
