// Loads one input as a list file: the entries a key-file document of those bytes holds. The
// entries written back into a document read back the same.
#include "fuzz/fuzz_support.h"
#include "lang/key_file.h"
#include "lists/list_file.h"
#include "lists/list_pane.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KeyFile document;
    document.readFromData(InputBytes(data, size));
    std::vector<ListEntry> entries = ReadListDocument(document);
    if (entries.size() > std::size_t(kMaxListFileEntries))
        FuzzFailure("more entries than a list file may load");
    // Writing back a count beyond this only costs time: the reading is what is tried here.
    if (entries.size() > 10'000) return 0;

    ListPane pane;
    (void)pane.addEntries(entries);
    KeyFile written;
    WriteListDocument(pane, written);
    KeyFile reread;
    reread.readFromData(written.serialized());
    if (ReadListDocument(reread) != pane.entries())
        FuzzFailure("entries written to a list file read back otherwise");
    return 0;
}
