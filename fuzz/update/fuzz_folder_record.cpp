// Fuzz entry point of the folder record reader: the record is read back from the installation,
// where a crash, a full disk or another program may have cut or changed it. Besides finding
// crashes and reads outside the text, it checks what must hold for any text:
// - a text the reader refuses leaves the record empty, so that every folder is read;
// - a text it accepts reads the same as what the writer makes of it (for folders without a
//   line end, the only ones the writer keeps), and the writer's text reads back to itself.
#include "fuzz/fuzz_require.h"
#include "update/folder_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cFolderRecord record;
    record.Set("kept from before", cFolderSeen{1, 2});
    if (!record.ReadText(text))
    {
        Require(record == cFolderRecord(), "a refused text leaves the record empty");
        return 0;
    }
    const std::string written = record.Text();
    cFolderRecord again;
    Require(again.ReadText(written), "the writer's text reads");
    // A carriage return is the one byte a folder read from a line may hold and the writer
    // leaves out.
    if (text.find('\r') == std::string_view::npos)
        Require(again == record, "the writer's text reads as the record it came from");
    Require(again.Text().size() == written.size(), "the writer's text is stable");
    cFolderRecord third;
    Require(third.ReadText(again.Text()) && third == again, "the writer's text reads back");
    return 0;
}
